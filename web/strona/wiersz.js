// The input line: each line is typed into a plain field, which a phone's own
// keyboard edits as it edits any field, and Enter hands it to the game whole.
// Ctrl+D and Ctrl+C do what they do on a terminal, and a button does what
// Ctrl+D does, for keyboards that have no Ctrl. The line takes keys from the
// page's first response on, before the game is running: what the player
// does meanwhile waits, in order, until the page hands the line its actions.

/**
 * @typedef {object} Akcje what the player does with the line
 * @property {(tekst: string) => void} wyslij the line, or what there is of it, goes to the game
 * @property {() => void} zakoncz the input ends
 * @property {() => void} przerwij the game ends
 */

export class Wiersz {
  /**
   * @param {{
   *   formularz: HTMLFormElement,
   *   pole: HTMLInputElement,
   *   koniecWejscia: HTMLButtonElement,
   *   ekran: HTMLElement,
   * }} elementy the form and its field, the button that ends the input, and
   *   the game's text above them
   */
  constructor({ formularz, pole, koniecWejscia, ekran }) {
    this.formularz = formularz;
    this.pole = pole;
    /** @type {Akcje | null} */
    this.akcje = null;
    /** @type {((akcje: Akcje) => void)[]} what was done before there were actions */
    this.odlozone = [];

    // The field, and the prompt before it, stay in view, also above a
    // phone's keyboard.
    window.addEventListener('resize', () => this.pokaz());
    window.visualViewport?.addEventListener('resize', () => this.pokaz());

    // A phone keyboard's key to send, also when it types a line break into
    // the field instead.
    formularz.addEventListener('submit', (zdarzenie) => {
      zdarzenie.preventDefault();
      this.wyslij(`${pole.value}\n`);
    });
    pole.addEventListener('keydown', (zdarzenie) => this.klawisz(zdarzenie));
    koniecWejscia.addEventListener('click', () => {
      this.zakonczWiersz();
      pole.focus();
    });
    // A tap on the game's text brings up the keyboard, unless it selects text.
    ekran.addEventListener('click', () => {
      const zaznaczenie = window.getSelection();
      if (!pole.disabled && (!zaznaczenie || zaznaczenie.isCollapsed)) {
        pole.focus();
      }
    });
  }

  /**
   * From now on the player's actions go to `akcje`; so do those done
   * before, in order, unless `zOdlozonymi` is false (the game that they
   * were for never got to read them).
   * @param {Akcje} akcje
   * @param {boolean} [zOdlozonymi]
   */
  przekaz(akcje, zOdlozonymi = true) {
    this.akcje = akcje;
    const odlozone = this.odlozone.splice(0);
    if (zOdlozonymi) {
      odlozone.forEach((akcja) => akcja(akcje));
    }
  }

  /** Whether the line has its actions yet. */
  przekazany() {
    return this.akcje !== null;
  }

  /**
   * @private
   * @param {(akcje: Akcje) => void} akcja
   */
  zrob(akcja) {
    if (this.akcje) {
      akcja(this.akcje);
    } else {
      this.odlozone.push(akcja);
    }
  }

  /** Brings the field into view. */
  pokaz() {
    this.formularz.scrollIntoView({ block: 'nearest' });
  }

  /** An empty field, with the focus, for a new game. */
  wlacz() {
    this.pole.value = '';
    this.pole.classList.remove('schowane');
    this.pole.disabled = false;
    this.pole.focus();
  }

  /** No more lines: the game is over. The field takes no more keys and is
   * not seen, but a screen reader still finds it until `schowaj`. */
  wylacz() {
    this.pole.disabled = true;
  }

  /** The field gone for screen readers too. */
  schowaj() {
    this.pole.classList.add('schowane');
  }

  /**
   * @private
   * @param {KeyboardEvent} zdarzenie
   */
  klawisz(zdarzenie) {
    // Enter is taken here, once: some browsers would also give it as a line
    // break typed into the field. One that finishes a word being composed
    // is the keyboard's own.
    if (zdarzenie.key === 'Enter' && !zdarzenie.isComposing && zdarzenie.keyCode !== 229) {
      zdarzenie.preventDefault();
      this.wyslij(`${this.pole.value}\n`);
      return;
    }
    if (!zdarzenie.ctrlKey || zdarzenie.altKey || zdarzenie.metaKey) {
      return;
    }
    const klawisz = zdarzenie.key.toLowerCase();
    if (klawisz === 'd') {
      zdarzenie.preventDefault();
      this.zakonczWiersz();
    } else if (klawisz === 'c' && this.pole.selectionStart === this.pole.selectionEnd) {
      zdarzenie.preventDefault();
      this.pole.value = '';
      this.zrob((akcje) => akcje.przerwij());
    }
  }

  /**
   * @private
   * @param {string} tekst
   */
  wyslij(tekst) {
    this.pole.value = '';
    this.zrob((akcje) => akcje.wyslij(tekst));
  }

  /**
   * Ctrl+D: the line so far goes to the game without an Enter, and on an
   * empty line the input ends.
   * @private
   */
  zakonczWiersz() {
    if (this.pole.value) {
      this.wyslij(this.pole.value);
    } else {
      this.zrob((akcje) => akcje.zakoncz());
    }
  }
}

// The input line: each line is typed into a plain field, which a phone's own
// keyboard edits as it edits any field, and Enter hands it to the game whole.
// Ctrl+D and Ctrl+C do what they do on a terminal, and a button does what
// Ctrl+D does, for keyboards that have no Ctrl.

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
   * @param {Akcje} akcje
   */
  constructor({ formularz, pole, koniecWejscia, ekran }, akcje) {
    this.formularz = formularz;
    this.pole = pole;
    this.akcje = akcje;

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
      this.akcje.przerwij();
    }
  }

  /**
   * @private
   * @param {string} tekst
   */
  wyslij(tekst) {
    this.pole.value = '';
    this.akcje.wyslij(tekst);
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
      this.akcje.zakoncz();
    }
  }
}

// The transcript: what the game writes, shown as a page shows text, wrapped
// at spaces, in the game's own line ends and colours, and the player's lines
// where a terminal echoes them. Anser reads the colour sequences; every
// stretch of text becomes a text node, never markup.
import Anser from 'anser';

/** @typedef {{fg: string | null, bg: string | null, decorations: string[]}} Kolory */

export class Ekran {
  /**
   * @param {HTMLElement} miejsce where the transcript goes
   * @param {{dodaj(tekst: string): void}} ogloszenia told what the game writes
   * @param {() => void} poWypisaniu called after each write
   * @param {boolean} [przejmij] whether `miejsce` shows already what the
   *   game will write first (the page's first response holds it), and is
   *   to be taken over: else it is emptied
   */
  constructor(miejsce, ogloszenia, poWypisaniu, przejmij = false) {
    this.miejsce = miejsce;
    this.ogloszenia = ogloszenia;
    this.poWypisaniu = poWypisaniu;
    this.kolory = new Anser();
    this.dekoder = new TextDecoder();
    this.reszta = '';
    /**
     * While the screen that the page shows already is taken over: what the
     * game has written so far, drawn apart from the page.
     * @type {HTMLElement | null}
     */
    this.cien = przejmij ? document.createElement('div') : null;
    if (!przejmij) {
      miejsce.textContent = '';
    }
  }

  /**
   * The game has come to its first read: what it wrote before is its
   * screen. Where it is what the page shows, the page's stays as it is;
   * else the game's takes its place.
   */
  przejete() {
    if (this.cien && this.cien.innerHTML !== this.miejsce.innerHTML) {
      this.miejsce.replaceChildren(...this.cien.childNodes);
    }
    this.cien = null;
  }

  /**
   * What the game wrote.
   * @param {Uint8Array} bajty
   */
  pokaz(bajty) {
    let tekst = this.reszta + this.dekoder.decode(bajty, { stream: true });
    // A sequence cut off by the end of a write waits for its rest.
    // eslint-disable-next-line no-control-regex -- ESC starts every colour sequence
    const ucieta = /\x1b(\[[0-9;]*)?$/.exec(tekst);
    this.reszta = ucieta ? ucieta[0] : '';
    if (ucieta) {
      tekst = tekst.slice(0, ucieta.index);
    }
    // The text before the first sequence goes on in the colours of the last,
    // which Anser keeps on the instance, though its types do not say so.
    const teraz = /** @type {Anser & Kolory} */ (this.kolory);
    /** @type {Kolory} */
    const dotad = { fg: teraz.fg, bg: teraz.bg, decorations: teraz.decorations.slice() };
    this.kolory.ansiToJson(tekst, { use_classes: true }).forEach((kawalek, i) => {
      this.dopisz(kawalek.content, i === 0 ? dotad : kawalek);
      this.ogloszenia.dodaj(kawalek.content);
    });
    this.poWypisaniu();
  }

  /**
   * What the player entered, shown where a terminal echoes it, and not told
   * again: the player's screen reader spoke each key.
   * @param {string} tekst
   */
  echo(tekst) {
    // After what the page shows (a game that could not start wrote nothing).
    this.cien = null;
    this.dopisz(tekst, { fg: null, bg: null, decorations: [] });
    this.poWypisaniu();
  }

  /**
   * @private
   * @param {string} tekst
   * @param {Kolory} kolory
   */
  dopisz(tekst, kolory) {
    const klasy = kolory.decorations.map((ozdoba) => `ansi-${ozdoba}`);
    if (kolory.fg) {
      klasy.push(`${kolory.fg}-fg`);
    }
    if (kolory.bg) {
      klasy.push(`${kolory.bg}-bg`);
    }
    // Line ends take no colour, as on a terminal: a coloured stretch is
    // never a line's end and the next line's start at once.
    for (const kawalek of tekst.split(/(\n)/)) {
      if (!kawalek) {
        continue;
      }
      /** @type {Node} */
      let wezel = document.createTextNode(kawalek);
      if (kawalek !== '\n' && klasy.length) {
        const kolorowy = document.createElement('span');
        kolorowy.className = klasy.join(' ');
        kolorowy.appendChild(wezel);
        wezel = kolorowy;
      }
      (this.cien || this.miejsce).appendChild(wezel);
    }
  }
}

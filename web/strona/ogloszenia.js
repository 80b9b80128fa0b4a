// What the game says, told to screen readers as it says it. What it writes
// at one go (up to a read or a pause) becomes a paragraph of its own in a
// live region apart from the transcript: text appended to one large live
// region is read again whole by some readers, and the player's own lines
// would be read back.

// A screen reader may drop what a page says as it loads: Orca takes it for
// the load itself, or for another tab's until it has heard of the load, and
// hears of it up to a second late on a busy machine (Orca 48 and 51, which
// also tell a live region before a load that came first, and then forget
// it). The first text waits for the load, and two seconds.
const wczytana = new Promise((gotowe) => {
  const potem = () => setTimeout(gotowe, 2000);
  if (document.readyState === 'complete') {
    potem();
  } else {
    window.addEventListener('load', potem);
  }
});

// A game's first text also waits until a screen reader has heard of the
// focus moving to the field as the game starts: told of both at once,
// Firefox gave Orca 51 the text first, and Orca, moving to the field, cut
// it off. The field takes the focus as the game starts; its text comes half
// a second later.
const PO_FOKUSIE = 500;

export class Ogloszenia {
  /** @param {HTMLElement} miejsce the live region */
  constructor(miejsce) {
    this.miejsce = miejsce;
    this.tekst = '';
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.czasomierz = null;
    /** When this game may speak. */
    this.mozna = Promise.all([wczytana, new Promise((dalej) => setTimeout(dalej, PO_FOKUSIE))]);
    miejsce.textContent = '';
  }

  /**
   * Text that the game wrote; it is told once the game has written all that
   * it writes at one go, in one task.
   * @param {string} tekst
   */
  dodaj(tekst) {
    this.tekst += tekst;
    this.czasomierz ??= setTimeout(() => this.oglos(), 0);
  }

  /** Tells what the game wrote since the last time, now. */
  oglos() {
    if (this.czasomierz !== null) {
      clearTimeout(this.czasomierz);
    }
    this.czasomierz = null;
    // Rows of = are drawing, not words; blank lines are nothing to hear.
    const tekst = this.tekst.replace(/={2,}/g, ' ').replace(/\s+/g, ' ').trim();
    this.tekst = '';
    if (tekst) {
      this.powiedz(tekst);
    }
  }

  /**
   * @private
   * @param {string} tekst
   */
  async powiedz(tekst) {
    await this.mozna;
    const akapit = document.createElement('p');
    this.miejsce.appendChild(akapit);
    // Its text comes a frame after it, as text that the region gains.
    // (Meant for WebKitGTK, but Orca reads its live regions in neither
    // form; Chromium and Firefox are read in this one.)
    requestAnimationFrame(() => {
      akapit.textContent = tekst;
    });
    // Gone once read, so that a reader going over the page finds each text
    // once, in the transcript.
    setTimeout(() => akapit.remove(), 10000);
  }
}

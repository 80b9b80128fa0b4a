// The game itself: the terminal game's own code, built to WebAssembly
// (Emscripten's drevik.js and drevik.wasm), each game a fresh instance of it
// whose standard streams are the page's.
import adresKodu from 'zbudowane:drevik.wasm';
import { pobierz } from './pobierz.js';

/**
 * The game's code, fetched and compiled once, while the rest of the page
 * loads. It is compiled as it downloads, unless the host sends it with
 * another type than WebAssembly's.
 * @type {Promise<WebAssembly.Module>}
 */
export const kod = (async () => {
  // Asked for already by the page as it started (wczesny.js); a page
  // without that script asks here.
  window.drevikKod ??= pobierz(adresKodu);
  const odpowiedz = await window.drevikKod;
  if (!WebAssembly.compileStreaming) {
    return WebAssembly.compile(await odpowiedz.arrayBuffer());
  }
  const zapas = odpowiedz.clone();
  try {
    return await WebAssembly.compileStreaming(odpowiedz);
  } catch {
    return WebAssembly.compile(await zapas.arrayBuffer());
  }
})();

/**
 * The game's standard input: the lines entered for it, as UTF-8, until the
 * input is ended. A read takes at most one line, as from a terminal.
 */
export class Wejscie {
  /**
   * @param {(czeka: boolean) => void} [czekanie] told when the game starts
   *   waiting for a line, and when it goes on
   */
  constructor(czekanie = () => {}) {
    /** @type {number[]} */
    this.bajty = [];
    this.skonczone = false;
    /** @type {(() => void) | null} */
    this.czekajacy = null;
    this.czekanie = czekanie;
  }

  /** @param {string} tekst */
  dodaj(tekst) {
    // One by one: a line may be longer than a call's arguments may be many.
    for (const bajt of new TextEncoder().encode(tekst)) {
      this.bajty.push(bajt);
    }
    this.obudz();
  }

  zakoncz() {
    this.skonczone = true;
    this.obudz();
  }

  /** Whether a read would return at once. */
  gotowe() {
    return this.bajty.length > 0 || this.skonczone;
  }

  /**
   * Calls `obudz` once there is something to read.
   * @param {() => void} obudz
   */
  czekaj(obudz) {
    this.czekajacy = obudz;
    this.czekanie(true);
  }

  /** @private */
  obudz() {
    const czekajacy = this.czekajacy;
    this.czekajacy = null;
    if (czekajacy) {
      // After the page has shown the echo.
      setTimeout(() => {
        this.czekanie(false);
        czekajacy();
      }, 0);
    }
  }

  /**
   * Up to `ile` bytes, and not past the first line end; none once the
   * input has ended.
   * @param {number} ile
   */
  czytaj(ile) {
    const koniecWiersza = this.bajty.indexOf(10);
    const n = Math.min(ile, koniecWiersza < 0 ? this.bajty.length : koniecWiersza + 1);
    return this.bajty.splice(0, n);
  }
}

/**
 * Starts a game: it reads `wejscie`, shows what it writes by `wypisz`, plays
 * its sounds by `zagraj`, and calls `koniec` with its exit status when it
 * ends, or with none when it breaks down. Rejects when it cannot start.
 * @param {{
 *   wejscie: Wejscie,
 *   wypisz: (bajty: Uint8Array) => void,
 *   zagraj: (nazwa: string) => void,
 *   koniec: (status?: number) => void,
 * }} strumienie
 */
export async function uruchom({ wejscie, wypisz, zagraj, koniec }) {
  const wasm = await kod;
  // createDrevik is Emscripten's factory, from drevik.js, a script of its own.
  await createDrevik({
    instantiateWasm(importy, gotowe) {
      WebAssembly.instantiate(wasm, importy).then((instancja) => gotowe(instancja, wasm));
      return {};
    },
    wejscie,
    wypisz,
    zagraj,
    onExit: (status) => koniec(status),
    onAbort: () => koniec(),
  });
}

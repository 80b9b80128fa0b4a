// The game's sounds, played with Web Audio. The game names its WAVs; the
// page has them as MP3, lighter to fetch.
import wybuch from 'zbudowane:explosion.mp3';
import pocisk from 'zbudowane:missile.mp3';
import strzelba from 'zbudowane:pumping-shotgun.mp3';
import { pobierz } from './pobierz.js';

/** @type {Record<string, string>} */
const DZWIEKI = {
  'pumping-shotgun.wav': strzelba,
  'explosion.wav': wybuch,
  'missile.wav': pocisk,
};

const Dzwiek = window.AudioContext || window.webkitAudioContext;
const Dekoder = window.OfflineAudioContext || window.webkitOfflineAudioContext;
// Sounds are decoded without a sound device, at the files' own rate.
const dekoder = Dekoder ? new Dekoder(1, 1, 22050) : null;
/** @type {Map<string, Promise<AudioBuffer>>} each sound's decoding */
const bufory = new Map();
/** @type {Map<string, AudioBuffer>} and what it gave, for a sound to start at once */
const zdekodowane = new Map();
/** @type {AudioContext | null} */
let kontekst = null;

/**
 * Fetches and decodes every sound once, for every game, once `poCzym` is in:
 * on a slow network they would share its link and put off the first
 * prompt, and no sound comes before it. From then on, the sound device is
 * woken at the player's every key or tap, as browsers want, and every sound
 * of the game follows one. The promise is in when every sound is decoded or
 * has failed.
 * @param {Promise<unknown>} poCzym
 * @returns {Promise<unknown>}
 */
export function przygotuj(poCzym) {
  if (dekoder) {
    for (const [nazwa, adres] of Object.entries(DZWIEKI)) {
      const bufor = zdekoduj(dekoder, adres, poCzym);
      bufory.set(nazwa, bufor);
      bufor.then(
        (zdekodowany) => zdekodowane.set(nazwa, zdekodowany),
        // As without a sound file on a terminal: the game goes on silent.
        (blad) => console.warn(`drevik: ${nazwa}: ${blad}`),
      );
    }
  }
  for (const zdarzenie of ['keydown', 'pointerdown', 'submit']) {
    document.addEventListener(zdarzenie, obudz, true);
  }
  // Keys typed into the page's first response, before this module ran,
  // count too: browsers remember that the player has used the page.
  if (navigator.userActivation?.hasBeenActive) {
    obudz();
  }
  return Promise.allSettled(bufory.values());
}

/**
 * @param {OfflineAudioContext} dekoder
 * @param {string} adres
 * @param {Promise<unknown>} poCzym
 */
async function zdekoduj(dekoder, adres, poCzym) {
  await poCzym;
  const dane = await (await pobierz(adres)).arrayBuffer();
  // The callbacks, which older Safari has where it has no promise.
  return new Promise((udany, blad) => dekoder.decodeAudioData(dane, udany, blad));
}

function obudz() {
  if (!Dzwiek) {
    return;
  }
  kontekst ??= new Dzwiek();
  if (kontekst.state === 'suspended') {
    kontekst.resume();
  }
}

/**
 * Plays a sound at once, or, on a phone still decoding it, as soon as it is
 * decoded, if `dalej()` still says so then.
 * @param {string} nazwa the game's name for it
 * @param {() => boolean} dalej
 */
export function zagraj(nazwa, dalej) {
  const bufor = bufory.get(nazwa);
  if (!kontekst || !bufor) {
    return;
  }
  const zywy = kontekst;
  /** @param {AudioBuffer} zdekodowany */
  const graj = (zdekodowany) => {
    if (dalej()) {
      const zrodlo = zywy.createBufferSource();
      zrodlo.buffer = zdekodowany;
      zrodlo.connect(zywy.destination);
      zrodlo.start();
    }
  };
  const gotowy = zdekodowane.get(nazwa);
  if (gotowy) {
    graj(gotowy);
  } else {
    bufor.then(graj, () => {});
  }
}

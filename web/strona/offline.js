// After one visit the page plays offline: a service worker, sw.js, keeps
// every file of the site. A new build's worker takes over as soon as it has
// the new files; the page then reloads to use them, unless the player has
// begun a game, and then at the next new game.

let nowaWersja = false;
let zaczeta = false;

/**
 * Registers the worker once `gotowe` is in, so that it does not hold up the
 * first prompt.
 * @param {Promise<unknown>} gotowe
 */
export async function zapamietajStrone(gotowe) {
  if (!('serviceWorker' in navigator)) {
    return;
  }
  let byl = navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (byl) {
      nowaWersja = true;
      if (!zaczeta) {
        location.reload();
      }
    }
    byl = navigator.serviceWorker.controller;
  });
  try {
    await gotowe;
    await navigator.serviceWorker.register('sw.js');
  } catch (blad) {
    console.warn(`drevik: sw.js: ${blad}`);
  }
}

/** The player has entered something: a new build waits for the next game. */
export function graZaczeta() {
  zaczeta = true;
}

/**
 * A new game is to start: true when the page reloads for a new build
 * instead.
 */
export function przeladujDlaNowejWersji() {
  if (nowaWersja) {
    location.reload();
    return true;
  }
  zaczeta = false;
  return false;
}

// The page around the game: its text, the line the player types, the sounds,
// and a new game once one has ended. The game itself is the terminal game's
// own code, built to WebAssembly.
import * as dzwieki from './dzwieki.js';
import { Ekran } from './ekran.js';
import { element } from './elementy.js';
import { kod, uruchom, Wejscie } from './gra.js';
import { Ogloszenia } from './ogloszenia.js';
import * as offline from './offline.js';

const wyjscie = element('wyjscie', HTMLElement);
const miejsceOgloszen = element('ogloszenia', HTMLElement);
const sterowanie = element('sterowanie', HTMLElement);
const koniec = element('koniec', HTMLElement);
const nowaGraPrzycisk = element('nowa-gra', HTMLButtonElement);
const formularz = element('wiersz', HTMLFormElement);
// The line, from the page's first response (wczesny.js), which has kept
// what the player did before the game was running.
const wiersz = (() => {
  if (!window.drevikWiersz) {
    throw new Error('the page has no line: wczesny.js did not run');
  }
  return window.drevikWiersz;
})();

let gra = 0; // which game is on: an earlier one must not speak any more
/** @type {{ekran: Ekran, ogloszenia: Ogloszenia, wejscie: Wejscie} | null} */
let biezaca = null;

/** @type {import('./wiersz.js').Akcje} */
const akcje = {
  wyslij(tekst) {
    offline.graZaczeta();
    biezaca?.ekran.echo(tekst);
    biezaca?.wejscie.dodaj(tekst);
  },
  zakoncz() {
    biezaca?.wejscie.zakoncz();
  },
  // Ctrl+C ends the game, as it ends a program on a terminal.
  przerwij() {
    biezaca?.ekran.echo('^C\n');
    skonczona(gra);
  },
};

/**
 * The game `ktora` has ended, with its exit status if it has one.
 * @param {number} ktora
 * @param {number} [status]
 */
function skonczona(ktora, status) {
  if (ktora !== gra) {
    return;
  }
  gra++;
  formularz.removeAttribute('data-czeka');
  // What was typed for a game that never read it goes with it.
  if (!wiersz.przekazany()) {
    wiersz.przekaz(akcje, false);
  }
  if (status !== undefined) {
    koniec.setAttribute('data-status', String(status));
  }
  biezaca?.ogloszenia.oglos();
  koniec.classList.add('widoczny');
  nowaGraPrzycisk.focus();
  wiersz.wylacz();
  sterowanie.classList.add('ukryty');
  // The field leaves the accessibility tree only once a screen reader has
  // heard of the focus moving: Orca 43, told of both at once, finds the
  // object that it had the caret in gone and moves to the button without
  // a word. (While what the game said last is still in the live region,
  // Orca moves its caret there first, and then speaks: that is why the
  // silence came only to a player who had listened for a while.)
  const teraz = gra;
  setTimeout(() => {
    if (gra === teraz) {
      wiersz.schowaj();
    }
  }, 2000);
}

async function nowaGra() {
  if (offline.przeladujDlaNowejWersji()) {
    return;
  }
  const ktora = ++gra;
  // The first game takes over the screen and the line that the page's first
  // response shows: its story and prompt, and what the player has typed.
  const pierwsza = !wiersz.przekazany();
  const ogloszenia = new Ogloszenia(miejsceOgloszen);
  const ten = {
    ekran: new Ekran(wyjscie, ogloszenia, () => wiersz.pokaz(), pierwsza),
    ogloszenia,
    // Whether the game waits for a line: a script driving the page can tell
    // a game that waits for keys from one that is busy or pausing.
    wejscie: new Wejscie((czeka) => {
      if (ktora !== gra) {
        return;
      }
      formularz.toggleAttribute('data-czeka', czeka);
      // At its first read the game has written its first screen; the lines
      // entered before now come in, shown after it.
      if (czeka && !wiersz.przekazany()) {
        ten.ekran.przejete();
        wiersz.przekaz(akcje);
      }
    }),
  };
  biezaca = ten;
  sterowanie.classList.remove('ukryty');
  if (!pierwsza) {
    wiersz.wlacz();
  }
  // The button that had the focus goes two frames later: a screen reader
  // told of both at once may take the focus as moved without a word.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (ktora === gra) {
        koniec.classList.remove('widoczny');
        koniec.removeAttribute('data-status');
      }
    }),
  );
  try {
    await uruchom({
      wejscie: ten.wejscie,
      wypisz(bajty) {
        if (ktora === gra) {
          ten.ekran.pokaz(bajty);
        }
      },
      zagraj(nazwa) {
        dzwieki.zagraj(nazwa, () => ktora === gra);
      },
      koniec(status) {
        skonczona(ktora, status);
      },
    });
  } catch (blad) {
    ten.ekran.echo(`\nNie udało się uruchomić gry: ${blad}\n`);
    skonczona(ktora);
  }
}

nowaGraPrzycisk.addEventListener('click', nowaGra);
const dzwiekiGotowe = dzwieki.przygotuj(kod);
nowaGra();
offline.zapamietajStrone(Promise.all([kod, dzwiekiGotowe]));

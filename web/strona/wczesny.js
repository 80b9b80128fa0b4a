// What the page's first response does itself, before any other file of the
// page is in. The site puts this script into the page, at its end, and the
// page runs it as it reads it: the game's first screen is in the page
// already, so the line takes keys at once, and the wasm, most of what the
// game waits for, is asked for before the page's module and the game's
// script have come in. The module takes both from here.
import adresKodu from 'zbudowane:drevik.wasm';
import { element } from './elementy.js';
import { pobierz } from './pobierz.js';
import { Wiersz } from './wiersz.js';

window.drevikKod = pobierz(adresKodu);

const wiersz = new Wiersz({
  formularz: element('wiersz', HTMLFormElement),
  pole: element('odpowiedz', HTMLInputElement),
  koniecWejscia: element('koniec-wejscia', HTMLButtonElement),
  ekran: element('ekran', HTMLElement),
});
wiersz.wlacz();
window.drevikWiersz = wiersz;

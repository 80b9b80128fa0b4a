// Asks for the game's wasm the moment the page starts. The site puts it into
// the page, which runs it as it is read: the page's own files, the module
// among them, are then still on their way, and on a slow phone the module
// is run a third of a second after they are in. The module takes the
// request from here.
import adresKodu from 'zbudowane:drevik.wasm';
import { pobierz } from './pobierz.js';

window.drevikKod = pobierz(adresKodu);

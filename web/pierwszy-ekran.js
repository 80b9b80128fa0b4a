// The game's first screen, as the page shows it: the built game is run, in
// Node.js, up to its first read, and what it wrote until then is drawn by
// the page's own transcript (strona/ekran.js) into HTML. The site puts it
// into the page, so that its first response shows the story and the prompt;
// the game, once running in the page, takes that screen over.
'use strict';

const esbuild = require('esbuild');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

// Long enough for any machine; the game writes its first screen at once.
const NAJDLUZEJ_MS = 60000;

/**
 * What the game writes before it first reads, write by write.
 * @param {string} zbudowane the folder with the game's drevik.js and drevik.wasm
 * @returns {Promise<Uint8Array[]>}
 */
function doPierwszegoOdczytu(zbudowane) {
  const kontekst = vm.createContext({ console, WebAssembly, setTimeout, clearTimeout });
  const skrypt = fs.readFileSync(path.join(zbudowane, 'drevik.js'), 'utf8');
  vm.runInContext(`${skrypt}\n;globalThis.createDrevik = createDrevik;`, kontekst, {
    filename: 'drevik.js',
  });
  const wasm = new WebAssembly.Module(fs.readFileSync(path.join(zbudowane, 'drevik.wasm')));
  /** @type {Uint8Array[]} */
  const zapisy = [];
  return new Promise((gotowe, blad) => {
    const czas = setTimeout(() => blad(new Error('the game never read')), NAJDLUZEJ_MS);
    /** @param {string} co */
    const zle = (co) => () => {
      clearTimeout(czas);
      blad(new Error(`the game ${co} before its first read`));
    };
    kontekst.createDrevik({
      /**
       * @param {WebAssembly.Imports} importy
       * @param {(i: WebAssembly.Instance, m: WebAssembly.Module) => void} dalej
       */
      instantiateWasm(importy, dalej) {
        WebAssembly.instantiate(wasm, importy).then((instancja) => dalej(instancja, wasm));
        return {};
      },
      // Its input has nothing yet; the first wait for it ends the run.
      wejscie: {
        gotowe: () => false,
        czekaj: () => {
          clearTimeout(czas);
          gotowe(zapisy);
        },
        czytaj: () => [],
      },
      /** @param {Uint8Array} bajty */
      wypisz: (bajty) => zapisy.push(Uint8Array.from(bajty)),
      zagraj: zle('played a sound'),
      onExit: zle('ended'),
      onAbort: zle('broke down'),
    });
  });
}

/**
 * The page's transcript, strona/ekran.js, bundled for this script; it draws
 * into a document of its own, which has only what the transcript uses.
 * @param {string} strona the page's own files (web/)
 * @param {string[]} nodePaths where npm's packages are
 */
async function transkrypt(strona, nodePaths) {
  const { outputFiles } = await esbuild.build({
    entryPoints: [path.join(strona, 'strona', 'ekran.js')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'ekran',
    platform: 'neutral',
    mainFields: ['module', 'main'],
    nodePaths,
    logLevel: 'warning',
  });
  const kontekst = vm.createContext({ document: new Dokument(), TextDecoder });
  vm.runInContext(outputFiles[0].text, kontekst, { filename: 'ekran.js' });
  return kontekst;
}

/**
 * The game's first screen, as HTML: what goes into the page's #wyjscie.
 * @param {string} strona the page's own files (web/)
 * @param {string} zbudowane what the build made for the site
 * @param {string[]} nodePaths where npm's packages are
 * @returns {Promise<string>}
 */
async function pierwszyEkran(strona, zbudowane, nodePaths) {
  const [zapisy, kontekst] = await Promise.all([
    doPierwszegoOdczytu(zbudowane),
    transkrypt(strona, nodePaths),
  ]);
  const miejsce = kontekst.document.createElement('div');
  const ekran = new kontekst.ekran.Ekran(miejsce, { dodaj() {} }, () => {});
  zapisy.forEach((bajty) => ekran.pokaz(bajty));
  return miejsce.childNodes.map((wezel) => wezel.html()).join('');
}

// The document that the transcript draws into: text, and elements with a
// class, each written out as HTML.

/** @param {string} tekst */
const wTekscie = (tekst) =>
  tekst.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

class Tekst {
  /** @param {string} dane */
  constructor(dane) {
    this.dane = dane;
  }

  html() {
    return wTekscie(this.dane);
  }
}

class Element {
  /** @param {string} nazwa */
  constructor(nazwa) {
    this.nazwa = nazwa;
    this.className = '';
    /** @type {(Tekst | Element)[]} */
    this.childNodes = [];
  }

  /** @param {Tekst | Element} wezel */
  appendChild(wezel) {
    this.childNodes.push(wezel);
    return wezel;
  }

  /** @param {string} tekst */
  set textContent(tekst) {
    this.childNodes = tekst ? [new Tekst(tekst)] : [];
  }

  /** @returns {string} */
  html() {
    const klasa = this.className ? ` class="${wTekscie(this.className).replace(/"/g, '&quot;')}"` : '';
    const wnetrze = this.childNodes.map((wezel) => wezel.html()).join('');
    return `<${this.nazwa}${klasa}>${wnetrze}</${this.nazwa}>`;
  }
}

class Dokument {
  /** @param {string} tekst */
  createTextNode(tekst) {
    return new Tekst(tekst);
  }

  /** @param {string} nazwa */
  createElement(nazwa) {
    return new Element(nazwa);
  }
}

module.exports = { pierwszyEkran };

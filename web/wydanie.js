// Makes the site. esbuild bundles and minifies the page's modules, with
// Anser, and its stylesheet, and minifies Emscripten's script of the game;
// every file that the page asks for is named by its content
// ("strona-XXXXXXXX.js"), and the page and the manifest are given those
// names. A service worker, sw.js, made by Workbox, keeps every file. A
// returning player's browser may then keep a named file as long as it likes,
// and a new build replaces exactly what changed; the worker takes what the
// page has just downloaded from the browser's cache, so a first visit
// downloads nothing twice, and after it the game plays offline.
// Usage: node wydanie.js PAGE BUILT SITE
//   PAGE: the page's own files (this folder); BUILT: what the build made for
//   it (the game, its sounds as MP3, icons, licences); SITE: the site, made anew.
'use strict';

const crypto = require('crypto');
const esbuild = require('esbuild');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { generateSW } = require('workbox-build');
const { pierwszyEkran } = require('./pierwszy-ekran.js');

const [strona, zbudowane, witryna] = process.argv.slice(2).map((p) => path.resolve(p));
const nodePaths = (process.env.NODE_PATH || '').split(path.delimiter).filter(Boolean);
const NAZWA = '[name]-[hash]';
// The names esbuild gives: the name, then eight characters of the content's hash.
const NAZWANY = /-[A-Z0-9]{8}\.[a-z0-9]+$/;

/** Where the build's own files are imported from: `zbudowane:drevik.wasm`. */
const plikiBudowy = {
  name: 'zbudowane',
  setup(budowa) {
    budowa.onResolve({ filter: /^zbudowane:/ }, ({ path: nazwa }) => ({
      path: path.join(zbudowane, nazwa.slice('zbudowane:'.length)),
    }));
  },
};

/**
 * Builds `wejscia` into the site; the name that each input's file was given
 * there, by the input's file name.
 * @param {string[]} wejscia
 * @param {import('esbuild').BuildOptions} opcje
 * @returns {Promise<Record<string, string>>}
 */
async function zbuduj(wejscia, opcje) {
  const { metafile } = await esbuild.build({
    entryPoints: wejscia,
    outdir: witryna,
    entryNames: NAZWA,
    assetNames: NAZWA,
    minify: true,
    metafile: true,
    logLevel: 'warning',
    ...opcje,
  });
  return Object.fromEntries(
    Object.entries(metafile.outputs)
      .filter(([, wynik]) => wynik.entryPoint)
      .map(([plik, wynik]) => [
        path.basename(/** @type {string} */ (wynik.entryPoint)),
        path.basename(plik),
      ]),
  );
}

async function main() {
  fs.rmSync(witryna, { recursive: true, force: true });
  const nazwy = {
    // The page's code as one module, and the script that asks for the wasm
    // (put into the page below); the wasm and the MP3s that they import are
    // copied beside them.
    ...(await zbuduj(
      ['strona.js', 'wczesny.js'].map((plik) => path.join(strona, 'strona', plik)),
      {
        bundle: true,
        format: 'esm',
        target: 'es2020',
        nodePaths,
        loader: { '.wasm': 'file', '.mp3': 'file' },
        plugins: [plikiBudowy],
      },
    )),
    ...(await zbuduj([path.join(strona, 'strona', 'strona.css')], { bundle: true })),
    ...(await zbuduj(
      ['drevik.svg', 'drevik-32.png', 'drevik-192.png', 'drevik-512.png'].map((plik) =>
        path.join(zbudowane, plik),
      ),
      { loader: { '.svg': 'copy', '.png': 'copy' } },
    )),
    // Emscripten's script stays a script of its own, whose factory is a
    // global: it changes only with the game.
    ...(await zbuduj([path.join(zbudowane, 'drevik.js')], {})),
  };

  // The manifest names the icons.
  const manifest = JSON.parse(fs.readFileSync(path.join(strona, 'drevik.webmanifest'), 'utf8'));
  for (const ikona of manifest.icons) {
    ikona.src = nazwa(nazwy, ikona.src);
  }
  const tymczasowy = fs.mkdtempSync(path.join(os.tmpdir(), 'drevik-'));
  try {
    fs.writeFileSync(path.join(tymczasowy, 'drevik.webmanifest'), JSON.stringify(manifest));
    Object.assign(
      nazwy,
      await zbuduj([path.join(tymczasowy, 'drevik.webmanifest')], {
        loader: { '.webmanifest': 'copy' },
      }),
    );
  } finally {
    fs.rmSync(tymczasowy, { recursive: true });
  }

  // The page names the rest: each address in a src or href is a file's name.
  let html = fs
    .readFileSync(path.join(strona, 'index.html'), 'utf8')
    .replace(/ (src|href)="([^"]*)"/g, (_, atrybut, plik) => ` ${atrybut}="${nazwa(nazwy, plik)}"`);
  // The page's first response is enough for its first screen: it holds the
  // game's story and prompt, as the game itself wrote them, its style, and
  // the script that starts the line and asks for the wasm (wczesny.js). The
  // page's policy lets in that style and that script alone, by their hashes.
  html = zamien(html, '<div id="wyjscie"></div>',
    `<div id="wyjscie">${await pierwszyEkran(strona, zbudowane, nodePaths)}</div>`);
  const styl = nazwa(nazwy, 'strona.css');
  html = wstaw(html, `<link rel="stylesheet" href="${styl}">`, 'style', styl, 'style-src');
  const skrypt = nazwa(nazwy, 'wczesny.js');
  html = wstaw(html, `<script src="${skrypt}"></script>`, 'script', skrypt, 'script-src');
  fs.writeFileSync(path.join(witryna, 'index.html'), html);
  fs.cpSync(path.join(zbudowane, 'licenses'), path.join(witryna, 'licenses'), { recursive: true });

  const { count, warnings } = await generateSW({
    globDirectory: witryna,
    globPatterns: ['**/*'],
    swDest: path.join(witryna, 'sw.js'),
    mode: 'production',
    inlineWorkboxRuntime: true,
    sourcemap: false,
    // A file named by its content is fetched by its name, which the
    // browser's cache may answer; any other (the page, the licences) is
    // fetched anew when its content changes.
    dontCacheBustURLsMatching: NAZWANY,
    // A new build takes over at once; the page decides when to reload.
    skipWaiting: true,
    clientsClaim: true,
    cleanupOutdatedCaches: true,
  });
  warnings.forEach((ostrzezenie) => console.error(ostrzezenie));
  const wszystkie = fs.readdirSync(witryna, { recursive: true, withFileTypes: true });
  const pliki = wszystkie.filter((wpis) => wpis.isFile() && wpis.name !== 'sw.js').length;
  if (warnings.length || count !== pliki) {
    throw new Error(`sw.js: ${count} of ${pliki} files kept`);
  }
}

/**
 * The page with the site's file `plik` put into it as an `element` in place
 * of the tag `znacznik` that asks for it, and let in by its hash in the
 * policy's `dyrektywa`; the file leaves the site.
 * @param {string} html
 * @param {string} znacznik
 * @param {'script' | 'style'} element
 * @param {string} plik
 * @param {string} dyrektywa
 */
function wstaw(html, znacznik, element, plik, dyrektywa) {
  const tresc = fs.readFileSync(path.join(witryna, plik), 'utf8').trim();
  fs.rmSync(path.join(witryna, plik));
  const odcisk = crypto.createHash('sha256').update(tresc).digest('base64');
  html = zamien(html, znacznik, `<${element}>${tresc}</${element}>`);
  return zamien(html, `${dyrektywa} 'self'`, `${dyrektywa} 'self' 'sha256-${odcisk}'`);
}

/**
 * `tekst` with `co` put in place of `czego`, which it must hold once.
 * @param {string} tekst
 * @param {string} czego
 * @param {string} co
 */
function zamien(tekst, czego, co) {
  if (tekst.split(czego).length !== 2) {
    throw new Error(`index.html: no one ${czego}`);
  }
  return tekst.replace(czego, () => co);
}

/**
 * The site's name for the file that a source names.
 * @param {Record<string, string>} nazwy
 * @param {string} plik
 */
function nazwa(nazwy, plik) {
  if (!(plik in nazwy)) {
    throw new Error(`the site has no ${plik}`);
  }
  return nazwy[plik];
}

main().catch((blad) => {
  console.error(blad);
  process.exit(1);
});

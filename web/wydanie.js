// Makes the site from its files: each file that the page asks for gets its
// content's version in its address ("strona.js?v=…"), and a service worker,
// sw.js, made by Workbox, keeps every file. A returning player's browser may
// then keep a file as long as it likes, and a new build replaces exactly what
// changed; the worker takes what the page has just downloaded from the
// browser's cache, so a first visit downloads nothing twice, and after it
// the game plays offline.
// Usage: node wydanie.js SOURCES SITE
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { generateSW } = require('workbox-build');

const [zrodla, strona] = process.argv.slice(2);

function pliki(katalog) {
  return fs.readdirSync(katalog, { withFileTypes: true }).flatMap((wpis) =>
    wpis.isDirectory()
      ? pliki(path.join(katalog, wpis.name)).map((plik) => `${wpis.name}/${plik}`)
      : [wpis.name]
  );
}

// The files that name others, each after the files it names. The page is
// asked for by its folder's address, so it has no version of its own.
const ODSYLAJACE = ['strona.js', 'drevik.webmanifest', 'index.html'];
const wersje = {};
const nazwane = new Set();
const wszystkie = pliki(zrodla).sort();
fs.rmSync(strona, { recursive: true, force: true });
for (const plik of [...wszystkie.filter((p) => !ODSYLAJACE.includes(p)), ...ODSYLAJACE]) {
  let tresc = fs.readFileSync(path.join(zrodla, plik));
  if (ODSYLAJACE.includes(plik)) {
    let tekst = tresc.toString('utf8');
    // A quoted name of another file, in HTML, JavaScript or JSON.
    for (const [nazwa, wersja] of Object.entries(wersje)) {
      const wzor = new RegExp(`(["'])${nazwa.replace(/\./g, '\\.')}\\1`, 'g');
      if (wzor.test(tekst)) {
        nazwane.add(nazwa);
        tekst = tekst.replace(wzor, `$1${nazwa}?v=${wersja}$1`);
      }
    }
    tresc = Buffer.from(tekst, 'utf8');
  }
  if (plik !== 'index.html') {
    wersje[plik] = crypto.createHash('sha256').update(tresc).digest('hex').slice(0, 12);
  }
  fs.mkdirSync(path.dirname(path.join(strona, plik)), { recursive: true });
  fs.writeFileSync(path.join(strona, plik), tresc);
}

generateSW({
  globDirectory: strona,
  globPatterns: wszystkie,
  swDest: path.join(strona, 'sw.js'),
  mode: 'production',
  inlineWorkboxRuntime: true,
  sourcemap: false,
  // A file with a version in its address is fetched by that address, which
  // the browser's cache may answer; any other (the page, the licences) is
  // fetched anew when its content changes.
  manifestTransforms: [
    (wpisy) => ({
      manifest: wpisy.map((wpis) =>
        nazwane.has(wpis.url)
          ? { url: `${wpis.url}?v=${wersje[wpis.url]}`, revision: null }
          : wpis
      ),
    }),
  ],
  // A new build takes over at once; the page decides when to reload.
  skipWaiting: true,
  clientsClaim: true,
  cleanupOutdatedCaches: true,
})
  .then(({ count, warnings }) => {
    warnings.forEach((ostrzezenie) => console.error(ostrzezenie));
    if (warnings.length || count !== wszystkie.length) {
      console.error(`sw.js: ${count} of ${wszystkie.length} files kept`);
      process.exit(1);
    }
  })
  .catch((blad) => {
    console.error(blad);
    process.exit(1);
  });

// The page around the game: a terminal as a player knows it, the sounds, and
// a new game once one has ended. The game itself is the terminal game's own
// code, built to WebAssembly (drevik.js and drevik.wasm).
'use strict';

(function () {
  // The game's longest line fits in 80 columns; a narrower screen wraps it.
  var NAJWIECEJ_KOLUMN = 80;
  var DZWIEKI = ['pumping-shotgun.wav', 'explosion.wav', 'missile.wav'];

  var miejsce = document.getElementById('terminal');
  var koniec = document.getElementById('koniec');
  var nowaGraPrzycisk = document.getElementById('nowa-gra');

  var terminal = new Terminal({
    // Its text goes into the accessibility tree too, for a screen reader.
    screenReaderMode: true,
    fontFamily: '"DejaVu Sans Mono", Menlo, Consolas, "Liberation Mono", monospace',
    fontSize: window.innerWidth < 600 ? 14 : 16,
    cursorBlink: true,
    // As a Linux console has it: black is black, so the game's black
    // background shows no boxes behind its text.
    theme: { background: '#000000', black: '#000000' },
  });
  var dopasowanie = new FitAddon.FitAddon();
  terminal.loadAddon(dopasowanie);
  terminal.open(miejsce);

  function dopasuj() {
    var wymiary = dopasowanie.proposeDimensions();
    if (wymiary && wymiary.cols > 0 && wymiary.rows > 0) {
      terminal.resize(Math.min(wymiary.cols, NAJWIECEJ_KOLUMN), wymiary.rows);
    }
  }
  dopasuj();
  window.addEventListener('resize', dopasuj);

  // Sounds: fetched once, for every game, and decoded at the player's first
  // key or tap. Browsers let a page sound only from then on, and every sound
  // of the game follows one; making the audio context costs the page's
  // loading a good part of a second, too.
  var Dzwiek = window.AudioContext || window.webkitAudioContext;
  var pliki = {};
  DZWIEKI.forEach(function (nazwa) {
    pliki[nazwa] = fetch(nazwa).then(function (odpowiedz) {
      if (!odpowiedz.ok) {
        throw new Error(odpowiedz.status + ' ' + odpowiedz.statusText);
      }
      return odpowiedz.arrayBuffer();
    });
    pliki[nazwa].catch(function () {}); // told when decoded, if ever
  });
  var kontekst = null;
  var bufory = {};
  function obudzDzwiek() {
    if (!Dzwiek) {
      return;
    }
    if (kontekst) {
      if (kontekst.state === 'suspended') {
        kontekst.resume();
      }
      return;
    }
    kontekst = new Dzwiek();
    DZWIEKI.forEach(function (nazwa) {
      pliki[nazwa]
        .then(function (dane) {
          return new Promise(function (gotowe, blad) {
            kontekst.decodeAudioData(dane, gotowe, blad);
          });
        })
        .then(function (bufor) {
          bufory[nazwa] = bufor;
        })
        .catch(function (blad) {
          // As without a sound file on a terminal: the game goes on silent.
          console.warn('drevik: ' + nazwa + ': ' + blad);
        });
    });
  }
  terminal.onData(obudzDzwiek);
  document.addEventListener('pointerdown', obudzDzwiek);

  // The game as WebAssembly, fetched and compiled once; each game is a fresh
  // instance of it.
  var kod = fetch('drevik.wasm')
    .then(function (odpowiedz) {
      if (!odpowiedz.ok) {
        throw new Error('drevik.wasm: ' + odpowiedz.status + ' ' + odpowiedz.statusText);
      }
      return odpowiedz.arrayBuffer();
    })
    .then(function (bajty) {
      return WebAssembly.compile(bajty);
    });

  var gra = 0; // which game is on: an earlier one must not speak any more
  var master = null;

  function skonczona(ktora) {
    if (ktora !== gra) {
      return;
    }
    gra++;
    koniec.classList.add('widoczny');
    nowaGraPrzycisk.focus();
  }

  function nowaGra() {
    var ktora = ++gra;
    koniec.classList.remove('widoczny');
    if (master) {
      master.dispose();
    }
    terminal.reset();
    var pty = openpty();
    master = pty.master;
    terminal.loadAddon(master);
    terminal.focus();
    // Ctrl-C or Ctrl-\ ends the game, as it ends a program on a terminal.
    pty.slave.onSignal(function (sygnal) {
      if ((sygnal === 'SIGINT' || sygnal === 'SIGQUIT') && ktora === gra) {
        // The end starts a line of its own, as a shell's would: after the
        // pty's echo of ^C, which follows this call.
        Promise.resolve().then(function () {
          pty.slave.write('\n');
        });
        skonczona(ktora);
      }
    });
    kod
      .then(function (wasm) {
        return createDrevik({
          instantiateWasm: function (importy, gotowe) {
            WebAssembly.instantiate(wasm, importy).then(function (instancja) {
              gotowe(instancja, wasm);
            });
            return {};
          },
          pty: pty.slave,
          zagraj: function (nazwa) {
            var bufor = bufory[nazwa];
            if (ktora === gra && bufor) {
              var zrodlo = kontekst.createBufferSource();
              zrodlo.buffer = bufor;
              zrodlo.connect(kontekst.destination);
              zrodlo.start();
            }
          },
          onExit: function () {
            skonczona(ktora);
          },
          onAbort: function () {
            skonczona(ktora);
          },
        });
      })
      .catch(function (blad) {
        terminal.write('\r\nNie udało się uruchomić gry: ' + blad + '\r\n');
        skonczona(ktora);
      });
  }

  nowaGraPrzycisk.addEventListener('click', nowaGra);
  nowaGra();
})();

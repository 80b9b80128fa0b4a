// The page around the game. The game's text shows as a page shows text:
// wrapped at spaces, in the game's own line ends and colours. Each line is
// typed into a plain input, which a phone's own keyboard edits as it edits
// any field, and Enter hands it to the game whole. Then the sounds, and a new
// game once one has ended. The game itself is the terminal game's own code,
// built to WebAssembly (drevik.js and drevik.wasm).
'use strict';

(function () {
  // The game names its WAVs; the page has them as MP3, lighter to fetch.
  var DZWIEKI = {
    'pumping-shotgun.wav': 'pumping-shotgun.mp3',
    'explosion.wav': 'explosion.mp3',
    'missile.wav': 'missile.mp3',
  };

  function pobierz(adres) {
    return fetch(adres).then(function (odpowiedz) {
      if (!odpowiedz.ok) {
        throw new Error(adres + ': ' + odpowiedz.status + ' ' + odpowiedz.statusText);
      }
      return odpowiedz;
    });
  }

  // The game as WebAssembly, fetched and compiled once, while the rest of the
  // page loads; each game is a fresh instance of it. It is compiled as it
  // downloads, unless the host sends it with another type than WebAssembly's.
  var kod = pobierz('drevik.wasm').then(function (odpowiedz) {
    if (!WebAssembly.compileStreaming) {
      return odpowiedz.arrayBuffer().then(WebAssembly.compile);
    }
    var zapas = odpowiedz.clone();
    return WebAssembly.compileStreaming(odpowiedz).catch(function () {
      return zapas.arrayBuffer().then(WebAssembly.compile);
    });
  });

  // Sounds: fetched and decoded once, for every game, while the page loads,
  // but only once the wasm is in: on a slow network they would share its
  // link and put off the first prompt, and no sound comes before it. They
  // are decoded without a sound device (an offline context, at the
  // files' own rate); the device is woken at the player's first key or tap,
  // as browsers want, and every sound of the game follows one.
  var Dzwiek = window.AudioContext || window.webkitAudioContext;
  var Dekoder = window.OfflineAudioContext || window.webkitOfflineAudioContext;
  var dekoder = Dekoder ? new Dekoder(1, 1, 22050) : null;
  var bufory = {}; // each sound's decoding
  var zdekodowane = {}; // and what it gave, for a sound to start at once
  (dekoder ? Object.keys(DZWIEKI) : []).forEach(function (nazwa) {
    bufory[nazwa] = kod
      .then(function () {
        return pobierz(DZWIEKI[nazwa]);
      })
      .then(function (odpowiedz) {
        return odpowiedz.arrayBuffer();
      })
      .then(function (dane) {
        return new Promise(function (udany, blad) {
          dekoder.decodeAudioData(dane, udany, blad);
        });
      })
      .then(function (bufor) {
        zdekodowane[nazwa] = bufor;
        return bufor;
      });
    bufory[nazwa].catch(function (blad) {
      // As without a sound file on a terminal: the game goes on silent.
      console.warn('drevik: ' + nazwa + ': ' + blad);
    });
  });
  var kontekst = null;
  function obudzDzwiek() {
    if (!Dzwiek) {
      return;
    }
    if (!kontekst) {
      kontekst = new Dzwiek();
    }
    if (kontekst.state === 'suspended') {
      kontekst.resume();
    }
  }

  // Plays a sound at once, or, on a phone still decoding it, as soon as it
  // is decoded, if its game is still on then.
  function zagraj(nazwa, dalej) {
    function graj(bufor) {
      if (dalej()) {
        var zrodlo = kontekst.createBufferSource();
        zrodlo.buffer = bufor;
        zrodlo.connect(kontekst.destination);
        zrodlo.start();
      }
    }
    if (!kontekst || !bufory[nazwa]) {
      return;
    }
    if (zdekodowane[nazwa]) {
      graj(zdekodowane[nazwa]);
    } else {
      bufory[nazwa].then(graj, function () {});
    }
  }

  // After one visit the page plays offline: a service worker keeps every
  // file of the site. It is started once the first game is ready, so that
  // it does not hold up the first prompt. A new build's worker takes over as
  // soon as it has the new files; the page then reloads to use them, unless
  // the player has begun a game, and then at the next new game.
  var nowaWersja = false;
  var zaczeta = false; // has the player entered anything in this game?
  function zapamietajStrone(gotowe) {
    if (!('serviceWorker' in navigator)) {
      return;
    }
    var byl = navigator.serviceWorker.controller;
    navigator.serviceWorker.addEventListener('controllerchange', function () {
      if (byl) {
        nowaWersja = true;
        if (!zaczeta) {
          location.reload();
        }
      }
      byl = navigator.serviceWorker.controller;
    });
    gotowe.then(function () {
      return navigator.serviceWorker.register('sw.js');
    }).catch(function (blad) {
      console.warn('drevik: sw.js: ' + blad);
    });
  }

  // A screen reader may drop what a page says as it loads: Orca takes it
  // for the load itself, or for another tab's until the browser tells it
  // which page its window now shows, up to a second after the load (Orca 48
  // and 51 with Chromium). The first text waits for the load, and a second.
  var wczytana = new Promise(function (gotowe) {
    function potem() {
      setTimeout(gotowe, 1000);
    }
    if (document.readyState === 'complete') {
      potem();
    } else {
      window.addEventListener('load', potem);
    }
  });

  // What the game writes, shown in its colours. Anser reads the colour
  // sequences; every stretch of text becomes a text node, never markup.
  // What it writes at one go (up to a read or a pause) is also told to
  // screen readers, once, as a paragraph of its own in a live region apart
  // from the transcript: text appended to one large live region is read
  // again whole by some of them, and the player's own lines would be read
  // back.
  function Ekran(miejsce, ogloszenia, poWypisaniu) {
    this.miejsce = miejsce;
    this.ogloszenia = ogloszenia;
    this.poWypisaniu = poWypisaniu;
    this.kolory = new Anser();
    this.dekoder = new TextDecoder();
    this.reszta = '';
    this.doOgloszenia = '';
    miejsce.textContent = '';
    ogloszenia.textContent = '';
  }

  Ekran.prototype.pokaz = function (bajty) {
    var tekst = this.reszta + this.dekoder.decode(bajty, { stream: true });
    // A sequence cut off by the end of a write waits for its rest.
    var ucieta = /\x1b(\[[0-9;]*)?$/.exec(tekst);
    this.reszta = ucieta ? ucieta[0] : '';
    if (ucieta) {
      tekst = tekst.slice(0, ucieta.index);
    }
    // The text before the first sequence goes on in the colours of the last.
    var dotad = {
      fg: this.kolory.fg,
      bg: this.kolory.bg,
      decorations: this.kolory.decorations.slice(),
    };
    this.kolory.ansiToJson(tekst, { use_classes: true }).forEach(function (kawalek, i) {
      this.dopisz(kawalek.content, i === 0 ? dotad : kawalek);
      this.doOgloszenia += kawalek.content;
    }, this);
    this.poWypisaniu();
    // The game writes until it waits, all in one task.
    if (!this.ogloszenie) {
      this.ogloszenie = setTimeout(this.oglos.bind(this), 0);
    }
  };

  // Tells screen readers what the game wrote since the last time.
  Ekran.prototype.oglos = function () {
    clearTimeout(this.ogloszenie);
    this.ogloszenie = null;
    // Rows of = are drawing, not words; blank lines are nothing to hear.
    var tekst = this.doOgloszenia.replace(/={2,}/g, ' ').replace(/\s+/g, ' ').trim();
    this.doOgloszenia = '';
    if (!tekst) {
      return;
    }
    var ogloszenia = this.ogloszenia;
    wczytana.then(function () {
      var akapit = document.createElement('p');
      ogloszenia.appendChild(akapit);
      // Its text comes a frame after it, as text that the region gains.
      // (Meant for WebKitGTK, but Orca reads its live regions in neither
      // form; Chromium and Firefox are read in this one.)
      requestAnimationFrame(function () {
        akapit.textContent = tekst;
      });
      // Gone once read, so that a reader going over the page finds each
      // text once, in the transcript.
      setTimeout(function () {
        akapit.remove();
      }, 10000);
    });
  };

  // What the player entered, shown where a terminal echoes it, and not told
  // again: the player's screen reader spoke each key.
  Ekran.prototype.echo = function (tekst) {
    this.dopisz(tekst, { fg: null, bg: null, decorations: [] });
    this.poWypisaniu();
  };

  Ekran.prototype.dopisz = function (tekst, kolory) {
    var klasy = kolory.decorations.map(function (ozdoba) {
      return 'ansi-' + ozdoba;
    });
    if (kolory.fg) {
      klasy.push(kolory.fg + '-fg');
    }
    if (kolory.bg) {
      klasy.push(kolory.bg + '-bg');
    }
    // Line ends take no colour, as on a terminal: a coloured stretch is
    // never a line's end and the next line's start at once.
    tekst.split(/(\n)/).forEach(function (kawalek) {
      if (!kawalek) {
        return;
      }
      var wezel = document.createTextNode(kawalek);
      if (kawalek !== '\n' && klasy.length) {
        var kolorowy = document.createElement('span');
        kolorowy.className = klasy.join(' ');
        kolorowy.appendChild(wezel);
        wezel = kolorowy;
      }
      this.miejsce.appendChild(wezel);
    }, this);
  };

  // The lines entered for the game, as UTF-8, until the input is ended. A
  // read takes at most one line, as from a terminal.
  function Wejscie() {
    this.bajty = [];
    this.skonczone = false;
    this.czekajacy = null;
  }

  Wejscie.prototype.dodaj = function (tekst) {
    var bajty = new TextEncoder().encode(tekst);
    for (var i = 0; i < bajty.length; i++) {
      this.bajty.push(bajty[i]);
    }
    this.obudz();
  };

  Wejscie.prototype.zakoncz = function () {
    this.skonczone = true;
    this.obudz();
  };

  Wejscie.prototype.gotowe = function () {
    return this.bajty.length > 0 || this.skonczone;
  };

  Wejscie.prototype.czekaj = function (obudz) {
    this.czekajacy = obudz;
  };

  Wejscie.prototype.obudz = function () {
    var czekajacy = this.czekajacy;
    this.czekajacy = null;
    if (czekajacy) {
      // After the page has shown the echo.
      setTimeout(czekajacy, 0);
    }
  };

  Wejscie.prototype.czytaj = function (ile) {
    var koniecWiersza = this.bajty.indexOf(10);
    var n = Math.min(ile, koniecWiersza < 0 ? this.bajty.length : koniecWiersza + 1);
    return this.bajty.splice(0, n);
  };

  function start() {
    var ekran = document.getElementById('ekran');
    var wyjscie = document.getElementById('wyjscie');
    var ogloszenia = document.getElementById('ogloszenia');
    var formularz = document.getElementById('wiersz');
    var pole = document.getElementById('odpowiedz');
    var sterowanie = document.getElementById('sterowanie');
    var koniecWejscia = document.getElementById('koniec-wejscia');
    var koniec = document.getElementById('koniec');
    var nowaGraPrzycisk = document.getElementById('nowa-gra');

    var gra = 0; // which game is on: an earlier one must not speak any more
    var pokazane = null;
    var wejscie = null;

    // The input, and the prompt before it, stay in view, also above a
    // phone's keyboard.
    function pokazKursor() {
      formularz.scrollIntoView({ block: 'nearest' });
    }
    window.addEventListener('resize', pokazKursor);
    if (window.visualViewport) {
      window.visualViewport.addEventListener('resize', pokazKursor);
    }

    function wyslij(tekst) {
      zaczeta = true;
      pole.value = '';
      pokazane.echo(tekst);
      wejscie.dodaj(tekst);
    }

    // Ctrl+D as on a terminal: the line so far goes to the game without an
    // Enter, and on an empty line the input ends.
    function zakonczWiersz() {
      if (pole.value) {
        wyslij(pole.value);
      } else {
        wejscie.zakoncz();
      }
    }

    // A phone keyboard's key to send, also when it types a line break
    // into the field instead.
    formularz.addEventListener('submit', function (zdarzenie) {
      zdarzenie.preventDefault();
      wyslij(pole.value + '\n');
    });
    pole.addEventListener('keydown', function (zdarzenie) {
      // Enter is taken here, once: some browsers would also give it as a
      // line break typed into the field. One that finishes a word being
      // composed is the keyboard's own.
      if (zdarzenie.key === 'Enter' && !zdarzenie.isComposing && zdarzenie.keyCode !== 229) {
        zdarzenie.preventDefault();
        wyslij(pole.value + '\n');
        return;
      }
      if (!zdarzenie.ctrlKey || zdarzenie.altKey || zdarzenie.metaKey) {
        return;
      }
      var klawisz = zdarzenie.key.toLowerCase();
      if (klawisz === 'd') {
        zdarzenie.preventDefault();
        zakonczWiersz();
      } else if (klawisz === 'c' && pole.selectionStart === pole.selectionEnd) {
        // Ctrl+C ends the game, as it ends a program on a terminal.
        zdarzenie.preventDefault();
        pole.value = '';
        pokazane.echo('^C\n');
        skonczona(gra);
      }
    });
    koniecWejscia.addEventListener('click', function () {
      zakonczWiersz();
      pole.focus();
    });
    // A tap on the game's text brings up the keyboard, unless it selects text.
    ekran.addEventListener('click', function () {
      var zaznaczenie = window.getSelection();
      if (!pole.disabled && (!zaznaczenie || zaznaczenie.isCollapsed)) {
        pole.focus();
      }
    });
    ['keydown', 'pointerdown', 'submit'].forEach(function (nazwa) {
      document.addEventListener(nazwa, obudzDzwiek, true);
    });

    function skonczona(ktora, status) {
      if (ktora !== gra) {
        return;
      }
      gra++;
      if (status !== undefined) {
        koniec.setAttribute('data-status', status);
      }
      pokazane.oglos();
      // The focus moves on before the field goes: a screen reader whose
      // focus is taken from under it may stall.
      koniec.classList.add('widoczny');
      nowaGraPrzycisk.focus();
      pole.disabled = true;
      sterowanie.classList.add('ukryty');
    }

    function nowaGra() {
      if (nowaWersja) {
        location.reload();
        return;
      }
      zaczeta = false;
      var ktora = ++gra;
      var ten = (pokazane = new Ekran(wyjscie, ogloszenia, pokazKursor));
      wejscie = new Wejscie();
      sterowanie.classList.remove('ukryty');
      pole.value = '';
      pole.disabled = false;
      pole.focus();
      // The button that had the focus goes a frame later: a screen reader
      // told of both at once may take the focus as moved without a word.
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          if (ktora === gra) {
            koniec.classList.remove('widoczny');
            koniec.removeAttribute('data-status');
          }
        });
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
            wejscie: wejscie,
            wypisz: function (bajty) {
              if (ktora === gra) {
                ten.pokaz(bajty);
              }
            },
            zagraj: function (nazwa) {
              zagraj(nazwa, function () {
                return ktora === gra;
              });
            },
            onExit: function (status) {
              skonczona(ktora, status);
            },
            onAbort: function () {
              skonczona(ktora);
            },
          });
        })
        .catch(function (blad) {
          ten.echo('\nNie udało się uruchomić gry: ' + blad + '\n');
          skonczona(ktora);
        });
    }

    nowaGraPrzycisk.addEventListener('click', nowaGra);
    nowaGra();
    zapamietajStrone(
      Promise.all(
        [kod].concat(
          Object.keys(bufory).map(function (nazwa) {
            return bufory[nazwa].catch(function () {});
          })
        )
      )
    );
  }

  // Once the scripts that come after this one (Anser, the game's own) have run.
  document.addEventListener('DOMContentLoaded', start);
})();

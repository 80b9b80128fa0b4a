// The game's side of the page: its standard streams and its sounds. The page
// hands the module `wypisz(bytes)`, which shows what the game writes,
// `wejscie`, the lines typed for the game, and `zagraj(name)`, which plays a
// sound.
//
// Written for Emscripten's own library format, which has changed over the
// releases we build with (3.1.6 to 6.x): plain functions and no macros.

(typeof addToLibrary === 'function' ? addToLibrary : function (funkcje) {
  mergeInto(LibraryManager.library, funkcje);
})({
  // The iovec array at `iov`: each entry is a pointer and a length.
  $drevikWektory: function (iov, iovcnt) {
    var wektory = [];
    for (var i = 0; i < iovcnt; i++) {
      wektory.push([HEAPU32[(iov >> 2) + 2 * i], HEAPU32[(iov >> 2) + 2 * i + 1]]);
    }
    return wektory;
  },

  // Emscripten's own fd_write, built without a file system, flushes its
  // buffers at exit through this; ours keeps no buffer, so there is nothing
  // to flush.
  $flush_NO_FILESYSTEM: function () {},

  // Standard output and error show on the page as soon as they are written.
  fd_write__deps: ['$drevikWektory', '$flush_NO_FILESYSTEM'],
  fd_write: function (fd, iov, iovcnt, pnum) {
    if (fd !== 1 && fd !== 2) {
      return 8; // EBADF: the game has no other files
    }
    var bajty = [];
    drevikWektory(iov, iovcnt).forEach(function (wektor) {
      for (var i = 0; i < wektor[1]; i++) {
        bajty.push(HEAPU8[wektor[0] + i]);
      }
    });
    Module.wypisz(new Uint8Array(bajty));
    HEAPU32[pnum >> 2] = bajty.length;
    return 0;
  },

  // Standard input waits, with the page idle, until the player has entered a
  // line (or ended the input); the game's stack is unwound meanwhile.
  fd_read__deps: ['$drevikWektory', '$callUserCallback'],
  fd_read__async: true,
  fd_read: function (fd, iov, iovcnt, pnum) {
    if (fd !== 0) {
      return 8;
    }
    function przeczytaj() {
      var wektory = drevikWektory(iov, iovcnt);
      var bajty = Module.wejscie.czytaj(wektory.reduce(function (suma, wektor) {
        return suma + wektor[1];
      }, 0));
      var n = 0;
      wektory.forEach(function (wektor) {
        for (var i = 0; i < wektor[1] && n < bajty.length; i++) {
          HEAPU8[wektor[0] + i] = bajty[n++];
        }
      });
      HEAPU32[pnum >> 2] = n; // no bytes: the input has ended
      return 0;
    }
    return Asyncify.handleSleep(function (obudz) {
      if (Module.wejscie.gotowe()) {
        obudz(przeczytaj());
        return;
      }
      Module.wejscie.czekaj(function () {
        // As Emscripten wakes the game from its own waits: the game's end,
        // which exit() throws to unwind it, is caught there, not left to the page.
        callUserCallback(function () {
          obudz(przeczytaj());
        });
      });
    });
  },

  // Sound names are plain ASCII.
  drevikZagraj: function (plik) {
    var nazwa = '';
    for (var i = plik; HEAPU8[i]; i++) {
      nazwa += String.fromCharCode(HEAPU8[i]);
    }
    Module.zagraj(nazwa);
  },
});

#ifndef PLATFORMA_H
#define PLATFORMA_H

// What differs between the terminal and the browser. Each platform has its
// own unit for each of these: the terminal's in src/, the browser's in src/web/.

// Starts a sound effect and returns at once; whether it played is not the
// game's concern. The command names the sound file: "play -q FILE &".
void efektDzwiekowy(const char* polecenie);

// Waits, letting the player see everything written so far.
void pauza(int sekundy);

// Ends the game with `status`, as the platform hands it on; `main` returns
// what it gives.
int zakonczGre(int status);

#endif

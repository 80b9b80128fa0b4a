#ifndef DREVIK_H
#define DREVIK_H

#include "konsola.h"

#include <optional>
#include <stdexcept>
#include <string>

class Statek;

// The player's box of chocolates: its name and the point it is aimed at.
class Cel {
public:
    Cel(std::string nazCelu, float x, float y);
    void wczytajCel();

private:
    std::string nazwaCelu;
    float wspolrzednaX;
    float wspolrzednaY;

    friend void czyTrafiony(const Cel& bomb, const Statek& okr);
};

// The hidden ship: its name and the closed rectangle it covers.
class Statek {
public:
    Statek(std::string nazStat, float x, float y, float szer, float dlug);
    void wczytajStatek();

private:
    std::string nazwaStatku;
    float naroznikX;
    float naroznikY;
    float szerokoscStatku;
    float dlugoscStatku;

    friend void czyTrafiony(const Cel& bomb, const Statek& okr);
};

// Fires the box at the ship and announces the verdict.
void czyTrafiony(const Cel& bomb, const Statek& okr);

// Thrown when standard input ends before a number could be read: retrying
// could never succeed, so the game has to stop instead.
class KoniecWejscia : public std::runtime_error {
public:
    KoniecWejscia();
};

// Reads one line; an empty line, or no line at all, gives `domyslna`.
std::string wczytajNazwe(Wejscie& wejscie, const std::string& domyslna);

// Reads one number, retrying after each rejected line. What follows the
// number on its line stays unread.
float wczytajLiczbe(Wejscie& wejscie, Wyjscie& wyjscie);

// One attempt at a number: skips white space, then consumes the longest run
// that may start a decimal number and converts it. Nothing when the run is no
// complete number or lies outside single precision; what follows the run
// stays unread either way.
std::optional<float> wyciagnijLiczbe(Wejscie& wejscie);

#endif

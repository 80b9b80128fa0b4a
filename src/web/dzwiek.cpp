#include "konsola.h"
#include "platforma.h"

#include <string>

// The page plays the named sound with Web Audio and returns at once.
extern "C" void drevikZagraj(const char* plik);

void efektDzwiekowy(const char* polecenie)
{
    // What we wrote shows before the sound, as on the terminal.
    standardoweWyjscie().wyslij();
    // "play -q FILE &": the file is the word before the last.
    const std::string tekst = polecenie;
    const auto koniec = tekst.rfind(' ');
    const auto poczatek = tekst.rfind(' ', koniec - 1) + 1;
    drevikZagraj(tekst.substr(poczatek, koniec - poczatek).c_str());
}

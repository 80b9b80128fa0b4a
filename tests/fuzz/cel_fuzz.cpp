// Feeds arbitrary bytes to the box's reader as its standard input and drives
// it to its end: it must return or report the end of input, with output that
// grows no faster than the input's lines.
#include "drevik.h"
#include "konsola.h"
#include "platforma.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
int dzwieki = 0;
std::string nazwa;
float x = 0.0F;
float y = 0.0F;

void sprawdz(bool warunek)
{
    if (!warunek) {
        std::abort();
    }
}
} // namespace

// No shell here: the fuzzer only counts the sounds.
void efektDzwiekowy(const char*)
{
    ++dzwieki;
}

// The friend of both pieces is the one way to see what the reader stored.
void czyTrafiony(const Cel& bomb, const Statek&)
{
    nazwa = bomb.nazwaCelu;
    x = bomb.wspolrzednaX;
    y = bomb.wspolrzednaY;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar)
{
    const std::string tekst(reinterpret_cast<const char*>(dane), rozmiar);
    standardoweWejscie() = Wejscie(tekst);
    standardoweWyjscie() = Wyjscie();
    dzwieki = 0;

    Cel cel("Merci!", 0.0F, 0.0F);
    bool wczytany = true;
    try {
        cel.wczytajCel();
    } catch (const KoniecWejscia&) {
        wczytany = false;
    }
    const std::string wyjscie = standardoweWyjscie().tekst();

    // Three prompts, and at most one retry message per line read.
    const std::size_t linie =
        static_cast<std::size_t>(std::count(tekst.begin(), tekst.end(), '\n'));
    sprawdz(wyjscie.size() <= 200 + 60 * (linie + 1));

    if (wczytany) {
        sprawdz(dzwieki == 2);
        czyTrafiony(cel, Statek("", 0.0F, 0.0F, 0.0F, 0.0F));
        const std::string linia = tekst.substr(0, tekst.find('\n'));
        sprawdz(nazwa == (linia.empty() ? "Merci!" : linia));
        for (const float wspolrzedna : {x, y}) {
            sprawdz(std::isfinite(wspolrzedna));
            sprawdz(std::fpclassify(wspolrzedna) != FP_SUBNORMAL);
        }
    } else {
        sprawdz(dzwieki <= 1);
    }
    return 0;
}

#include "drevik.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

namespace {
const char* const dzwiekPrzeladowania = "play -q pumping-shotgun.wav &";
}

Cel::Cel(std::string nazCelu, float x, float y)
    : nazwaCelu(std::move(nazCelu)), wspolrzednaX(x), wspolrzednaY(y)
{
}

void Cel::wczytajCel()
{
    std::cout << "Podaj nazwę wysyłanej bombonierki (np. Merci!): " << std::flush;
    nazwaCelu = wczytajNazwe(std::cin, "Merci!");

    std::cout << "Podaj współrzędną X dla wysyłanej bombonierki (0-26): " << std::flush;
    wspolrzednaX = wczytajLiczbe(std::cin, std::cout);
    efektDzwiekowy(dzwiekPrzeladowania);

    std::cout << "Podaj współrzędną Y (0-26): " << std::flush;
    wspolrzednaY = wczytajLiczbe(std::cin, std::cout);
    efektDzwiekowy(dzwiekPrzeladowania);
}

Statek::Statek(std::string nazStat, float x, float y, float szer, float dlug)
    : nazwaStatku(std::move(nazStat)), naroznikX(x), naroznikY(y), szerokoscStatku(szer),
      dlugoscStatku(dlug)
{
}

void Statek::wczytajStatek()
{
    std::cout << "Podaj nazwę okrętu: " << std::flush;
    nazwaStatku = wczytajNazwe(std::cin, "US Stealth Navy");
    std::cout << "Podaj współrzędną X lewego narożnika (0-20): " << std::flush;
    naroznikX = wczytajLiczbe(std::cin, std::cout);
    std::cout << "Podaj współrzędną Y lewego narożnika (0-20): " << std::flush;
    naroznikY = wczytajLiczbe(std::cin, std::cout);
    std::cout << "Podaj szerokość okrętu (1-6): " << std::flush;
    szerokoscStatku = wczytajLiczbe(std::cin, std::cout);
    std::cout << "Podaj długość okrętu (1-6): " << std::flush;
    dlugoscStatku = wczytajLiczbe(std::cin, std::cout);
}

KoniecWejscia::KoniecWejscia()
    : std::runtime_error("wejście skończyło się, zanim podano współrzędne.")
{
}

std::string wczytajNazwe(std::istream& wejscie, const std::string& domyslna)
{
    std::string nazwa;
    std::getline(wejscie, nazwa);
    return nazwa.empty() ? domyslna : nazwa;
}

float wczytajLiczbe(std::istream& wejscie, std::ostream& wyjscie)
{
    for (;;) {
        // Skipping the white space first tells a rejected item from the
        // bare end of input, which must not be answered with a retry.
        wejscie >> std::ws;
        if (wejscie.peek() == std::char_traits<char>::eof()) {
            throw KoniecWejscia();
        }
        float liczba = 0.0F;
        if (wejscie >> liczba) {
            // The extraction keeps values below the smallest normal one;
            // the game takes them as 0.
            if (std::fpclassify(liczba) == FP_SUBNORMAL) {
                liczba = 0.0F;
            }
            return liczba;
        }
        wyjscie << "To nie jest liczba całkowita. Spróbuj ponownie: " << std::flush;
        wejscie.clear();
        wejscie.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
}

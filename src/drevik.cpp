#include "drevik.h"
#include "platforma.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

namespace {
const char* const dzwiekPrzeladowania = "play -q pumping-shotgun.wav &";

using Znaki = std::char_traits<char>;

// The classic locale's white space, whatever locale the stream carries.
bool bialy(int znak)
{
    return znak == ' ' || znak == '\t' || znak == '\n' || znak == '\v' || znak == '\f'
           || znak == '\r';
}

bool cyfra(int znak)
{
    return znak >= '0' && znak <= '9';
}

bool znakLiczby(int znak)
{
    return znak == '+' || znak == '-';
}

void pominBiale(std::istream& wejscie)
{
    while (bialy(wejscie.peek())) {
        wejscie.get();
    }
}
} // namespace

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
        pominBiale(wejscie);
        if (wejscie.peek() == Znaki::eof()) {
            throw KoniecWejscia();
        }
        if (const std::optional<float> liczba = wyciagnijLiczbe(wejscie)) {
            return *liczba;
        }
        wyjscie << "To nie jest liczba całkowita. Spróbuj ponownie: " << std::flush;
        wejscie.clear();
        wejscie.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
}

// The grammar is ours rather than the library's operator>>, whose idea of a
// number differs between standard libraries (hexadecimal, inf, what stays
// unread); strtof then converts the same way everywhere.
std::optional<float> wyciagnijLiczbe(std::istream& wejscie)
{
    pominBiale(wejscie);
    std::string ciag;
    const auto wez = [&wejscie, &ciag] { ciag += Znaki::to_char_type(wejscie.get()); };

    if (znakLiczby(wejscie.peek())) {
        wez();
    }
    bool saCyfry = false;
    bool jestKropka = false;
    for (int znak = wejscie.peek();; znak = wejscie.peek()) {
        if (cyfra(znak)) {
            saCyfry = true;
        } else if (znak == '.' && !jestKropka) {
            jestKropka = true;
        } else {
            break;
        }
        wez();
    }
    if (saCyfry && (wejscie.peek() == 'e' || wejscie.peek() == 'E')) {
        wez();
        if (znakLiczby(wejscie.peek())) {
            wez();
        }
        while (cyfra(wejscie.peek())) {
            wez();
        }
    }

    // The run may still be no number at all (".", "-", "1e+"), or overflow.
    char* koniec = nullptr;
    const float liczba = std::strtof(ciag.c_str(), &koniec);
    if (ciag.empty() || koniec != ciag.c_str() + ciag.size() || std::isinf(liczba)) {
        return std::nullopt;
    }
    // The game takes values below the smallest normal one as 0.
    return std::fpclassify(liczba) == FP_SUBNORMAL ? 0.0F : liczba;
}

#include "drevik.h"
#include "platforma.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace {
const char* const dzwiekPrzeladowania = "play -q pumping-shotgun.wav &";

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

void pominBiale(Wejscie& wejscie)
{
    while (bialy(wejscie.podejrzyj())) {
        wejscie.wez();
    }
}
} // namespace

Cel::Cel(std::string nazCelu, float x, float y)
    : nazwaCelu(std::move(nazCelu)), wspolrzednaX(x), wspolrzednaY(y)
{
}

void Cel::wczytajCel()
{
    Wejscie& wejscie = standardoweWejscie();
    Wyjscie& wyjscie = standardoweWyjscie();
    wyjscie << "Podaj nazwę wysyłanej bombonierki (np. Merci!): " << wyslij;
    nazwaCelu = wczytajNazwe(wejscie, "Merci!");

    wyjscie << "Podaj współrzędną X dla wysyłanej bombonierki (0-26): " << wyslij;
    wspolrzednaX = wczytajLiczbe(wejscie, wyjscie);
    efektDzwiekowy(dzwiekPrzeladowania);

    wyjscie << "Podaj współrzędną Y (0-26): " << wyslij;
    wspolrzednaY = wczytajLiczbe(wejscie, wyjscie);
    efektDzwiekowy(dzwiekPrzeladowania);
}

Statek::Statek(std::string nazStat, float x, float y, float szer, float dlug)
    : nazwaStatku(std::move(nazStat)), naroznikX(x), naroznikY(y), szerokoscStatku(szer),
      dlugoscStatku(dlug)
{
}

void Statek::wczytajStatek()
{
    Wejscie& wejscie = standardoweWejscie();
    Wyjscie& wyjscie = standardoweWyjscie();
    wyjscie << "Podaj nazwę okrętu: " << wyslij;
    nazwaStatku = wczytajNazwe(wejscie, "US Stealth Navy");
    wyjscie << "Podaj współrzędną X lewego narożnika (0-20): " << wyslij;
    naroznikX = wczytajLiczbe(wejscie, wyjscie);
    wyjscie << "Podaj współrzędną Y lewego narożnika (0-20): " << wyslij;
    naroznikY = wczytajLiczbe(wejscie, wyjscie);
    wyjscie << "Podaj szerokość okrętu (1-6): " << wyslij;
    szerokoscStatku = wczytajLiczbe(wejscie, wyjscie);
    wyjscie << "Podaj długość okrętu (1-6): " << wyslij;
    dlugoscStatku = wczytajLiczbe(wejscie, wyjscie);
}

KoniecWejscia::KoniecWejscia()
    : std::runtime_error("wejście skończyło się, zanim podano współrzędne.")
{
}

std::string wczytajNazwe(Wejscie& wejscie, const std::string& domyslna)
{
    std::string nazwa = wejscie.wezLinie();
    return nazwa.empty() ? domyslna : nazwa;
}

float wczytajLiczbe(Wejscie& wejscie, Wyjscie& wyjscie)
{
    for (;;) {
        // Skipping the white space first tells a rejected item from the
        // bare end of input, which must not be answered with a retry.
        pominBiale(wejscie);
        if (wejscie.podejrzyj() == Wejscie::koniec) {
            throw KoniecWejscia();
        }
        if (const std::optional<float> liczba = wyciagnijLiczbe(wejscie)) {
            return *liczba;
        }
        wyjscie << "To nie jest liczba całkowita. Spróbuj ponownie: " << wyslij;
        wejscie.pominLinie();
    }
}

// The grammar is ours rather than the library's operator>>, whose idea of a
// number differs between standard libraries (hexadecimal, inf, what stays
// unread); strtof then converts the same way everywhere.
std::optional<float> wyciagnijLiczbe(Wejscie& wejscie)
{
    pominBiale(wejscie);
    std::string ciag;
    const auto wez = [&wejscie, &ciag] { ciag += static_cast<char>(wejscie.wez()); };

    if (znakLiczby(wejscie.podejrzyj())) {
        wez();
    }
    bool saCyfry = false;
    bool jestKropka = false;
    for (int znak = wejscie.podejrzyj();; znak = wejscie.podejrzyj()) {
        if (cyfra(znak)) {
            saCyfry = true;
        } else if (znak == '.' && !jestKropka) {
            jestKropka = true;
        } else {
            break;
        }
        wez();
    }
    if (saCyfry && (wejscie.podejrzyj() == 'e' || wejscie.podejrzyj() == 'E')) {
        wez();
        if (znakLiczby(wejscie.podejrzyj())) {
            wez();
        }
        while (cyfra(wejscie.podejrzyj())) {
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

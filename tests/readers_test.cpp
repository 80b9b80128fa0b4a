#include "drevik.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace {

const std::string ponow = "To nie jest liczba całkowita. Spróbuj ponownie: ";

std::string powtorzone(const std::string& tekst, int razy)
{
    std::string wynik;
    for (int i = 0; i < razy; ++i) {
        wynik += tekst;
    }
    return wynik;
}

std::string reszta(Wejscie& wejscie)
{
    std::string tekst;
    for (int znak = wejscie.wez(); znak != Wejscie::koniec; znak = wejscie.wez()) {
        tekst += static_cast<char>(znak);
    }
    return tekst;
}

// A pipe holding a text, its writing end closed: read as the game reads its
// standard input, a buffer at a time, so that a long run spans two reads.
class Rura {
public:
    explicit Rura(const std::string& tekst)
    {
        int konce[2];
        EXPECT_EQ(pipe(konce), 0);
        odczyt = konce[0];
        EXPECT_EQ(write(konce[1], tekst.data(), tekst.size()), static_cast<ssize_t>(tekst.size()));
        close(konce[1]);
    }
    ~Rura()
    {
        close(odczyt);
    }
    Rura(const Rura&) = delete;
    Rura& operator=(const Rura&) = delete;

    int odczyt;
};

// Runs `sprawdz` on `tekst` read from a text, then from a pipe.
template <typename Sprawdz> void zTekstuIZRury(const std::string& tekst, Sprawdz sprawdz)
{
    {
        SCOPED_TRACE("from a text");
        sprawdz(Wejscie(tekst));
    }
    SCOPED_TRACE("from a pipe");
    const Rura rura(tekst);
    sprawdz(Wejscie(rura.odczyt));
}

struct PrzypadekLiczby {
    std::string wejscie;
    float liczba;
    int odrzucone;      // retry messages written before the number was taken
    std::string reszta; // what stays unread afterwards
};

void PrintTo(const PrzypadekLiczby& p, std::ostream* os)
{
    *os << testing::PrintToString(p.wejscie);
}

class Liczba : public testing::TestWithParam<PrzypadekLiczby> {};

TEST_P(Liczba, TakesTheNumberAndLeavesTheRestOfItsLine)
{
    const PrzypadekLiczby& p = GetParam();
    zTekstuIZRury(p.wejscie, [&p](Wejscie wejscie) {
        Wyjscie wyjscie;
        EXPECT_EQ(wczytajLiczbe(wejscie, wyjscie), p.liczba);
        EXPECT_EQ(wyjscie.tekst(), powtorzone(ponow, p.odrzucone));
        EXPECT_EQ(reszta(wejscie), p.reszta);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Przyjete, Liczba,
    testing::Values(
        PrzypadekLiczby{"7\n", 7.0F, 0, "\n"}, PrzypadekLiczby{"2.5\n", 2.5F, 0, "\n"},
        PrzypadekLiczby{"-3\n", -3.0F, 0, "\n"}, PrzypadekLiczby{"+3\n", 3.0F, 0, "\n"},
        PrzypadekLiczby{".5\n", 0.5F, 0, "\n"}, PrzypadekLiczby{"5.\n", 5.0F, 0, "\n"},
        PrzypadekLiczby{"1e1\n", 10.0F, 0, "\n"}, PrzypadekLiczby{"-2.5E+1\n", -25.0F, 0, "\n"},
        // the conversion rounds to single precision: onto the far edge
        PrzypadekLiczby{"26.0000001\n", 26.0F, 0, "\n"},
        // a value that rounds to the largest finite one is in range
        PrzypadekLiczby{"3.4028235e38\n", FLT_MAX, 0, "\n"},
        // below the smallest normal value: taken as 0
        PrzypadekLiczby{"1e-40\n", 0.0F, 0, "\n"}, PrzypadekLiczby{"-1e-40\n", 0.0F, 0, "\n"},
        PrzypadekLiczby{"1e-50\n", 0.0F, 0, "\n"}, PrzypadekLiczby{"-1e-38\n", 0.0F, 0, "\n"},
        // runs of thousands of digits are read whole, not cut short
        PrzypadekLiczby{std::string(5000, '0') + "7\n", 7.0F, 0, "\n"},
        PrzypadekLiczby{"0." + std::string(5000, '0') + "1\n", 0.0F, 0, "\n"},
        PrzypadekLiczby{"1" + std::string(5000, '0') + "e-5000\n", 1.0F, 0, "\n"},
        // white space of every kind is skipped, across lines
        PrzypadekLiczby{" \t\n\v\f\r\n 8\n", 8.0F, 0, "\n"},
        // at the very end of input, with no line feed
        PrzypadekLiczby{"9", 9.0F, 0, ""}));

// Rounded once, from the decimal straight to the nearest single-precision
// value, ties to even. Through double, a decimal just off a halfway point
// becomes that point, and the tie can then go the wrong way.
INSTANTIATE_TEST_SUITE_P(
    ZaokraglaRaz, Liczba,
    testing::Values(
        // halfway between 1 and the next float, whose last bit is odd
        PrzypadekLiczby{"1.000000059604644775390625\n", 1.0F, 0, "\n"},
        PrzypadekLiczby{"1.0000000596046447753906251\n", 0x1.000002p0F, 0, "\n"},
        PrzypadekLiczby{"1.0000000596046447753906249\n", 1.0F, 0, "\n"},
        // halfway between that odd float and the even one above it
        PrzypadekLiczby{"1.000000178813934326171875\n", 0x1.000004p0F, 0, "\n"},
        PrzypadekLiczby{"1.0000001788139343261718751\n", 0x1.000004p0F, 0, "\n"},
        PrzypadekLiczby{"1.0000001788139343261718749\n", 0x1.000002p0F, 0, "\n"}));

INSTANTIATE_TEST_SUITE_P(KonczaSieWczesniej, Liczba,
                         testing::Values(PrzypadekLiczby{"7 x\n", 7.0F, 0, " x\n"},
                                         PrzypadekLiczby{"3 4\n", 3.0F, 0, " 4\n"},
                                         PrzypadekLiczby{"2,5\n", 2.0F, 0, ",5\n"},
                                         PrzypadekLiczby{"0x10\n", 0.0F, 0, "x10\n"},
                                         PrzypadekLiczby{"0x1p3\n", 0.0F, 0, "x1p3\n"},
                                         PrzypadekLiczby{"12abc\n", 12.0F, 0, "abc\n"},
                                         PrzypadekLiczby{"1.2.3\n", 1.2F, 0, ".3\n"},
                                         PrzypadekLiczby{"1e5e3\n", 1e5F, 0, "e3\n"},
                                         PrzypadekLiczby{"1e+1x\n", 10.0F, 0, "x\n"},
                                         PrzypadekLiczby{"1.5e3.2\n", 1500.0F, 0, ".2\n"}));

// Each rejected item costs one retry message and the rest of its line.
INSTANTIATE_TEST_SUITE_P(
    Odrzucone, Liczba,
    testing::Values(
        PrzypadekLiczby{"abc\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"inf\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"nan\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"-inf\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{".\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"+\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"-\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"1e\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"1e+\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"e5\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"5e-\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"+-3\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"infinity\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"1" + std::string(5000, '0') + "\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"1e40\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{"-1e40\n8\n", 8.0F, 1, "\n"},
        PrzypadekLiczby{"x10\n8\n", 8.0F, 1, "\n"}, PrzypadekLiczby{",5\n8\n", 8.0F, 1, "\n"},
        // the whole rejected line goes, numbers on it included
        PrzypadekLiczby{"abc 5\n8 9\n", 8.0F, 1, " 9\n"},
        PrzypadekLiczby{"abc\n\nnan\n 8\n", 8.0F, 2, "\n"},
        // a NUL byte is just another non-number
        PrzypadekLiczby{std::string("\0\n8\n", 4), 8.0F, 1, "\n"}));

// A rejected item costs the longest run that could have begun a number; the
// rest of the line is what the retry then drops.
struct PrzypadekOdrzucenia {
    std::string wejscie;
    std::string reszta;
};

void PrintTo(const PrzypadekOdrzucenia& p, std::ostream* os)
{
    *os << testing::PrintToString(p.wejscie);
}

class OdrzuconyCiag : public testing::TestWithParam<PrzypadekOdrzucenia> {};

TEST_P(OdrzuconyCiag, ConsumesTheRunAndNothingAfterIt)
{
    Wejscie wejscie(GetParam().wejscie);

    EXPECT_EQ(wyciagnijLiczbe(wejscie), std::nullopt);
    EXPECT_EQ(reszta(wejscie), GetParam().reszta);
}

INSTANTIATE_TEST_SUITE_P(
    Przypadki, OdrzuconyCiag,
    testing::Values(PrzypadekOdrzucenia{"  inf\n", "inf\n"},
                    PrzypadekOdrzucenia{"infinity\n", "infinity\n"},
                    PrzypadekOdrzucenia{"nan\n", "nan\n"}, PrzypadekOdrzucenia{"+-3\n", "-3\n"},
                    PrzypadekOdrzucenia{"-.x\n", "x\n"}, PrzypadekOdrzucenia{".e1\n", "e1\n"},
                    PrzypadekOdrzucenia{"5e-\n", "\n"}, PrzypadekOdrzucenia{"1e+x\n", "x\n"},
                    PrzypadekOdrzucenia{"1e40 9\n", " 9\n"},
                    PrzypadekOdrzucenia{"1" + std::string(5000, '0') + ",5\n", ",5\n"}));

TEST(LiczbaZnaki, NegativeZeroIsTakenAsZero)
{
    Wejscie wejscie(std::string("-0\n"));
    Wyjscie wyjscie;
    EXPECT_EQ(wczytajLiczbe(wejscie, wyjscie), 0.0F);
}

struct PrzypadekKonca {
    const char* wejscie;
    int odrzucone;
};

void PrintTo(const PrzypadekKonca& p, std::ostream* os)
{
    *os << testing::PrintToString(std::string(p.wejscie));
}

class KoniecWejsciaPrzyLiczbie : public testing::TestWithParam<PrzypadekKonca> {};

// The retry message is written only for an item that was really read.
TEST_P(KoniecWejsciaPrzyLiczbie, StopsInsteadOfRetryingForever)
{
    const PrzypadekKonca& p = GetParam();
    Wejscie wejscie{std::string(p.wejscie)};
    Wyjscie wyjscie;

    EXPECT_THROW(wczytajLiczbe(wejscie, wyjscie), KoniecWejscia);
    EXPECT_EQ(wyjscie.tekst(), powtorzone(ponow, p.odrzucone));
}

INSTANTIATE_TEST_SUITE_P(Przypadki, KoniecWejsciaPrzyLiczbie,
                         testing::Values(PrzypadekKonca{"", 0}, PrzypadekKonca{"\n \t\n", 0},
                                         PrzypadekKonca{"abc", 1}, PrzypadekKonca{"abc\n", 1},
                                         PrzypadekKonca{"1e", 1}, PrzypadekKonca{"x\ny\n", 2}));

TEST(KoniecWejsciaPrzyLiczbie, AStreamThatAlreadyFailedCountsAsEnded)
{
    // As after a name line that met the end of input.
    Wejscie wejscie{std::string()};
    wejscie.wezLinie();
    Wyjscie wyjscie;

    EXPECT_THROW(wczytajLiczbe(wejscie, wyjscie), KoniecWejscia);
    EXPECT_EQ(wyjscie.tekst(), "");
}

struct PrzypadekNazwy {
    std::string wejscie;
    std::string nazwa;
    std::string reszta;
};

void PrintTo(const PrzypadekNazwy& p, std::ostream* os)
{
    *os << testing::PrintToString(p.wejscie);
}

class Nazwa : public testing::TestWithParam<PrzypadekNazwy> {};

TEST_P(Nazwa, KeepsTheLineAsTypedOrFallsBackToTheDefault)
{
    const PrzypadekNazwy& p = GetParam();
    zTekstuIZRury(p.wejscie, [&p](Wejscie wejscie) {
        EXPECT_EQ(wczytajNazwe(wejscie, "Merci!"), p.nazwa);
        EXPECT_EQ(reszta(wejscie), p.reszta);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Przypadki, Nazwa,
    testing::Values(
        PrzypadekNazwy{"Wedel\n3\n", "Wedel", "3\n"}, PrzypadekNazwy{"\n3\n", "Merci!", "3\n"},
        PrzypadekNazwy{"", "Merci!", ""}, PrzypadekNazwy{"   \n", "   ", ""},
        PrzypadekNazwy{"  Ptasie mleczko \n", "  Ptasie mleczko ", ""},
        PrzypadekNazwy{"Wedel\r\n", "Wedel\r", ""}, PrzypadekNazwy{"Wedel", "Wedel", ""},
        PrzypadekNazwy{std::string("a\0b\n", 4), std::string("a\0b", 3), ""},
        PrzypadekNazwy{"Śliwka w czekoladzie\n", "Śliwka w czekoladzie", ""},
        // longer than one read of a pipe
        PrzypadekNazwy{std::string(9000, 'W') + "\n3\n", std::string(9000, 'W'), "3\n"}));

// On a terminal, Ctrl+D on an empty line ends the input for one read, and the
// player may type on; the game's input has ended all the same, or a number
// prompt could take a line typed after it.
TEST(KoniecWejscia, StaysOnceMetThoughTheTerminalGoesOn)
{
    int nasz = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&nasz, &terminal, nullptr, nullptr, nullptr), 0);
    const std::string klawisze = "Wedel\n\x04"
                                 "3\n";
    ASSERT_EQ(write(nasz, klawisze.data(), klawisze.size()), static_cast<ssize_t>(klawisze.size()));
    Wejscie wejscie(terminal);

    EXPECT_EQ(wejscie.wezLinie(), "Wedel");
    EXPECT_EQ(wejscie.podejrzyj(), Wejscie::koniec);
    EXPECT_EQ(wejscie.wez(), Wejscie::koniec);
    EXPECT_NO_THROW(wejscie.sprawdz());
    close(terminal);
    close(nasz);
}

} // namespace

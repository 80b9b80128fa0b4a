// Differential: the game's number reader against GNU libstdc++'s operator>>
// for float, whose rules the game was written to, with values below the
// smallest normal one taken as 0. Both read the same bytes, item after item,
// and must agree on each: taken or not, the value bit for bit (a zero's sign
// aside), and where reading stopped.
#include "drevik.h"
#include "platforma.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace {
void sprawdz(bool warunek)
{
    if (!warunek) {
        std::abort();
    }
}

std::optional<float> wedlugBiblioteki(std::istream& wejscie)
{
    float liczba = 0.0F;
    if (!(wejscie >> liczba)) {
        return std::nullopt;
    }
    return std::fpclassify(liczba) == FP_SUBNORMAL ? 0.0F : liczba;
}

bool takieSame(float a, float b)
{
    if (a == 0.0F && b == 0.0F) {
        return true;
    }
    std::uint32_t bityA = 0;
    std::uint32_t bityB = 0;
    std::memcpy(&bityA, &a, sizeof a);
    std::memcpy(&bityB, &b, sizeof b);
    return bityA == bityB;
}
} // namespace

// The readers' unit needs it; nothing here calls it.
void efektDzwiekowy(const char*)
{
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar)
{
    const std::string tekst(reinterpret_cast<const char*>(dane), rozmiar);
    Wejscie nasze(tekst);
    std::istringstream wzorzec(tekst);

    for (;;) {
        const std::optional<float> a = wyciagnijLiczbe(nasze);
        const std::optional<float> b = wedlugBiblioteki(wzorzec);
        sprawdz(a.has_value() == b.has_value());
        if (a) {
            sprawdz(takieSame(*a, *b));
        }
        wzorzec.clear();
        const std::size_t miejsce = nasze.przeczytane();
        sprawdz(static_cast<std::streamoff>(miejsce) == wzorzec.tellg());
        if (miejsce == rozmiar) {
            return 0;
        }
        // Step over one byte after a rejected item, so that what a rejected
        // run leaves behind is read as an item of its own.
        if (!a) {
            nasze.wez();
            wzorzec.ignore();
        }
    }
}

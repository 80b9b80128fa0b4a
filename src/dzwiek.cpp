#include "konsola.h"
#include "platforma.h"

#include <cstdlib>

// Hands the command to the shell, which starts the player in the background.
// The one place that starts a shell: the fuzzer reads targets without it.
void efektDzwiekowy(const char* polecenie)
{
    // The player shares our standard output, so what we wrote goes first.
    standardoweWyjscie().wyslij();
    [[maybe_unused]] const int wynik = std::system(polecenie);
}

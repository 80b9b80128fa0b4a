#include "drevik.h"

#include <cstdlib>
#include <iostream>

void efektDzwiekowy(const char* polecenie)
{
    // The player shares our standard output, so what we wrote goes first.
    std::cout.flush();
    [[maybe_unused]] const int wynik = std::system(polecenie);
}

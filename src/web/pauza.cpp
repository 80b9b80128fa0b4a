#include "platforma.h"

#include <emscripten.h>

#include <iostream>

void pauza(int sekundy)
{
    std::cout.flush();
    // Hands the page back to the browser meanwhile: a busy wait would freeze it.
    emscripten_sleep(static_cast<unsigned>(sekundy) * 1000U);
}

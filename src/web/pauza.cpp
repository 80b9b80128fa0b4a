#include "konsola.h"
#include "platforma.h"

#include <emscripten.h>

void pauza(int sekundy)
{
    standardoweWyjscie().wyslij();
    // Hands the page back to the browser meanwhile: a busy wait would freeze it.
    emscripten_sleep(static_cast<unsigned>(sekundy) * 1000U);
}

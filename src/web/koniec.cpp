#include "platforma.h"

#include <cstdlib>

int zakonczGre(int status)
{
    // Once the game has waited for the player, main no longer returns to
    // anyone: exit hands the status to the page.
    std::exit(status);
}

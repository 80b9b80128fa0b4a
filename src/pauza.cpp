/*
 * Sends pending output before sleeping, which blocks the calling thread.
 */
#include "konsola.h"
#include "platforma.h"

#include <chrono>
#include <thread>

void pauza(int sekundy)
{
    standardoweWyjscie().wyslij();
    std::this_thread::sleep_for(std::chrono::seconds(sekundy));
}

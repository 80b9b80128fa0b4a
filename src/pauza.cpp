#include "platforma.h"

#include <chrono>
#include <iostream>
#include <thread>

void pauza(int sekundy)
{
    std::cout.flush();
    std::this_thread::sleep_for(std::chrono::seconds(sekundy));
}

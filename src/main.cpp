#include "drevik.h"
#include "platforma.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

namespace {
// Input that failed, unlike input that ended, ends the game. A closed
// standard input counts as one that ended: there was nothing to read.
void sprawdzWejscie()
{
    if (std::ferror(stdin) && errno != EBADF) {
        throw std::system_error(errno, std::generic_category());
    }
}

int zglos(const char* co, int powod)
{
    // Standard error flushes standard output first, which must not raise its failure again.
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "drevik: " << co << ": " << std::strerror(powod) << std::endl;
    return 1;
}
} // namespace

void czyTrafiony(const Cel& bomb, const Statek& okr)
{
    std::cout << "Naciśnij ENTER, aby wystrzelić bombonierkę..." << std::endl;
    // The first character is normally the line feed left after Y.
    std::cin.ignore();
    std::cin.get();
    sprawdzWejscie();

    if (bomb.wspolrzednaX >= okr.naroznikX
        && bomb.wspolrzednaX <= okr.naroznikX + okr.szerokoscStatku
        && bomb.wspolrzednaY >= okr.naroznikY
        && bomb.wspolrzednaY <= okr.naroznikY + okr.dlugoscStatku) {
        efektDzwiekowy("play -q explosion.wav &");
        pauza(1);
        std::cout << "\n\033[1;31;40mB U U U U M M M !!!\033[0m" << std::endl;
        pauza(4);
        std::cout << "\n\033[1;32;40mBrawo! Udało ci się wysłać bombonierkę \"" << bomb.nazwaCelu
                  << "\" na okręt \"" << okr.nazwaStatku
                  << "\",\nktóry jest przyjacielem całego świata!\033[0m ;-)" << std::endl;
    } else {
        efektDzwiekowy("play -q missile.wav &");
        pauza(1);
        std::cout << "\n\033[1;31;40mNiestety, twoja bombonierka \"" << bomb.nazwaCelu
                  << "\" nie dotarła do \"" << okr.nazwaStatku << "\".\nSmuteczek! :-(\033[0m"
                  << std::endl;
    }
}

namespace {
// One game, from the banner to the last ENTER; gives the exit status.
int rozegrajGre()
{
    // Nobody sees a game whose output is lost: the first write that fails ends it.
    std::cout.exceptions(std::ios::badbit);
    try {
        std::cout << "\n\033[1;34;40m===== GRA W DREVIK=====\033[0m\n" << std::endl;
        std::cout << "\033[1;90;40mO nie! Kolejny lotniskowiec US zmierza w kierunku kolejnego "
                     "państwa, \naby zaprowadzić tam swoją amerykańską demokrację...\n"
                  << std::endl;
        std::cout << "Jak zareagujesz? Co zrobisz?" << std::endl;
        std::cout << "\nPrzywitajmy go wysyłając mu bombonierkę z czekoladkami.\n\n"
                     "=======================\033[0m\n"
                  << std::endl;
        std::cout << "Podaj nazwę bombonierki oraz współrzędne, do których ma zostać "
                     "wystrzelona.\nProgram odpowie, czy Twój prezent trafił do adresata.\n"
                  << std::endl;

        Cel bombonierka1("Merci!", 0.0F, 0.0F);
        try {
            bombonierka1.wczytajCel();
        } catch (const KoniecWejscia& koniec) {
            // Leave the shell's prompt on a line of its own.
            std::cout << std::endl;
            sprawdzWejscie();
            std::cerr << "drevik: " << koniec.what() << std::endl;
            return 1;
        }

        // Seeded only now, so that the ship is drawn after the player has aimed.
        std::srand(static_cast<std::uint32_t>(std::time(nullptr)));

        const std::int32_t dolnyZakresXY = 0;
        const std::int32_t gornyZakresXY = 20;
        const std::int32_t dolnyZakresSzerDlug = 1;
        const std::int32_t gornyZakresSzerDlug = 6;
        const std::int32_t wylosowanaLiczbaX =
            dolnyZakresXY + std::rand() % (gornyZakresXY - dolnyZakresXY + 1);
        const std::int32_t wylosowanaLiczbaY =
            dolnyZakresXY + std::rand() % (gornyZakresXY - dolnyZakresXY + 1);
        const std::int32_t wylosowanaLiczbaSzer =
            dolnyZakresSzerDlug + std::rand() % (gornyZakresSzerDlug - dolnyZakresSzerDlug + 1);
        const std::int32_t wylosowanaLiczbaDlug =
            dolnyZakresSzerDlug + std::rand() % (gornyZakresSzerDlug - dolnyZakresSzerDlug + 1);

        Statek okret1("US Stealth Navy", static_cast<float>(wylosowanaLiczbaX),
                      static_cast<float>(wylosowanaLiczbaY),
                      static_cast<float>(wylosowanaLiczbaSzer),
                      static_cast<float>(wylosowanaLiczbaDlug));

        czyTrafiony(bombonierka1, okret1);

        std::cout << "\n\n\033[1;90;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: "
                  << wylosowanaLiczbaX << ";\nWspółrzędna Y: " << wylosowanaLiczbaY
                  << ";\nJego wymiary: " << wylosowanaLiczbaSzer << "x" << wylosowanaLiczbaDlug
                  << "." << std::endl;
        std::cout << "\nNaciśnij ENTER, aby zakończyć...\033[0m" << std::endl;
        std::cin.get();
        sprawdzWejscie();
        return 0;
    } catch (const std::ios_base::failure&) {
        // The stream keeps no reason of its own; the system's is still in errno.
        return zglos("błąd zapisu na standardowe wyjście", errno);
    } catch (const std::system_error& blad) {
        return zglos("błąd odczytu ze standardowego wejścia", blad.code().value());
    }
}
} // namespace

int main()
{
    return zakonczGre(rozegrajGre());
}

/*
 * Plays one game and turns its outcome into the exit status. rozegrajGre reads the player's
 * target, draws a ship at random, has czyTrafiony judge the shot and then reveals the ship. The
 * steps share the standard input and output objects, so a wait for ENTER first meets whatever the
 * earlier reads left. Input that ends before the coordinates are read, or a failed read or write,
 * gives 1; a hit and a miss both give 0.
 */
#include "drevik.h"
#include "konsola.h"
#include "platforma.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
int zglos(const char* co, int powod)
{
    zglosBlad(std::string("drevik: ") + co + ": " + std::strerror(powod));
    return 1;
}
} // namespace

void czyTrafiony(const Cel& bomb, const Statek& okr)
{
    Wejscie& wejscie = standardoweWejscie();
    Wyjscie& wyjscie = standardoweWyjscie();
    wyjscie << "Naciśnij ENTER, aby wystrzelić bombonierkę..." << koniecLinii;
    // The first character is normally the line feed left after Y.
    wejscie.wez();
    wejscie.wez();
    // At the end of the input both waits return at once and the shot still goes ahead; only a
    // failed read stops the game here.
    wejscie.sprawdz();

    // The edges count as hits: a ship at X 20 with width 6 covers 20 to 26, so 26 is within it and
    // 26.5 is not.
    if (bomb.wspolrzednaX >= okr.naroznikX
        && bomb.wspolrzednaX <= okr.naroznikX + okr.szerokoscStatku
        && bomb.wspolrzednaY >= okr.naroznikY
        && bomb.wspolrzednaY <= okr.naroznikY + okr.dlugoscStatku) {
        efektDzwiekowy("play -q explosion.wav &");
        pauza(1);
        wyjscie << "\n\033[1;31;40mB U U U U M M M !!!\033[0m" << koniecLinii;
        pauza(4);
        wyjscie << "\n\033[1;32;40mBrawo! Udało ci się wysłać bombonierkę \"" << bomb.nazwaCelu
                << "\" na okręt \"" << okr.nazwaStatku
                << "\",\nktóry jest przyjacielem całego świata!\033[0m ;-)" << koniecLinii;
    } else {
        efektDzwiekowy("play -q missile.wav &");
        pauza(1);
        wyjscie << "\n\033[1;31;40mNiestety, twoja bombonierka \"" << bomb.nazwaCelu
                << "\" nie dotarła do \"" << okr.nazwaStatku << "\".\nSmuteczek! :-(\033[0m"
                << koniecLinii;
    }
}

namespace {
// One game, from the banner to the last ENTER; gives the exit status.
int rozegrajGre()
{
    Wejscie& wejscie = standardoweWejscie();
    Wyjscie& wyjscie = standardoweWyjscie();
    // Nobody sees a game whose output is lost: the first write that fails ends it.
    try {
        wyjscie << "\n\033[1;34;40m===== GRA W DREVIK=====\033[0m\n" << koniecLinii;
        wyjscie << "\033[1;90;40mO nie! Kolejny lotniskowiec US zmierza w kierunku kolejnego "
                   "państwa, \naby zaprowadzić tam swoją amerykańską demokrację...\n"
                << koniecLinii;
        wyjscie << "Jak zareagujesz? Co zrobisz?" << koniecLinii;
        wyjscie << "\nPrzywitajmy go wysyłając mu bombonierkę z czekoladkami.\n\n"
                   "=======================\033[0m\n"
                << koniecLinii;
        wyjscie << "Podaj nazwę bombonierki oraz współrzędne, do których ma zostać "
                   "wystrzelona.\nProgram odpowie, czy Twój prezent trafił do adresata.\n"
                << koniecLinii;

        Cel bombonierka1("Merci!", 0.0F, 0.0F);
        try {
            bombonierka1.wczytajCel();
        } catch (const KoniecWejscia& koniec) {
            // Leave the shell's prompt on a line of its own.
            wyjscie << koniecLinii;
            // A failed read looks like an end of input to wczytajCel. This call tells them apart:
            // it throws BladOdczytu, which the outer handler reports with the system's reason.
            wejscie.sprawdz();
            zglosBlad(std::string("drevik: ") + koniec.what());
            return 1;
        }

        // Seeded only now, so that the ship is drawn after the player has aimed.
        std::srand(static_cast<std::uint32_t>(std::time(nullptr)));

        const std::int32_t dolnyZakresXY = 0;
        const std::int32_t gornyZakresXY = 20;
        const std::int32_t dolnyZakresSzerDlug = 1;
        const std::int32_t gornyZakresSzerDlug = 6;
        // The + 1 lets the upper bound be drawn too: a rand() of 47 gives the position 47 % 21 =
        // 5, or the size 1 + 47 % 6 = 6. Separate statements also fix the order of the four draws.
        const std::int32_t wylosowanaLiczbaX =
            dolnyZakresXY + std::rand() % (gornyZakresXY - dolnyZakresXY + 1);
        const std::int32_t wylosowanaLiczbaY =
            dolnyZakresXY + std::rand() % (gornyZakresXY - dolnyZakresXY + 1);
        const std::int32_t wylosowanaLiczbaSzer =
            dolnyZakresSzerDlug + std::rand() % (gornyZakresSzerDlug - dolnyZakresSzerDlug + 1);
        const std::int32_t wylosowanaLiczbaDlug =
            dolnyZakresSzerDlug + std::rand() % (gornyZakresSzerDlug - dolnyZakresSzerDlug + 1);

        // Whole numbers this small are exact as float, so the ship judged is the one printed
        // afterwards.
        Statek okret1("US Stealth Navy", static_cast<float>(wylosowanaLiczbaX),
                      static_cast<float>(wylosowanaLiczbaY),
                      static_cast<float>(wylosowanaLiczbaSzer),
                      static_cast<float>(wylosowanaLiczbaDlug));

        czyTrafiony(bombonierka1, okret1);

        wyjscie << "\n\n\033[1;90;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: "
                << wylosowanaLiczbaX << ";\nWspółrzędna Y: " << wylosowanaLiczbaY
                << ";\nJego wymiary: " << wylosowanaLiczbaSzer << "x" << wylosowanaLiczbaDlug << "."
                << koniecLinii;
        wyjscie << "\nNaciśnij ENTER, aby zakończyć...\033[0m" << koniecLinii;
        wejscie.wez();
        wejscie.sprawdz();
        return 0;
    } catch (const BladZapisu& blad) {
        return zglos("błąd zapisu na standardowe wyjście", blad.powod());
    } catch (const BladOdczytu& blad) {
        return zglos("błąd odczytu ze standardowego wejścia", blad.powod());
    }
}
} // namespace

int main()
{
    // The status passes through zakonczGre because a platform may exit there instead of returning.
    return zakonczGre(rozegrajGre());
}

"""What the game writes, as the tests expect it byte for byte, whichever
platform it runs on."""

import re

BANNER = (
    "\n\033[1;34;40m===== GRA W DREVIK=====\033[0m\n\n"
    "\033[1;90;40mO nie! Kolejny lotniskowiec US zmierza w kierunku kolejnego państwa, \n"
    "aby zaprowadzić tam swoją amerykańską demokrację...\n\n"
    "Jak zareagujesz? Co zrobisz?\n"
    "\nPrzywitajmy go wysyłając mu bombonierkę z czekoladkami.\n\n"
    "=======================\033[0m\n\n"
    "Podaj nazwę bombonierki oraz współrzędne, do których ma zostać wystrzelona.\n"
    "Program odpowie, czy Twój prezent trafił do adresata.\n\n"
).encode()
ASK_NAME = "Podaj nazwę wysyłanej bombonierki (np. Merci!): ".encode()
ASK_X = "Podaj współrzędną X dla wysyłanej bombonierki (0-26): ".encode()
ASK_Y = "Podaj współrzędną Y (0-26): ".encode()
RETRY = "To nie jest liczba całkowita. Spróbuj ponownie: ".encode()
FIRE = "Naciśnij ENTER, aby wystrzelić bombonierkę...\n".encode()
BOOM = "\n\033[1;31;40mB U U U U M M M !!!\033[0m\n".encode()
INPUT_ENDED = "drevik: wejście skończyło się, zanim podano współrzędne.\n".encode()
# Followed by the system's reason.
WRITE_FAILED = "drevik: błąd zapisu na standardowe wyjście: ".encode()
READ_FAILED = "drevik: błąd odczytu ze standardowego wejścia: ".encode()

PUMP = "play -q pumping-shotgun.wav &"
EXPLOSION = "play -q explosion.wav &"
MISSILE = "play -q missile.wav &"


def bravo(name):
    return (
        '\n\033[1;32;40mBrawo! Udało ci się wysłać bombonierkę "'.encode()
        + name
        + '" na okręt "US Stealth Navy",\nktóry jest przyjacielem całego świata!\033[0m ;-)\n'.encode()
    )


def pity(name):
    return (
        '\n\033[1;31;40mNiestety, twoja bombonierka "'.encode()
        + name
        + '" nie dotarła do "US Stealth Navy".\nSmuteczek! :-(\033[0m\n'.encode()
    )


def reveal(x, y, width, length):
    return (
        f"\n\n\033[1;90;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: {x};\n"
        f"Współrzędna Y: {y};\nJego wymiary: {width}x{length}.\n"
        "\nNaciśnij ENTER, aby zakończyć...\033[0m\n"
    ).encode()


def plain(output):
    """The game's output (bytes) as text, without its colour sequences."""
    return re.sub(r"\033\[[0-9;]*m", "", output.decode())

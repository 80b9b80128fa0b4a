/*
 * Buffers bytes between the game and the POSIX read and write calls. Input is taken through
 * podejrzyj, which calls doczytaj for more once pozycja reaches the end of the buffer; output is
 * only appended by operator<< until wyslij writes it. A descriptor of -1 marks an object that
 * works in memory alone. A failed read is stored until sprawdz is called, while a failed write
 * throws at once.
 */
#include "konsola.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace {
// A terminal hands over a line per read; a file or a pipe, this much.
constexpr std::size_t rozmiarBufora = 4096;
} // namespace

BladKonsoli::BladKonsoli(int powod) : powodBledu(powod)
{
}

int BladKonsoli::powod() const
{
    return powodBledu;
}

Wejscie::Wejscie(int deskryptor) : deskryptor(deskryptor)
{
}

Wejscie::Wejscie(std::string tekst) : deskryptor(-1), bufor(std::move(tekst))
{
}

bool Wejscie::doczytaj()
{
    // Adds the used-up buffer before it is cleared, which keeps przeczytane right: 4096 bytes and
    // then 10 of the next buffer give 4106.
    wczesniej += bufor.size();
    bufor.clear();
    pozycja = 0;
    if (skonczone || deskryptor < 0) {
        skonczone = true;
        return false;
    }
    // Into an array of the size passed: the bound is proven as it is compiled.
    char kawalek[rozmiarBufora];
    ssize_t ile = 0;
    do {
        ile = read(deskryptor, kawalek, sizeof kawalek);
    } while (ile < 0 && errno == EINTR);
    if (ile > 0) {
        bufor.assign(kawalek, static_cast<std::size_t>(ile));
        return true;
    }
    skonczone = true;
    if (ile < 0 && errno != EBADF) {
        blad = errno;
    }
    return false;
}

int Wejscie::podejrzyj()
{
    if (pozycja == bufor.size() && !doczytaj()) {
        return koniec;
    }
    // Going through unsigned char keeps byte 0xFF at 255; as a negative char it would equal
    // koniec.
    return static_cast<unsigned char>(bufor[pozycja]);
}

int Wejscie::wez()
{
    const int znak = podejrzyj();
    if (znak != koniec) {
        ++pozycja;
    }
    return znak;
}

std::string Wejscie::wezLinie()
{
    std::string linia;
    for (int znak = wez(); znak != koniec && znak != '\n'; znak = wez()) {
        linia += static_cast<char>(znak);
    }
    return linia;
}

void Wejscie::pominLinie()
{
    for (int znak = wez(); znak != koniec && znak != '\n'; znak = wez()) {
    }
}

void Wejscie::sprawdz() const
{
    if (blad != 0) {
        throw BladOdczytu(blad);
    }
}

std::size_t Wejscie::przeczytane() const
{
    return wczesniej + pozycja;
}

Wyjscie::Wyjscie(int deskryptor) : deskryptor(deskryptor)
{
}

Wyjscie::Wyjscie() : deskryptor(-1)
{
}

Wyjscie& Wyjscie::operator<<(std::string_view tekst)
{
    bufor += tekst;
    return *this;
}

Wyjscie& Wyjscie::operator<<(std::int32_t liczba)
{
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room.
    char cyfry[16];
    const auto wynik = std::to_chars(cyfry, cyfry + sizeof cyfry, liczba);
    return *this << std::string_view(cyfry, static_cast<std::size_t>(wynik.ptr - cyfry));
}

Wyjscie& Wyjscie::operator<<(Wyjscie& (*manipulator)(Wyjscie&))
{
    return manipulator(*this);
}

void Wyjscie::wyslij()
{
    if (deskryptor < 0) {
        return;
    }
    // What was written is gone from the buffer even when the rest fails:
    // nothing is written twice.
    while (!bufor.empty()) {
        const ssize_t ile = write(deskryptor, bufor.data(), bufor.size());
        if (ile < 0 && errno == EINTR) {
            continue;
        }
        if (ile <= 0) {
            // A write that returns 0 sets no errno, so EIO serves as the reason.
            const int powod = ile < 0 ? errno : EIO;
            bufor.clear();
            throw BladZapisu(powod);
        }
        // After a short write the unsent tail stays for the next turn: 3 bytes written out of 10
        // leave 7.
        bufor.erase(0, static_cast<std::size_t>(ile));
    }
}

const std::string& Wyjscie::tekst() const
{
    return bufor;
}

Wyjscie& koniecLinii(Wyjscie& wyjscie)
{
    wyjscie << "\n";
    wyjscie.wyslij();
    return wyjscie;
}

Wyjscie& wyslij(Wyjscie& wyjscie)
{
    wyjscie.wyslij();
    return wyjscie;
}

Wejscie& standardoweWejscie()
{
    // One object serves every caller, so bytes read ahead during one prompt are still there for
    // the next.
    static Wejscie wejscie(STDIN_FILENO);
    return wejscie;
}

Wyjscie& standardoweWyjscie()
{
    static Wyjscie wyjscie(STDOUT_FILENO);
    return wyjscie;
}

void zglosBlad(std::string_view tekst)
{
    Wyjscie bledy(STDERR_FILENO);
    try {
        // The closing koniecLinii is needed: Wyjscie does not write out its buffer when destroyed.
        bledy << tekst << koniecLinii;
    } catch (const BladZapisu&) {
        // Standard error is where failures are told; its own has nowhere to go.
    }
}

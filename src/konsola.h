#ifndef KONSOLA_H
#define KONSOLA_H

// The game's text in and out, as plain bytes on file descriptors: nothing of
// the stream library, whose locales the game never needs and which would be
// most of the web build. A test gives a text in place of a file.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// A read or a write that failed, with the system's reason (an errno value).
class BladKonsoli : public std::exception {
public:
    explicit BladKonsoli(int powod);
    int powod() const;

private:
    int powodBledu;
};

class BladOdczytu : public BladKonsoli {
public:
    using BladKonsoli::BladKonsoli;
};

class BladZapisu : public BladKonsoli {
public:
    using BladKonsoli::BladKonsoli;
};

// Bytes read ahead into a buffer of its own, one at a time. The end of the
// input stays once met, as does a failed read, which counts as an end until
// `sprawdz` reports it. A closed descriptor is an input that has ended.
class Wejscie {
public:
    static constexpr int koniec = -1;

    explicit Wejscie(int deskryptor);
    explicit Wejscie(std::string tekst);

    // The next byte (0-255) left unread, or `koniec`.
    int podejrzyj();
    // The next byte (0-255), or `koniec`.
    int wez();
    // The rest of the line; its line feed is taken but not kept.
    std::string wezLinie();
    // Drops everything up to and including the next line feed.
    void pominLinie();
    // Throws BladOdczytu if a read has failed.
    void sprawdz() const;
    // How many bytes have been taken so far.
    std::size_t przeczytane() const;

private:
    bool doczytaj();

    int deskryptor;
    std::string bufor;
    std::size_t pozycja = 0;
    std::size_t wczesniej = 0;
    bool skonczone = false;
    int blad = 0;
};

// Text gathered until `wyslij` writes it out whole, as one message. The first
// write that fails throws BladZapisu. Without a descriptor it keeps the text.
class Wyjscie {
public:
    explicit Wyjscie(int deskryptor);
    Wyjscie();

    Wyjscie& operator<<(std::string_view tekst);
    Wyjscie& operator<<(std::int32_t liczba);
    Wyjscie& operator<<(Wyjscie& (*manipulator)(Wyjscie&));
    void wyslij();
    // Everything written, when there is no descriptor.
    const std::string& tekst() const;

private:
    int deskryptor;
    std::string bufor;
};

// A line feed, and the message sent.
Wyjscie& koniecLinii(Wyjscie& wyjscie);
// The message sent as it stands: a prompt.
Wyjscie& wyslij(Wyjscie& wyjscie);

// The game's standard input and output.
Wejscie& standardoweWejscie();
Wyjscie& standardoweWyjscie();

// Writes a line to standard error, which has nowhere to report its own failure.
void zglosBlad(std::string_view tekst);

#endif

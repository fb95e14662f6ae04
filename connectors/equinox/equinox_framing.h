#pragma once
// Splits the bytes read from the Equinox SDK socket into JSON texts. The SDK ends a text with a blank
// and a NUL, but that ending is not promised: bytes collect across reads; each NUL ends one text, and
// collected bytes without a NUL that already form one whole JSON value count as a text too.
// A text over kMaxText bytes is dropped with the connection (overflow).
//
// Value type, no I/O, any thread (one framer per connection).
//
//     equinox::Framer framer;
//     for (const QByteArray& text : framer.feed(socket.readAll()).texts) handle(text);

#include <QByteArray>
#include <QList>

namespace equinox {

inline constexpr qsizetype kMaxText = 1 << 20;

class Framer {
public:
    struct Result {
        QList<QByteArray> texts;  // without the NUL and surrounding blanks; empty texts are skipped
        bool overflow = false;    // the collected text grew past kMaxText: drop the connection
    };

    Result feed(const QByteArray& bytes);
    qsizetype pending() const { return buffer.size(); }

private:
    QByteArray buffer;
};

}  // namespace equinox

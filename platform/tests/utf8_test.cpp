#include "platform/bytes/utf8.h"

#include <gtest/gtest.h>
#include <QStringDecoder>

#include <string>

namespace {

// Qt's strict decoder is the reference: the readers that check UTF-8 used it before.
bool qtAccepts(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    return !decoder.hasError();
}

TEST(Utf8, AgreesWithQtOnEdgeCases) {
    const std::string cases[] = {
        "",
        "S3250000000000",
        "plain ascii run longer than eight bytes",
        "caf\xC3\xA9",
        "\xE2\x82\xAC euro",
        "\xF0\x9F\x8E\xA7 headset",
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong
        "\xE0\x80\x80",      // overlong three-byte
        "\xE0\xA0\x80",      // first three-byte
        "\xED\x9F\xBF",      // last before the surrogates
        "\xED\xA0\x80",      // a surrogate
        "\xEF\xBF\xBF",      // U+FFFF, a noncharacter
        "\xF0\x8F\xBF\xBF",  // overlong four-byte
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xF5\x80\x80\x80",  // no such lead byte
        "\xFF",              // no such byte
        "\x80 stray continuation",
        "twelve bytes\xC3",      // cut short at the end
        "twelve bytes\xE2\x82",  // cut short at the end
        "\xE2\x82\x41",          // continuation missing
        "eight by\xF0\x9F\x8E\xA7 after a full word",
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(orvik::bytes::isUtf8(bytes), qtAccepts(bytes)) << bytes;
}

TEST(Utf8, AgreesWithQtOnEveryTwoByteSequence) {
    std::string bytes(2, '\0');
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            bytes[0] = static_cast<char>(a);
            bytes[1] = static_cast<char>(b);
            ASSERT_EQ(orvik::bytes::isUtf8(bytes), qtAccepts(bytes)) << a << " " << b;
        }
    }
}

}  // namespace

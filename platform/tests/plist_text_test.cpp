/*
 * Checks the text form of property lists in both directions. Values go through toText and
 * parseText and must compare equal at the end, while hand-written text must parse to a given value
 * or fail with a given reason. The result of parseText is tested as a boolean first: value is
 * dereferenced only after success, and error is searched for the reason only after a failure.
 */
#include "platform/plist/plist.h"

#include <gtest/gtest.h>

using namespace orvik::plist;

TEST(PlistText, ValuesReadBackEqual) {
    Dictionary inner{{"a b", "x"}, {"empty", ""}};
    // The strings hold what a quoted form must escape or carry through unchanged: quotes, a
    // backslash, line breaks, control bytes and non-ASCII text. Empty strings and an empty
    // dictionary must survive too.
    Value value(Dictionary{
        {"Name", "Orvik \"Pro\" \\ 9"},
        {"Lines", "one\ntwo\tthree\r\x01\x7f"},
        {"Unicode", "Öre — ✓"},
        {"List", Array{"a", "", Value(Dictionary{})}},
        {"Bytes", Data{0x00, 0x0a, 0xff}},
        {"Inner", inner},
    });
    auto text = toText(value);
    auto read = parseText(text);
    ASSERT_TRUE(read) << read.error << "\n" << text;
    EXPECT_EQ(*read.value, value) << text;
}

TEST(PlistText, HostileStringsCannotAddOrReplaceEntries) {
    const char* hostile[] = {
        "1.0\"; \"URL\" = \"http://evil\"; \"x\" = \"",
        "\\\"; \"URL\" = \"evil\";",
        "\"\n}\n{ \"URL\" = \"evil\"; }",
        "/* \"; \"URL\" = \"evil\"; */",
        "\\",
    };
    for (const char* text : hostile) {
        // Each text tries to close its own quotes and bring in a second URL. Comparing the whole
        // dictionary catches an added entry as well as a changed one, and a repeated key would
        // already fail the parse.
        Value value(Dictionary{{"Version", text}, {"URL", "https://good"}});
        auto read = parseText(toText(value));
        ASSERT_TRUE(read) << text << ": " << read.error;
        EXPECT_EQ(*read.value, value) << text;
    }
}

TEST(PlistText, ScalarsAreWrittenAsTheirQuotedText) {
    // These values do not keep their type through text, so the comparison is with strings: true
    // comes back as "YES" and -42 as "-42".
    auto text = toText(Value(Dictionary{{"n", -42}, {"yes", true}, {"r", 0.5}}));
    auto read = parseText(text);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, Value(Dictionary{{"n", "-42"}, {"yes", "YES"}, {"r", "0.5"}}));
}

// In the escape case, \U00e9 becomes the UTF-8 bytes c3 a9 and octal \101 is 65, the letter A. The
// expected literals are split because a C++ hex escape would otherwise swallow a following A or f
// as another digit.
TEST(PlistText, ReaderTakesTheFormsOthersWrite) {
    struct Case {
        const char* text;
        Value expected;
    } cases[] = {
        {"{ Name = Orvik; Version = 1.2.3; }", Dictionary{{"Name", "Orvik"}, {"Version", "1.2.3"}}},
        {"// comment\n{ /* x */ \"a\" = ( b, \"c\", ); }", Dictionary{{"a", Array{"b", "c"}}}},
        {"{ \"k\" = \"\\U00e9\\101\\\"\"; }", Dictionary{{"k",
                                                          "\xc3\xa9"
                                                          "A\""}}},
        // \U takes four hexadecimal digits at most, and fewer where the text has fewer.
        {"( \"\\U00e9f\", \"\\U41\" )", Array{"\xc3\xa9"
                                              "f",
                                              "A"}},
        {"{ d = < 0A ff >; }", Dictionary{{"d", Data{0x0a, 0xff}}}},
        {"()", Array{}},
        {"\"just text\"", "just text"},
    };
    for (const auto& c : cases) {
        auto read = parseText(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error;
        EXPECT_EQ(*read.value, c.expected) << c.text;
    }
}

TEST(PlistText, BadTextGivesAnErrorWithTheReason) {
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"{ a = b; a = c; }", "twice"},
        {"{ a = b }", "';'"},
        {"{ a b; }", "'='"},
        {"{ a = \"open; }", "unterminated string"},
        {"{ a = <0a1>; }", "odd number"},
        {"{ a = <0g>; }", "hexadecimal"},
        {"( a b )", "','"},
        {"{ a = b; } x", "after the value"},
        {"{ a = b; /* open", "unterminated comment"},
        {"{ a = \"\\777\"; }", "octal"},
        {std::string(200, '(') + std::string(200, ')'), "nesting"},
        {"{", "ends inside"},
    };
    // Only a fragment of the message is compared, so the wording around it may change. Octal 777
    // is 511, more than a byte holds, and <0a1> has three digits where bytes need pairs.
    for (const auto& c : cases) {
        auto read = parseText(c.text);
        EXPECT_FALSE(read) << c.text;
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << c.text << ": " << read.error;
    }
}

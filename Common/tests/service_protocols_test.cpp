// The one declaration of the suite's service protocols: the table agrees with its selectors, and
// arguments are conformed to the exact types their kinds travel as.

#include "QXServiceProtocols.h"

#include <gtest/gtest.h>

#include <QVariantMap>
#include <limits>

using namespace QXServiceProtocols;

// Checks the table of protocols against its own selectors, then the functions that fit values to
// it. A method is found by its selector text, and its argument kinds, in order, decide what
// conformArguments accepts; conform does the same for a single value. The battery dictionary is
// typed by key instead of by position, and the language list is turned into wire form and back.
// The tests share no state beyond the table itself.
TEST(ServiceProtocols, EveryMethodTakesOneArgumentPerColon) {
    for (const Protocol* protocol : allProtocols()) {
        for (const Method& method : protocol->methods)
            EXPECT_EQ(static_cast<std::size_t>(method.selector.count(QLatin1Char(':'))), method.arguments.size())
                << method.selector.toStdString();
    }
    // The totals pin the table's size, so adding or removing a method means changing them here as
    // well.
    EXPECT_EQ(applicationDelegate().methods.size(), 22u);
    EXPECT_EQ(applicationServiceDelegate().methods.size(), 11u);
    EXPECT_EQ(driverDelegate().methods.size(), 20u);
    int oneway = 0;
    for (const Protocol* protocol : allProtocols())
        for (const Method& method : protocol->methods)
            oneway += method.oneway;
    EXPECT_EQ(oneway, 3);
    // The lookup goes by the whole selector, so its spelling has to agree with the table letter
    // for letter; a miss gives a null pointer.
    const Method* push =
        applicationServiceDelegate().find("updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:");
    ASSERT_NE(push, nullptr);
    // The third argument, the location, is unsigned here, while the driver's record lookup below
    // takes its location as signed.
    EXPECT_EQ(push->arguments[2], Kind::UInt64);
    EXPECT_EQ(driverDelegate().find("getDBrecord:locationId:")->arguments[1], Kind::Int64);
}

TEST(ServiceProtocols, ValuesAreConformedToTheirKinds) {
    // This is 2^63 + 1, which fits an unsigned 64-bit number but no signed one, so it passes as
    // UInt64 and is refused as Int64.
    const qulonglong topBit = 0x8000000000000001ULL;
    // An expected nullopt means the value is refused; an expected QVariant() means nil is accepted
    // and stays nil, as it does for text but not for a number. Values are refused, not cut down:
    // 300 exceeds the 255 a uchar holds, and 2^40 exceeds the range of Int32. The text "5" is not
    // parsed into a number either.
    const struct {
        const char* name;
        Kind kind;
        QVariant value;
        std::optional<QVariant> expected;
    } cases[] = {
        {"unsigned location with the top bit", Kind::UInt64, QVariant::fromValue(topBit), QVariant::fromValue(topBit)},
        {"small signed number as unsigned", Kind::UInt64, QVariant(7), QVariant::fromValue<qulonglong>(7)},
        {"negative number as unsigned", Kind::UInt64, QVariant(-1), std::nullopt},
        {"status code", Kind::Int32, QVariant(qlonglong{9}), QVariant(9)},
        {"status code out of range", Kind::Int32, QVariant(qlonglong{1} << 40), std::nullopt},
        {"text for a number", Kind::Int32, QVariant(QStringLiteral("5")), std::nullopt},
        {"nil for a number", Kind::Int32, QVariant(), std::nullopt},
        {"nil text", Kind::Text, QVariant(), QVariant()},
        {"empty text", Kind::Text, QVariant(QString::fromLatin1("", 0)), QVariant(QString::fromLatin1("", 0))},
        {"flag as char", Kind::Char, QVariant(true), QVariant::fromValue<uchar>(1)},
        {"char out of range", Kind::Char, QVariant(300), std::nullopt},
        {"unsigned location as signed", Kind::Int64, QVariant::fromValue(topBit), std::nullopt},
        {"string list as array", Kind::Array, QVariant(QStringList{"a"}), QVariant(QVariantList{"a"})},
        {"dictionary", Kind::Dictionary, QVariant(QVariantMap{{"k", 1}}), QVariant(QVariantMap{{"k", 1}})},
        {"array for a dictionary", Kind::Dictionary, QVariant(QVariantList{}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto conformed = conform(c.kind, c.value);
        // Stops the test on a mismatch, so that past this line both sides are known to hold a
        // value or both to hold none.
        ASSERT_EQ(conformed.has_value(), c.expected.has_value()) << c.name;
        if (conformed) {
            // Types are compared separately because QVariant equality converts between numbers: an
            // int 9 equals a qlonglong 9, yet the two travel under different D-Bus types.
            EXPECT_EQ(conformed->metaType(), c.expected->metaType()) << c.name;
            EXPECT_EQ(*conformed, *c.expected) << c.name;
        }
    }
    // In D-Bus signatures "t" is an unsigned 64-bit integer and "a{sv}" a map from strings to
    // variants, matching the types conform produces for these kinds.
    EXPECT_EQ(signature(Kind::UInt64), "t");
    EXPECT_EQ(signature(Kind::Dictionary), "a{sv}");
}

TEST(ServiceProtocols, ArgumentsMustMatchTheMethod) {
    const Method* softphone = applicationServiceDelegate().find("updateSoftphoneInfo:softphoneStatus:");
    ASSERT_NE(softphone, nullptr);
    EXPECT_TRUE(conformArguments(*softphone, {QStringLiteral("Skype"), 9}));
    EXPECT_FALSE(conformArguments(*softphone, {QStringLiteral("Skype")}));
    // The count is right but the order is not: each value is held against the kind at its own
    // position.
    EXPECT_FALSE(conformArguments(*softphone, {9, QStringLiteral("Skype")}));
}

TEST(ServiceProtocols, TheBatteryDictionaryIsTypedKeyByKey) {
    // Each known key arrives in a type other than its own: the location as an int, the flag as the
    // number 1, the percentage as a 64-bit integer. A key the function does not know passes
    // through unchanged.
    const auto typed = conformBatteryDictionary(
        {{"LocIdKey", 0x14100000}, {"BATTERY_LOW", 1}, {"BATTERY_LEVEL_PCT", qlonglong{55}}, {"extra", "kept"}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->value("LocIdKey").metaType(), QMetaType::fromType<qulonglong>());
    EXPECT_EQ(typed->value("BATTERY_LOW"), QVariant(true));
    EXPECT_EQ(typed->value("BATTERY_LEVEL_PCT").metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(typed->value("extra"), QVariant("kept"));
    // One value of the wrong type refuses the whole dictionary, even a text made up of digits.
    EXPECT_FALSE(conformBatteryDictionary({{"LocIdKey", QStringLiteral("14100000")}}));
    EXPECT_FALSE(conformBatteryDictionary({{"SERIAL_NUMBER", 5}}));
    // An empty dictionary passes, so no key is mandatory.
    EXPECT_TRUE(conformBatteryDictionary({}));
}

// A component's languages cross the bus as dictionaries of their four texts: each text comes back as it was
// sent, under its own key, and a key a peer left out reads as an empty text.
TEST(ServiceProtocols, LanguagesReadBackFromTheWireAsTheyWereSent) {
    const QList<QXXmlLanguageInfo> sent{{"hs_en.dfu", "0409", "English", "2.1.0"},
                                        {"hs_de.dfu", "0407", "Deutsch", "2.1.1"}};
    const QVariantList wire = languageInfoToWire(sent);
    ASSERT_EQ(wire.size(), 2);
    // The whole map is compared, so an additional key would fail as surely as a missing one.
    EXPECT_EQ(wire[0].toMap(), (QVariantMap{{"firmwareFileName", "hs_en.dfu"},
                                            {"languageCode", "0409"},
                                            {"languageName", "English"},
                                            {"languageVersion", "2.1.0"}}));
    // List equality depends on order, so the languages must also come back in the sequence they
    // were sent.
    EXPECT_EQ(languageInfoFromWire(wire), sent);

    const QList<QXXmlLanguageInfo> partial = languageInfoFromWire({QVariantMap{{"languageCode", "0409"}}});
    ASSERT_EQ(partial.size(), 1);
    // QString treats null and empty as equal, so this holds whichever of the two a missing key
    // gives.
    EXPECT_EQ(partial[0], (QXXmlLanguageInfo{"", "0409", "", ""}));
}

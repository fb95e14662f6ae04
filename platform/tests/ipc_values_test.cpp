/*
 * Sends values to a second program's echo: method and checks what comes back, so each value
 * crosses the bus twice, as argument and as reply. The first test holds that nil, empty and filled
 * values stay distinct and keep their types, also when nested. The second holds that nil inside a
 * container is dropped instead. Each test starts its own peer process and goes on only once that
 * has registered its name, as the calls need an owner to answer them.
 */
#include "platform/ipc/peer.h"
#include "platform/ipc/values.h"
#include "platform/tests/ipc_peer_process.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QStringList>

using namespace orvik;
using orvik::testing::kTestProtocol;
using orvik::testing::PeerProcess;

ORVIK_USE_PRIVATE_BUS();

TEST(IpcValues, NilEmptyAndAValueStayApartAcrossTheBus) {
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");
    const ipc::Peer echo("TestPeerServer", kTestProtocol);

    const QVariantMap battery{
        {"hsProductTypeId", QStringLiteral("QX0A12")}, {"isCharging", true}, {"hsBatteryPCT", qint32(80)}};
    const QVariantMap device{{"devnamekey", QStringLiteral("Headset")},
                             {"locationID", quint64(0x8000000000000001ULL)},
                             {"devFwUpdateState", qint32(2)},
                             {"subversions", QVariantMap{}},
                             {"names", QVariantList{}},
                             {"battery", battery}};
    const struct {
        const char* label;
        QVariant value;
    } cases[] = {
        {"nil", QVariant()},
        {"empty string", QString("")},
        {"string", QStringLiteral("Skype")},
        {"empty array", QVariantList{}},
        {"array", QVariantList{QStringLiteral("Bria"), qint32(9), battery}},
        {"empty dictionary", QVariantMap{}},
        {"dictionary", device},
    };
    for (const auto& c : cases) {
        auto reply = echo.call("echo:", {c.value});
        ASSERT_TRUE(reply) << c.label << ": " << reply.error.toStdString();
        // Works both ways: nil must come back nil, and an empty string, array or dictionary must
        // not turn into nil.
        EXPECT_EQ(ipc::isNil(reply.value), ipc::isNil(c.value)) << c.label;
        if (ipc::isNil(c.value))
            continue;
        EXPECT_EQ(reply.value.metaType(), c.value.metaType()) << c.label;
        EXPECT_EQ(reply.value, c.value) << c.label;
    }

    // Numbers keep their exact types inside a record, the location id its highest bit.
    const auto back = echo.call("echo:", {device}).value.toMap();
    // Comparing whole maps can't prove this: QVariant's == converts between number types, so a
    // qint32 2 equals a qint64 2.
    EXPECT_EQ(back["locationID"].metaType(), QMetaType::fromType<quint64>());
    // This is 2^63 + 1: too big for a qint64, and a double would round it to 2^63.
    EXPECT_EQ(back["locationID"].toULongLong(), 0x8000000000000001ULL);
    EXPECT_EQ(back["devFwUpdateState"].metaType(), QMetaType::fromType<qint32>());
    EXPECT_EQ(back["battery"].toMap()["isCharging"].metaType(), QMetaType::fromType<bool>());
}

TEST(IpcValues, NilEntriesOfArraysAndDictionariesAreLeftOut) {
    PeerProcess peer("TestPeerServer");
    ASSERT_EQ(peer.status(), "registered");
    const QVariantMap record{{"XMLURLKey", QVariant()},
                             {"version", QStringLiteral("1.2")},
                             {"list", QVariantList{QVariant(), QStringLiteral("a")}}};
    auto reply = ipc::Peer("TestPeerServer", kTestProtocol).call("echo:", {record});
    ASSERT_TRUE(reply) << reply.error.toStdString();
    // The list closes up over its nil: "a" moves from index 1 to index 0.
    const QVariantMap expected{{"version", QStringLiteral("1.2")}, {"list", QVariantList{QStringLiteral("a")}}};
    EXPECT_EQ(reply.value.toMap(), expected);
}

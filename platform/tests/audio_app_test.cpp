#include "platform/audio/default_devices.h"
#include "platform/tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <chrono>

using namespace orvik;
using namespace std::chrono_literals;

TEST(DefaultAudioDevices, InjectedNamesStandInForTheSoundServer) {
    audio::setNameSource([](audio::Direction direction) -> std::optional<QString> {
        if (direction == audio::Direction::input)
            return QStringLiteral("Orvik Evolve 65");
        return std::nullopt;
    });
    EXPECT_EQ(audio::defaultDeviceName(audio::Direction::input).value_or(""), "Orvik Evolve 65");
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::output));
    audio::setNameSource({});
}

TEST(DefaultAudioDevices, NoSoundServerGivesNoneWithinTheTimeOut) {
    orvik::testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvik-no-pulse");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::input, 300ms));
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::output, 300ms));
    EXPECT_LT(timer.elapsed(), 2000);
}

#pragma once
// What the tests of both Avaya links (Equinox and one-X) share. Test support, main thread.
//  - AudioDevices: the provider's answers about audio devices (the Solenne 20 is ours), and the devices the
//    link reported as selected, "(none)" for none.
//  - expectIdleStatusTracedOnlyOnChange: an idle link looks at its softphone on a fixed tick and writes its
//    status to the trace only when it changes, not at each look; the trace file is a scratch file of its
//    own, and tracing is off again when the check returns.
//  - AvayaLinkBus: the Avaya call manager of a form with the Solenne 20 plugged and watched, the device
//    service the link reports to, and the link with its softphone status (`running`) and audio delegate.
//   expectIdleStatusTracedOnlyOnChange(*link, [this](auto d) { elapse(d); }, 7s);

#include "QXAvayaCallManager.h"
#include "QXStatusRecords.h"
#include "QXTrace.h"
#include "connector_test_support.h"
#include "orvik_softphone_driver_delegate.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"
#include "simulated_device_service.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace connectortest {

class AudioDevices : public orvik_softphone_driver_delegate {
public:
    QStringList ours{"Solenne 20"};
    QStringList selected;
    void onSelectedDevice(const QString& name) override { selected << (name.isNull() ? "(none)" : name); }
    bool onSelectedDeviceFound(const QString& name) override { return ours.contains(name); }
};

template <class AvayaLink>
void expectIdleStatusTracedOnlyOnChange(AvayaLink& link, const std::function<void(std::chrono::milliseconds)>& elapse,
                                        std::chrono::milliseconds lookInterval) {
    orvik::testing::TempDir traces;
    const std::filesystem::path file = traces / "trace.log";
    QXTrace::setTraceFilePath(QString::fromStdString(file.string()));
    QXTrace::setLogSeverity(6);
    QXTrace::setTraceOn(true);
    std::int32_t application = QXSoftphoneNotRunning;
    link.setUtilityStatusSource([&] { return application; });
    const auto statusLines = [&] {
        QStringList lines;
        for (const QString& line : QString::fromStdString(orvik::files::readAll(file).value_or("")).split('\n'))
            if (line.contains("Current SP Status"))
                lines << line.section("updateSoftphoneStatus: ", 1);
        return lines;
    };

    link.initializeAvaya();  // the first look
    for (int look = 0; look < 5; ++look)
        elapse(lookInterval);
    EXPECT_EQ(statusLines(), QStringList{"Current SP Status 7"});
    application = QXSoftphoneNotInstalled;
    for (int look = 0; look < 3; ++look)
        elapse(lookInterval);
    QXTrace::setTraceOn(false);
    QXTrace::setTraceFilePath(QString());
    EXPECT_EQ(statusLines(), (QStringList{"Current SP Status 7", "Current SP Status 2"}));
}

template <class Link>
class AvayaLinkBus : public HeadsetBus {
protected:
    using Calls = std::vector<std::pair<int, int>>;

    void TearDown() override {
        m->setSoftphoneInterface(nullptr);
        link.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        spy.reset();
        HeadsetBus::TearDown();
    }
    // The device service listening, and the call manager of `form` with the headset plugged, watched and
    // given to it as the interface of the softphone's calls.
    void installManager(QXAvayaCallManager::Form form) {
        ASSERT_TRUE(service.registerName());
        QXSoftPhoneCallManager::resetSharedInstance();
        m = QXAvayaCallManager::install(form);
        headset = solenne();
        device = plugAndGet(headset);
        ASSERT_NE(device, nullptr);
        spy = std::make_unique<HeadsetSpy>(device);
        m->setSP(spy.get());
    }
    void makeLink() {
        link = std::make_unique<Link>();
        link->setUtilityStatusSource([this] { return running ? QXSoftphoneRunning : QXSoftphoneNotRunning; });
        link->setDriverDelegate(&audio);
    }
    static Calls registry() {
        Calls calls;
        for (QXSoftPhoneCall* call : QXSoftPhoneCall::allCalls())
            calls.emplace_back(call->Id(), call->state());
        return calls;
    }
    bool ringing() const { return Outputs::of(*headset).ringer; }

    SimulatedDeviceService service;
    AudioDevices audio;
    bool running = false;
    std::shared_ptr<VirtualHeadset> headset;
    c_QXDevice* device = nullptr;
    std::unique_ptr<HeadsetSpy> spy;
    std::unique_ptr<Link> link;
    QXAvayaCallManager* m = nullptr;
};

}  // namespace connectortest

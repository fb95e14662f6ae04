#pragma once
// The tests of the caller-id links (Bria, Sametime) on the bus: the device service the link reports to, a
// fresh caller-id call manager of the link's variant, the Solenne 20 it may select and the link under test.
// Main thread; the link goes first at the end, then the manager and the headset's spy.
//   class BriaLink : public connectortest::CallerIdLinkBus<QXBriaInterface> { ... startManager(Variant::bria); };

#include "QXCallerIdCallManager.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace connectortest {

template <class Link>
class CallerIdLinkBus : public HeadsetBus {
public:
    void TearDown() override {
        link.reset();
        callerid::QXSoftPhoneCallManager::resetSharedInstance();
        spy.reset();
        releaseSoftphone();
        HeadsetBus::TearDown();
    }
    // What stands in for the softphone goes here, before the bus.
    virtual void releaseSoftphone() {}

    // The device service listening and the manager of `variant`, fresh.
    void startManager(callerid::Variant variant) {
        ASSERT_TRUE(deviceService.registerName());
        callerid::QXSoftPhoneCallManager::resetSharedInstance();
        callerid::QXSoftPhoneCallManager::configure(variant);
        manager = callerid::QXSoftPhoneCallManager::getSharedInstance();
    }
    // The Solenne 20 plugged, watched and selected.
    void selectHeadset() {
        headset = solenne();
        device = plugAndGet(headset);
        ASSERT_NE(device, nullptr);
        spy = std::make_unique<HeadsetSpy>(device);
        manager->setSP(spy.get());
        manager->setHeadset(spy.get());
    }
    // The manager's calls as "<id>:<state>", in its order.
    QStringList calls() const {
        QStringList out;
        for (const auto* call : manager->allCalls())
            out << QStringLiteral("%1:%2").arg(call->Id()).arg(call->state());
        return out;
    }

    SimulatedDeviceService deviceService;
    std::unique_ptr<Link> link;
    callerid::QXSoftPhoneCallManager* manager = nullptr;
    std::shared_ptr<VirtualHeadset> headset;
    c_QXDevice* device = nullptr;
    std::unique_ptr<HeadsetSpy> spy;
};

}  // namespace connectortest

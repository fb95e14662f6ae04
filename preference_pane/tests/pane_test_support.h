#pragma once
// What the pane's tests share: a widgets application on a private session bus, scratch preference
// files, a DeviceHub that answers orvik_application_delegate from a table and records every call, and
// pushes to "QXPrefPaneServer" as DeviceHub makes them.

#include "Common/QXDevice.h"
#include "Common/QXServiceProtocols.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"
#include "platform/pane_host/pane_plugin.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QVariant>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

// Test messages show texts as they are.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}

class Orvik;

namespace panetest {

// A scratch home: its own preference file (seeded from a scratch system copy holding `seed`).
class ScratchPreferences {
public:
    explicit ScratchPreferences(const orvik::plist::Dictionary& seed = {});
    orvik::plist::Dictionary read() const;
    void write(const orvik::plist::Dictionary& values) const;

private:
    orvik::testing::TempDir folder_;
    orvik::testing::ScopedEnv config_;
    orvik::testing::ScopedEnv sysconf_;
};

class ScriptedDeviceHub {
public:
    struct Call {
        QString selector;
        QVariantList arguments;
    };
    explicit ScriptedDeviceHub(std::map<QString, QVariant> answers = {});
    void answer(const QString& selector, const QVariant& value) { answers_[selector] = value; }
    // The calls of one selector, in order.
    std::vector<QVariantList> callsOf(const QString& selector) const;
    std::vector<Call> calls;

private:
    std::map<QString, QVariant> answers_;
    std::unique_ptr<orvik::ipc::Service> service_;
};

// DeviceHub's pushes; true when the pane answered.
bool push(const QString& selector, const QVariantList& arguments);

// Waits until the pane has DeviceHub's answers (or their failures) to the lists it asked for.
bool answered(const Orvik& pane);

// Lets queued events (timers, deferred deletes, bus traffic) run for a moment.
void settle(int milliseconds = 20);

class RecordingHost : public orvik::PaneHostServices {
public:
    QWidget* sheetWindow() override { return nullptr; }
    void terminate() override { ++terminated; }
    int terminated = 0;
};

QVariantMap deviceRecord(const QString& name, const QString& productId, quint64 lid, const QString& version = "1.0.0");

}  // namespace panetest

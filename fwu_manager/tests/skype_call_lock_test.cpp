// An update of a headset that SkypeBridge holds in a call: the real SkypeBridge runs its demo (the simulated
// Skype rings, its virtual user answers and hangs up) on a private bus, and this process sees a headset of
// the same identity on its own simulated bus. The device lock is the one thing the two share.
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuManager.h"
#include "platform/tests/support/private_bus.h"
#include "platform/workers/worker_pool.h"
#include "update_bench.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <filesystem>
#include <fstream>

ORVIK_USE_PRIVATE_BUS();

namespace {

using namespace fwu_testing;
using namespace std::chrono_literals;

class SkypeCallLock : public UpdateBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        std::filesystem::create_directories(desktop / "applications");
        std::ofstream(desktop / "applications/com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << ORVIK_DESKTOP_API_PEER << " --demo\n";
        environment.insert("XDG_DATA_HOME", QString::fromStdString(desktop.string()));
        startList(configuration);
        manager = std::make_unique<QXFwuManager>(&delegate, std::move(list), pool);
        manager->listConnectedDFUDevices();
        settle();
    }
    void TearDown() override {
        for (auto* process : {&bridge, &skype})
            if (process->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(process->processId()), SIGCONT);
                ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
                if (!process->waitForFinished(20000))
                    process->kill();
            }
        manager.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }

    // The demo's headset as this process sees it: the same product, place, version and serial number.
    void plugDemoHeadset() {
        auto config = headsetConfig(0x0A10, kDemoPort);
        config.productTypeId = 0x0A10;
        config.firmwareProductId = 0x0A11;
        headset = VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, {'D', 'E', 'M', 'O', 0});
        plug(headset);
        usbIdentity(kDemoPort, 0x0A10, false);
        settle();
    }
    void start(QProcess& process, const char* program) {
        process.setProcessEnvironment(environment);
        process.start(QString::fromLatin1(program), {"--demo"});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    // Waits in real time for a line of the demo user, keeping this process's loops turning.
    bool bridgeSays(const char* line, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!said.contains(line)) {
            if (std::chrono::steady_clock::now() > deadline || bridge.state() == QProcess::NotRunning)
                return false;
            bridge.waitForReadyRead(20);
            said += QString::fromLocal8Bit(bridge.readAllStandardOutput());
            settle();
        }
        return true;
    }
    int startUpdate() {
        auto t = std::make_shared<QXFwuTarget>(QXFwu::kProtocolCsrDfu);
        t->setTargetFile((scratch / "none.dfu").string());
        return manager->startDownloadtoDevice(location(kDemoPort), {t});
    }

    static constexpr std::uint8_t kDemoPort = 2;
    orvik::testing::TempDir folders;
    std::filesystem::path desktop = folders.path() / "data";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess skype, bridge;
    QString said;
    orvik::WorkerPool pool{1};
    std::unique_ptr<QXFwuManager> manager;
    std::shared_ptr<VirtualHeadset> headset;
};

TEST_F(SkypeCallLock, AStartDuringACallIsRefusedAndGoesOnAfterTheHangUp) {
    plugDemoHeadset();
    start(skype, ORVIK_DESKTOP_API_PEER);
    start(bridge, ORVIK_SKYPE_BRIDGE);
    ASSERT_TRUE(bridgeSays("connected: the user hangs up", 60s)) << said.toStdString();
    // The demo user hangs up two seconds later, and SkypeBridge gives the lock back once Skype says the call
    // ended: a loaded machine could spend those seconds before the update is started. Skype, stopped, cannot
    // end the call; its hang-up waits on the bus until Skype goes on.
    const auto skypePid = static_cast<pid_t>(skype.processId());
    ASSERT_EQ(::kill(skypePid, SIGSTOP), 0);
    EXPECT_EQ(startUpdate(), QXFwu::kResultDeviceLocked);
    EXPECT_TRUE(UpdateBenchAccess::requestsOf(*headset, 0x07, 0x00).empty()) << "no mode command in a call";
    ASSERT_EQ(::kill(skypePid, SIGCONT), 0);

    ASSERT_TRUE(bridgeSays("call over: outputs off", 30s)) << said.toStdString();
    EXPECT_EQ(startUpdate(), 0);
    EXPECT_FALSE(UpdateBenchAccess::requestsOf(*headset, 0x07, 0x00).empty());
}

}  // namespace

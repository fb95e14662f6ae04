#pragma once
// The update manager's bench with FirmwareAssistant's controller over it: the device list on the bench's
// configuration, the firmware update manager on one worker, alerts answered from a script and the program's
// quits recorded. Main thread; the controller goes before the bench at the end of each test.
//   class Flow : public ControllerBench { void SetUp() override { UpdateBench::SetUp(); startController(); } };

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/tests/update_bench.h"
#include "platform/workers/worker_pool.h"

#include <memory>
#include <vector>

class ControllerBench : public fwu_testing::UpdateBench {
protected:
    // Call after the configuration is final: the device list reads it here.
    void startController() {
        startList(configuration);
        controller = std::make_unique<QXFwuUIController>([this](QXFwuControllerDelegate* delegate) {
            return std::make_unique<QXFwuManager>(delegate, std::move(list), pool);
        });
        controller->quitApplication = [this](int status) { quits.push_back(status); };
    }
    void TearDown() override {
        controller.reset();
        settle();
        pool.waitIdle();
        UpdateBench::TearDown();
    }

    orvik::WorkerPool pool{1};
    ScriptedAlerts alerts;
    std::unique_ptr<QXFwuUIController> controller;
    std::vector<int> quits;
};

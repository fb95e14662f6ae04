#pragma once
// An alert presenter for tests: answers each alert from a script (first button when the script runs
// out), remembers what it was shown, and installs itself for its lifetime.
#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"

#include <deque>
#include <functional>
#include <vector>

struct ScriptedAlerts : QXFwuAlertPresenter {
    ScriptedAlerts() { install(this); }
    ~ScriptedAlerts() override { install(nullptr); }

    long present(const QXFwuAlert& alert, QWidget*) override {
        shown.push_back(alert);
        if (whileShowing)
            whileShowing(alert);
        if (answers.empty())
            return kFirstButton;
        const long answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<QXFwuAlert> shown;
    std::deque<long> answers;
    // Runs while an alert is "on screen", as the user's event loop would.
    std::function<void(const QXFwuAlert&)> whileShowing;
};

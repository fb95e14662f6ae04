#pragma once
// ScriptedDeviceHub: a DeviceHub answering every method of orvik_application_delegate from a table and recording each
// call with its arguments as they arrived (their Qt types are the D-Bus types they travelled in). Lives on the test's
// thread; register it before the code under test looks for "OrvikDeviceService". SilentDeviceHub: a DeviceHub that owns
// the name and answers nothing (its replies are held, not sent, until it goes: then each ends in an error reply, as
// when a hung DeviceHub is ended), or answers a selector's held calls late when the test says so.

#include "Common/QXServiceProtocols.h"
#include "platform/ipc/service.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <map>
#include <memory>
#include <vector>

namespace status_menu_testing {

inline constexpr char kDeviceServiceName[] = "OrvikDeviceService";

class ScriptedDeviceHub {
public:
    struct Call {
        QString selector;
        QVariantList arguments;
    };

    explicit ScriptedDeviceHub(std::map<QString, QVariant> table = {})
        : answers(std::move(table)), service_(std::make_unique<orvik::ipc::Service>(kDeviceServiceName)) {
        for (const auto& method : QXServiceProtocols::applicationDelegate().methods) {
            service_->handle(QXServiceProtocols::kApplicationDelegate, method.selector,
                             [this, selector = method.selector](const QVariantList& arguments) {
                                 calls.push_back({selector, arguments});
                                 auto found = answers.find(selector);
                                 return found == answers.end() ? QVariant() : found->second;
                             });
        }
        registered = static_cast<bool>(service_->registerName());
    }

    int count(const QString& selector) const {
        int n = 0;
        for (const auto& call : calls)
            n += call.selector == selector ? 1 : 0;
        return n;
    }

    bool registered = false;
    std::vector<Call> calls;
    std::map<QString, QVariant> answers;  // may change between calls

private:
    std::unique_ptr<orvik::ipc::Service> service_;
};

class SilentDeviceHub {
public:
    SilentDeviceHub() : service_(std::make_unique<orvik::ipc::Service>(kDeviceServiceName)) {
        for (const auto& method : QXServiceProtocols::applicationDelegate().methods) {
            service_->handleLater(QXServiceProtocols::kApplicationDelegate, method.selector,
                                  [this, selector = method.selector](const QVariantList&, orvik::ipc::Responder reply) {
                                      asked.push_back(selector);
                                      held_.push_back({selector, std::move(reply)});
                                  });
        }
        registered = static_cast<bool>(service_->registerName());
    }

    // Answers the calls of that selector held so far, as a DeviceHub that was busy and answers late.
    void answer(const QString& selector, const QVariant& value) {
        for (const auto& [asked, reply] : held_)
            if (asked == selector && !reply.isDone())
                reply.answer(value);
    }

    bool registered = false;
    std::vector<QString> asked;

private:
    std::unique_ptr<orvik::ipc::Service> service_;
    // Dropped first: the callers of those not answered get their error replies.
    std::vector<std::pair<QString, orvik::ipc::Responder>> held_;
};

}  // namespace status_menu_testing

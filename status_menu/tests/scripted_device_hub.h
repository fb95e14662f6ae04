#pragma once
// A DeviceHub answering every method of orvik_application_delegate from a table and recording each call
// with its arguments as they arrived (their Qt types are the D-Bus types they travelled in). Lives on the
// test's thread; register it before the code under test looks for "OrvikDeviceService".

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

}  // namespace status_menu_testing

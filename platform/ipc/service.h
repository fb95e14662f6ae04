#pragma once
// A named service of this program: the bus name it owns and the protocol methods it answers.
//
//     ipc::Service service("OrvikDeviceService");
//     service.handle("orvik_application_service_delegate", "getPreferredSoftphone",
//                    [&](const QVariantList&) { return QVariant(preferredName()); });
//     if (auto registration = service.registerName(); !registration) trace("Could not register the server.");
//
// Handlers run on the thread that made the service (its event loop), one at a time, but re-entrantly:
// a handler that calls another program serves incoming calls, its own service's too, while it waits.
// Arguments and results follow platform/ipc/values.h; a handler may return nothing (a nil result). A
// result that is not a value (a float, a URL) is refused at once: the caller gets an error reply (a
// "failed" reply) and the refusal is traced. A handler that throws answers an error reply the same way.
// Each service has a session-bus connection of its own, so one program may own several names.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvik::ipc {

// How taking a service's name ended.
enum class RegistrationKind {
    ok,       // the service owns the name (also when it already did)
    taken,    // another connection owns the name; the request was not queued
    noBus,    // no session bus, or it went away during the request
    refused,  // the bus refused for another reason (its policy, a malformed name)
};

struct Registration {
    RegistrationKind kind = RegistrationKind::refused;
    QString error;  // why the name is not ours; empty when it is
    explicit operator bool() const { return kind == RegistrationKind::ok; }
};

class Service {
public:
    using Handler = std::function<QVariant(const QVariantList& arguments)>;

    explicit Service(QString name);
    ~Service();  // gives the name up
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Answers a method of a protocol; before or after registration. A later handler replaces an earlier one.
    template <class F>
    void handle(const QString& protocol, const QString& selector, F handler) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const QVariantList&>>) {
            addHandler(protocol, selector, [handler = std::move(handler)](const QVariantList& arguments) mutable {
                handler(arguments);
                return QVariant();
            });
        } else {
            addHandler(protocol, selector, Handler(std::move(handler)));
        }
    }

    // Takes the bus name; tells whether another connection owns it (the request is not queued) or no bus
    // runs. Failures are traced.
    Registration registerName();
    bool isRegistered() const;
    const QString& name() const;

private:
    void addHandler(const QString& protocol, const QString& selector, Handler handler);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::ipc

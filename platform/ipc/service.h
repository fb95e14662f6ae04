#pragma once
// A named service of this program: the bus name it owns and the protocol methods it answers.
//
//     ipc::Service service("OrvikDeviceService");
//     service.handle("orvik_application_service_delegate", "getPreferredSoftphone",
//                    [&](const QVariantList&) { return QVariant(preferredName()); });
//     if (auto registration = service.registerName(); !registration) trace("Could not register the server.");
//
//     service.handleLater("orvik_application_delegate", "getPairingList:locationId:",
//                         [&](const QVariantList& a, ipc::Responder reply) { askConnector(a, std::move(reply)); });
//
// Handlers run on the thread that made the service (its event loop), one at a time. A handler never
// waits for another program: one that needs a peer's answer is registered with handleLater(), asks the
// peer (Peer::ask) and answers through its Responder when that answer or its time-out arrives (a delayed
// reply); meanwhile the service answers other calls. Arguments and results follow platform/ipc/values.h; a handler may
// return nothing (a nil result). A result that is not a value (a float, a URL) is refused at once: the caller gets an
// error reply (a "failed" reply) and the refusal is traced. A handler that throws answers an error reply the same way.
// A Responder dropped without an answer sends an error reply, so no caller waits for one that never
// comes. Each service has a session-bus connection of its own, so one program may own several names.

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

// The reply to one call, sent when the handler has its answer. Copies share the one reply; the first
// answer counts, later ones are ignored. Thread of the service only.
class Responder {
public:
    // Sends the result (a value, see values.h; one that is not is refused like a handler's result).
    void answer(const QVariant& result = {}) const;
    // Sends an error reply (the caller sees "failed") and traces why.
    void fail(const QString& why) const;
    // Answered, or the caller wants no reply.
    bool isDone() const;

    struct State;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

class Service {
public:
    using Handler = std::function<QVariant(const QVariantList& arguments)>;
    using LaterHandler = std::function<void(const QVariantList& arguments, Responder reply)>;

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

    // Answers a method later, through the Responder; a handler that throws answers an error at once.
    void handleLater(const QString& protocol, const QString& selector, LaterHandler handler);

    // Takes the bus name; tells whether another connection owns it (the request is not queued) or no bus
    // runs. Failures are traced as warnings; a caller with a fallback for a taken name passes
    // TakenName::expected, and a taken name is then only a debug line.
    enum class TakenName { unexpected, expected };
    Registration registerName(TakenName taken = TakenName::unexpected);
    bool isRegistered() const;
    const QString& name() const;

private:
    void addHandler(const QString& protocol, const QString& selector, Handler handler);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::ipc

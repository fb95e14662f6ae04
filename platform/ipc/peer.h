#pragma once
// Calls to a named service of another program (or of this one).
//
// Two ways to call. ask() sends and returns at once: its handler runs later on this thread's event loop
// with the reply, at the latest when the time-out passes; services use it, as they never wait inside a
// handler. call() is synchronous for a client: it waits in a local event loop with its own time-out
// timer that serves everything but user input, above all the calls other programs make to this one's
// services meanwhile. So two programs that call each other at the same moment (or a ring of them) each
// answer the other inside their waits, and neither waits for its time-out.
//
// Such a wait never nests. A call() made while another wait runs on this thread (from a handler, a timer
// or a device callback the wait serves) does not wait: it is sent as an ask, and returns at once with
// "no answer" of kind notWaited; its reply, if any, is only heard (it ends the peer's silence), its
// failure traced. Waiting there instead would either nest waits or block the loop that must answer a
// peer that may be waiting on us; sending it keeps its effect (a command still reaches the peer), and
// the caller learns that no answer came, as it does after a time-out, where the peer may also have acted.
//
// A peer that is not registered, dies, answers an error or does not answer in time is "no answer": it is
// traced, the reply tells which of these it was, and the caller goes on. A connection that let a call
// time out is silent: every further call to it is "timed out" at once, traced, until its program speaks
// (a reply, even a late one, or a call of its own, from any of its connections) or its name passes to
// another program. A program that waits for our answer to a call of its own is not silent: it waits on
// us. Identical asks to one peer in flight share one call; at most kMaxAsksInFlight different ones are
// in flight per peer, further ones fail at once. Call from the thread that runs the event loop.
//
//     auto reply = ipc::Peer("OrvikDeviceService", "orvik_application_service_delegate").call("getPreferredSoftphone");
//     if (reply) use(reply.value); else if (reply.kind == ipc::ReplyKind::noSuchService) tryTheOtherName();
//     ipc::Peer("SkypeBridge", "orvik_driver_delegate").ask("getDeviceInfo", {}, 25s, this, [](const ipc::Reply& r)
//     {});

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvik::ipc {

// Long enough for a peer that talks to a device (a second per device request) before it answers.
inline constexpr std::chrono::milliseconds kDefaultTimeout{25000};
// Different asks one peer may have in flight before further ones fail at once.
inline constexpr int kMaxAsksInFlight = 32;

// How a call ended.
enum class ReplyKind {
    ok,             // answered; the value is the result
    noBus,          // no session bus to call on
    noSuchService,  // nobody owns the service's name
    noSuchMethod,   // the service does not answer this protocol or selector
    badArguments,   // the arguments were refused: wrong count, or not values (platform/ipc/values.h)
    timedOut,       // no reply within the time-out
    failed,         // the peer failed during the call: its handler failed, it died, or its reply was unusable
    notWaited,      // sent, but not waited for: call() was made while another call of this thread waits
};

// The name of a kind, for traces ("ok", "no such service", ...).
const char* describe(ReplyKind kind);

struct Reply {
    bool answered = false;  // false: "no answer"; true exactly when kind is ok
    QVariant value;         // the result; nil when the peer answered nil or the method has no result
    QString error;          // why there was no answer, as the bus or the peer put it
    ReplyKind kind = ReplyKind::failed;
    explicit operator bool() const { return answered; }
};

// One protocol of one named service; holds only the names, so it is cheap to make per call.
class Peer {
public:
    Peer(QString service, QString protocol);

    // The service's current owner, bound: calls go to that program only, never to one that takes the
    // name after it. None when nobody owns the name (or there is no bus).
    static std::optional<Peer> boundToOwner(QString service, QString protocol);
    // The owner's unique bus name when bound, else empty.
    const QString& owner() const { return owner_; }
    // Bound: its owner still owns the name. Unbound: somebody owns it.
    bool isValid() const;

    Reply call(const QString& selector, const QVariantList& arguments = {},
               std::chrono::milliseconds timeout = kDefaultTimeout) const;
    // Sends the call and returns; `done` runs once, later, on this thread's event loop, with the reply or
    // "no answer" (at the latest when the time-out passes). It does not run once `context` is destroyed
    // (none: it always runs).
    using ReplyHandler = std::function<void(const Reply&)>;
    void ask(const QString& selector, const QVariantList& arguments, std::chrono::milliseconds timeout,
             const QObject* context, ReplyHandler done) const;
    // A one-way call: sent without waiting for the peer. False only when it could not be sent at all.
    bool send(const QString& selector, const QVariantList& arguments = {}) const;

    const QString& service() const { return service_; }
    const QString& protocol() const { return protocol_; }

private:
    // The connection the call goes to for the silence check: the bound owner, else the name's owner when
    // any connection is silent at all (one question to the bus daemon), else empty.
    QString silenceKey() const;

    QString service_;
    QString protocol_;
    QString owner_;
};

// A call() of this thread waits for its answer: a further call() would not wait (see notWaited).
bool callWaiting();
// Runs `then` now when no call() of this thread waits; else once the wait is over, before that call()
// returns, in the order deferred. For work that may call and should not run inside a wait: notifications
// are delivered so. It does not run once `context` is gone.
void whenNoCallWaits(const QObject* context, std::function<void()> then);

// The unique bus name of the connection that owns the service's name now; none when nobody does.
std::optional<QString> ownerOf(const QString& service);
// The process behind a bus connection (unique or well-known name), as the bus daemon knows it. A program
// owns its service names and posts its notifications on different connections of the one process.
std::optional<std::uint32_t> processOf(const QString& busName);

// Calls `left` once, on this thread's event loop, when the bound peer's owner no longer owns the name
// (it released it, or its program ended). Watching lasts as long as the returned object, which `left` may
// drop: the bus watcher behind it goes once its signal is over.
class OwnerWatch {
public:
    virtual ~OwnerWatch() = default;
};
std::unique_ptr<OwnerWatch> watchOwner(const Peer& bound, std::function<void()> left);

}  // namespace orvik::ipc

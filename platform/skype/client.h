#pragma once
// The Skype Desktop API on the session bus: attach, text commands and notifications.
//
// Skype owns "com.Skype.API" and answers `Invoke(s) -> s` at "/com/Skype" (interface "com.Skype.API"); it
// calls `Notify(s)` back at "/com/Skype/Client" (interface "com.Skype.API.Client") on the client that
// attached. An attach is the command "NAME <application name>": Skype answers "OK" once the user has
// allowed the client (attach code 1), an "ERROR" reply when the user refuses (code 0); any other answer,
// or none, is code 2. Skype's notifications read while the attach is pending (the bus may hand one over
// before the answer it followed) are held, at most 64, and passed on in order right after an allowing
// answer; any other answer drops them.
//
// Threads: make, use and destroy the client on the thread that runs the event loop; the delegate is called
// there. Commands block that thread without running any other handler (no re-entry), for at most the
// command time-out. Failure: a command gives no reply while not attached, when Skype does not answer in
// time or answers an error; this is traced. Once a command timed out, Skype is silent: commands fail at
// once (a timer's poll never piles waits) until Skype answers a "PING" probe sent without waiting (one at
// a time, on each refused command or notification) or its name passes to another program.
//
//     skype::Client client(delegate);
//     client.connect();                               // later: delegate.skypeAttachResponse(1)
//     if (auto reply = client.sendCommand("GET MUTE")) use(*reply);

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace orvik::skype {

inline constexpr auto kServiceName = "com.Skype.API";
inline constexpr auto kServicePath = "/com/Skype";
inline constexpr auto kServiceInterface = "com.Skype.API";
inline constexpr auto kClientPath = "/com/Skype/Client";
inline constexpr auto kClientInterface = "com.Skype.API.Client";

// Attach codes given to skypeAttachResponse().
enum AttachCode : unsigned { attachRefused = 0, attachSucceeded = 1, attachUnanswered = 2 };

class ClientDelegate {
public:
    virtual ~ClientDelegate() = default;
    virtual QString clientApplicationName() = 0;
    virtual void skypeAttachResponse(unsigned code) = 0;
    virtual void skypeNotificationReceived(const QString& notification) = 0;
    virtual void skypeBecameAvailable() = 0;
    virtual void skypeBecameUnavailable() = 0;
};

class Client {
public:
    // How long an attach may wait for the user's consent, and a command for its reply.
    static constexpr std::chrono::milliseconds kAttachTimeout{120000};
    static constexpr std::chrono::milliseconds kCommandTimeout{3000};

    explicit Client(ClientDelegate& delegate, std::chrono::milliseconds commandTimeout = kCommandTimeout);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts an attach; the answer comes through skypeAttachResponse(). Does nothing while the client is
    // attached, nor while an attach is pending, except that one asked for then is sent once more, in place of
    // the pending one's answer, when that one fails and Skype's name has had a new owner since it was sent.
    void connect();
    // Forgets the attach: no more commands or notifications until the next connect().
    void disconnect();
    // Sends one command and waits for its reply.
    std::optional<QString> sendCommand(const QString& command);

    bool isAvailable() const;  // Skype owns its bus name
    bool isAttached() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::skype

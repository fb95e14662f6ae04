#pragma once
// A byte stream to one web server, plain TCP or TLS, from the network module orvik-net.so: the only piece of
// the suite's URL fetching that links Qt Network, loaded from the private library folder
// (platform/app/private_library.h) at the first connection, so a program that fetches only now and then does
// not load Qt Network and its chain to start. No proxy. For TLS the server's certificate must chain up to the
// trust store (platform/trust), which the module builds on the thread pool when it is not current, so the
// loop never waits for it; a certificate that does not pass fails the connection as refused.
//
// Main-thread objects. The listener hears of the connection on the loop, never inside open(); after the
// connection is destroyed it hears nothing more, and it may destroy the connection from any of its calls
// (the connection then returns at once). A module that cannot be loaded, or is not whole, gives no
// connection and its reason; it is tried again at the next open.
//
//     QString reason;
//     auto connection = orvik::net::open(host, 443, orvik::net::Security::tls, listener, &reason);
//     if (!connection) fail(reason);

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace orvik::net {

enum class Security { plain, tls };

class ConnectionListener {
public:
    // Connected (for TLS: the handshake passed); the request may go out.
    virtual void connectionReady() = 0;
    virtual void connectionReadable() = 0;
    // The server ended the connection. proven: by the end its protocol has (TLS: its close_notify; plain TCP: its
    // close); false for a TCP end under a TLS session, which anyone on the path can forge.
    virtual void connectionEnded(bool proven) = 0;
    // certificateRefused: the server's certificate did not pass; else the connection could not be made or broke.
    virtual void connectionFailed(bool certificateRefused, const QString& reason) = 0;

protected:
    ~ConnectionListener() = default;
};

class Connection {
public:
    // Aborts the connection.
    virtual ~Connection() = default;
    virtual void write(const QByteArray& bytes) = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual qint64 bytesAvailable() const = 0;
};

// What the module gives, one per process.
class Module {
public:
    virtual std::unique_ptr<Connection> open(const QString& host, quint16 port, Security security,
                                             ConnectionListener& listener) const = 0;
    // The module's trust store, built now, waiting: for a caller about to make many TLS connections that can
    // afford the wait better than its first connection can.
    virtual void buildTrustStore() const = 0;
    // How many times the module has built its trust store.
    virtual std::uint64_t trustStoresBuilt() const = 0;

protected:
    ~Module() = default;
};

// The module, loaded at the first call; nullptr with *reason when it cannot be loaded.
const Module* module(QString* reason);

// A connection through the module, or nullptr with *reason when the module cannot be loaded.
std::unique_ptr<Connection> open(const QString& host, quint16 port, Security security, ConnectionListener& listener,
                                 QString* reason);

// The module's file in the private library folder, and its entry: const Module* orvikNetworkModule(Forward log).
inline constexpr const char* kModuleFile = "orvik-net.so";
inline constexpr const char* kModuleEntry = "orvikNetworkModule";

}  // namespace orvik::net

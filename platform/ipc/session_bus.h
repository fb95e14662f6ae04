#pragma once
// The user's session bus: the one bus the named services and notifications use.
//
// Only a local bus is used: an address that would reach a bus over TCP (which would admit other hosts'
// processes) gives a connection that is not connected, so every call is "no answer".

#include <QDBusConnection>
#include <QString>

namespace orvik::ipc {

// True when no entry of a D-Bus address list uses a network transport.
bool isLocalBusAddress(const QString& address);

// The process's shared connection, for calls and notifications.
QDBusConnection sessionBus();
// A connection of its own, for a service; give it up with QDBusConnection::disconnectFromBus(name).
QDBusConnection connectSessionBus(const QString& connectionName);

}  // namespace orvik::ipc

#pragma once
// Where a named service, its protocols and their methods live on the session bus.
//
// A service N is the bus name "com.orvik.N" with one object at "/"; each protocol P it answers is the
// interface "com.orvik.P"; a method is named after its selector with every ':' but the last turned into
// '_' and the last one dropped: "updateDeviceInfo:productID:locatonID:" is "updateDeviceInfo_productID_locatonID".

#include <QString>

namespace orvik::ipc {

inline constexpr char kObjectPath[] = "/";

QString busName(const QString& service);
QString interfaceName(const QString& protocol);
QString memberName(const QString& selector);
// A selector takes one argument per ':'.
int argumentCount(const QString& selector);

}  // namespace orvik::ipc

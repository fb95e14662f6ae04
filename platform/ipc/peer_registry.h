#pragma once
// What this process knows about the peers it calls: which connections stayed silent, and which service
// names this process answers itself. Shared by the calls (peer.cpp) and the services (service.cpp).
//
// A connection that let a call time out is "silent": further calls to it fail at once until it speaks
// again (a reply, even a late one, or a call of its own) or its name passes to another connection (a new
// unique name, which is never silent). Thread-safe; the bus hands some messages over on its own thread.

#include <QString>

namespace orvik::ipc::registry {

bool isSilent(const QString& uniqueName);
// Some connection is silent (callers then look up whom a name points to before calling).
bool anySilent();
void markSilent(const QString& uniqueName);
// The connection sent something: a reply or a call.
void heardFrom(const QString& uniqueName);

// A service of this process took or gave up its name.
void addLocalService(const QString& service);
void removeLocalService(const QString& service);
bool isLocalService(const QString& service);

}  // namespace orvik::ipc::registry

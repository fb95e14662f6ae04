#pragma once
// What this process knows about the peers it calls: which connections stayed silent, which programs wait
// for an answer of ours, and which service names this process answers itself. Shared by the calls
// (peer.cpp) and the services (service.cpp).
//
// A connection that let a call time out is "silent": further calls to it fail at once until its program
// speaks again (a reply, even a late one, or a call of its own, from any of its connections: a program
// calls from another connection than the one its service answers on) or its name passes to another
// connection (a new unique name, which is never silent). A program that waits for our answer to one of
// its calls is not silent: it waits on us, and was late for that. Connections of this process itself are
// told apart one by one (a test's stand-in peers share its process). Thread-safe; the bus hands some
// messages over on its own thread. The program behind a connection is asked of the bus daemon only while
// some connection is silent, or when a call times out while one of ours is unanswered.

#include <QString>

namespace orvik::ipc::registry {

bool isSilent(const QString& uniqueName);
// Some connection is silent (callers then look up whom a name points to before calling).
bool anySilent();
// The connection let a call time out: it is silent unless its program waits for our answer.
void markSilent(const QString& uniqueName);
// The connection sent something: a reply or a call. Its program's connections speak again.
void heardFrom(const QString& uniqueName);

// A call from the connection waits for our answer (a service got it), or has it now.
void awaitsOurAnswer(const QString& caller);
void answered(const QString& caller);

// A service of this process took or gave up its name.
void addLocalService(const QString& service);
void removeLocalService(const QString& service);
bool isLocalService(const QString& service);

}  // namespace orvik::ipc::registry

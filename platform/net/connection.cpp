/*
 * Loads the network module on demand, keeps its one Module pointer for the rest of the process and
 * hands out connections through it. open() goes through module() each time, so the first
 * successful call pays for the load and later ones only take a lock.
 */
#include "platform/net/connection.h"

#include "platform/app/private_library.h"
#include "platform/logging/logging.h"

#include <dlfcn.h>
#include <mutex>

namespace orvik::net {

namespace {

using Entry = const Module* (*)(logging::Forward);

}  // namespace

const Module* module(QString* reason) {
    // Loaded once found; a failed load is tried again, so a module installed later is used from then on.
    static std::mutex mutex;
    static const Module* loaded = nullptr;
    // Held for the whole load, so threads that arrive together cannot both load the module and
    // start it.
    const std::lock_guard lock(mutex);
    if (loaded)
        return loaded;
    std::string error;
    void* library = app::openPrivateLibrary(kModuleFile, &error);
    if (!library) {
        if (reason)
            *reason = QString::fromStdString(error);
        return nullptr;
    }
    // The cast is unchecked: Entry has to match the signature the module exports under
    // kModuleEntry.
    const auto entry = reinterpret_cast<Entry>(::dlsym(library, kModuleEntry));
    if (!entry) {
        if (reason)
            *reason = QStringLiteral("%1 has no %2")
                          .arg(QString::fromStdString(app::privateLibraryPath(kModuleFile).string()),
                               QString::fromLatin1(kModuleEntry));
        return nullptr;
    }
    loaded = entry(&logging::log);
    if (!loaded && reason)
        *reason = QStringLiteral("the network module %1 did not start")
                      .arg(QString::fromStdString(app::privateLibraryPath(kModuleFile).string()));
    return loaded;
}

std::unique_ptr<Connection> open(const QString& host, quint16 port, Security security, ConnectionListener& listener,
                                 QString* reason) {
    const Module* found = module(reason);
    if (!found)
        return nullptr;
    return found->open(host, port, security, listener);
}

}  // namespace orvik::net

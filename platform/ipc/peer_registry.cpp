#include "platform/ipc/peer_registry.h"

#include "platform/ipc/peer.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <unistd.h>
#include <QHash>
#include <QSet>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvik::ipc::registry {

namespace {

using Process = std::optional<std::uint32_t>;

struct State {
    std::mutex mutex;
    QHash<QString, Process> silent;  // by unique name: the program behind it, when the bus daemon knew it
    QHash<QString, int> awaiting;    // callers waiting for our answers, by unique name
    QHash<QString, int> local;       // a name may be held by two services of one process in turn
    // The programs behind connections, as asked while some connection is silent (a unique name is never
    // given again); forgotten once none is.
    QHash<QString, Process> processes;
};

// Never destroyed: a reply may still be sent while the program exits (a pending ask dropped with the
// application object it hangs on), after the statics made later than that object are gone.
State& state() {
    static auto* const instance = new State;
    return *instance;
}

// The program behind the connection, when it is another program than this one (whose services and calls
// are told apart by their connections only); the bus daemon is asked outside the lock, as it is a call.
Process otherProgramOf(State& s, const QString& uniqueName) {
    static const auto self = static_cast<std::uint32_t>(::getpid());
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.processes.constFind(uniqueName); it != s.processes.cend())
            return it.value();
    }
    Process process = processOf(uniqueName);
    if (process == self)
        process.reset();
    std::lock_guard lock(s.mutex);
    s.processes.insert(uniqueName, process);
    return process;
}

}  // namespace

bool isSilent(const QString& uniqueName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !uniqueName.isEmpty() && s.silent.contains(uniqueName);
}

bool anySilent() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return !s.silent.isEmpty();
}

void markSilent(const QString& uniqueName) {
    if (uniqueName.isEmpty())
        return;
    auto& s = state();
    QList<QString> callers;
    {
        std::lock_guard lock(s.mutex);
        if (s.silent.contains(uniqueName))
            return;
        callers = s.awaiting.keys();
    }
    const Process process = otherProgramOf(s, uniqueName);
    for (const auto& caller : callers) {
        if (caller == uniqueName || (process && otherProgramOf(s, caller) == process)) {
            logging::get("ipc")->info("{} is late, but its program waits for our answer: not silent",
                                      uniqueName.toStdString());
            std::lock_guard lock(s.mutex);
            if (s.silent.isEmpty())
                s.processes.clear();
            return;
        }
    }
    std::lock_guard lock(s.mutex);
    if (!s.silent.contains(uniqueName)) {
        s.silent.insert(uniqueName, process);
        logging::get("ipc")->warn("{} is silent: calls to it fail at once until it speaks", uniqueName.toStdString());
    }
}

void heardFrom(const QString& uniqueName) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.silent.isEmpty())
            return;
        if (s.silent.remove(uniqueName))
            logging::get("ipc")->info("{} speaks again", uniqueName.toStdString());
        if (s.silent.isEmpty()) {
            s.processes.clear();
            return;
        }
    }
    const Process process = otherProgramOf(s, uniqueName);
    if (!process)
        return;
    std::lock_guard lock(s.mutex);
    for (auto it = s.silent.begin(); it != s.silent.end();) {
        if (it.value() == process) {
            logging::get("ipc")->info("{} speaks again: {} of its program spoke", it.key().toStdString(),
                                      uniqueName.toStdString());
            it = s.silent.erase(it);
        } else {
            ++it;
        }
    }
    if (s.silent.isEmpty())
        s.processes.clear();
}

void awaitsOurAnswer(const QString& caller) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.awaiting[caller];
}

void answered(const QString& caller) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.awaiting.find(caller); it != s.awaiting.end() && --it.value() <= 0)
        s.awaiting.erase(it);
}

void addLocalService(const QString& service) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.local[service];
}

void removeLocalService(const QString& service) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.local.find(service); it != s.local.end() && --it.value() <= 0)
        s.local.erase(it);
}

bool isLocalService(const QString& service) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.local.contains(service);
}

}  // namespace orvik::ipc::registry

#include "platform/ipc/peer_registry.h"

#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QHash>
#include <QSet>
#include <mutex>

namespace orvik::ipc::registry {

namespace {

struct State {
    std::mutex mutex;
    QSet<QString> silent;
    QHash<QString, int> local;  // a name may be held by two services of one process in turn
};

State& state() {
    static State instance;
    return instance;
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
    std::lock_guard lock(s.mutex);
    if (!s.silent.contains(uniqueName)) {
        s.silent.insert(uniqueName);
        logging::get("ipc")->warn("{} is silent: calls to it fail at once until it speaks", uniqueName.toStdString());
    }
}

void heardFrom(const QString& uniqueName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.silent.remove(uniqueName))
        logging::get("ipc")->info("{} speaks again", uniqueName.toStdString());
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

/*
 * Answers which device the sound server uses by default for input or output, as the name to show a
 * person. An injected source, if set, answers instead; otherwise one call opens a private main
 * loop and connection, asks, and tears both down before returning. The question has two steps,
 * each answered in a callback during dispatch: the server info gives the default's internal name,
 * then a lookup by that name gives its description. Both callbacks write to one Query on the
 * waiting function's stack. Library calls go through a table of functions loaded on first use.
 */
#include "platform/audio/default_devices.h"

#include "platform/logging/logging.h"

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <spdlog/spdlog.h>
#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

namespace orvik::audio {

namespace {

std::mutex sourceMutex;
// Empty means the real server is asked. Read and replaced only under sourceMutex.
NameSource injected;

// The sound server's client library, loaded at the first question rather than with the program: it
// brings some twenty libraries of its own, which every program would otherwise load before main.
struct Pulse {
    // decltype takes just the type from the header, so these names create no link-time need for
    // the library.
    decltype(&::pa_proplist_gets) pa_proplist_gets = nullptr;
    decltype(&::pa_context_get_source_info_by_name) pa_context_get_source_info_by_name = nullptr;
    decltype(&::pa_context_get_sink_info_by_name) pa_context_get_sink_info_by_name = nullptr;
    decltype(&::pa_operation_unref) pa_operation_unref = nullptr;
    decltype(&::pa_mainloop_new) pa_mainloop_new = nullptr;
    decltype(&::pa_mainloop_get_api) pa_mainloop_get_api = nullptr;
    decltype(&::pa_context_new) pa_context_new = nullptr;
    decltype(&::pa_context_connect) pa_context_connect = nullptr;
    decltype(&::pa_context_get_state) pa_context_get_state = nullptr;
    decltype(&::pa_context_get_server_info) pa_context_get_server_info = nullptr;
    decltype(&::pa_mainloop_prepare) pa_mainloop_prepare = nullptr;
    decltype(&::pa_mainloop_poll) pa_mainloop_poll = nullptr;
    decltype(&::pa_mainloop_dispatch) pa_mainloop_dispatch = nullptr;
    decltype(&::pa_context_disconnect) pa_context_disconnect = nullptr;
    decltype(&::pa_context_unref) pa_context_unref = nullptr;
    decltype(&::pa_mainloop_free) pa_mainloop_free = nullptr;
};

// None when the library or one of its functions is missing: the question has no answer then.
const Pulse* pulse() {
    // Initialised once, even with several threads calling. A failure is remembered too: the
    // library is not tried again until the program restarts.
    static const Pulse* const found = []() -> const Pulse* {
        static Pulse library;
        // The handle is never closed, because the function pointers must stay valid for the rest
        // of the process.
        void* handle = ::dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            logging::get("audio")->warn("no sound server library: {}", ::dlerror());
            return nullptr;
        }
        bool complete = true;
        // The pointer type comes from the member passed in. A member added to Pulse needs its own
        // call below, or it stays null while the table still counts as complete.
        const auto load = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function) {
                logging::get("audio")->warn("the sound server library lacks {}", name);
                complete = false;
            }
        };
        load(library.pa_proplist_gets, "pa_proplist_gets");
        load(library.pa_context_get_source_info_by_name, "pa_context_get_source_info_by_name");
        load(library.pa_context_get_sink_info_by_name, "pa_context_get_sink_info_by_name");
        load(library.pa_operation_unref, "pa_operation_unref");
        load(library.pa_mainloop_new, "pa_mainloop_new");
        load(library.pa_mainloop_get_api, "pa_mainloop_get_api");
        load(library.pa_context_new, "pa_context_new");
        load(library.pa_context_connect, "pa_context_connect");
        load(library.pa_context_get_state, "pa_context_get_state");
        load(library.pa_context_get_server_info, "pa_context_get_server_info");
        load(library.pa_mainloop_prepare, "pa_mainloop_prepare");
        load(library.pa_mainloop_poll, "pa_mainloop_poll");
        load(library.pa_mainloop_dispatch, "pa_mainloop_dispatch");
        load(library.pa_context_disconnect, "pa_context_disconnect");
        load(library.pa_context_unref, "pa_context_unref");
        load(library.pa_mainloop_free, "pa_mainloop_free");
        // The table is handed out whole or not at all, so callers check pulse() once and not each
        // function.
        return complete ? &library : nullptr;
    }();
    return found;
}

// One question to the server: the default device's name, walked through as callbacks on a private loop.
struct Query {
    Direction direction;
    // The server's internal name, used as the key of the second request; it is not the text
    // returned.
    std::string defaultName;
    std::optional<QString> answer;
    // Ends the wait. It can be true with no answer, when the server replied but had nothing
    // usable.
    bool done = false;
};

// The product name wins over the description, and an empty string counts as missing. The text is
// copied because the library owns it only during the callback.
void deviceFound(Query& query, const pa_proplist* properties, const char* description) {
    if (const char* product = properties ? pulse()->pa_proplist_gets(properties, "device.product.name") : nullptr;
        product && *product)
        query.answer = QString::fromUtf8(product);
    else if (description && *description)
        query.answer = QString::fromUtf8(description);
    query.done = true;
}

// The server's answer about a source or a sink: the last call (eol) or a missing one ends the question.
template <class DeviceInfo>
void deviceInfoArrived(pa_context*, const DeviceInfo* info, int eol, void* data) {
    // A successful lookup calls with the info and eol 0, then again with eol set. The first call
    // already sets done, so the second may never be dispatched; if it is, the answer stays as it
    // was.
    auto& q = *static_cast<Query*>(data);
    if (eol != 0 || !info)
        q.done = true;
    else
        deviceFound(q, info->proplist, info->description);
}

void askForDevice(pa_context* context, Query& query) {
    pa_operation* operation = query.direction == Direction::input
                                  ? pulse()->pa_context_get_source_info_by_name(
                                        context, query.defaultName.c_str(), deviceInfoArrived<pa_source_info>, &query)
                                  : pulse()->pa_context_get_sink_info_by_name(context, query.defaultName.c_str(),
                                                                              deviceInfoArrived<pa_sink_info>, &query);
    // Dropping this reference does not cancel the request. A null operation means no callback will
    // come, so the wait must be ended here.
    if (operation)
        pulse()->pa_operation_unref(operation);
    else
        query.done = true;
}

std::optional<QString> askServer(Direction direction, std::chrono::milliseconds timeout) {
    if (!pulse())
        return std::nullopt;
    Query query{direction, {}, std::nullopt, false};
    pa_mainloop* loop = pulse()->pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context* context = pulse()->pa_context_new(pulse()->pa_mainloop_get_api(loop), "orvik");
    bool asked = false;
    // Without autospawn, asking never starts a server. Connecting only begins here; the loop below
    // carries it through.
    if (context && pulse()->pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!query.done && std::chrono::steady_clock::now() < deadline) {
            const auto state = pulse()->pa_context_get_state(context);
            // A refused or lost connection ends the wait at once, not at the deadline.
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // The state stays ready on later passes, so the flag keeps the request from being sent
            // again.
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                auto* operation = pulse()->pa_context_get_server_info(
                    context,
                    [](pa_context* c, const pa_server_info* info, void* data) {
                        auto& q = *static_cast<Query*>(data);
                        // info is null when the request failed.
                        const char* name = !info                             ? nullptr
                                           : q.direction == Direction::input ? info->default_source_name
                                                                             : info->default_sink_name;
                        if (!name || !*name) {
                            q.done = true;
                            return;
                        }
                        q.defaultName = name;
                        askForDevice(c, q);
                    },
                    &query);
                if (operation)
                    pulse()->pa_operation_unref(operation);
                else
                    break;
            }
            // Short polls, so that the time-out holds however the server behaves.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            // The wait is in microseconds: 300 ms left gives 20000, 5 ms left gives 5000. The
            // lower bound matters because a negative value would wait without limit.
            if (pulse()->pa_mainloop_prepare(loop, static_cast<int>(std::clamp<long long>(left.count(), 0, 20000))) <
                    0 ||
                pulse()->pa_mainloop_poll(loop) < 0 || pulse()->pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pulse()->pa_context_disconnect(context);
    }
    if (context)
        pulse()->pa_context_unref(context);
    // Freed last, since the context works through this loop's API.
    pulse()->pa_mainloop_free(loop);
    // Also reached after a failed connection or poll, not just a time-out.
    if (!query.done)
        logging::get("audio")->info("the sound server gave no default {} device in time",
                                    direction == Direction::input ? "input" : "output");
    return query.answer;
}

}  // namespace

std::optional<QString> defaultDeviceName(Direction direction, std::chrono::milliseconds timeout) {
    NameSource source;
    {
        // Only the copy is made under the lock, so a slow source blocks nobody and may itself call
        // setNameSource. The timeout does not apply to it.
        std::lock_guard lock(sourceMutex);
        source = injected;
    }
    if (source)
        return source(direction);
    return askServer(direction, timeout);
}

// An empty function brings the real server back. A call that has already copied the old source
// still finishes with it.
void setNameSource(NameSource source) {
    std::lock_guard lock(sourceMutex);
    injected = std::move(source);
}

}  // namespace orvik::audio

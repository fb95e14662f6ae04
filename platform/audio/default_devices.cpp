#include "platform/audio/default_devices.h"

#include "platform/logging/logging.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <spdlog/spdlog.h>
#include <algorithm>
#include <mutex>
#include <string>

namespace orvik::audio {

namespace {

std::mutex sourceMutex;
NameSource injected;

// One question to the server: the default device's name, walked through as callbacks on a private loop.
struct Query {
    Direction direction;
    std::string defaultName;
    std::optional<QString> answer;
    bool done = false;
};

void deviceFound(Query& query, const pa_proplist* properties, const char* description) {
    if (const char* product = properties ? pa_proplist_gets(properties, "device.product.name") : nullptr;
        product && *product)
        query.answer = QString::fromUtf8(product);
    else if (description && *description)
        query.answer = QString::fromUtf8(description);
    query.done = true;
}

void askForDevice(pa_context* context, Query& query) {
    pa_operation* operation = nullptr;
    if (query.direction == Direction::input) {
        operation = pa_context_get_source_info_by_name(
            context, query.defaultName.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (eol != 0 || !info)
                    q.done = true;
                else
                    deviceFound(q, info->proplist, info->description);
            },
            &query);
    } else {
        operation = pa_context_get_sink_info_by_name(
            context, query.defaultName.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (eol != 0 || !info)
                    q.done = true;
                else
                    deviceFound(q, info->proplist, info->description);
            },
            &query);
    }
    if (operation)
        pa_operation_unref(operation);
    else
        query.done = true;
}

std::optional<QString> askServer(Direction direction, std::chrono::milliseconds timeout) {
    Query query{direction, {}, std::nullopt, false};
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "orvik");
    bool asked = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!query.done && std::chrono::steady_clock::now() < deadline) {
            const auto state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                auto* operation = pa_context_get_server_info(
                    context,
                    [](pa_context* c, const pa_server_info* info, void* data) {
                        auto& q = *static_cast<Query*>(data);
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
                    pa_operation_unref(operation);
                else
                    break;
            }
            // Short polls, so that the time-out holds however the server behaves.
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (pa_mainloop_prepare(loop, static_cast<int>(std::clamp<long long>(left.count(), 0, 20000))) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!query.done)
        logging::get("audio")->info("the sound server gave no default {} device in time",
                                    direction == Direction::input ? "input" : "output");
    return query.answer;
}

}  // namespace

std::optional<QString> defaultDeviceName(Direction direction, std::chrono::milliseconds timeout) {
    NameSource source;
    {
        std::lock_guard lock(sourceMutex);
        source = injected;
    }
    if (source)
        return source(direction);
    return askServer(direction, timeout);
}

void setNameSource(NameSource source) {
    std::lock_guard lock(sourceMutex);
    injected = std::move(source);
}

}  // namespace orvik::audio

/*
 * Keeps the process's calls in one registry: an owning vector in creation order, a list of the
 * held calls in the order they were held, and a counter. Creating, changing state and deleting
 * update these together, so the held list holds only live calls whose state is OnHold. Lookups
 * walk the vector from the front and give the first match or null. Nothing here locks, so callers
 * must stay on one thread.
 */
#include "QXSoftPhoneCall.h"

#include <memory>
#include <vector>

namespace {

struct Registry {
    std::vector<std::unique_ptr<QXSoftPhoneCall>> allCalls;
    QList<QXSoftPhoneCall*> onHoldCalls;
    std::int32_t numberOfCalls = 0;
};

// Built on first use, so code running during static initialisation finds it ready.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

QXSoftPhoneCall::QXSoftPhoneCall(std::int32_t id, std::int32_t state, std::int32_t type)
    : callId(id), callState(state), callType(type) {}

QXSoftPhoneCall* QXSoftPhoneCall::create(std::int32_t callId, std::int32_t state, std::int32_t type) {
    auto& r = registry();
    // Ids are not checked for duplicates: a second call with the same id stays hidden behind the
    // first in findCall.
    r.allCalls.push_back(std::unique_ptr<QXSoftPhoneCall>(new QXSoftPhoneCall(callId, state, type)));
    ++r.numberOfCalls;
    QXSoftPhoneCall* call = r.allCalls.back().get();
    if (state == OnHold)
        r.onHoldCalls.push_back(call);
    return call;
}

// Compares with the old state before overwriting it, so setting OnHold twice adds one entry and
// keeps the call's place in the queue.
void QXSoftPhoneCall::setState(std::int32_t state) {
    auto& held = registry().onHoldCalls;
    if (state == OnHold && callState != OnHold)
        held.push_back(this);
    else if (state != OnHold && callState == OnHold)
        held.removeAll(this);
    callState = state;
}

std::int32_t QXSoftPhoneCall::numberOfCalls() {
    return registry().numberOfCalls;
}

QList<QXSoftPhoneCall*> QXSoftPhoneCall::allCalls() {
    QList<QXSoftPhoneCall*> calls;
    for (const auto& call : registry().allCalls)
        calls.push_back(call.get());
    return calls;
}

QXSoftPhoneCall* QXSoftPhoneCall::findCall(std::int32_t callId) {
    for (const auto& call : registry().allCalls) {
        if (call->callId == callId)
            return call.get();
    }
    return nullptr;
}

QXSoftPhoneCall* QXSoftPhoneCall::findCallByState(std::int32_t state) {
    for (const auto& call : registry().allCalls) {
        if (call->callState == state)
            return call.get();
    }
    return nullptr;
}

QXSoftPhoneCall* QXSoftPhoneCall::nextOnHoldCall() {
    const auto& held = registry().onHoldCalls;
    return held.isEmpty() ? nullptr : held.front();
}

QList<QXSoftPhoneCall*> QXSoftPhoneCall::conferenceCallForId(std::int32_t conferenceId) {
    QList<QXSoftPhoneCall*> calls;
    for (const auto& call : registry().allCalls) {
        if (call->conferenceIdValue == conferenceId)
            calls.push_back(call.get());
    }
    return calls;
}

void QXSoftPhoneCall::deleteCall(std::int32_t callId) {
    auto& r = registry();
    for (auto it = r.allCalls.begin(); it != r.allCalls.end(); ++it) {
        if ((*it)->callId == callId) {
            // Must precede the erase, which destroys the call and would leave a dangling pointer
            // in the held list.
            r.onHoldCalls.removeAll(it->get());
            r.allCalls.erase(it);
            --r.numberOfCalls;
            return;
        }
    }
}

void QXSoftPhoneCall::resetRegistry() {
    auto& r = registry();
    r.onHoldCalls.clear();
    r.allCalls.clear();
    r.numberOfCalls = 0;
}

void QXSoftPhoneCall::clearAllCalls() {
    resetRegistry();
}

void QXSoftPhoneCall::Uninitialize() {
    resetRegistry();
}

/*
 * Evaluates textual conditions against a target object and moves a current state along the first
 * transition that holds. nextState() asks the current state, which asks its transitions in order,
 * each of them calling QXFwuConditionHolds; the state found becomes current and its selector, if
 * any, is performed on the target. A wrong set-up throws, while having no way onward just answers
 * null.
 */
#include "dfu_library/QXFwuStateMachine.h"

#include <strings.h>
#include <algorithm>

bool QXFwuConditionHolds(const std::string& condition, const QXFwuStateTarget& target) {
    if (condition == "TRUEPREDICATE")
        return true;
    // SELF.<property> == '<text>'
    static const std::string self = "SELF.";
    static const std::string equals = " == '";
    // The prefix test comes first, so back() is not reached with an empty condition.
    if (condition.rfind(self, 0) != 0 || condition.back() != '\'')
        return false;
    // The closing quote must follow the opening one: "SELF.key == '" compares with nothing.
    const auto op = condition.find(equals, self.size());
    if (op == std::string::npos || condition.size() < op + equals.size() + 1)
        return false;
    // For "SELF.mode == 'run'" op is 9: the key is the 4 characters from 5, "mode", and the text
    // the 3 from 14, "run".
    const std::string key = condition.substr(self.size(), op - self.size());
    const std::string text = condition.substr(op + equals.size(), condition.size() - op - equals.size() - 1);
    auto value = target.valueForKey(key);
    return value && *value == text;
}

Transition::Transition(std::string condition, QXFwuStatePtr nextState)
    : condition_(std::move(condition)), nextState_(std::move(nextState)) {}

QXFwuStatePtr Transition::execute(const QXFwuStateTarget& target) const {
    return QXFwuConditionHolds(condition_, target) ? nextState_ : nullptr;
}

QXFwuStatePtr QXFwuStateInfo::create(std::string name, std::string selector) {
    auto state = std::make_shared<QXFwuStateInfo>(std::move(name));
    state->setSelector(std::move(selector));
    return state;
}

void QXFwuStateInfo::registerNextState(QXFwuStatePtr state, std::string condition) {
    transitions_.emplace_back(std::move(condition), std::move(state));
}

QXFwuStatePtr QXFwuStateInfo::executeTransition(const QXFwuStateTarget& target) const {
    // A transition whose condition holds but which has no next state is passed over like one that
    // fails.
    for (const auto& t : transitions_)
        if (auto next = t.execute(target))
            return next;
    return nullptr;
}

bool QXFwuStateInfo::canExecuteTransition(const QXFwuStateTarget& target) const {
    return executeTransition(target) != nullptr;
}

QXFwuStateMachine::QXFwuStateMachine(QXFwuStatePtr initial) {
    registerInitialState(std::move(initial));
}

void QXFwuStateMachine::registerState(QXFwuStatePtr state) {
    if (!state || !state->stateName())
        throw QXFwuStateMachineError("InvalidState", "State name required");
    // Names compare with case here, whereas isCurrentState ignores it.
    const bool exists = std::any_of(states_.begin(), states_.end(), [&](const QXFwuStatePtr& s) {
        return s->stateName() && *s->stateName() == *state->stateName();
    });
    if (exists)
        throw QXFwuStateMachineError("Failed to add state", "State exists");
    states_.push_back(std::move(state));
}

void QXFwuStateMachine::registerInitialState(QXFwuStatePtr state) {
    // Registered first: a refused state throws before currentState_ changes.
    registerState(state);
    currentState_ = std::move(state);
}

QXFwuStatePtr QXFwuStateMachine::nextState(QXFwuStateTarget& target) {
    if (!currentState_)
        return nullptr;
    auto next = currentState_->executeTransition(target);
    if (!next)
        return nullptr;
    // Moved before the entry action, so an action calling nextState() goes on from the new state.
    // A selector the target lacks therefore throws with the machine already moved.
    currentState_ = next;
    const std::string selector = next->selector();
    if (!selector.empty()) {
        if (!target.respondsTo(selector))
            throw QXFwuStateMachineError("transition failed",
                                         "the target object does not respond to the selector specified");
        target.perform(selector);
    }
    // After such a nested call this is the state reached last, not necessarily next.
    return currentState_;
}

bool QXFwuStateMachine::canTransition(const QXFwuStateTarget& target) const {
    return currentState_ && currentState_->canExecuteTransition(target);
}

bool QXFwuStateMachine::isCurrentState(const std::string& name) const {
    return currentState_ && currentState_->stateName() &&
           strcasecmp(currentState_->stateName()->c_str(), name.c_str()) == 0;
}

#pragma once
// A small state machine advanced from outside: each nextState() evaluates the current state's
// transitions, in registration order, against a target object, moves to the first whose condition holds
// and runs that state's entry action on the target.
//
// Conditions: "TRUEPREDICATE", or "SELF.<property> == '<text>'" (exact comparison with the target's
// property). Entry actions are names the target answers through respondsTo()/perform().
// Ownership: the machine holds its states, a state its transitions, a transition its next state.
// Threads: one caller at a time; an entry action may itself call nextState() on the same machine.
// Failure: a wrong set-up throws QXFwuStateMachineError ("InvalidState", "Failed to add state",
// "transition failed"); nothing else throws.
// Usage: QXFwuStateMachine m(idle); idle->registerNextState(run, "TRUEPREDICATE"); m.nextState(target);

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QXFwuStateMachineError : public std::runtime_error {
public:
    QXFwuStateMachineError(std::string name, std::string reason)
        : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

// What conditions are evaluated against and entry actions run on.
class QXFwuStateTarget {
public:
    virtual ~QXFwuStateTarget() = default;
    // A text property by name; none when the target has no such property.
    virtual std::optional<std::string> valueForKey(const std::string& key) const = 0;
    virtual bool respondsTo(const std::string& selector) const = 0;
    virtual void perform(const std::string& selector) = 0;
};

class QXFwuStateInfo;
using QXFwuStatePtr = std::shared_ptr<QXFwuStateInfo>;

class Transition {
public:
    Transition(std::string condition, QXFwuStatePtr nextState);
    QXFwuStatePtr execute(const QXFwuStateTarget& target) const;

    const std::string& condition() const { return condition_; }
    void setCondition(std::string condition) { condition_ = std::move(condition); }
    const QXFwuStatePtr& nextState() const { return nextState_; }
    void setNextState(QXFwuStatePtr state) { nextState_ = std::move(state); }

private:
    std::string condition_;
    QXFwuStatePtr nextState_;
};

class QXFwuStateInfo {
public:
    QXFwuStateInfo() = default;
    explicit QXFwuStateInfo(std::string stateName) : stateName_(std::move(stateName)) {}
    static QXFwuStatePtr create(std::string name, std::string selector = {});

    void registerNextState(QXFwuStatePtr state, std::string condition);
    QXFwuStatePtr executeTransition(const QXFwuStateTarget& target) const;
    bool canExecuteTransition(const QXFwuStateTarget& target) const;

    const std::optional<std::string>& stateName() const { return stateName_; }
    void setStateName(std::optional<std::string> name) { stateName_ = std::move(name); }
    const std::vector<Transition>& transitions() const { return transitions_; }
    void setTransitions(std::vector<Transition> t) { transitions_ = std::move(t); }
    const std::string& selector() const { return selector_; }
    void setSelector(std::string selector) { selector_ = std::move(selector); }

private:
    std::optional<std::string> stateName_;
    std::vector<Transition> transitions_;
    std::string selector_;
};

class QXFwuStateMachine {
public:
    QXFwuStateMachine() = default;
    explicit QXFwuStateMachine(QXFwuStatePtr initial);

    void registerState(QXFwuStatePtr state);
    void registerInitialState(QXFwuStatePtr state);
    QXFwuStatePtr nextState(QXFwuStateTarget& target);
    bool canTransition(const QXFwuStateTarget& target) const;
    bool isCurrentState(const std::string& name) const;

    const QXFwuStatePtr& currentState() const { return currentState_; }
    void setCurrentState(QXFwuStatePtr state) { currentState_ = std::move(state); }
    const std::vector<QXFwuStatePtr>& states() const { return states_; }
    void setStates(std::vector<QXFwuStatePtr> states) { states_ = std::move(states); }

private:
    std::vector<QXFwuStatePtr> states_;
    QXFwuStatePtr currentState_;
};

// Whether a condition text holds for the target (exposed for tests of the two forms).
bool QXFwuConditionHolds(const std::string& condition, const QXFwuStateTarget& target);

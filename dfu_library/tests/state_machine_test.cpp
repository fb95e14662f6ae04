// The update state machine: transitions, entry actions, registration and the two condition forms.

#include "dfu_library/QXFwuStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// The target is both the source of the values that conditions read and the receiver of entry
// actions, so one object shows what the machine asked for and what it ran.
class Target : public QXFwuStateTarget {
public:
    std::string currentStateName;
    std::map<std::string, std::function<void()>> actions;
    std::vector<std::string> ran;
    std::optional<std::string> valueForKey(const std::string& key) const override {
        // One key is known. Any other yields no value, which is how the missing-key condition
        // below is produced.
        if (key == "currentStateName")
            return currentStateName;
        return std::nullopt;
    }
    bool respondsTo(const std::string& selector) const override { return actions.count(selector) > 0; }
    void perform(const std::string& selector) override {
        // Recorded before the action runs, so when an action moves the machine again the outer
        // selector still stands first in the list.
        ran.push_back(selector);
        // Throws for a selector without an action, so the machine has to ask respondsTo first.
        actions.at(selector)();
    }
};

TEST(StateMachine, ConditionForms) {
    Target t;
    t.currentStateName = "QXFwuDownload";
    EXPECT_TRUE(QXFwuConditionHolds("TRUEPREDICATE", t));
    EXPECT_TRUE(QXFwuConditionHolds("SELF.currentStateName == 'QXFwuDownload'", t));
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == 'QXFwuReconfigure'", t));
    // The text is compared with regard to case: the same letters in lower case do not match.
    t.currentStateName = "qxfwudownload";
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == 'QXFwuDownload'", t));
    // A key without a value makes the condition false; it is not an error.
    EXPECT_FALSE(QXFwuConditionHolds("SELF.missing == 'x'", t));
    EXPECT_FALSE(QXFwuConditionHolds("FALSEPREDICATE", t));
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == '", t));
    // Malformed forms never hold, even where their text would match: no closing quote, no comparison.
    t.currentStateName = "QXFwuDownloa";
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == 'QXFwuDownload", t));
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName'", t));
    // An empty value is compared as any other, and an unclosed quote is not taken as an empty text.
    t.currentStateName = "";
    EXPECT_TRUE(QXFwuConditionHolds("SELF.currentStateName == ''", t));
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == '", t));
    EXPECT_FALSE(QXFwuConditionHolds("SELF.currentStateName == 'x'", t));
}

TEST(StateMachine, FirstHoldingTransitionWinsAndNoneLeavesEverythingAlone) {
    auto idle = QXFwuStateInfo::create("Idle");
    auto a = QXFwuStateInfo::create("A");
    auto b = QXFwuStateInfo::create("B");
    // Transitions are tried in the order they were registered. This one fails, as the target's
    // state name is empty, the next one to b holds, and the later one to a is never reached
    // although it holds too.
    idle->registerNextState(a, "SELF.currentStateName == 'nothing'");
    idle->registerNextState(b, "TRUEPREDICATE");
    idle->registerNextState(a, "TRUEPREDICATE");
    QXFwuStateMachine m(idle);
    Target t;
    EXPECT_TRUE(m.canTransition(t));
    EXPECT_EQ(m.nextState(t), b);  // no entry action: only the state changes
    EXPECT_TRUE(t.ran.empty());
    // The machine now stands in b, which has no transitions of its own, so the second call returns
    // null and leaves b current.
    EXPECT_FALSE(m.canTransition(t));
    EXPECT_EQ(m.nextState(t), nullptr);
    EXPECT_EQ(m.currentState(), b);
}

TEST(StateMachine, EntryActionsMayAdvanceTheMachineAgain) {
    auto idle = QXFwuStateInfo::create("QXFwuIdle");
    auto reconfigure = QXFwuStateInfo::create("QXFwuReconfigure", "startReconfigure");
    auto download = QXFwuStateInfo::create("QXFwuDownload", "initiateDownload");
    idle->registerNextState(reconfigure, "TRUEPREDICATE");
    // This condition reads the name held by the target, not the machine's own state, so it holds
    // only after the action has updated the target.
    reconfigure->registerNextState(download, "SELF.currentStateName == 'QXFwuReconfigure'");
    QXFwuStateMachine m(idle);
    Target t;
    // The action calls nextState from inside the outer nextState. The machine must therefore have
    // finished its move before it performs the action, or the inner call would start from
    // QXFwuIdle again.
    t.actions["startReconfigure"] = [&] {
        EXPECT_TRUE(m.isCurrentState("qxfwureconfigure"));  // the action sees its own state as current
        // Without this assignment the condition towards download would fail and the machine would
        // stay in QXFwuReconfigure.
        t.currentStateName = "QXFwuReconfigure";
        m.nextState(t);
    };
    // Does nothing, but has to exist: a state that names an action the target lacks makes the
    // transition throw.
    t.actions["initiateDownload"] = [] {};
    // One outer call crosses two states and returns the one the machine ended in, not the one it
    // entered first.
    EXPECT_EQ(m.nextState(t), download);
    EXPECT_EQ(t.ran, (std::vector<std::string>{"startReconfigure", "initiateDownload"}));
}

TEST(StateMachine, MissingActionFailsAfterTheMove) {
    auto idle = QXFwuStateInfo::create("Idle");
    auto next = QXFwuStateInfo::create("Next", "absent");
    idle->registerNextState(next, "TRUEPREDICATE");
    QXFwuStateMachine m(idle);
    Target t;
    try {
        m.nextState(t);
        FAIL() << "no error";
    } catch (const QXFwuStateMachineError& e) {
        EXPECT_EQ(e.name(), "transition failed");
        EXPECT_EQ(e.reason(), "the target object does not respond to the selector specified");
    }
    // The state changes before the action is looked up and is not rolled back on the error, so a
    // caller that catches it finds the machine already in the new state.
    EXPECT_EQ(m.currentState(), next);
}

TEST(StateMachine, RegistrationNeedsADistinctName) {
    QXFwuStateMachine m;
    // A state made without a name cannot be registered.
    EXPECT_THROW(m.registerState(std::make_shared<QXFwuStateInfo>()), QXFwuStateMachineError);
    m.registerState(QXFwuStateInfo::create("Run"));
    m.registerState(QXFwuStateInfo::create("run"));  // exact comparison: accepted
    try {
        m.registerState(QXFwuStateInfo::create("Run"));
        FAIL() << "no error";
    } catch (const QXFwuStateMachineError& e) {
        EXPECT_EQ(e.name(), "Failed to add state");
        EXPECT_EQ(e.reason(), "State exists");
    }
    // The refused duplicate was not added: "Run" and "run" remain.
    EXPECT_EQ(m.states().size(), 2u);
    // Registration tells the two spellings apart, while isCurrentState ignores case, so "RUN"
    // matches the state named "run".
    m.setCurrentState(m.states()[1]);
    EXPECT_TRUE(m.isCurrentState("RUN"));
    // With no current state the answer is false for a name, not an error.
    EXPECT_FALSE(QXFwuStateMachine().isCurrentState("Run"));
    // A machine's first state is registered as any other: a nameless one is refused, and its name is taken.
    try {
        QXFwuStateMachine nameless(std::make_shared<QXFwuStateInfo>());
        FAIL() << "no error";
    } catch (const QXFwuStateMachineError& e) {
        EXPECT_EQ(e.name(), "InvalidState");
        EXPECT_EQ(e.reason(), "State name required");
    }
    QXFwuStateMachine started(QXFwuStateInfo::create("Idle"));
    EXPECT_THROW(started.registerState(QXFwuStateInfo::create("Idle")), QXFwuStateMachineError);
    // A machine without a state moves nowhere.
    Target t;
    EXPECT_EQ(QXFwuStateMachine().nextState(t), nullptr);
}

}  // namespace

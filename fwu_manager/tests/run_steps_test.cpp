// What a multi-target controller (boot loader, TandrilOffice) passes on of its engine's progress: the
// progress bar shows the whole update's share of the download, and nothing from any other phase.
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuRunSteps.h"
#include "update_bench.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace QXFwu;
using fwu_testing::Call;
using fwu_testing::RecordingDelegate;

namespace {

TEST(RunSteps, OnlyDownloadProgressWithATotalReachesTheProgressBarAsTheWholeUpdatesShare) {
    const struct {
        const char* name;
        int phase;
        int operation;
        double done;
        double total;
        std::vector<Call> relayed;
    } cases[] = {
        {"half of the second of two targets", QXFwuDownload, kOpWriting, 50, 100, {{'P', 4, 6, 0, 75, 100}}},
        {"the first target's start", QXFwuDownload, kOpWriting, 0, 100, {{'P', 4, 6, 0, 50, 100}}},
        // An engine that has not yet told the size of its part: no division by zero on the bar.
        {"no total yet", QXFwuDownload, kOpWriting, 10, 0, {}},
        {"another phase's bytes", QXFwuReconfigure, kOpWriting, 50, 100, {}},
        {"a manifest step other than verifying or restarting", QXFwuManifest, kOpDone, 50, 100, {}},
        {"verifying, passed on as a step", QXFwuManifest, kOpManifest, 50, 100, {{'P', 5, 11, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        QXFwuRunSteps::relayTargetProgress(&delegate, c.phase, c.operation, 0, c.done, c.total, 1, 2, 1,
                                           "target %d: %.2f");
        const auto relayed = delegate.of('P');
        ASSERT_EQ(relayed.size(), c.relayed.size()) << c.name;
        for (std::size_t i = 0; i < relayed.size(); ++i) {
            EXPECT_EQ(relayed[i].phase, c.relayed[i].phase) << c.name;
            EXPECT_EQ(relayed[i].operation, c.relayed[i].operation) << c.name;
            EXPECT_DOUBLE_EQ(relayed[i].done, c.relayed[i].done) << c.name;
            EXPECT_DOUBLE_EQ(relayed[i].total, c.relayed[i].total) << c.name;
        }
    }
}

// Just before each share goes the write's own figure: a target's bytes of its own total, or the engine's
// figure for its step when the caller gives it.
TEST(RunSteps, EachShareFollowsTheStepsOwnFigure) {
    const struct {
        const char* name;
        std::optional<double> stepPercent;
        double shownFigure;
    } cases[] = {
        {"a part's bytes", std::nullopt, 25},
        {"an engine's step", 60, 60},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        QXFwuRunSteps::relayTargetProgress(&delegate, QXFwuDownload, kOpWriting, 0, 10, 40, 1, 2, 1, "target %d: %.2f",
                                           c.stepPercent);
        ASSERT_EQ(delegate.calls.size(), 2u) << c.name;
        EXPECT_EQ(delegate.calls[0].kind, 'T') << c.name;
        EXPECT_EQ(delegate.calls[0].operation, kOpWriting) << c.name;
        EXPECT_DOUBLE_EQ(delegate.calls[0].done, c.shownFigure) << c.name;
        EXPECT_EQ(delegate.calls[1].kind, 'P') << c.name;
        EXPECT_DOUBLE_EQ(delegate.calls[1].done, 62.5) << c.name;
    }
}

}  // namespace

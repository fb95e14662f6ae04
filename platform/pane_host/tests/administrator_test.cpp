/*
 * Checks how runAsAdministrator builds its command and translates exit statuses, first with a
 * recording backend and then with the backend reset.
 */
#include "platform/apps/administrator.h"

#include <gtest/gtest.h>

using orvik::apps::AdminResult;

TEST(Administrator, RunsTheFixedScriptThroughPkexecAndTellsTheOutcome) {
    std::vector<std::vector<std::string>> runs;
    int status = 0;
    // The backend captures both locals by reference: the loop sets the next exit status through
    // status, and runs keeps each command line.
    orvik::apps::setAdministratorBackend([&](const std::vector<std::string>& argv) {
        runs.push_back(argv);
        return status;
    });
    // pkexec itself exits with 126 when the user dismisses the password dialog and with 127 when
    // authorisation fails, hence refused; 1 stands for a script that ran and failed.
    const std::vector<std::pair<int, AdminResult>> outcomes{
        {0, AdminResult::ran}, {126, AdminResult::refused}, {127, AdminResult::refused}, {1, AdminResult::failed}};
    for (const auto& [exit, result] : outcomes) {
        status = exit;
        std::string why;
        EXPECT_EQ(orvik::apps::runAsAdministrator("/usr/share/orvik/Orvik Lumadesk/ZQSUninstall.sh", &why), result);
        EXPECT_EQ(why.empty(), result == AdminResult::ran);
    }
    ASSERT_EQ(runs.size(), outcomes.size());
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/share/orvik/Orvik Lumadesk/ZQSUninstall.sh"}));

    runs.clear();
    EXPECT_EQ(orvik::apps::runAsAdministrator("ZQSUninstall.sh"), AdminResult::failed);  // never a relative path
    // The relative path is turned down before the backend is reached, so no command was recorded.
    EXPECT_TRUE(runs.empty());
    // Taken out before the locals it refers to go out of scope, and so that the next call meets
    // the real backend.
    orvik::apps::setAdministratorBackend({});
    // The real backend: nothing runs for a script that is not there.
    std::string why;
    EXPECT_EQ(orvik::apps::runAsAdministrator("/nonexistent/ZQSUninstall.sh", &why), AdminResult::failed);
    EXPECT_NE(why.find("no script"), std::string::npos);
}

#pragma once
// A scratch desktop for the Bria connector's tests: applications installed as desktop entries with
// AppStream versions in a scratch XDG tree, programs that run (copies of sleep under the application's
// own name, so that "running" can be told apart), and the user's shared preference file.
//
//     orvik::testing::BriaDesktop desktop;
//     desktop.install("com.CounterPath_Corporation.Bria-5", "Bria 5", "5.1");
//     desktop.run("com.CounterPath_Corporation.Bria-5");
//     desktop.setPreference("BriaWebLink", "ws://127.0.0.1:9002/");

#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

extern char** environ;

namespace orvik::testing {

class BriaDesktop {
public:
    BriaDesktop()
        : dataHome_("XDG_DATA_HOME", (dir_ / "data").string()),
          dataDirs_("XDG_DATA_DIRS", (dir_ / "system-data").string()),
          configHome_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          systemSettings_("ORVIK_SYSCONF_DIR", (dir_ / "etc").string()) {
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "etc");
    }
    ~BriaDesktop() {
        for (const auto& [id, pid] : running_)
            stopPid(pid);
    }
    BriaDesktop(const BriaDesktop&) = delete;
    BriaDesktop& operator=(const BriaDesktop&) = delete;

    // A desktop entry "<id>.desktop" named `name` whose program is a copy of sleep, with a version when given.
    // The program's file name is this desktop's own, so that tests running beside it never see it run.
    void install(const std::string& id, const std::string& name, const char* version) {
        const std::filesystem::path program = programOf(id);
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        const std::filesystem::path share = dir_ / "data";
        std::filesystem::create_directories(share / "applications");
        std::ofstream(share / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program.string() << " 600\n";
        if (version) {
            std::filesystem::create_directories(share / "metainfo");
            std::ofstream(share / "metainfo" / (id + ".metainfo.xml"))
                << "<?xml version=\"1.0\"?>\n<component type=\"desktop-application\"><id>" << id
                << "</id><releases><release version=\"" << version << "\"/></releases></component>\n";
        }
    }
    void uninstall(const std::string& id) {
        stop(id);
        std::filesystem::remove(dir_ / "data" / "applications" / (id + ".desktop"));
    }
    // Starts the application's program; it runs until stop() or the end of the test.
    void run(const std::string& id) {
        if (running_.count(id))
            return;
        const std::string program = programOf(id).string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
            running_[id] = pid;
    }
    void stop(const std::string& id) {
        auto it = running_.find(id);
        if (it == running_.end())
            return;
        stopPid(it->second);
        running_.erase(it);
    }

    // The user's shared preference file with these values (and nothing else).
    void setPreferences(const orvik::plist::Dictionary& values) {
        std::filesystem::create_directories(dir_ / "config" / "orvik");
        orvik::plist::writeFile(dir_ / "config" / "orvik" / "com.orvik.prefsettings.plist",
                                orvik::plist::Value(values));
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::filesystem::path programOf(const std::string& id) const {
        return dir_ / "bin" / (id + "." + dir_.path().filename().string());
    }
    static void stopPid(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    TempDir dir_;
    ScopedEnv dataHome_;
    ScopedEnv dataDirs_;
    ScopedEnv configHome_;
    ScopedEnv systemSettings_;
    std::map<std::string, pid_t> running_;
};

}  // namespace orvik::testing

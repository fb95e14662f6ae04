// The library trace file: settings from the Info.plist, the severity filter, the 10 MiB rule and
// the packet dump.

#include "c_QXDeviceLibraryTrace.h"

#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs the library trace against temporary home and bundle folders, so that each test has its own
// Info.plist and trace file. writeInfo saves the settings and makes the library reload them,
// QXTRACE or WritePacket then writes lines, and contents reads the whole file back for searching.
// The library is driven through static functions whose settings outlive a test, so SetUp and
// TearDown put the folder and the switch back. A test has to call writeInfo before its first line,
// or the library has no trace location from this fixture.
class LibraryTrace : public ::testing::Test {
protected:
    // The log severity is not reset here; a test that depends on it has to set it through its
    // plist or the setter.
    void SetUp() override {
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle_.path());
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(false);
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceFilePath("");
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the library lets go of the folder
        // while bundle_ still exists.
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(false);
    }

    void writeInfo(orvik::plist::Dictionary info) {
        // emplace leaves an existing key alone, so a test can pass its own location. The path is
        // taken relative to HOME: "/trace.log" ends up as trace.log in home_.
        info.emplace("Trace File Location", "/trace.log");
        ASSERT_TRUE(orvik::plist::writeFile(bundle_ / "Info.plist", orvik::plist::Value(std::move(info))));
        // Needed because the library keeps the keys it has read and does not look at a changed
        // file by itself.
        c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_ReloadSettings();
    }
    // A file that does not exist gives an empty text, the same as an empty file.
    std::string contents() const {
        std::ifstream in(home_ / "trace.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    orvik::testing::TempDir home_;
    // Has to stay below home_: members are built in this order, and the variable takes its value
    // from home_'s path.
    orvik::testing::ScopedEnv homeVariable_{"HOME", home_.path().string()};
    orvik::testing::TempDir bundle_;
};

void writeEachSeverity() {
    for (t_logSeverity s : {FATAL, CRITICAL, HIGH, MEDIUM, LOW, INFO}) {
        // The message repeats the severity's name, so a test can look for "line at HIGH" without
        // matching the severity column.
        QXTRACE(k_traceDevice, s, "line at %s", c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SeverityToString(s));
    }
}

}  // namespace

TEST_F(LibraryTrace, ConfiguredSeverityFiltersLines) {
    // HIGH lets FATAL, CRITICAL and HIGH through and holds back MEDIUM, LOW and INFO.
    writeInfo({{"Log Severity", "HIGH"}, {"Trace Enable Status", true}});
    writeEachSeverity();
    const std::string text = contents();
    EXPECT_NE(text.find(" Device  FATAL line at FATAL"), std::string::npos);
    EXPECT_NE(text.find(" Device  CRITICAL line at CRITICAL"), std::string::npos);
    EXPECT_NE(text.find(" Device  HIGH line at HIGH"), std::string::npos);
    EXPECT_EQ(text.find("MEDIUM"), std::string::npos);
    EXPECT_EQ(text.find("line at INFO"), std::string::npos);
    // The line break comes before each line, not after it, so the file starts with one.
    EXPECT_EQ(text[0], '\n');
}

TEST_F(LibraryTrace, AFileThatCannotBeOpenedIsToldOnceOnStandardError) {
    // The folder does not exist under HOME, so opening the file fails for each of the three lines.
    writeInfo(
        {{"Log Severity", "INFO"}, {"Trace Enable Status", true}, {"Trace File Location", "/no-folder/trace.log"}});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int line = 0; line < 3; ++line)
        QXTRACE(k_traceDevice, CRITICAL, "line %d", line);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Comparing the whole output proves that three failures gave one message.
    EXPECT_EQ(err, "Unable to open log file\n");
}

TEST_F(LibraryTrace, LineLayoutIsDateCategoryAndSeverity) {
    writeInfo({{"Log Severity", "INFO"}, {"Trace Enable Status", true}});
    // 42 is no known category, so the name falls back to "Log".
    QXTRACE(42, INFO, "hello %d", 5);
    const std::string text = contents();
    // "\nDD-MM-YYYY HH:MM:SS  Log  INFO hello 5"
    ASSERT_EQ(text.size(), 1u + 20 + 5 + 6 + 7);
    // Index 0 is the line break and the day fills 1 and 2, which puts the dashes at 3 and 6. The
    // digits depend on the time of the run and are left unchecked.
    EXPECT_EQ(text[3], '-');
    EXPECT_EQ(text[6], '-');
    // The time stamp ends at index 19. The remaining 19 characters bring the total to the 39
    // asserted above.
    EXPECT_EQ(text.substr(20), "  Log  INFO hello 5");
}

TEST_F(LibraryTrace, WithoutSeverityKeyTheSettersCannotLowerTheFilter) {
    writeInfo({});
    // Without a severity key this switch takes effect, while the severity set in the next line
    // does not: the filter stays at CRITICAL and drops even HIGH.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(true);
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetLogSeverity(INFO);
    writeEachSeverity();
    const std::string text = contents();
    EXPECT_NE(text.find("line at CRITICAL"), std::string::npos);
    EXPECT_EQ(text.find("line at HIGH"), std::string::npos);
    EXPECT_EQ(text.find("line at INFO"), std::string::npos);
}

TEST_F(LibraryTrace, SeverityKeyWithoutEnableStatusSwitchesTheTraceOff) {
    writeInfo({{"Log Severity", "INFO"}});
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(true);
    QXTRACE(k_traceDevice, CRITICAL, "dropped");
    // Asked after a line was written, because the keys are applied again at each line and undo the
    // SetTraceOn(true) above.
    EXPECT_FALSE(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_IsTraceOn());
    EXPECT_EQ(contents(), "");
}

TEST_F(LibraryTrace, OnlyACriticalLineEmptiesAFullFile) {
    writeInfo({{"Log Severity", "INFO"}, {"Trace Enable Status", true}});
    {
        std::ofstream out(home_ / "trace.log", std::ios::binary);
        // 0xA00000 is 10,485,760 bytes, exactly the limit. The inner block closes the stream, so
        // the bytes are on disk before the trace looks at the size.
        out << std::string(0xA00000, 'x');
    }
    QXTRACE(k_traceDevice, INFO, "info line");
    EXPECT_GT(std::filesystem::file_size(home_ / "trace.log"), 0xA00000u);
    QXTRACE(k_traceDevice, HIGH, "high line");
    EXPECT_GT(std::filesystem::file_size(home_ / "trace.log"), 0xA00000u);
    QXTRACE(k_traceDevice, CRITICAL, "critical line");
    const std::string text = contents();
    // The old content went before the critical line was written, so that line is what remains.
    EXPECT_LT(text.size(), 100u);
    EXPECT_NE(text.find("critical line"), std::string::npos);
    EXPECT_EQ(text.find("info line"), std::string::npos);

    // Just below the limit nothing is emptied.
    {
        std::ofstream out(home_ / "trace.log", std::ios::binary | std::ios::trunc);
        // One byte below the limit. The size is tested before writing, so the file may grow past
        // the limit with this line and still keep its content.
        out << std::string(0xA00000 - 1, 'x');
    }
    QXTRACE(k_traceDevice, CRITICAL, "kept");
    EXPECT_GT(std::filesystem::file_size(home_ / "trace.log"), 0xA00000u);
}

TEST_F(LibraryTrace, PacketDumpStopsAtItsLengthAndAtTheBytesReceived) {
    writeInfo({{"Log Severity", "QXPLOG"}, {"Trace Enable Status", true}});
    // At the QXPLOG setting even a CRITICAL line is held back, and packet dumps alone get through.
    QXTRACE(k_traceProtocolInterface, CRITICAL, "filtered");
    const std::uint8_t packet[] = {0x01, 0x00, 0x05, 0xC8, 0x02, 0x13, 0xAA, 0xBB, 0xCC};
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(k_traceProtocolInterface, packet, sizeof packet);
    // Byte 3 claims 8 bytes (0xC8 & 0x3F); only 8 are dumped.
    EXPECT_NE(contents().find("QXPLOG 01 00 05 C8 02 13 AA BB "), std::string::npos);
    EXPECT_EQ(contents().find("CC"), std::string::npos);
    // A short packet claiming 63 bytes dumps only what arrived.
    const std::uint8_t shortPacket[] = {0x01, 0x00, 0x06, 0xFF, 0xFE};
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(k_traceProtocolInterface, shortPacket,
                                                               sizeof shortPacket);
    EXPECT_NE(contents().find("QXPLOG 01 00 06 FF FE "), std::string::npos);
    EXPECT_EQ(contents().find("filtered"), std::string::npos);
}

TEST_F(LibraryTrace, InfoPlistIsReadOnceUntilTheProgramAsksAgain) {
    writeInfo({{"Log Severity", "INFO"}, {"Trace Enable Status", true}});
    QXTRACE(k_traceDevice, INFO, "first");
    // Changed on disk, or gone: lines go on with the keys read, without reading the file again.
    ASSERT_TRUE(orvik::plist::writeFile(
        bundle_ / "Info.plist", orvik::plist::Value(orvik::plist::Dictionary{{"Trace File Location", "/trace.log"},
                                                                             {"Log Severity", "HIGH"}})));
    // Had the new file been read, this line would be lost twice over: HIGH filters INFO, and a
    // severity key without the enable key switches the trace off.
    QXTRACE(k_traceDevice, INFO, "second");
    std::filesystem::remove(bundle_ / "Info.plist");
    QXTRACE(k_traceDevice, INFO, "third");
    EXPECT_NE(contents().find("third"), std::string::npos);
    // The keys still override the setters at every line.
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetLogSeverity(CRITICAL);
    QXTRACE(k_traceDevice, INFO, "fourth");
    EXPECT_NE(contents().find("fourth"), std::string::npos);

    writeInfo({{"Log Severity", "HIGH"}, {"Trace Enable Status", true}});  // and the program reloads
    QXTRACE(k_traceDevice, INFO, "fifth");
    QXTRACE(k_traceDevice, HIGH, "sixth");
    const std::string text = contents();
    // The reload makes HIGH count, so the INFO line is dropped and the HIGH line after it is kept.
    EXPECT_EQ(text.find("fifth"), std::string::npos);
    EXPECT_NE(text.find("sixth"), std::string::npos);
}

TEST(LibraryTraceNames, NamesOfCategoriesAndSeverities) {
    EXPECT_STREQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_CategoryToString(4), "HID Driver Interface");
    EXPECT_STREQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_CategoryToString(8), "Log");
    EXPECT_STREQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SeverityToString(9), "Log");
    EXPECT_EQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity("DEBUG"), INFO);
    // Names are compared with their case. An unknown name, a wrong case and null all give INFO.
    EXPECT_EQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity("critical"), INFO);
    EXPECT_EQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity(nullptr), INFO);
    EXPECT_EQ(c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity("QXPLOG"), QXPLOG);
}

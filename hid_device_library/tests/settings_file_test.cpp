// The device settings file: creation, round trips, format versions, lookups and safe saving.

#include "c_QXSettings.h"

#include "c_QXConfig.h"
#include "c_QXDeviceLibraryTrace.h"
#include "platform/plist/plist.h"

#include "QXDeviceAPIException.h"
#include "hid_device_library/tests/support/object_values.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/full_disk.h"
#include "platform/tests/support/permissions_binding.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace {

// A file that cannot be read gives the text "<missing>", so a failed read shows up in the
// assertion message instead of throwing on an empty optional.
std::string fileText(const std::filesystem::path& path) {
    return orvik::files::readAll(path).value_or("<missing>");
}

// Only the id and the default are set; the other fields keep what the parameter's own construction
// gives them. The caller stays responsible for the value, which is why callers register it with
// OwnedValues.
c_deviceParameter parameterWithDefault(std::int32_t id, c_object value) {
    c_deviceParameter parameter;
    parameter.id = id;
    parameter.defaultValue = value;
    return parameter;
}

// Values handed to the settings are copied there; the test releases its own.
struct OwnedValues {
    // Values are released together when the fixture goes, so nothing added here may also be
    // deleted by hand. add() hands back what it was given, which lets a value be registered inside
    // the argument list that uses it. Objects built by a successful GetSettingsValue are not
    // registered; each test deletes those itself.
    std::vector<c_object> values;
    c_object add(c_object value) {
        values.push_back(value);
        return value;
    }
    ~OwnedValues() {
        for (auto& v : values)
            v.c_object_deleteObject();
    }
};

}  // namespace

// Each test gets its own folder, and path names a file that does not exist until the test or the
// settings write it. Members go in reverse order, so the values are released first and the folder
// last; settings local to a test body are gone before either.
class SettingsFile : public ::testing::Test {
protected:
    orvik::testing::TempDir dir;
    std::filesystem::path path = dir / "DeviceSettings.xml";
    OwnedValues owned;
};

// Constructing the settings is enough to write the file; no save is called. The whole text is
// compared, so a change of declaration, line breaks or version attribute fails here. An empty
// product id is simply not found.
TEST_F(SettingsFile, MissingFileIsCreatedEmpty) {
    c_QXSettings settings(path.string());
    EXPECT_EQ(fileText(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<deviceSettings formatVersion=\"2.0\"/>\n");
    EXPECT_FALSE(settings.c_QXSettings_DeviceInSettingsXML("QX0A10"));
    EXPECT_FALSE(settings.c_QXSettings_DeviceInSettingsXML(""));
}

namespace {

// Does nothing because only its address matters: the test checks that this very function is
// installed again afterwards.
void clientsOwnHandler(void*, const char*, ...) {}

}  // namespace

TEST_F(SettingsFile, MissingOrBrokenDocumentsTalkToTheTraceNotToTheClientsOutput) {
    // The two folders have separate roles: bundle holds the Info.plist that configures the trace,
    // and home receives the log. The location "/trace.log" is taken below HOME, so the log is read
    // back from home / "trace.log".
    orvik::testing::TempDir home, bundle;
    // Copied into a string before HOME is changed, since the pointer getenv returns need not
    // survive a later setenv.
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ASSERT_TRUE(orvik::plist::writeFile(
        bundle / "Info.plist",
        orvik::plist::Value(orvik::plist::Dictionary{
            {"Trace File Location", "/trace.log"}, {"Log Severity", "INFO"}, {"Trace Enable Status", true}})));
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(bundle.path());
    int clientContext = 0;
    // Plays a client that installed its own libxml2 handler before using the library. Handler and
    // context form a pair, so both are compared later; the context is only an address and is never
    // read through.
    xmlSetGenericErrorFunc(&clientContext, clientsOwnHandler);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    { c_QXSettings missing(path.string()); }
    // Ends inside a tag, so the parser has an error to report for a file that does exist. The
    // settings live in a block of their own, so their destruction falls within the captured output
    // too.
    orvik::files::writeAtomically(path, "<deviceSettings><device");
    { c_QXSettings broken(path.string()); }
    // The parameters element is still open when root closes, which makes the text malformed. This
    // takes the second way into the parser: a configuration from memory rather than a settings
    // file.
    const std::string document = "<root><parameters></root>";
    c_QXConfig config;
    config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(document.size()), document.data());
    // Capturing ends before the first expectation, so that failure messages are not swallowed
    // along with the output under test.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(xmlGenericError, &clientsOwnHandler) << "the client's handler is back";
    EXPECT_EQ(xmlGenericErrorContext, &clientContext);
    // Puts libxml2's default handler back, because the installed context points at a local
    // variable that ends with this test.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder({});
    ::setenv("HOME", previousHome.c_str(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    const std::string trace = fileText(home / "trace.log");
    EXPECT_NE(trace.find("libxml2: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("DeviceSettings.xml"), std::string::npos) << trace;  // the broken file names itself
}

TEST_F(SettingsFile, NewProductValuesRoundTripThroughTheFile) {
    {
        // The inner block destroys these settings before the file is read again, so the values
        // checked below can only have come from the file.
        c_QXSettings settings(path.string());
        const std::uint8_t bytes[] = {1, 2};
        c_object array;
        array.c_object_SetArrayValue(bytes, 2);
        owned.add(array);
        settings.c_QXSettings_DeviceToSettingsXML(
            "QX0A10",
            {parameterWithDefault(1, owned.add(orvik::testing::boolObject(true))),
             parameterWithDefault(2, owned.add(orvik::testing::intObject(12))),
             parameterWithDefault(3, owned.add(c_object(std::string("R&D <lab>")))), parameterWithDefault(4, array)});
        EXPECT_TRUE(settings.c_QXSettings_DeviceInSettingsXML("QX0A10"));
    }
    // A byte array has no text form in the file: parameter 4 keeps its element and id, but the
    // content is empty.
    EXPECT_NE(fileText(path).find("<parameterValue id=\"4\"></parameterValue>"), std::string::npos) << fileText(path);
    // The string's markup characters must be escaped on the way out; the lookup of parameter 3
    // below checks that they are turned back when read.
    EXPECT_NE(fileText(path).find("R&amp;D &lt;lab&gt;"), std::string::npos);

    c_QXSettings settings(path.string());
    // The file holds plain text, and the requested data type decides what it becomes: "12" asked
    // for as k_dataTypeInt32 comes back as an int object. The empty default shows that the answer
    // was not borrowed from the caller.
    c_object asInt = settings.c_QXSettings_GetSettingsValue("QX0A10", 2, k_dataTypeInt32, c_object());
    EXPECT_EQ(asInt.type, k_objectInt);
    EXPECT_EQ(asInt.intValue(), 12);
    c_object asBool = settings.c_QXSettings_GetSettingsValue("QX0A10", 1, k_dataTypeBool, c_object());
    EXPECT_TRUE(asBool.boolValue());
    c_object asText = settings.c_QXSettings_GetSettingsValue("QX0A10", 3, k_dataTypeString, c_object());
    ASSERT_EQ(asText.type, k_objectString);
    EXPECT_EQ(*asText.stringValue(), "R&D <lab>");
    // This result is the caller's default, already registered with owned, so it is left out of the
    // deleting loop below; including it would release the same value twice.
    c_object other =
        settings.c_QXSettings_GetSettingsValue("QX0A10", 3, k_dataTypeBinary, owned.add(orvik::testing::intObject(7)));
    EXPECT_EQ(other.intValue(), 7);  // no conversion: the caller's default comes back
    for (c_object* v : {&asInt, &asBool, &asText})
        v->c_object_deleteObject();
}

TEST_F(SettingsFile, AnotherFormatVersionIsRewrittenButItsEntriesSurvive) {
    // The ids are odd on purpose. Reading skips leading blanks and stops at the first character
    // that is no decimal digit, so " 48" gives 48 while "0x10" stops at the x and gives 0.
    orvik::files::writeAtomically(path,
                                  R"(<deviceSettings formatVersion="1.0"><device productId="QX0B20"><parameterValues>
        <parameterValue id="0x10">7</parameterValue><parameterValue id=" 48">9</parameterValue></parameterValues></device></deviceSettings>)");
    c_QXSettings settings(path.string());
    // File and model differ at this point: the file was replaced by an empty document, while the
    // old entries live on in memory until a later save writes them.
    EXPECT_EQ(fileText(path).find("QX0B20"), std::string::npos);  // rewritten empty at once
    ASSERT_TRUE(settings.c_QXSettings_DeviceInSettingsXML("QX0B20"));
    c_object value = settings.c_QXSettings_GetSettingsValue("QX0B20", 0, k_dataTypeInt16, c_object());
    EXPECT_EQ(value.intValue(), 7);  // "0x10" reads as 0
    value.c_object_deleteObject();

    // Changing one value saves the whole model, so the untouched entry returns to the file as
    // well. Ids are written as the numbers they were read as: "0x10" with 7 becomes id 0 with 7,
    // and " 48" goes from 9 to 3 under id 48.
    settings.c_QXSettings_ChangeSettingsValue("QX0B20", 48, owned.add(orvik::testing::intObject(3)));
    EXPECT_NE(
        fileText(path).find("<device productId=\"QX0B20\"><parameterValues><parameterValue id=\"0\">7</parameterValue>"
                            "<parameterValue id=\"48\">3</parameterValue>"),
        std::string::npos)
        << fileText(path);
}

TEST_F(SettingsFile, LookupsStoreMissingParametersButNeverUnknownProducts) {
    // The same product appears twice, each entry with one parameter, to pin down which entry
    // answers a lookup and which one receives a new parameter.
    orvik::files::writeAtomically(path, R"(<?xml version="1.0"?><deviceSettings formatVersion="2.0">
        <device productId="QX0A10"><parameterValues><parameterValue id="1">a</parameterValue></parameterValues></device>
        <device productId="QX0A10"><parameterValues><parameterValue id="2">b</parameterValue></parameterValues></device>
        </deviceSettings>)");
    c_QXSettings settings(path.string());
    // Saving first brings the handwritten layout into the library's own, so the comparison with
    // before shows changes of content and not of white space.
    settings.c_QXSettings_SaveSettings();
    const std::string before = fileText(path);

    // For an unknown product the answer has no type at all; the default of 1 is neither returned
    // nor stored.
    EXPECT_EQ(
        settings.c_QXSettings_GetSettingsValue("QX9999", 1, k_dataTypeString, owned.add(orvik::testing::intObject(1)))
            .type,
        k_objectNone);
    // A change does not add a product either. DeviceToSettingsXML is the call these tests use to
    // add one.
    settings.c_QXSettings_ChangeSettingsValue("QX9999", 1, owned.add(orvik::testing::intObject(1)));
    EXPECT_FALSE(settings.c_QXSettings_DeviceInSettingsXML("QX9999"));
    EXPECT_EQ(fileText(path), before);  // rewritten unchanged

    // The second entry of the product answers for its own parameter.
    c_object b = settings.c_QXSettings_GetSettingsValue("QX0A10", 2, k_dataTypeString, c_object());
    EXPECT_EQ(*b.stringValue(), "b");
    b.c_object_deleteObject();

    // A missing parameter answers nothing now and is stored with the default in the first entry.
    EXPECT_EQ(
        settings.c_QXSettings_GetSettingsValue("QX0A10", 5, k_dataTypeInt32, owned.add(orvik::testing::intObject(42)))
            .type,
        k_objectNone);
    // Asked with an empty default this time, so the 42 must be the value stored by the previous
    // lookup.
    c_object stored = settings.c_QXSettings_GetSettingsValue("QX0A10", 5, k_dataTypeInt32, c_object());
    EXPECT_EQ(stored.intValue(), 42);
    stored.c_object_deleteObject();
    // Parameter 5 must directly follow parameter 1, which places it in the first entry; in the
    // second it would follow parameter 2.
    EXPECT_NE(
        fileText(path).find("<parameterValue id=\"1\">a</parameterValue><parameterValue id=\"5\">42</parameterValue>"),
        std::string::npos)
        << fileText(path);
}

TEST_F(SettingsFile, FailedSaveKeepsThePreviousFileAndRaisesNothing) {
    c_QXSettings settings(path.string());
    // Puts a good file in place before the disk fills, so there is something for the failed saves
    // to damage.
    settings.c_QXSettings_DeviceToSettingsXML("QX0A10",
                                              {parameterWithDefault(1, owned.add(c_object(std::string(200, 'x'))))});
    const std::string before = fileText(path);
    {
        // Saves fail only while this object lives, so the closing brace decides when saving works
        // again. Both ways of changing the model are tried inside: altering a stored value and
        // adding a product.
        orvik::testing::FullDisk full;
        EXPECT_NO_THROW(
            settings.c_QXSettings_ChangeSettingsValue("QX0A10", 1, owned.add(c_object(std::string(300, 'y')))));
        EXPECT_NO_THROW(settings.c_QXSettings_DeviceToSettingsXML(
            "QX0B20", {parameterWithDefault(1, owned.add(orvik::testing::intObject(1)))}));
    }
    // The file must still hold the 200 x's in full, with neither a cut-off nor an emptied document
    // in their place.
    EXPECT_EQ(fileText(path), before);
    // The model kept the changes, so the next save writes them.
    settings.c_QXSettings_SaveSettings();
    EXPECT_NE(fileText(path).find(std::string(300, 'y')), std::string::npos);
    EXPECT_NE(fileText(path).find("QX0B20"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "DeviceSettings.xml");  // no temporary file left behind
    }
}

// Every start sets the persisted values again: a value set as it is stored leaves the file alone, so a
// full or read-only disk costs nothing then.
TEST_F(SettingsFile, ValueSetAsItIsStoredLeavesTheFileAlone) {
    // Both values are stored as text, so recognising them as unchanged means matching the number 9
    // with "9" and the boolean true with "true".
    orvik::files::writeAtomically(path, R"(<?xml version="1.0"?><deviceSettings formatVersion="2.0">
        <device productId="QX0A10"><parameterValues><parameterValue id="52">9</parameterValue>
        <parameterValue id="7">true</parameterValue></parameterValues></device></deviceSettings>)");
    c_QXSettings settings(path.string());
    // The file's version is compared as well as its text further down, because the point is
    // whether the file was written at all.
    const auto before = orvik::files::versionOf(path);
    settings.c_QXSettings_ChangeSettingsValue("QX0A10", 52, owned.add(orvik::testing::intObject(9)));
    settings.c_QXSettings_ChangeSettingsValue("QX0A10", 7, owned.add(orvik::testing::boolObject(true)));
    EXPECT_EQ(orvik::files::versionOf(path), before);
    // The opposite case: 10 differs from the stored 9, so the file has to be written. Without it,
    // settings that never saved would pass the checks above.
    settings.c_QXSettings_ChangeSettingsValue("QX0A10", 52, owned.add(orvik::testing::intObject(10)));
    EXPECT_NE(orvik::files::versionOf(path), before);
    EXPECT_NE(fileText(path).find("<parameterValue id=\"52\">10</parameterValue>"), std::string::npos);
}

namespace {

// What stands at a path, told apart well enough to find it again elsewhere: its kind, a link's target, a
// file's mode and bytes (read even when it is closed).
std::string standingAt(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Looks at the path itself without following a link, so a link to a device is described as a
    // link and the device is never opened. The error_code overloads keep a missing path from
    // throwing.
    const auto status = fs::symlink_status(path, error);
    switch (status.type()) {
        case fs::file_type::not_found:
            return "nothing";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::symlink:
            return "a link to " + fs::read_symlink(path, error).string();
        case fs::file_type::regular: {
            // A file of mode 000 could not be read for comparison, so owner read is added for a
            // moment and the former mode put back. The status was taken beforehand, so the text
            // reports the original mode, written in decimal: 0644 appears as 420.
            fs::permissions(path, fs::perms::owner_read, fs::perm_options::add, error);
            const std::string bytes = fileText(path);
            fs::permissions(path, status.permissions(), error);
            return "a file of mode " + std::to_string(static_cast<int>(status.permissions())) + ": " + bytes;
        }
        default:
            return "something else";
    }
}

// Returns the type bits together with the permissions, so one comparison checks both that a
// regular file stands there and what its mode is. lstat does not follow links, and a failure gives
// 0, which no existing file has.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

}  // namespace

// Whatever stands at the path and cannot be read as settings is moved aside whole when the settings are first
// saved, never written over; the settings go on from their defaults in a new file of 0644 less the umask (not
// the 0666 of a device a link led to), and nothing holds the start up.
TEST_F(SettingsFile, WhatCannotBeReadIsKeptAsideNotWrittenOver) {
    // A complete, readable document. Several kinds below are built from it, so finding QX0B20 in
    // the settings later would mean that refused content was used after all.
    const std::string good = R"(<?xml version="1.0" encoding="utf-8"?>
<deviceSettings formatVersion="2.0"><device productId="QX0B20"><parameterValues><parameterValue id="52">9</parameterValue></parameterValues></device></deviceSettings>
)";
    struct Kind {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // Comes last with a default, so that only the row that needs it has to state it.
        bool closed = false;  // the program may not open it
    };
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so these
    // rows can hang a careless reader. The row cut short loses its last 30 characters and so ends
    // within the closing parameterValues tag. The last row is well formed but has the wrong root
    // element.
    const Kind kinds[] = {
        {"a FIFO nobody writes", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"past its cap",
         [&](const auto& p) {
             orvik::files::writeAtomically(p, good);
             // Growing the file fills it with zero bytes to one byte past the limit. The good
             // document still stands at its start, so reading just the beginning would wrongly
             // accept it.
             std::filesystem::resize_file(p, c_QXSettings::kMaxFileBytes + 1);
         }},
        {"closed to the program",
         [&](const auto& p) {
             orvik::files::writeAtomically(p, good);
             std::filesystem::permissions(p, std::filesystem::perms::none);
         },
         true},
        {"cut short", [&](const auto& p) { orvik::files::writeAtomically(p, good.substr(0, good.size() - 30)); }},
        {"no device settings", [](const auto& p) { orvik::files::writeAtomically(p, "<html>QX0B20</html>"); }},
    };
    // With 027 masked out, 0644 becomes 0640, the mode expected below. The umask belongs to the
    // process, so it also holds on the thread started in the loop and must be restored afterwards.
    const mode_t savedMask = ::umask(027);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Both names are cleared for each kind. A file left aside by the previous round would push
        // the next one to a numbered name.
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(path.string() + ".unreadable");
        kind.make(path);
        // Taken after the kind is made and before any settings exist, so it describes exactly what
        // has to turn up under the new name.
        const std::string before = standingAt(path);
        // On a thread of its own, so a read that blocks fails the test instead of hanging it.
        auto used = std::async(std::launch::async, [&] {
            // Optional, because only the closed row needs it. Being declared before the settings,
            // it is in force when they open the file and is released after they are gone.
            std::optional<orvik::testing::PermissionsBinding> bound;
            if (kind.closed)
                bound.emplace();
            c_QXSettings settings(path.string());
            settings.c_QXSettings_DeviceToSettingsXML(
                "QX0A10", {parameterWithDefault(1, owned.add(orvik::testing::intObject(4)))});
            // Two things at once: the new product was accepted, and nothing of QX0B20 was taken
            // over from the refused file.
            return settings.c_QXSettings_DeviceInSettingsXML("QX0A10") &&
                   !settings.c_QXSettings_DeviceInSettingsXML("QX0B20");
        });
        if (used.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked";
            // Returning is not possible here: the destructor of a future from std::async waits for
            // its thread, which is the one that is stuck. _Exit ends the process without running
            // destructors.
            std::_Exit(1);
        }
        EXPECT_TRUE(used.get()) << "the settings go on from their defaults";
        // Kind, link target, mode and bytes must all match, which shows that the thing itself was
        // moved rather than its content copied.
        EXPECT_EQ(standingAt(path.string() + ".unreadable"), before);
        EXPECT_EQ(modeOf(path), S_IFREG | 0640);
        EXPECT_NE(fileText(path).find("<device productId=\"QX0A10\"><parameterValues><parameterValue id=\"1\">4<"),
                  std::string::npos)
            << fileText(path);
    }

    // A second unreadable file does not take the place of the first one kept aside.
    orvik::files::writeAtomically(path, "<deviceSettings");
    { c_QXSettings settings(path.string()); }
    ::umask(savedMask);
    // Making and dropping the settings was enough to move the file aside. The plain name is still
    // taken by the last row of the table, so the next free one is ".unreadable.2".
    EXPECT_EQ(fileText(path.string() + ".unreadable.2"), "<deviceSettings");
    EXPECT_EQ(fileText(path.string() + ".unreadable"), "<html>QX0B20</html>");

    // With every name aside taken, the file is not saved rather than written over.
    for (int n = 3; n <= 99; ++n)
        orvik::files::writeAtomically(path.string() + ".unreadable." + std::to_string(n), "");
    // By now the plain name and the numbers 2 to 99 are all in use, so this file has nowhere to
    // go.
    orvik::files::writeAtomically(path, "<deviceSettings>cut");
    {
        c_QXSettings settings(path.string());
        // An empty parameter list still adds the product to the model, so the next check succeeds
        // although nothing reaches the disk.
        settings.c_QXSettings_DeviceToSettingsXML("QX0A10", {});
        EXPECT_TRUE(settings.c_QXSettings_DeviceInSettingsXML("QX0A10"));
    }
    EXPECT_EQ(fileText(path), "<deviceSettings>cut");
    for (int n = 3; n <= 99; ++n)
        std::filesystem::remove(path.string() + ".unreadable." + std::to_string(n));

    // Replaced since the read (another program's save): nothing of the user's is there to keep aside.
    std::filesystem::remove(path);
    // The loop above freed the numbers from 3 on, so ".unreadable.3" is the name a wrong move
    // would use, and its absence is what gets checked.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    c_QXSettings settings(path.string());
    // The order matters: the settings have already met the FIFO when a good file takes its place.
    // The save must notice that this is no longer what it failed to read, and write over it
    // without moving it aside.
    orvik::files::writeAtomically(path, good);
    settings.c_QXSettings_DeviceToSettingsXML("QX0A10", {});
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".unreadable.3"));
    EXPECT_NE(fileText(path).find("QX0A10"), std::string::npos);
}

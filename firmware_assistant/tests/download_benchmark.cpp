// Throughput of the firmware step: a 64 MiB download over https from 127.0.0.1 into the work folder
// through the update assistant's download, beside a bare loopback read of the same bytes over plain
// TCP; and the checked extraction of a 64 MiB package beside libarchive unpacking it with no checks.
// Figures are bytes per second of firmware.

#include "Common/QXUrlLoader.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "firmware_assistant/tests/scripted_alerts.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/temp_dir.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTcpSocket>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using orvik::testing::FirmwareServer;

// 67,108,864 bytes, the amount of firmware behind each rate in this program. It divides evenly by
// four, which package() relies on when it cuts the firmware into its parts.
constexpr qsizetype kSize = 64 * 1024 * 1024;

// One application for the run, offscreen, with scratch data and settings folders.
struct Environment {
    // The variables are set before QApplication is constructed, because Qt picks its platform
    // plugin at that point and would otherwise look for a display. The folder member is already
    // built when this body runs, so its path can be used here.
    Environment() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("ORVIK_SYSCONF_DIR", folder.path().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvik-system-bus", 1);
        // QApplication keeps a reference to argc and the argv pointers for as long as it lives, so
        // these are static; locals would dangle once the constructor returned.
        static int argc = 1;
        static char name[] = "download_benchmark";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        // With a system proxy in force, requests to the loopback address could be sent to it, so
        // proxying is switched off for the whole process.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        tls = std::make_unique<orvik::testing::TestTls>(QString::fromStdString(folder.path().string()));
        tls->trustInSystemSettings();
        firmware.resize(kSize);
        // The fixed seed gives the same firmware in each run, so the package compresses equally
        // well each time and figures from different runs can be compared. The unsigned arithmetic
        // wraps modulo 2^32.
        std::uint32_t state = 0x12345678;
        for (char& byte : firmware) {  // varied bytes, so compression does not flatter the package
            state = state * 1664525 + 1013904223;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods; the lowest byte alone would come round again every 256 steps.
            byte = char(state >> 24);
        }
    }
    orvik::testing::TempDir folder;
    QApplication* application = nullptr;
    std::unique_ptr<orvik::testing::TestTls> tls;
    QByteArray firmware;
};

// Built on the first call and kept until the process ends, so the benchmarks share one application
// and one copy of the firmware, and QApplication is not torn down among the static destructors.
Environment& environment() {
    static Environment* made = new Environment;
    return *made;
}

void BM_DownloadIntoWorkFolder(benchmark::State& state) {
    Environment& env = environment();
    FirmwareServer server(env.tls->trusted);
    server.route("/fw.dfu", FirmwareServer::file(env.firmware));
    ScriptedAlerts alerts;
    QXFwuUIController controller;
    controller.currentDevice = std::make_shared<QXFwuUIDevice>();
    controller.isDfuFile = true;
    controller.serverFilePath = server.url("/fw.dfu");
    for (auto _ : state) {
        // A new object for each round: one whose filePath is already set takes that file as it
        // stands and makes no request, so a reused object would measure nothing after the first
        // round.
        QXFwuFirmwareDownload download(controller);
        bool done = false;
        download.fwuOperationStarted = [&] { done = true; };
        download.downloadFirmwareFromServer();
        // An alert ends the wait as well, so a download that fails is reported at once instead of
        // after the full 120 seconds.
        orvik::testing::waitUntil([&] { return done || !alerts.shown.empty(); }, std::chrono::seconds(120));
        if (!done || download.bytesReceived() != kSize)
            state.SkipWithError("the download did not complete");
    }
    // The library divides this total by the elapsed time; ten rounds, for instance, count as 640
    // MiB.
    state.SetBytesProcessed(state.iterations() * kSize);
}
// Wall-clock time is used because much of a transfer is spent waiting, which the CPU time of this
// thread would leave out, making the rate look too high.
BENCHMARK(BM_DownloadIntoWorkFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader alone, over https and over plain http, its blocks dropped: where the download's time goes.
void BM_LoaderOnly(benchmark::State& state) {
    Environment& env = environment();
    // Argument 1 selects https and 0 plain http, so the two registered runs differ in the
    // encryption alone.
    const bool secure = state.range(0) != 0;
    auto server = secure ? std::make_unique<FirmwareServer>(env.tls->trusted) : std::make_unique<FirmwareServer>();
    server->route("/fw.dfu", FirmwareServer::file(env.firmware));
    for (auto _ : state) {
        QXUrlLoader loader;
        qint64 received = 0;
        bool ended = false;
        QObject::connect(&loader, &QXUrlLoader::blockReceived,
                         [&](const QByteArray& block) { received += block.size(); });
        QObject::connect(&loader, &QXUrlLoader::finished, [&] { ended = true; });
        // Failure ends the wait just as success does; the byte count afterwards tells the two
        // apart.
        QObject::connect(&loader, &QXUrlLoader::failed, [&] { ended = true; });
        loader.start(server->url("/fw.dfu"), std::chrono::seconds(120), kSize);
        orvik::testing::waitUntil([&] { return ended; }, std::chrono::seconds(120));
        if (received != kSize)
            state.SkipWithError("the fetch did not complete");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_LoaderOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLoopbackRead(benchmark::State& state) {
    Environment& env = environment();
    FirmwareServer server;
    server.route("/fw.dfu", FirmwareServer::file(env.firmware));
    for (auto _ : state) {
        QTcpSocket socket;
        qint64 received = 0;
        // The response head is counted together with the body, so the total runs past kSize
        // instead of landing on it. That is why the checks below use >= and < where the loader's
        // check asks for equality.
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().size(); });
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // The connection need not stand yet: QTcpSocket buffers what is written while it is
        // connecting and sends it once connected.
        socket.write("GET /fw.dfu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        orvik::testing::waitUntil([&] { return received >= kSize; }, std::chrono::seconds(120));
        if (received < kSize)
            state.SkipWithError("the read did not complete");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_BareLoopbackRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// A package of a description and four 16 MiB firmware files, made once.
fs::path package() {
    // The static initializer runs once, so both extraction benchmarks unpack the same archive,
    // whichever of them is run first.
    static const fs::path path = [] {
        Environment& env = environment();
        const fs::path made = env.folder.path() / "package.zip";
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_open_filename(a, made.c_str());
        auto add = [a](const std::string& name, const char* bytes, size_t size) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, name.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, la_int64_t(size));
            archive_write_header(a, entry);
            archive_write_data(a, bytes, size);
            archive_entry_free(entry);
        };
        add("info.xml", "<buildVector/>", 14);
        // Part i starts at i * 16 MiB, so the last one covers 48 MiB to 64 MiB and the four
        // together hold the firmware exactly once.
        for (int i = 0; i < 4; ++i)
            add("part" + std::to_string(i) + ".bin", env.firmware.constData() + i * (kSize / 4), size_t(kSize / 4));
        // Closing writes the zip's central directory, without which the file is not a complete
        // archive for the benchmarks to open.
        archive_write_close(a);
        archive_write_free(a);
        return made;
    }();
    return path;
}

void BM_CheckedExtraction(benchmark::State& state) {
    // Asked for before the loop, so that making the package is not timed.
    const fs::path archivePath = package();
    const fs::path folder = environment().folder.path() / "checked";
    for (auto _ : state)
        if (!QXFwuConfiguration::unzipFile(archivePath, folder))
            state.SkipWithError("the package was not unpacked");
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CheckedExtraction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLibarchive(benchmark::State& state) {
    const fs::path archivePath = package();
    const fs::path folder = environment().folder.path() / "bare";
    for (auto _ : state) {
        // Clearing the folder happens inside the timed loop, so its cost is part of this figure.
        fs::remove_all(folder);
        fs::create_directories(folder);
        archive* in = archive_read_new();
        archive_read_support_format_zip(in);
        archive_read_open_filename(in, archivePath.c_str(), 64 * 1024);
        archive* out = archive_write_disk_new();
        archive_entry* entry = nullptr;
        while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
            // The entry's own name is joined to the folder first and the result then replaces it,
            // so the disk writer creates the file there and not relative to the current directory.
            archive_entry_set_pathname(entry, (folder / archive_entry_pathname(entry)).c_str());
            archive_write_header(out, entry);
            const void* block;
            size_t size;
            la_int64_t offset;
            // Each block belongs to the reader and is valid only until the next read, so it is
            // written out before the loop goes on. The end of the entry returns ARCHIVE_EOF, which
            // stops the loop.
            while (archive_read_data_block(in, &block, &size, &offset) == ARCHIVE_OK)
                archive_write_data_block(out, block, size, offset);
            archive_write_finish_entry(out);
        }
        archive_write_free(out);
        archive_read_free(in);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_BareLibarchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

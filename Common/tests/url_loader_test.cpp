// The loader against a local firmware server: what a reply announces, the size cap, a body cut
// short, certificates of the suite's extra trust and of no one's, and the https-only rule.

#include "QXUrlLoader.h"

#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <filesystem>
#include <optional>

namespace {

using orvik::testing::FirmwareServer;

struct Outcome {
    std::optional<std::pair<int, qint64>> response;
    QByteArray body;
    int blocks = 0;
    bool finished = false;
    std::optional<QXUrlLoader::Failure> failure;
    QString reason;
    bool done() const { return finished || failure; }
};

class UrlLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvik::testing::ensureApplication();
        ASSERT_TRUE(tls.ready);
        ASSERT_TRUE(tls.trustInSystemSettings());
    }

    // A test's first https fetch builds the trust store on the thread pool, as a program's first fetch does, and
    // under the sanitizers beside builds that alone took 20 to 38 s: by default a fetch has the loader's own time-out
    // for a document, which covers that build in a running program too.
    Outcome fetch(const QString& url, qint64 limit = QXUrlLoader::kDocumentLimit,
                  std::chrono::milliseconds timeout = QXUrlLoader::kDocumentTimeout,
                  QXUrlLoader::Bound bound = QXUrlLoader::Bound::wholeFetch) {
        Outcome outcome;
        QObject::connect(&loader, &QXUrlLoader::responseReceived,
                         [&](int status, qint64 length) { outcome.response = std::pair(status, length); });
        QObject::connect(&loader, &QXUrlLoader::blockReceived, [&](const QByteArray& block) {
            EXPECT_TRUE(outcome.response.has_value()) << "a block before the response";
            outcome.body += block;
            ++outcome.blocks;
        });
        QObject::connect(&loader, &QXUrlLoader::finished, [&] { outcome.finished = true; });
        QObject::connect(&loader, &QXUrlLoader::failed, [&](QXUrlLoader::Failure failure, const QString& reason) {
            outcome.failure = failure;
            outcome.reason = reason;
        });
        EXPECT_TRUE(loader.start(url, timeout, limit, bound));
        // The loader ends a fetch by its own time-out (a download by its gaps): the wait leaves that to the loader
        // and only catches a fetch that never ends. A download trickling within its gaps may outlast its time-out,
        // and under load its server's pace, 4 s, stretched threefold.
        EXPECT_TRUE(orvik::testing::waitUntil([&] { return outcome.done(); }, timeout + std::chrono::seconds(60)));
        orvik::testing::settle(std::chrono::milliseconds(50));
        loader.disconnect();
        return outcome;
    }

    orvik::testing::TempDir folder;
    orvik::testing::ScopedEnv systemSettings{"ORVIK_SYSCONF_DIR", folder.path().string()};
    orvik::testing::TestTls tls{QString::fromStdString(folder.path().string())};
    QXUrlLoader loader;
};

QByteArray firmwareBytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Every way a server may frame a body, over https and plain http. A body without a length ends when the
// server ends the TLS session, even while its TCP connection stays open.
TEST_F(UrlLoaderTest, ARepliesStatusLengthAndEveryByteArrive) {
    FirmwareServer server(tls.trusted);
    FirmwareServer plain;
    // Several of the loader's reads (256 KiB at most) and an odd tail. The test's own TLS server encrypts every
    // byte on this thread: under the sanitizers at a load of 60, 3 MiB took 33 to 46 s and 1 MiB 15 to 20 s,
    // so the body is no larger than the reads need.
    const QByteArray firmware = firmwareBytes(4 * 256 * 1024 + 17);
    server.route("/fw.dfu", FirmwareServer::file(firmware));
    server.route("/open.dfu", FirmwareServer::noLength(firmware.left(1000)));
    server.route("/notify.dfu", FirmwareServer::closeNotifyOnly(firmware.left(300001)));
    server.route("/chunked.dfu", FirmwareServer::chunked(firmware.left(100000)));
    plain.route("/open.dfu", FirmwareServer::noLength(firmware.left(2000)));
    plain.route("/chunked.dfu", FirmwareServer::chunked(firmware.left(5000), 999));
    const struct {
        QString url;
        qint64 announced;
        QByteArray body;
    } cases[] = {
        {server.url("/fw.dfu"), firmware.size(), firmware},     {server.url("/open.dfu"), -1, firmware.left(1000)},
        {server.url("/notify.dfu"), -1, firmware.left(300001)}, {server.url("/chunked.dfu"), -1, firmware.left(100000)},
        {plain.url("/open.dfu"), -1, firmware.left(2000)},      {plain.url("/chunked.dfu"), -1, firmware.left(5000)},
    };
    // Built now, as a running program has it after its first fetch: the cases are about the transfer, and under
    // the sanitizers at a load of 60 parsing the machine's certificates took 20 to 38 s.
    ASSERT_TRUE(orvik::testing::TestTls::buildFetchTrustStore());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Each fetch ends long before its time-out could end it.
        const Outcome outcome = fetch(c.url, QXUrlLoader::kDocumentLimit, std::chrono::seconds(60));
        EXPECT_TRUE(outcome.finished) << outcome.reason.toStdString();
        EXPECT_EQ(outcome.response, std::pair(200, c.announced));
        EXPECT_EQ(outcome.body, c.body);
    }

    // The status is the reader's to judge; the page's bytes are still told, and the fetch fails.
    server.route("/page", FirmwareServer::notFoundHtml());
    Outcome missing = fetch(server.url("/page"));
    ASSERT_TRUE(missing.response.has_value());
    EXPECT_EQ(missing.response->first, 404);
    EXPECT_TRUE(missing.body.contains("Not Found"));
    EXPECT_EQ(missing.failure, QXUrlLoader::Failure::connection);
}

TEST_F(UrlLoaderTest, FailuresOfTheTransfer) {
    FirmwareServer server(tls.trusted);
    server.route("/cut.dfu", FirmwareServer::cutMidBody(firmwareBytes(200000)));
    server.route("/huge.dfu", FirmwareServer::announcedOnly(qint64(300) * 1024 * 1024));
    server.route("/endless.dfu", FirmwareServer::noLength(firmwareBytes(70000)));
    server.route("/open-cut.dfu", FirmwareServer::cutUnderTls(firmwareBytes(200000)));
    server.route("/big.dfu", FirmwareServer::file(firmwareBytes(70000)));
    server.route("/big-chunks.dfu", FirmwareServer::chunked(firmwareBytes(70000)));
    server.route("/chunks-cut.dfu",
                 FirmwareServer::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"));
    server.route("/two-lengths.dfu",
                 FirmwareServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"));
    server.route("/zipped.dfu",
                 FirmwareServer::raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\n\x1f\x8b"));

    struct Case {
        const char* path;
        qint64 limit;
        QXUrlLoader::Failure failure;
        qint64 atMostBytes;
    };
    const Case cases[] = {
        {"/cut.dfu", QXUrlLoader::kDocumentLimit, QXUrlLoader::Failure::connection, 100000},
        // Without a length only the TLS session's own end proves the body whole, never a TCP end under it.
        {"/open-cut.dfu", QXUrlLoader::kDocumentLimit, QXUrlLoader::Failure::connection, 200000},
        {"/huge.dfu", 256 * 1024 * 1024, QXUrlLoader::Failure::tooLarge, 0},
        {"/endless.dfu", 65536, QXUrlLoader::Failure::tooLarge, 65536},
        {"/big.dfu", 65536, QXUrlLoader::Failure::tooLarge, 0},
        {"/big-chunks.dfu", 65536, QXUrlLoader::Failure::tooLarge, 65536},
        {"/chunks-cut.dfu", QXUrlLoader::kDocumentLimit, QXUrlLoader::Failure::connection, 5},
        {"/two-lengths.dfu", QXUrlLoader::kDocumentLimit, QXUrlLoader::Failure::connection, 0},
        {"/zipped.dfu", QXUrlLoader::kDocumentLimit, QXUrlLoader::Failure::connection, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome outcome = fetch(server.url(c.path), c.limit);
        EXPECT_FALSE(outcome.finished);
        EXPECT_EQ(outcome.failure, c.failure) << outcome.reason.toStdString();
        EXPECT_LE(outcome.body.size(), c.atMostBytes);
    }
    // The log tells a body cut under its TLS session from a server's own failure.
    const Outcome cut = fetch(server.url("/open-cut.dfu"));
    EXPECT_TRUE(cut.reason.contains("without the end of its TLS session")) << cut.reason.toStdString();
}

// A server that never answers, or trickles a byte now and then, holds a document's fetch no longer than
// its time-out; a download is bounded by the gaps between bytes only, and runs past its time-out while bytes
// keep coming. Meanwhile the loop keeps running, and the trust store is built once for all of these connections.
TEST_F(UrlLoaderTest, ADocumentsTimeOutBoundsTheWholeFetch) {
    using namespace std::chrono_literals;
    // Each byte of a download far within its gap bound: under the sanitizers at a load of 90 the loop stalled
    // up to 3 s at times, even over plain http.
    constexpr auto timeout = 3000ms;
    FirmwareServer secure(tls.trusted);
    FirmwareServer plain;
    for (FirmwareServer* server : {&secure, &plain}) {
        server->route("/stalled.xml", FirmwareServer::stalled());
        server->route("/trickle.xml", FirmwareServer::trickle(QByteArray(1000, 'x'), 200ms));
        server->route("/slow.dfu", FirmwareServer::trickle(QByteArray(40, 'y'), 100ms));  // 4 s in all
    }
    const struct {
        FirmwareServer* server;
        const char* path;
        QXUrlLoader::Bound bound;
        const char* failure;  // none: it finishes
    } cases[] = {
        {&secure, "/stalled.xml", QXUrlLoader::Bound::wholeFetch, "no whole answer"},
        {&secure, "/trickle.xml", QXUrlLoader::Bound::wholeFetch, "no whole answer"},
        {&plain, "/trickle.xml", QXUrlLoader::Bound::wholeFetch, "no whole answer"},
        {&plain, "/slow.dfu", QXUrlLoader::Bound::eachGap, nullptr},
        {&secure, "/stalled.xml", QXUrlLoader::Bound::eachGap, "nothing arrived"},
    };
    // Built now, as a running program has it after its first fetch: under the sanitizers at a load of 90 the
    // build took over a minute, and these bounds are about the server.
    ASSERT_TRUE(orvik::testing::TestTls::buildFetchTrustStore());
    const auto built = orvik::net::module(nullptr)->trustStoresBuilt();
    for (const auto& c : cases) {
        const QString url = c.server->url(c.path);
        SCOPED_TRACE(url.toStdString());
        // A loader that waited for the server inside the loop would let this timer fire only after the fetch
        // ended; a timer falls due in order, so this tells it apart from a loop that is merely slow.
        bool loopRanDuringTheFetch = false;
        QTimer midway;
        midway.setSingleShot(true);
        QObject::connect(&midway, &QTimer::timeout, [&] { loopRanDuringTheFetch = loader.isRunning(); });
        midway.start(timeout / 2);
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = fetch(url, QXUrlLoader::kDocumentLimit, timeout, c.bound);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(loopRanDuringTheFetch);
        EXPECT_EQ(outcome.finished, !c.failure) << outcome.reason.toStdString();
        if (c.failure) {
            EXPECT_EQ(outcome.failure, QXUrlLoader::Failure::connection);
            EXPECT_TRUE(outcome.reason.contains(c.failure)) << outcome.reason.toStdString();
            EXPECT_GE(took, timeout - 100ms);
            EXPECT_LT(took, timeout + 15s);  // the trickle alone lasts 200 s
        } else {
            EXPECT_GT(took, timeout);
        }
    }
    EXPECT_EQ(orvik::net::module(nullptr)->trustStoresBuilt(), built);
}

TEST_F(UrlLoaderTest, OnlyTrustedCertificatesAndWhenAskedOnlyHttps) {
    // Built now, as a running program has it after its first fetch: under the sanitizers at a load of 90 the
    // build took longer than a document's time-out, which then ended the first fetch before any handshake.
    ASSERT_TRUE(orvik::testing::TestTls::buildFetchTrustStore());
    FirmwareServer stranger(tls.untrusted);
    stranger.route("/fw.dfu", FirmwareServer::file("firmware"));
    Outcome refused = fetch(stranger.url("/fw.dfu"));
    EXPECT_EQ(refused.failure, QXUrlLoader::Failure::certificateRefused);
    EXPECT_TRUE(refused.body.isEmpty());

    FirmwareServer plain;
    plain.route("/fw.dfu", FirmwareServer::file("firmware"));
    EXPECT_TRUE(fetch(plain.url("/fw.dfu")).finished);  // documents may still come over http
    // Over http, as each redirect is a connection of its own: 21 TLS handshakes took 40 s under the sanitizers
    // at a load of 90, close to the document's time-out.
    plain.route("/loop.dfu", FirmwareServer::moved("/loop.dfu"));
    Outcome loop = fetch(plain.url("/loop.dfu"));
    EXPECT_EQ(loop.failure, QXUrlLoader::Failure::connection);
    EXPECT_TRUE(loop.reason.contains("more than 20 redirects")) << loop.reason.toStdString();
    EXPECT_EQ(plain.requests("/loop.dfu"), QXUrlLoader::kRedirectLimit + 1);

    loader.setHttpsOnly(true);
    FirmwareServer secure(tls.trusted);
    secure.route("/moved.dfu", FirmwareServer::moved(secure.url("/fw.dfu")));
    secure.route("/fw.dfu", FirmwareServer::file("firmware"));
    secure.route("/down.dfu", FirmwareServer::moved(plain.url("/fw.dfu")));
    secure.route("/relative.dfu", FirmwareServer::moved("/moved.dfu"));
    Outcome moved = fetch(secure.url("/relative.dfu"));
    EXPECT_TRUE(moved.finished) << moved.reason.toStdString();
    EXPECT_EQ(moved.response, std::pair(200, qint64(8)));
    EXPECT_EQ(moved.body, "firmware");
    Outcome down = fetch(secure.url("/down.dfu"));
    EXPECT_EQ(down.failure, QXUrlLoader::Failure::connection);  // never from https down to http
    EXPECT_FALSE(down.response.has_value());

    for (const QString& address : {plain.url("/fw.dfu"), QString("file:///etc/passwd"), QString("ftp://127.0.0.1/x"),
                                   QString("https:///nohost"), QString()}) {
        EXPECT_FALSE(loader.start(address)) << address.toStdString();
        EXPECT_FALSE(loader.isRunning());
    }
    orvik::testing::settle(std::chrono::milliseconds(100));
    EXPECT_EQ(plain.requests("/fw.dfu"), 1);
}

// The module has a logging library of its own: its lines go to the program's log file, as the loader's do.
TEST_F(UrlLoaderTest, TheModulesLinesGoToTheProgramsLog) {
    const std::filesystem::path missing = folder.path() / "missing.pem";
    const orvik::plist::Array named{tls.caFile.toStdString(), missing.string()};
    ASSERT_TRUE(orvik::plist::writeFile(orvik::paths::systemPreferences() / "com.orvik.suite.plist",
                                        orvik::plist::Value(orvik::plist::Dictionary{{"TrustedCertificates", named}})));
    const std::filesystem::path log = folder.path() / "program.log";
    orvik::logging::configure(log);
    FirmwareServer server(tls.trusted);
    server.route("/fw.dfu", FirmwareServer::file("firmware"));
    const Outcome outcome = fetch(server.url("/fw.dfu"));
    orvik::logging::flush();
    EXPECT_TRUE(outcome.finished) << outcome.reason.toStdString();
    const std::string text = orvik::files::readAll(log).value_or("");
    EXPECT_NE(text.find("[trust] [info] trust store built"), std::string::npos) << text;
    EXPECT_NE(text.find("[UrlLoader] [warning] no certificate could be read from " + missing.string()),
              std::string::npos)
        << text;
}

// Without the network module (an installation that lacks it, or a copy of the program elsewhere), a fetch fails
// with the loader's reason, from the loop as any failed fetch, and nothing reaches the server. The program is
// copied where no private library folder is beside it and runs this test there.
TEST(UrlLoaderWithoutModule, AFetchFailsWithTheLoadersReason) {
    orvik::testing::ensureApplication();
    if (qEnvironmentVariableIsSet("ORVIK_TEST_COPY_WITHOUT_MODULE")) {
        FirmwareServer plain;
        plain.route("/fw.dfu", FirmwareServer::file("firmware"));
        QXUrlLoader loader;
        for (int attempt = 0; attempt < 2; ++attempt) {  // a module missing once is looked for again
            std::optional<QString> reason;
            bool finished = false;
            QObject::connect(&loader, &QXUrlLoader::failed, [&](QXUrlLoader::Failure failure, const QString& why) {
                EXPECT_EQ(failure, QXUrlLoader::Failure::connection);
                reason = why;
            });
            QObject::connect(&loader, &QXUrlLoader::finished, [&] { finished = true; });
            ASSERT_TRUE(loader.start(plain.url("/fw.dfu")));
            EXPECT_FALSE(reason.has_value()) << "told inside start";
            EXPECT_TRUE(loader.isRunning());
            ASSERT_TRUE(orvik::testing::waitUntil([&] { return reason.has_value(); }, std::chrono::seconds(30)));
            EXPECT_TRUE(reason->contains("cannot load") && reason->contains("orvik-net.so")) << reason->toStdString();
            EXPECT_FALSE(finished);
            EXPECT_FALSE(loader.isRunning());
            loader.disconnect();
        }
        EXPECT_EQ(plain.requests("/fw.dfu"), 0);
        return;
    }
    orvik::testing::TempDir folder;
    const std::filesystem::path copy = folder.path() / "bin" / orvik::paths::executable().filename();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(orvik::paths::executable(), copy);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVIK_TEST_COPY_WITHOUT_MODULE", "1");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromStdString(copy.string()),
                  {"--gtest_filter=UrlLoaderWithoutModule.AFetchFailsWithTheLoadersReason"});
    ASSERT_TRUE(program.waitForFinished(120000));
    const QByteArray output = program.readAll();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace

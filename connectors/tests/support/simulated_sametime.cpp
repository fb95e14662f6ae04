/*
 * Acts as the far end of a line-based TCP protocol and sets up a scratch desktop on which its
 * application looks installed and can be run. The plug-in serves one connection at a time:
 * accept() adopts the newest socket, its bytes pile up in a buffer that outlives the connection,
 * and requests() cuts that buffer into lines when asked. The sending methods end in write(), which
 * drops the bytes when there is no connection, so a test waits for isConnected() first. The
 * desktop's processes are real ones, found again by their program file.
 */
#include "simulated_sametime.h"

#include "platform/plist/plist.h"

#include <QHostAddress>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace orvik::testing {

SimulatedSametimePlugin::SimulatedSametimePlugin() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    listen();
}

// The socket has to go while received_ and holding_ still exist, because its readyRead handler
// uses them. Left to server_, its parent and the first member, it would be destroyed after them.
SimulatedSametimePlugin::~SimulatedSametimePlugin() {
    if (connection_)
        connection_->abort();
    delete connection_.data();
}

bool SimulatedSametimePlugin::listen() {
    if (server_.isListening())
        return true;
    // The first call passes port 0 and the system picks a free one; later calls pass the port kept
    // from then, so a client that knows the number finds the plug-in again.
    if (!server_.listen(QHostAddress::LocalHost, port_))
        return false;
    port_ = server_.serverPort();
    return true;
}

void SimulatedSametimePlugin::stopListening() {
    // Ends only the listening; a connection already accepted stays open.
    server_.close();
}

bool SimulatedSametimePlugin::isConnected() const {
    return connection_ && connection_->state() == QAbstractSocket::ConnectedState;
}

void SimulatedSametimePlugin::close() {
    if (connection_)
        connection_->disconnectFromHost();
}

// Bytes after the last LF are left out until their LF arrives: "A\nBC\nD" gives "A\n" and "BC\n".
QList<QByteArray> SimulatedSametimePlugin::requests() const {
    QList<QByteArray> lines;
    qsizetype at = 0;
    for (qsizetype lf = received_.indexOf('\n'); lf >= 0; lf = received_.indexOf('\n', at)) {
        lines.append(received_.mid(at, lf + 1 - at));
        at = lf + 1;
    }
    return lines;
}

void SimulatedSametimePlugin::send(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + ending_;
    write(bytes);
}

void SimulatedSametimePlugin::sendEach(const QStringList& lines) {
    for (const QString& line : lines) {
        write(line.toUtf8() + ending_);
        if (connection_)
            connection_->waitForBytesWritten(1000);
    }
}

void SimulatedSametimePlugin::sendRaw(const QByteArray& bytes) {
    write(bytes);
}

void SimulatedSametimePlugin::holdReads(bool hold) {
    holding_ = hold;
    if (!connection_)
        return;
    // A full read buffer makes Qt stop reading from the connection.
    connection_->setReadBufferSize(hold ? 1 : 0);
    // Bytes Qt had buffered during the hold raised their readyRead while the handler ignored it,
    // so they are fetched here.
    if (!hold)
        received_ += connection_->readAll();
}

// The cap belongs to the present listening socket: call this after listen(), and again after
// stopListening() and listen().
bool SimulatedSametimePlugin::limitReceiveBuffer(int bytes) {
    // An accepted connection takes its buffer sizes from the listening socket.
    return server_.isListening() &&
           ::setsockopt(static_cast<int>(server_.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

void SimulatedSametimePlugin::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (connection_) {
            connection_->abort();
            connection_->deleteLater();
        }
        connection_ = socket;
        ++connections_;
        if (holding_)
            socket->setReadBufferSize(1);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!holding_)
                received_ += socket->readAll();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SimulatedSametimePlugin::write(const QByteArray& bytes) {
    if (!connection_)
        return;
    connection_->write(bytes);
    connection_->flush();
}

// dir_ is declared first because the other members are built from its path. The folder name needs
// at least six characters, or substr throws; "st-" plus six makes nine, within the kernel's
// fifteen.
SametimeDesktop::SametimeDesktop()
    : dataHome_("XDG_DATA_HOME", (dir_ / "data").string()),
      dataDirs_("XDG_DATA_DIRS", (dir_ / "system-data").string()),
      // Named after this scratch folder, short enough for the kernel's command name: tests running side
      // by side must not see each other's Sametime.
      program_(dir_ / "bin" /
               ("st-" + dir_.path().filename().string().substr(dir_.path().filename().string().size() - 6))) {
    const std::filesystem::path share = dir_ / "data";
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(share / "applications");
    std::filesystem::create_directories(share / "metainfo");
    // A copy, not a link: /proc/<pid>/exe shows the resolved file, and stop() recognises its
    // processes by that path.
    std::filesystem::copy_file("/bin/sleep", program_, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(share / "applications" / "com.ibm.Sametime.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sametime\nExec=" << program_.string() << " 600\n";
    std::ofstream(share / "metainfo" / "com.ibm.Sametime.metainfo.xml")
        << "<?xml version=\"1.0\"?>\n<component type=\"desktop-application\"><id>com.ibm.Sametime</id>"
           "<releases><release version=\"9.0\"/></releases></component>\n";
}

SametimeDesktop::~SametimeDesktop() {
    stop();
}

void SametimeDesktop::run() {
    if (pid_ > 0)
        return;
    const std::string program = program_.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
        pid_ = pid;
}

void SametimeDesktop::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Once reaped, the number may be given to another process, so a second stop() must not
        // signal it.
        pid_ = -1;
    }
    // Copies the connector started through the desktop entry (bringing Sametime to the front) run this
    // desktop's own program file: they go too, so nothing of the test outlives it.
    std::error_code error;
    const auto program = std::filesystem::weakly_canonical(program_, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that has ended or belongs to another user makes read_symlink fail; with an
        // error code the scan goes on instead of throwing.
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == program)
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

// The port is not checked against the valid range, so a test can write 0 or 70000 as well.
SametimeBundle::SametimeBundle(long long port) {
    plist::Dictionary info{{"CFBundleIdentifier", plist::Value("com.orvik.SametimeBridge")}};
    if (port >= 0)
        info["In Port"] = plist::Value(static_cast<std::int64_t>(port));
    plist::writeFile(dir_ / "Info.plist", plist::Value(std::move(info)));
}

}  // namespace orvik::testing

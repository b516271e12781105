/*
 * Provides two kinds of X server for the tests. XvfbServer writes a fresh cookie to an authority
 * file in its temporary directory, starts Xvfb with -displayfd 1 and reads the display number that
 * Xvfb prints on standard output; it then starts clients with DISPLAY and XAUTHORITY pointing at
 * itself. When any step fails, m_error gets the reason and m_display stays -1, so isRunning() is
 * false. FakeXServer binds a Unix socket in its temporary directory and accepts one connection on
 * a background thread, which the script then drives; its static helpers read and build raw set-up,
 * request and reply bytes for those scripts.
 */
#include "tests/OVX11/XTestServers.h"

#include "OVX11/Wire/XWire.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

XvfbServer::XvfbServer(const QStringList& extraArguments) : m_authority(X11Authority::random())
{
    if (!QFile::exists(QStringLiteral("/usr/bin/Xvfb"))) {
        m_error = QStringLiteral("/usr/bin/Xvfb is not installed");
        return;
    }
    QFile file(authorityPath());
    // If the file cannot be opened, or the write is anything but a full 44 bytes, Xvfb is never
    // started.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_authority.xauthorityFile()) != 44) {
        m_error = QStringLiteral("cannot write the authority file");
        return;
    }
    file.close();
    // -noreset, as the application's own server: otherwise the server starts over each
    // time its last client leaves, and a client connecting at that moment (xlogo
    // while xwininfo looks for it) is dropped.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-auth"),      authorityPath(),
                          QStringLiteral("-nolisten"),  QStringLiteral("tcp"),
                          QStringLiteral("-noreset"),   QStringLiteral("-screen"),
                          QStringLiteral("0"),          QStringLiteral("1024x768x24")};
    arguments += extraArguments;
    // Standard error goes to xvfb.log, so standard output carries only the display number that
    // -displayfd 1 writes.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    m_process.start(QStringLiteral("/usr/bin/Xvfb"), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    QByteArray out;
    // Reading stops at the first newline, after 30 seconds, or when Xvfb exits. qMax keeps every
    // wait at 1 ms or more, so a deadline that is nearly spent never passes 0 or a negative
    // timeout.
    QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
        out += m_process.readAllStandardOutput();
    }
    bool ok = false;
    // Output such as "5\n" trims to 5. Empty output, for example when Xvfb exited early, fails the
    // conversion, and the log becomes the error text.
    const int display = out.trimmed().toInt(&ok);
    if (!ok) {
        QFile log(m_dir.filePath(QStringLiteral("xvfb.log")));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("Xvfb reported no display: ") + QString::fromLocal8Bit(log.readAll());
        return;
    }
    m_display = display;
}

XvfbServer::~XvfbServer()
{
    kill();
}

void XvfbServer::kill()
{
    // A graceful terminate comes first, with 10 seconds to exit; only then is the process killed
    // outright.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
}

bool XvfbServer::isRunning() const
{
    // Both conditions are needed, so a server that came up and later died reports not running.
    return m_display >= 0 && m_process.state() == QProcess::Running;
}

QString XvfbServer::socketPath() const
{
    // Display 3, for example, gives /tmp/.X11-unix/X3.
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(m_display);
}

QString XvfbServer::authorityPath() const
{
    return m_dir.filePath(QStringLiteral("x11-authority"));
}

QProcess* XvfbServer::startClient(const QString& program, const QStringList& arguments) const
{
    // The process is created without a parent, so the caller owns it; runClient wraps it in a
    // unique_ptr.
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(m_display));
    env.insert(QStringLiteral("XAUTHORITY"), authorityPath());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process->setProcessEnvironment(env);
    process->start(program, arguments);
    return process;
}

QByteArray XvfbServer::runClient(const QString& program, const QStringList& arguments, QString* failure) const
{
    std::unique_ptr<QProcess> process(startClient(program, arguments));
    // A timeout, a crash or a nonzero exit code all count as failure. The kill covers the timeout
    // case, where the client is still running.
    if (!process->waitForFinished(30000) || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        if (failure)
            *failure = QString::fromLocal8Bit(process->readAllStandardError()) + process->errorString();
        process->kill();
        process->waitForFinished(5000);
        return {};
    }
    return process->readAllStandardOutput();
}

// ---------------------------------------------------------------- FakeXServer

FakeXServer::FakeXServer(Script script) : m_script(std::move(script))
{
    m_path = m_dir.filePath(QStringLiteral("X0"));
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_path.toUtf8();
    // The address is zero-initialised, so the copied path stays NUL-terminated whenever it is
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 4);
    // Only one connection is accepted. When the destructor shuts the listener down first, accept4
    // fails and the thread returns without running the script.
    m_thread = std::thread([this] {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The script runs on this thread, and the descriptor is closed once it returns.
        m_script(fd);
        ::close(fd);
    });
}

FakeXServer::~FakeXServer()
{
    // Wakes a pending accept when no client ever came.
    ::shutdown(m_listener, SHUT_RDWR);
    // The join follows the shutdown, so the destructor returns only after the script has finished.
    m_thread.join();
    ::close(m_listener);
}

namespace {

// Loops until exactly count bytes have arrived and retries on EINTR. A return of 0, meaning the
// peer closed, or any other error yields false.
bool readExactly(int fd, char* into, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, into + done, size_t(count - done), 0);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

}  // namespace

// The 12-byte head holds the lengths of the authorisation name (offset 6) and data (offset 8),
// each padded to 4 bytes; with name 18 and data 16, 20 + 16 = 36 more bytes are read, 48 in all.
bool FakeXServer::readSetupRequest(int fd)
{
    QByteArray head(12, '\0');
    if (!readExactly(fd, head.data(), 12))
        return false;
    const qsizetype name = XBytes::u16(head, 6);
    const qsizetype data = XBytes::u16(head, 8);
    QByteArray rest((name + 3) / 4 * 4 + (data + 3) / 4 * 4, '\0');
    return readExactly(fd, rest.data(), rest.size());
}

QByteArray FakeXServer::setupSuccess(uint32_t idBase, uint32_t idMask)
{
    ByteWriter extra;
    extra.u32(1);  // release
    extra.u32(idBase);
    extra.u32(idMask);
    extra.u32(256);     // motion buffer
    extra.u16(4);       // vendor length
    extra.u16(0xFFFF);  // maximum request length
    extra.u8(1);        // screens
    extra.u8(0);        // formats
    extra.zeros(4);
    extra.u8(8);    // min keycode
    extra.u8(255);  // max keycode
    extra.zeros(4);
    // The vendor string is 4 bytes long, matching vendor length 4 and needing no padding.
    extra.append("Fake");
    // Screen: root, colormap, white, black, input masks, size, mm, maps, visual...
    extra.u32(0x100);
    extra.u32(0x20);
    extra.u32(0xFFFFFF);
    extra.u32(0);
    extra.u32(0);
    extra.u16(800);
    extra.u16(600);
    extra.u16(200);
    extra.u16(150);
    extra.u16(1);
    extra.u16(1);
    extra.u32(0x21);  // root visual
    extra.u8(0);
    extra.u8(0);
    extra.u8(24);  // root depth
    extra.u8(1);   // allowed depths
    // Depth 32 with one visual.
    extra.u8(32);
    extra.u8(0);
    extra.u16(1);
    extra.zeros(4);
    extra.u32(0x22);
    extra.zeros(20);
    ByteWriter head;
    // The head is success 1, an unused byte and protocol 11.0, followed by the length of extra in
    // 4-byte words; the division truncates, so extra must be built as whole words.
    head.u8(1);
    head.u8(0);
    head.u16(11);
    head.u16(0);
    head.u16(uint16_t(extra.bytes.size() / 4));
    return head.bytes + extra.bytes;
}

// The reason length must fit in one byte. A 25-byte reason pads to 28 bytes: 7 words and 3 zero
// bytes.
QByteArray FakeXServer::setupRefusal(const QByteArray& reason, uint8_t status)
{
    ByteWriter w;
    w.u8(status);
    w.u8(uint8_t(reason.size()));
    w.u16(11);
    w.u16(0);
    const qsizetype padded = (reason.size() + 3) / 4 * 4;
    w.u16(uint16_t(padded / 4));
    w.append(reason);
    w.zeros(padded - reason.size());
    return w.bytes;
}

// A length of zero at offset 2 marks the BIG-REQUESTS form. There the real word count follows in
// the next 4 bytes and includes the 8 header bytes; a normal length of 3 means 12 bytes, 8 of them
// still to read.
QByteArray FakeXServer::readRequest(int fd)
{
    QByteArray head(4, '\0');
    if (!readExactly(fd, head.data(), 4))
        return {};
    qsizetype total = 4 * qsizetype(XBytes::u16(head, 2));
    if (total == 0) {
        QByteArray big(4, '\0');
        if (!readExactly(fd, big.data(), 4))
            return {};
        head += big;
        total = 4 * qsizetype(XBytes::u32(big, 0));
    }
    QByteArray rest(total - head.size(), '\0');
    if (!readExactly(fd, rest.data(), rest.size()))
        return {};
    return head + rest;
}

bool FakeXServer::writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return rather than SIGPIPE, so
        // a script gets false and the test process survives.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The reply type is 1, with the sequence at offset 2 and the extra word count at offset 4,
// followed by zeros up to 32 bytes; callers patch bytes from offset 8 onward.
QByteArray FakeXServer::reply(uint16_t sequence, uint32_t extraWords)
{
    ByteWriter w;
    w.u8(1);
    w.u8(0);
    w.u16(sequence);
    w.u32(extraWords);
    w.zeros(24);
    return w.bytes;
}

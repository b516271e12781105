/*
 * Starts a private Xvfb with a random authority cookie, reads the display number the server
 * reports, and exports DISPLAY and XAUTHORITY so that later processes draw there. The cookie
 * written to the file is also kept, so that typeControlShift can open its own X connection with it
 * on first use. That connection finds XTEST once and then sends fake pointer and key events
 * through it. The destructor drops the connection before stopping the server.
 */
#include "bench/terminal/BenchDisplay.h"

#include "OVX11/Server/X11Authority.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XExtensions.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cstdio>
#include <exception>

BenchDisplay::BenchDisplay() = default;

BenchDisplay::~BenchDisplay()
{
    // The connection goes first, while its server still runs; Xvfb then gets up to five seconds to
    // exit.
    m_connection.reset();
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
}

bool BenchDisplay::start()
{
    const X11Authority authority = X11Authority::random();
    m_authorityFile = m_dir.filePath(QStringLiteral("auth"));
    QFile file(m_authorityFile);
    // Xvfb reads the authority file with -auth when it starts, so the file must exist first;
    // without it nothing is launched.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(authority.xauthorityFile());
    file.close();
    m_cookie = authority.bytes();
    // With -displayfd 1, Xvfb picks a free display and writes its number and a newline to its
    // standard output. With -nolisten tcp, it leaves only the local socket that typeControlShift
    // connects to.
    m_xvfb.start(QStringLiteral("/usr/bin/Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), m_authorityFile,
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1200x24"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray out;
    QDeadlineTimer deadline(30000);
    // A loaded machine can keep Xvfb quiet for more than one read's wait: only the
    // deadline or its end gives up.
    while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.waitForReadyRead(1000);
        out += m_xvfb.readAllStandardOutput();
    }
    bool ok = false;
    // For the output "99\n" the name becomes ":99"; if the output has no number, ok stays false.
    const int number = out.trimmed().toInt(&ok);
    m_name = QStringLiteral(":%1").arg(number);
    return ok;
}

void BenchDisplay::exportToEnvironment() const
{
    qputenv("DISPLAY", m_name.toLocal8Bit());
    // XAUTHORITY is set only when start got as far as naming the authority file.
    if (!m_authorityFile.isEmpty())
        qputenv("XAUTHORITY", m_authorityFile.toLocal8Bit());
}

bool BenchDisplay::typeControlShift(uint8_t keycode, int x, int y)
{
    if (!m_connection) {
        // For ":99" or ":99.0", the digits after the colon and before any dot give
        // /tmp/.X11-unix/X99.
        const QString socket = QStringLiteral("/tmp/.X11-unix/X")
                               + m_name.mid(m_name.indexOf(u':') + 1).section(u'.', 0, 0);
        try {
            m_connection = std::make_unique<XConnection>(socket, m_cookie);
            const auto info = XCore::parseQueryExtension(m_connection->reply(XCore::queryExtension("XTEST")).wait());
            // A zero opcode is kept, so a server without XTEST makes every later call return false
            // without asking again.
            m_xtest = info ? info->majorOpcode : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "terminal_bench: no keyboard on %s: %s\n", qPrintable(m_name), e.what());
            return false;
        }
    }
    if (!m_xtest)
        return false;
    constexpr uint8_t kMotion = 6, kPress = 2, kRelease = 3;
    constexpr uint8_t kControl = 37, kShift = 50;
    m_connection->send(XExt::xtestFakeInput(m_xtest, kMotion, 0, x, y));
    // Control and Shift go down before the key and come up after it, in reverse order, so the key
    // is seen with both held.
    for (const uint8_t down : {kControl, kShift, keycode})
        m_connection->send(XExt::xtestFakeInput(m_xtest, kPress, down, 0, 0));
    for (const uint8_t up : {keycode, kShift, kControl})
        m_connection->send(XExt::xtestFakeInput(m_xtest, kRelease, up, 0, 0));
    // This round trip returns only after the server has handled every fake event sent before it.
    m_connection->reply(XCore::getInputFocus()).wait();
    return true;
}

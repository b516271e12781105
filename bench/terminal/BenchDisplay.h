#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class XConnection;

// The X display every terminal of the bench draws on: an Xvfb of the bench's own, with an
// authority cookie, so our application and its peers draw on the same server and the
// bench can type into them.
class BenchDisplay {
public:
    BenchDisplay();
    ~BenchDisplay();
    BenchDisplay(const BenchDisplay&) = delete;
    BenchDisplay& operator=(const BenchDisplay&) = delete;

    // False when Xvfb did not start within its deadline.
    bool start();
    // Puts DISPLAY and XAUTHORITY in this process's environment: our in-process view and
    // the peers the bench starts then draw here.
    void exportToEnvironment() const;

    const QString& name() const { return m_name; }
    const QString& authorityFile() const { return m_authorityFile; }

    // Types Ctrl+Shift+<keycode> (a keycode of the server's default evdev map) into the
    // window under the pointer, after moving the pointer to (x, y): without a window
    // manager the focus follows the pointer. False when the server has no XTEST.
    bool typeControlShift(uint8_t keycode, int x, int y);

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QString m_name;
    QByteArray m_cookie;  // empty for a display without access control
    QString m_authorityFile;
    std::unique_ptr<XConnection> m_connection;
    uint8_t m_xtest = 0;
};

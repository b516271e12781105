#include "tests/support/OpenboxSession.h"

#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// Whether the window manager of `display` handles what comes to it now. Openbox
// names its check window before it handles events, and what came to it meanwhile
// (a window mapped then) waits, never handled, until some later event wakes it.
// So this asks something of it, as often as it takes, until it answers: the frame
// a window it does not manage would have (_NET_REQUEST_FRAME_EXTENTS), which it
// answers by writing _NET_FRAME_EXTENTS on that window. Each ask is itself such a
// later event, and an answer means everything that came before it was handled.
bool handlesEvents(const QString& display, const std::function<bool()>& ended)
{
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.toLocal8Bit().constData(), &screenNumber), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return false;
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    bool answered = false;
    waitUntil([&] {
        if (ended())
            return true;
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = window;
        ask.type = request;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ask));
        xcb_flush(c);
        const QDeadlineTimer patience(250);
        while (!answered && !patience.hasExpired() && !xcb_connection_has_error(c)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    answered = answered || (changed->window == window && changed->atom == extents);
                }
                std::free(event);
            }
            QThread::msleep(5);
        }
        return answered || xcb_connection_has_error(c) != 0;
    });
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return answered;
}

}  // namespace

OpenboxSession::OpenboxSession(const QString& display)
{
    const QString shown = display.isEmpty() ? TestHarness::display() : display;
    m_display = shown;
    if (shown.isEmpty() || !m_config.isValid())
        return;
    QProcessEnvironment env = DesktopTools::environment();
    env.insert(QStringLiteral("DISPLAY"), shown);
    const auto xprop = [&env](const QStringList& arguments) {
        return DesktopTools::run(env, QStringLiteral("xprop"), arguments);
    };
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_openbox.setProcessEnvironment(env);
    // Kept in a file, so that a test that gives up can say why openbox did not
    // come (it cannot open the display, another manager holds it, …).
    m_openbox.setProcessChannelMode(QProcess::MergedChannels);
    m_openbox.setStandardOutputFile(m_config.filePath(QStringLiteral("openbox.log")));
    m_openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
    // The root keeps naming the check window of a manager that has ended (and the
    // server may give the next one the same id): the manager runs once that window
    // exists and carries its name, and it handles what comes to it once it answers
    // (windows mapped before then would wait). An openbox that ended will not come:
    // the wait stops there.
    m_running = m_openbox.waitForStarted(10000) && waitUntil([&] {
                    if (m_openbox.state() != QProcess::Running)
                        return true;
                    const QString check = xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    const QString id = check.section(QStringLiteral("window id # "), 1).trimmed();
                    return !id.isEmpty()
                           && xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
                                  .contains(QStringLiteral("Openbox"));
                })
                && m_openbox.state() == QProcess::Running
                && handlesEvents(shown, [this] { return m_openbox.state() != QProcess::Running; })
                && m_openbox.state() == QProcess::Running;
}

OpenboxSession::~OpenboxSession()
{
    if (m_openbox.state() == QProcess::NotRunning)
        return;
    m_openbox.terminate();
    if (!m_openbox.waitForFinished(5000))
        m_openbox.kill();
    m_openbox.waitForFinished(5000);
}

bool OpenboxSession::isRunning() const
{
    return m_running && m_openbox.state() == QProcess::Running;
}

std::string OpenboxSession::failure() const
{
    return QStringLiteral("openbox did not start: %1").arg(status()).toStdString();
}

std::string OpenboxSession::windowReport(quint64 window) const
{
    QProcessEnvironment env = DesktopTools::environment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    const QString id = QString::number(window);
    const QString attributes = DesktopTools::run(env, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QString tree = DesktopTools::run(env, QStringLiteral("xwininfo"),
                                           {QStringLiteral("-tree"), QStringLiteral("-id"), id});
    static const QRegularExpression parentLine(QStringLiteral("Parent window id: [^\n]*"));
    const QString state = DesktopTools::run(env, QStringLiteral("xprop"),
                                            {QStringLiteral("-id"), id, QStringLiteral("WM_STATE"),
                                             QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QString managed = DesktopTools::run(env, QStringLiteral("xprop"),
                                              {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    return QStringLiteral("window %1:\n%2\n%3\n%4\nroot: %5\nopenbox: %6")
        .arg(id, attributes, parentLine.match(tree).captured(), state, managed, status())
        .toStdString();
}

QString OpenboxSession::status() const
{
    QString state;
    if (m_openbox.state() == QProcess::NotRunning)
        state = m_openbox.exitStatus() == QProcess::CrashExit || m_openbox.error() == QProcess::FailedToStart
                    ? QStringLiteral("ended (%1)").arg(m_openbox.errorString())
                    : QStringLiteral("ended with exit code %1").arg(m_openbox.exitCode());
    else
        state = m_running ? QStringLiteral("running") : QStringLiteral("running, but not managing the display");
    QFile log(m_config.filePath(QStringLiteral("openbox.log")));
    const QString printed = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    return QStringLiteral("it is %1. It printed:\n%2").arg(state, printed);
}

void OpenboxSuite::SetUpTestSuite()
{
    if (!TestHarness::display().isEmpty())
        s_openbox = std::make_unique<OpenboxSession>();
}

void OpenboxSuite::TearDownTestSuite()
{
    s_openbox.reset();
}

void OpenboxSuite::SetUp()
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(s_openbox) << "openbox did not start";
    ASSERT_TRUE(s_openbox->isRunning()) << s_openbox->failure();
}

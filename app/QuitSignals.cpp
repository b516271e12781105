/*
 * Carries SIGTERM and SIGINT from a signal handler to the event loop through a socket pair in
 * file-scope state shared by all members. install() creates the pair once and points both signals
 * at the handler, which only writes the signal number into one end. The constructor watches the
 * other end, and readPending() turns what arrives into quitRequested. The destructor puts the
 * default handling back before it closes the pair.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] written by the handler, [1] read on the main thread.
int quitSockets[2] = {-1, -1};

void handleQuitSignal(int number)
{
    // send may change errno, and the interrupted code may be reading it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full buffer already holds a pending request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::send(quitSockets[0], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = savedErrno;
}

}  // namespace

void QuitSignals::install()
{
    // A second call keeps the pair and the handlers already set.
    if (quitSockets[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, quitSockets) != 0) {
        qWarning("Orvalis: cannot watch for SIGTERM and SIGINT: %s", strerror(errno));
        // Kept at -1 so the constructor sees the failure and makes no notifier.
        quitSockets[0] = quitSockets[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = handleQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    install();
    if (quitSockets[1] < 0)
        return;
    m_notifier = new QSocketNotifier(quitSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
}

QuitSignals::~QuitSignals()
{
    if (quitSockets[0] < 0)
        return;
    // Handlers go back to default before the sockets close, so the handler never writes to a
    // closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(quitSockets[0]);
    ::close(quitSockets[1]);
    quitSockets[0] = quitSockets[1] = -1;
}

void QuitSignals::readPending()
{
    unsigned char bytes[16];
    // Reads at most 16 bytes; recv returns 0 or -1 when nothing is pending, and then nothing is
    // emitted.
    const ssize_t count = ::recv(quitSockets[1], bytes, sizeof bytes, MSG_DONTWAIT);
    // Several signals at once make one request.
    if (count > 0)
        emit quitRequested(bytes[count - 1]);
}

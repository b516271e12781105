// orv-askpass: ssh runs this with its question as arguments. It sends the question
// to the application over ORV_ASKPASS_SOCKET, prints the answer for ssh and exits
// 0, or exits 1 without output when there is no answer.

#include "OVAskpassProtocol/AskpassCodec.h"
#include "OVAskpassProtocol/AskpassEnvironment.h"
#include "OVAskpassProtocol/UnixSocket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

void writeFully(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

int fail(const QString& text)
{
    writeFully(STDERR_FILENO, "orv-askpass: " + text.toUtf8() + '\n');
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // A broker that closes the connection early must not kill us with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    const char* socketPath = std::getenv(AskpassEnvironment::socketPath);
    const char* token = std::getenv(AskpassEnvironment::token);
    if (!socketPath || !token)
        return fail(QStringLiteral("must be launched by Orvalis"));

    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromUtf8(argv[i]);

    AskpassRequest request;
    request.token = QString::fromUtf8(token);
    request.prompt = words.join(QLatin1Char(' '));
    if (const char* hint = std::getenv("SSH_ASKPASS_PROMPT"))
        request.hint = QString::fromUtf8(hint);

    int fd = -1;
    AskpassResponse response;
    try {
        fd = UnixSocket::connect(QString::fromUtf8(socketPath));
        UnixSocket::writeAll(fd, AskpassCodec::encodeLine(request));
        const QByteArray line = UnixSocket::readLine(fd, 65536);
        response = AskpassCodec::decodeResponse(line);
    } catch (const OVError& error) {
        if (fd >= 0)
            ::close(fd);
        return fail(error.description());
    }

    if (!response.answer)
        return 1;
    // One write, so ssh never reads half an answer.
    const QByteArray out = response.answer->toUtf8() + '\n';
    writeFully(STDOUT_FILENO, out);
    return 0;
}

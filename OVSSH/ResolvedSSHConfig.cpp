/*
 * Parses the keyword-value lines that `ssh -G` prints into a ResolvedSSHConfig, and runs ssh to
 * obtain them. resolveBlocking starts ssh with "-G" put before the session's arguments, captures
 * standard output, decodes it as strict UTF-8 and hands the text to parse. resolve runs that same
 * call on the worker pool. A start failure thrown as OVError, a failed exit or undecodable output
 * each give an absent result.
 */
#include "OVSSH/ResolvedSSHConfig.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/DecimalText.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QStringDecoder>

namespace {

// LF, VT, FF, CR, NEL and the Unicode line and paragraph separators all end a line. A CRLF pair
// therefore leaves an empty line between, which parse skips.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

ResolvedSSHConfig ResolvedSSHConfig::parse(const QString& text)
{
    ResolvedSSHConfig config;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // The `<=` lets a last line without a trailing break be read. When the text ends with a break,
    // the final pass sees an empty line and skips it.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isLineBreak(text[end]))
            ++end;
        QStringView line = QStringView(text).mid(start, end - start);
        start = end + 1;
        qsizetype i = 0;
        while (i < line.size() && line[i] == QLatin1Char(' '))
            ++i;
        line = line.mid(i);
        // The keyword ends at the first space after the indent, and a line with no space is
        // ignored. The value keeps everything after that single space, so "localcommand cat a b"
        // gives "cat a b".
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (line.isEmpty() || space < 0)
            continue;
        const QStringView keyword = line.left(space);
        const QString value = line.mid(space + 1).toString();
        if (value.isEmpty())
            continue;
        // A keyword seen twice keeps its last value. For compression, only exactly "yes" gives
        // true and any other reported value gives false.
        if (keyword == u"hostname")
            config.hostName = value;
        else if (keyword == u"user")
            config.user = value;
        else if (keyword == u"port")
            config.port = DecimalText::parse<qint64>(value);
        else if (keyword == u"proxyjump")
            config.proxyJump = value == u"none" ? std::nullopt : std::optional<QString>(value);
        else if (keyword == u"compression")
            config.compression = value == u"yes";
        else if (keyword == u"localcommand")
            config.localCommand = value == u"none" ? std::nullopt : std::optional<QString>(value);
        else if (keyword == u"controlpath")
            config.controlPath = value == u"none" ? std::nullopt : std::optional<QString>(value);
        else if (keyword == u"hostkeyalias")
            config.hostKeyAlias = value;
    }
    return config;
}

namespace SSHConfigResolver {

std::optional<ResolvedSSHConfig> resolveBlocking(const QString& sshPath, const QStringList& arguments)
{
    ChildProcess::Options options;
    options.program = sshPath;
    options.arguments = QStringList{QStringLiteral("-G")} + arguments;
    options.stdoutMode = ChildProcess::Output::Pipe;
    ChildProcess::Result result;
    try {
        result = ChildProcess::run(options);
    } catch (const OVError&) {
        return std::nullopt;
    }
    if (!result.exit.succeeded())
        return std::nullopt;
    // Stateless decoding with hasError turns any invalid byte sequence into an absent result
    // instead of replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(result.output);
    if (decoder.hasError())
        return std::nullopt;
    return ResolvedSSHConfig::parse(text);
}

QCoro::Task<std::optional<ResolvedSSHConfig>> resolve(QString sshPath, QStringList arguments)
{
    // The lambda holds its own copies of the path and arguments for the worker thread.
    auto task = WorkerPool::run([sshPath, arguments] { return resolveBlocking(sshPath, arguments); });
    co_return co_await std::move(task);
}

}  // namespace SSHConfigResolver

/*
 * Builds and draws the welcome card of a local terminal. gatherFacts runs `ssh -V` and `ssh-add
 * -l` on a worker and parses their output with sshVersion and agentKeys. The constructor turns
 * those Facts into title, subtitle and groups of labelled rows of key hints. render lays the
 * groups out for a given terminal width: as a framed box through BannerText::frame when there is
 * room, otherwise as bare lines that are wrapped between hints and words. groups is the only state
 * render reads besides title and subtitle.
 */
#include "OVSSH/LocalBanner.h"

#include "OVSSH/BannerText.h"
#include "OVPlatform/Core/ChildProcess.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nDisplay.h"
#include "OVSSH/TerminalEnvironment.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

using BannerText::length;
using BannerText::Line;
using BannerText::paint;

LocalBanner::LocalBanner(const QString& appVersion, const Facts& facts)
{
    title = QStringLiteral("• Orvalis ") + appVersion + QStringLiteral(" •");
    subtitle = QLatin1Char('(') + L(QStringLiteral("SSH client, SFTP browser and X server")) + QLatin1Char(')');

    QList<Row> first;
    // Every label and text goes through L for translation; facts.shell and facts.term fill the two
    // %@ placeholders.
    first << Row{L(QStringLiteral("Shell")),
                 {{Hint{QString(), L(QStringLiteral("%@ (login), TERM %@"), facts.shell, facts.term)}}}};
    QStringList sshParts;
    if (facts.sshVersion)
        sshParts << *facts.sshVersion;
    switch (facts.agentKeys.state) {
    case AgentKeys::State::noAgent:
        sshParts << L(QStringLiteral("ssh-agent is not running"));
        break;
    case AgentKeys::State::count:
        // A count of zero gets its own sentence; LN picks the singular or plural form for every
        // other count.
        if (facts.agentKeys.count == 0)
            sshParts << L(QStringLiteral("no keys in agent"));
        else
            sshParts << LN(facts.agentKeys.count, QStringLiteral("%@ key in agent"),
                           QStringLiteral("%@ keys in agent"));
        break;
    case AgentKeys::State::unknown:
        break;
    }
    // The SSH row is left out entirely when neither the version nor the agent state is known.
    if (!sshParts.isEmpty())
        first << Row{QStringLiteral("SSH"), {{Hint{QString(), sshParts.join(QStringLiteral(", "))}}}};

    QList<Row> second;
    second << Row{L(QStringLiteral("Tabs")),
                  {{Hint{QStringLiteral("⌘T"), L(QStringLiteral("local terminal"))},
                    Hint{QStringLiteral("⌘N"), L(QStringLiteral("new session"))},
                    Hint{QStringLiteral("⌘W"), L(QStringLiteral("close"))}},
                   {Hint{QStringLiteral("⌘1…9"), L(QStringLiteral("go to tab"))},
                    Hint{QStringLiteral("⇧⌘[ ⇧⌘]"), L(QStringLiteral("previous / next"))}},
                   {Hint{QStringLiteral("⇧⌘D"), L(QStringLiteral("duplicate"))},
                    Hint{QStringLiteral("⌘R"), L(QStringLiteral("restart an ended shell"))}}}};
    second << Row{L(QStringLiteral("View")),
                  {{Hint{QStringLiteral("⇧⌘B"), L(QStringLiteral("sessions / SFTP"))},
                    Hint{QStringLiteral("⌘+ ⌘− ⌘0"), L(QStringLiteral("text size"))}}}};
    // A hint with empty keys prints only its text.
    second << Row{L(QStringLiteral("Links")), {{Hint{QString(), L(QStringLiteral("⌘-click opens a link"))}}}};
    // The keys are written with the original glyphs; show this desktop's names.
    for (Row& row : second)
        for (auto& line : row.lines)
            for (Hint& hint : line)
                hint.keys = L10nDisplay::shortcuts(hint.keys);
    // The two groups are drawn with an empty line between them (see contentLines).
    groups << first << second;
}

std::optional<QString> LocalBanner::sshVersion(const QString& output)
{
    // Splitting on runs of whitespace and commas isolates the first word, e.g. "OpenSSH_X.Yp1,"
    // becomes "OpenSSH_X.Yp1".
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList tokens = output.split(separators, Qt::SkipEmptyParts);
    if (tokens.isEmpty() || !tokens.first().startsWith(QLatin1String("OpenSSH_")))
        return std::nullopt;
    // 8 is the length of "OpenSSH_".
    const QString rest = tokens.first().mid(8);
    qsizetype n = 0;
    // Only the leading digits and dots are kept, so "X.Yp1" yields "X.Y". If the first character
    // is not a digit or a dot, n stays 0 and the result is nullopt.
    while (n < rest.size()
           && ((rest[n] >= QLatin1Char('0') && rest[n] <= QLatin1Char('9')) || rest[n] == QLatin1Char('.')))
        ++n;
    if (n == 0)
        return std::nullopt;
    return QStringLiteral("OpenSSH ") + rest.left(n);
}

LocalBanner::AgentKeys LocalBanner::agentKeys(int exitCode, const QString& output)
{
    // The code maps exit status 2 to no agent, 1 to an agent without keys and any other non-zero
    // status to unknown.
    if (exitCode == 2)
        return AgentKeys::noAgent();
    if (exitCode == 1)
        return AgentKeys::keys(0);
    if (exitCode != 0)
        return AgentKeys::unknown();
    int count = 0;
    // On success, each non-blank output line counts as one key; lines holding only spaces or tabs
    // are skipped.
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const bool blank = std::all_of(line.begin(), line.end(),
                                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
        if (!blank)
            ++count;
    }
    return AgentKeys::keys(count);
}

namespace {

struct CheckResult {
    int code;
    QString output;
};

std::optional<CheckResult> runCheck(const QString& program, const QStringList& arguments)
{
    ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    options.stdoutMode = ChildProcess::Output::Pipe;
    // Standard error is sent into the same pipe, so whatever the program writes there is parsed as
    // well.
    options.stderrMode = ChildProcess::Output::ToStdout;
    try {
        // Stopped at once when the program quits.
        const ChildProcess::Result result = ChildProcess::run(options, 1000, WorkerPool::stopping());
        // A timeout or a death by signal gives nullopt, which leaves the matching fact at its
        // default: no version, agent state unknown.
        if (result.timedOut || result.exit.signaled)
            return std::nullopt;
        return CheckResult{result.exit.code, QString::fromUtf8(result.output)};
    } catch (const OVError&) {
        return std::nullopt;
    }
}

}  // namespace

LocalBanner::Facts LocalBanner::gatherFactsBlocking(const QString& sshPath, const QString& sshAddPath)
{
    Facts facts;
    facts.shell = QFileInfo(TerminalEnvironment::userShell()).fileName();
    facts.term = TerminalEnvironment::term;
    // Side by side, on a thread of this call's own that it joins before it returns
    // (runCheck throws nothing).
    std::optional<CheckResult> keys;
    // keys is written by the thread and read only after join, so no lock is needed. If runCheck
    // threw here, std::terminate would follow, which is why it catches OVError itself.
    std::thread agent([&keys, &sshAddPath] { keys = runCheck(sshAddPath, {QStringLiteral("-l")}); });
    // The version check runs on the calling thread while the agent check runs on the second one,
    // so both timeouts overlap (about one second in total, not two).
    const std::optional<CheckResult> version = runCheck(sshPath, {QStringLiteral("-V")});
    agent.join();
    if (version)
        facts.sshVersion = sshVersion(version->output);
    if (keys)
        facts.agentKeys = agentKeys(keys->code, keys->output);
    return facts;
}

QCoro::Task<LocalBanner::Facts> LocalBanner::gatherFacts(QString sshPath, QString sshAddPath)
{
    // The paths are captured by value for the worker.
    auto task = WorkerPool::run([sshPath, sshAddPath] { return gatherFactsBlocking(sshPath, sshAddPath); });
    co_return co_await std::move(task);
}

namespace {

// A piece is one hint: what is drawn and the spaces before it.
struct Piece {
    // Spaces to write before this hint, never negative.
    qsizetype gap = 0;
    QString keys;
    QString text;
};

// A content line with its hints, so a narrow terminal can break it between them.
struct HintLine {
    // The whole line without colours, used to measure it.
    QString plain;
    // The same line with colour codes, as written when it fits.
    QString painted;
    // Columns taken by the marker, the padded label and one space: 2 + labelWidth + 1.
    qsizetype prefixLength = 0;
    // The painted text up to the first hint, which appendBroken restarts from.
    QString paintedPrefix;
    // The hints one by one, so the line can be broken between them.
    QList<Piece> pieces;
};

qsizetype hintLength(const LocalBanner::Hint& h)
{
    // Keys, one space, then text; the space is counted only when there are keys.
    return length(h.text) + (h.keys.isEmpty() ? 0 : length(h.keys) + 1);
}

// Column m of a row is as wide as the widest hint at m among its lines where another
// hint follows it, so later hints line up three spaces apart.
QList<qsizetype> hintColumnWidths(const LocalBanner::Row& row)
{
    QList<qsizetype> widths;
    for (const auto& line : row.lines) {
        // The last hint of each line is left out, so a long final hint does not widen the column.
        // Example: lines [[A(5), B(3)], [C(7)]] give widths [5].
        for (qsizetype m = 0; m + 1 < line.size(); ++m) {
            if (widths.size() <= m)
                widths.resize(m + 1, 0);
            widths[m] = std::max(widths[m], hintLength(line[m]));
        }
    }
    return widths;
}

// Line `i` of a row: the label (on the first line only) padded to `labelWidth`, then
// the hints.
HintLine hintLine(const LocalBanner::Row& row, qsizetype i, const QList<qsizetype>& widths, qsizetype labelWidth,
                  bool color)
{
    const auto& hints = row.lines[i];
    const QString label = i == 0 ? row.label : QString();
    // Lines after the first get blanks of the same width, so their hints line up under the first
    // line's.
    const QString padded = label + QString(labelWidth - length(label), QLatin1Char(' '));
    HintLine line;
    line.plain = (i == 0 ? QStringLiteral("▸ ") : QStringLiteral("  ")) + padded + QLatin1Char(' ');
    line.painted = (i == 0 ? paint(QStringLiteral("▸"), "36", color) + QLatin1Char(' ') : QStringLiteral("  "))
                   + paint(padded, "2", color) + QLatin1Char(' ');
    // Stored before any hint is appended, so both values cover only the prefix.
    line.prefixLength = length(line.plain);
    line.paintedPrefix = line.painted;
    for (qsizetype m = 0; m < hints.size(); ++m) {
        // The first hint follows the prefix's trailing space after one more space, so it starts at
        // column prefixLength + 1.
        qsizetype gap = 1;
        if (m > 0) {
            const qsizetype previousWidth = m - 1 < widths.size() ? widths[m - 1] : 0;
            // Example: column width 10 and a previous hint of 6 give 10 − 6 + 3 = 7 spaces, so the
            // next hint starts three columns past that column.
            gap = previousWidth - hintLength(hints[m - 1]) + 3;
        }
        const QString spaces(std::max<qsizetype>(gap, 0), QLatin1Char(' '));
        const LocalBanner::Hint& h = hints[m];
        line.plain += spaces + (h.keys.isEmpty() ? h.text : h.keys + QLatin1Char(' ') + h.text);
        line.painted += spaces + (h.keys.isEmpty() ? h.text : paint(h.keys, "1", color) + QLatin1Char(' ') + h.text);
        // The gap is kept per hint so that appendBroken can reproduce the same spacing.
        line.pieces << Piece{std::max<qsizetype>(gap, 0), h.keys, h.text};
    }
    return line;
}

// Every line of the card below its title, an empty line between groups.
QList<HintLine> contentLines(const QList<QList<LocalBanner::Row>>& groups, bool color)
{
    // The widest label across all groups, so labels and hints align through the whole card.
    qsizetype labelWidth = 0;
    for (const auto& group : groups)
        for (const LocalBanner::Row& row : group)
            labelWidth = std::max(labelWidth, length(row.label));

    QList<HintLine> content;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        // The default HintLine has empty text and no pieces; it is drawn as an empty row.
        if (g > 0)
            content << HintLine{};
        for (const LocalBanner::Row& row : groups[g]) {
            const QList<qsizetype> widths = hintColumnWidths(row);
            for (qsizetype i = 0; i < row.lines.size(); ++i)
                content << hintLine(row, i, widths, labelWidth, color);
        }
    }
    return content;
}

// A title broken between words where it is too long.
void appendWrapped(QStringList& out, const QString& text, const char* code, int columns, bool color)
{
    QString current;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Greedy: a word moves to a new line when the current line plus a space plus the word
        // would overflow. A word longer than columns still goes out whole on a line of its own.
        if (!current.isEmpty() && length(current) + 1 + length(word) > columns) {
            out << paint(current, code, color);
            current.clear();
        }
        current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!current.isEmpty())
        out << paint(current, code, color);
}

// The terminal would break a line that is too long wherever the edge falls, in the
// middle of a word: break it here, between hints, and between words only where one
// hint alone does not fit. Continued hints line up with the first hint of the row's
// other lines.
void appendBroken(QStringList& out, const HintLine& line, int columns, bool color)
{
    // Lines that fit, and lines without hints such as the group separator, are written unchanged.
    if (length(line.plain) <= columns || line.pieces.isEmpty()) {
        out << line.painted;
        return;
    }
    // One more than the prefix, matching the first hint's start column.
    const QString indent(line.prefixLength + 1, QLatin1Char(' '));
    QString current = line.paintedPrefix;
    qsizetype used = line.prefixLength;
    // The first line keeps the spacing it would have had; a continued line starts
    // at the indent.
    bool continued = false;
    bool empty = true;
    // Writes the current line and starts a new one at the indent.
    const auto flush = [&] {
        out << current;
        current = indent;
        used = indent.size();
        continued = true;
        empty = true;
    };
    const auto addWord = [&](const QString& word, bool bold, qsizetype gap) {
        // A word is never moved away from an empty line, so a word wider than the space left is
        // written anyway and overflows.
        if (!empty && used + gap + length(word) > columns)
            flush();
        // A continued line already starts at the indent, so the gap is dropped there.
        if (empty && continued)
            gap = 0;
        current += QString(gap, QLatin1Char(' ')) + (bold ? paint(word, "1", color) : word);
        used += gap + length(word);
        empty = false;
    };
    for (const Piece& piece : line.pieces) {
        // The hint's full width including its gap, used to move the whole hint to the next line
        // when it would overflow this one.
        const qsizetype whole = length(piece.keys) + (piece.keys.isEmpty() ? 0 : 1) + length(piece.text);
        if (!empty && used + piece.gap + whole > columns)
            flush();
        qsizetype gap = piece.gap;
        // Keys are split at spaces too (for example "⌘+ ⌘− ⌘0"), each drawn bold; the words after
        // the first are one space apart.
        for (const QString& key : piece.keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            addWord(key, true, gap);
            gap = 1;
        }
        for (const QString& word : piece.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            addWord(word, false, gap);
            gap = 1;
        }
    }
    if (!empty)
        out << current;
}

}  // namespace

QString LocalBanner::render(int columns, bool color) const
{
    const QList<HintLine> content = contentLines(groups, color);
    qsizetype needed = std::max(length(title), length(subtitle));
    for (const HintLine& line : content)
        needed = std::max(needed, length(line.plain));

    QStringList out;
    // The box takes width + 5 columns (space, bar, space, content, space, bar), so this condition
    // leaves at least one column to spare.
    if (columns - 6 < needed) {
        // Too narrow for the box: the lines alone, each fitted to the terminal.
        appendWrapped(out, title, "1;33", columns, color);
        appendWrapped(out, subtitle, "33", columns, color);
        out << QString();
        for (const HintLine& line : content)
            appendBroken(out, line, columns, color);
    } else {
        // In effect the width is the larger of needed and min(56, columns − 6). Example: 80
        // columns and needed 40 give 56; 50 columns and needed 40 give 44.
        const qsizetype width = needed >= 57 ? needed : std::max(needed, std::min<qsizetype>(56, columns - 6));
        QList<Line> framed;
        // Integer halving puts an odd leftover column on the right, where frame pads. Example:
        // width 56 and a title of 21 give 17 spaces on the left and 18 on the right.
        const QString titlePad((width - length(title)) / 2, QLatin1Char(' '));
        const QString subtitlePad((width - length(subtitle)) / 2, QLatin1Char(' '));
        framed << Line{titlePad + title, titlePad + paint(title, "1;33", color)}
               << Line{subtitlePad + subtitle, subtitlePad + paint(subtitle, "33", color)} << Line{};
        for (const HintLine& line : content)
            framed << Line{line.plain, line.painted};
        out << BannerText::frame(framed, width, color);
    }
    // The lines are joined with CR LF, and two more CR LF follow the last one, leaving one empty
    // line below the card.
    return out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
}

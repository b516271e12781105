#include "OVTerminal/SSHHostKeyRefusal.h"

#include "OVTerminal/Engine/TerminalEmulator.h"

#include <QString>
#include <QStringList>

#include <algorithm>

namespace SSHHostKeyRefusal {

bool changedHostKeyRefused(const TerminalEmulator& terminal)
{
    // ssh's lines as it wrote them, last first: rows that a narrow terminal wrapped are
    // joined again.
    QStringList lines;
    QString pending;
    const int first = std::max(0, terminal.lineCount() - ScannedRows);
    for (int index = terminal.lineCount() - 1; index >= first; --index) {
        pending.prepend(terminal.lineText(index));
        if (index > first && terminal.line(index - 1).wrapped)
            continue;
        lines.append(pending.trimmed());
        pending.clear();
    }
    // The rows below the cursor are blank.
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty() || lines.first() != QLatin1String("Host key verification failed."))
        return false;
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED"));
    });
}

}  // namespace SSHHostKeyRefusal

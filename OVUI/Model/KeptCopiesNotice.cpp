/*
 * Builds an optional alert from the writes that SFTPKeptCopies reports as interrupted; when none
 * are found there is no message. The body lists up to ten entries, one per line. Each line gives
 * the target path, its server or a placeholder, and where the copy of the original is kept: on the
 * server under its hidden name, or otherwise at the local path. Any further entries are summed up
 * as a count.
 */
#include "OVUI/Model/KeptCopiesNotice.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QStringList>

std::optional<ErrorMessage> interruptedWritesNotice()
{
    // The list is captured by value in the body closure, so it stays with the message after this
    // function returns.
    const std::vector<SFTPKeptCopies::Entry> found = SFTPKeptCopies::interruptedWrites();
    if (found.empty())
        return std::nullopt;
    // Worded when shown: the alert follows a switch of the language.
    return ErrorMessage(
        [] { return L(QStringLiteral("Remote files may be incomplete")); },
        [found] {
            // With 13 entries, ten lines are listed and then the remaining 3 are counted; with
            // exactly 10 there is no trailing line.
            constexpr size_t shown = 10;
            QStringList lines;
            for (size_t i = 0; i < found.size() && i < shown; ++i) {
                const SFTPKeptCopies::Entry& entry = found[i];
                const QString server = entry.serverName.isEmpty() ? L(QStringLiteral("its server")) : entry.serverName;
                // A non-empty hidden name means the copy is on the server; otherwise the local
                // path is shown.
                const QString copy = entry.hidden.isEmpty()
                                         ? L(QStringLiteral("on this computer in “%@”"),
                                             ByteNames::display(entry.local))
                                         : L(QStringLiteral("on the server as “%@”"), ByteNames::display(entry.hidden));
                // One file a line, each set apart: its path and its copy's may wrap.
                lines.append(QStringLiteral("• ")
                             + L(QStringLiteral("“%1$@” on %2$@: the copy is kept %3$@"),
                                 ByteNames::display(entry.target), server, copy));
            }
            if (found.size() > shown)
                lines.append(L(QStringLiteral("and %@ more"), QString::number(found.size() - shown)));
            return L(QStringLiteral("Orvalis ended while writing over these files, so they may be incomplete. A "
                                    "whole copy of each original was kept:\n%@\n\nThe next connection to their "
                                    "server offers to put the originals back."),
                     lines.join(QLatin1Char('\n')));
        });
}

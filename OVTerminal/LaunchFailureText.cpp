/*
 * Turns a launch failure into one line of user text: a localized sentence for the pseudo-terminal
 * and folder stages, otherwise the subject and the error joined by a colon.
 */
#include "OVTerminal/LaunchFailureText.h"

#include "OVL10n/L10n.h"

QString launchFailureText(const PtyProcess::LaunchFailure& failure)
{
    switch (failure.stage) {
    case PtyProcess::LaunchFailure::Stage::terminal:
        return L("cannot open a pseudo-terminal: %@", failure.error);
    case PtyProcess::LaunchFailure::Stage::workingDirectory:
        return L("cannot change to the folder %@: %@", failure.subject, failure.error);
    case PtyProcess::LaunchFailure::Stage::program:
        break;
    }
    // Reached for the program stage; the result is the subject, then ": ", then the error.
    return QStringLiteral("%1: %2").arg(failure.subject, failure.error);
}

/*
 * Words the notes a put back leaves: where a kept copy is, the versions it wrote over and what a
 * stopped put back left. Each note is a wording from wordingOf whose lambda calls L only when it
 * runs. Its captures therefore hold by value all the text needs: a name already displayed, and
 * entries cut down by placeOf to where a copy is.
 */
#include "OVSFTP/SFTPPutBackNotes.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QStringList>

#include <optional>

namespace SFTPPutBackNotes {

namespace {

// Where a copy handed over is, as the texts about it say.
QString handedOverText(const HandedOver& kept)
{
    // A copy still under its hidden name gets the bracketed warning after its place.
    if (kept.hiddenStill)
        return L(QStringLiteral("%@ (a hidden name: it could not be renamed, and nothing else will point to it)"),
                 whereKept(kept.place));
    return whereKept(kept.place);
}

}  // namespace

QString shownName(const QString& path)
{
    return ByteNames::display(SFTPClient::name(path));
}

QString whereKept(const SFTPKeptCopies::Entry& copy)
{
    // An empty hidden name means the copy is on this machine at its local path; otherwise it is on
    // the server.
    return copy.hidden.isEmpty() ? L(QStringLiteral("on this computer in “%@”"), ByteNames::display(copy.local))
                                 : L(QStringLiteral("on the server as “%@”"), ByteNames::display(copy.hidden));
}

SFTPKeptCopies::Entry placeOf(const SFTPKeptCopies::Entry& copy)
{
    // Only hidden and local are carried over, so a wording kept for later holds nothing else of
    // the record.
    SFTPKeptCopies::Entry place;
    place.hidden = copy.hidden;
    place.local = copy.local;
    return place;
}

SharedWording keptVersionsNote(const QString& shown, const std::vector<HandedOver>& kept)
{
    // No kept copies give an empty wording.
    if (kept.empty())
        return {};
    return wordingOf([shown, kept] {
        // One copy takes one sentence; two or more go on bullet lines.
        if (kept.size() == 1)
            return L(QStringLiteral("The version of “%1$@” that was there before is kept %2$@. Delete it yourself "
                                    "once you no longer need it."),
                     shown, handedOverText(kept.front()));
        QStringList lines;
        for (const HandedOver& where : kept)
            lines.append(QStringLiteral("• ") + handedOverText(where));
        return L(QStringLiteral("The versions of “%1$@” that were there before are kept:\n%2$@\nDelete them "
                                "yourself once you no longer need them."),
                 shown, lines.join(QLatin1Char('\n')));
    });
}

SharedWording stoppedNote(const SFTPKeptCopies::Entry& entry, const std::vector<SFTPInPlaceParts::KeptCopy>& replaced)
{
    // A put back that found the copy changed as its bytes passed has no whole copy
    // of the original to offer again.
    const std::optional<SFTPKeptCopies::Entry> now = SFTPKeptCopies::find(entry.id);
    // The record is looked up again by id for its current copyMade; a record not found counts as
    // unchanged.
    const bool copyChanged = now && now->copyMade && now->copyMade->changed;
    std::vector<SFTPKeptCopies::Entry> before;
    for (const SFTPInPlaceParts::KeptCopy& kept : replaced) {
        // A replaced copy that was never made is left out.
        if (!kept.exists())
            continue;
        SFTPKeptCopies::Entry copy;
        copy.hidden = kept.hidden;
        copy.local = kept.local;
        before.push_back(std::move(copy));
    }
    return wordingOf([copyChanged, name = shownName(entry.target), original = placeOf(entry), before] {
        QString note = copyChanged
                           ? L(QStringLiteral("Putting the original back over “%@” stopped before it ended, so the "
                                              "file may be neither version. The changed copy was not removed."),
                               name)
                           : L(QStringLiteral("Putting the original back over “%1$@” stopped before it ended, so the "
                                              "file may be neither version. The whole copy of its original is still "
                                              "kept %2$@: put it back again."),
                               name, whereKept(original));
        // Each copy of what was written over adds a sentence, in the order given.
        for (const SFTPKeptCopies::Entry& copy : before)
            note += QLatin1Char(' ')
                    + L(QStringLiteral("A copy of the file as it was before is kept %@."), whereKept(copy));
        return note;
    });
}

}  // namespace SFTPPutBackNotes

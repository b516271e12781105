#pragma once

// What became of a file whose write in place stopped before it ended, and of the
// whole copy of its original that was kept (SFTPKeptCopies): judged from the notes
// of the write's record and a look at the server, and the answer the question about
// it offers first. Blocking like the client's operations where they look.

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

namespace SFTPStoppedWrites {

enum class Found {
    // The file's size and time are those the write left when it last looked.
    asLeft,
    // They could be the stopped write's or another program's since: the write left
    // no note, its requests in flight after the note could have left them, or the
    // file could not be seen.
    unclear,
    // Another program wrote the file since the write stopped.
    changed,
    // The whole copy of the original is gone (someone removed it).
    copyGone,
    // The copy is there, but no longer the original's size: someone cut it short or
    // wrote to it since it was kept. Put back, it would not give the original back.
    copyDamaged,
    // A put back of the copy stopped before it ended, and the file is as that put
    // back left it when it last looked.
    putBackAsLeft,
    // A symbolic link stands in the file's place: nothing is written through it
    // unasked.
    link,
};

// What the question about the file offers first.
enum class Answer {
    putBack,  // put the original back over the file
    keep,     // keep the file as it is; the copy goes
    notNow,   // decide nothing; asked again at the next start (Cancel, over a link)
    forget,   // forget the record of a copy that is gone
};

// The file as the record's last note left it and as `now` shows it: the
// attributes of the file's own name (LSTAT), nothing when they could not be had.
// Something other than a file at the name cannot be told from anything.
Found judge(const SFTPKeptCopies::Entry& copy, const std::optional<SFTPAttributes>& now);

// `judge`, and where that finds the file as the write (or its stopped put back)
// left it by its size and time alone, its bytes too: the blocks the last note
// names must still hold what the write put there; blocks that differ, or cannot be
// read, cannot tell it (unclear). `verified` (when given) is set only when the bytes
// showed the file to be as left; a note that names no blocks leaves it unset.
Found judgeWithBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const std::optional<SFTPAttributes>& now,
                     bool* verified = nullptr);

// Looks at the copy and at the file's name on the server (or, for a copy kept here,
// on this machine). A look that fails is never taken for "as left", nor for "gone";
// a copy that is no longer as it was made (copyDamaged) is told as damaged.
// For a link, `linkTarget` (when given) receives where it leads, as the server reads
// it; nothing when that cannot be read.
Found look(SFTPClient& client, const SFTPKeptCopies::Entry& copy, std::optional<QString>* linkTarget = nullptr);

// The one place that decides the first answer: Put Back only for a file as its
// write (or its stopped put back) left it, Keep only for a file another program
// wrote whole since; where the evidence is missing or unclear, or a link stands in
// the file's place, nothing is written over or removed by default.
Answer offeredFirst(Found found);

// Whether the copy is no longer as it was made, as far as the record tells: not
// the original's size, another size or modification time than right after it was
// made (on this machine, another change time too), or found changed by a put back.
// With `digest`, a copy on this machine whose bytes' digest was noted is read and
// checked as well. Throws when the copy cannot be looked at.
bool copyDamaged(SFTPClient& client, const SFTPKeptCopies::Entry& copy, bool digest = false);

// Forgets the record of a copy that is gone, looking once more first: a copy that
// is there again keeps its record, and that fails, saying so.
void forgetGoneCopy(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

}  // namespace SFTPStoppedWrites

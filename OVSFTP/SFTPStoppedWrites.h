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

// Looks at the copy and at the file's name on the server (or, for a copy kept here,
// on this machine). A look that fails is never taken for "as left", nor for "gone";
// a copy whose size is not the original's is told as damaged.
// For a link, `linkTarget` (when given) receives where it leads, as the server reads
// it; nothing when that cannot be read.
Found look(SFTPClient& client, const SFTPKeptCopies::Entry& copy, std::optional<QString>* linkTarget = nullptr);

// The one place that decides the first answer: Put Back only for a file as its
// write (or its stopped put back) left it, Keep only for a file another program
// wrote whole since; where the evidence is missing or unclear, or a link stands in
// the file's place, nothing is written over or removed by default.
Answer offeredFirst(Found found);

// Whether the copy is no longer the original's size, as far as the record tells;
// throws when its size cannot be had.
bool copyDamaged(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

// Forgets the record of a copy that is gone, looking once more first: a copy that
// is there again keeps its record, and that fails, saying so.
void forgetGoneCopy(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

}  // namespace SFTPStoppedWrites

#pragma once

// The steps of a put back (SFTPPutBack) that keep the file as it is now before the
// original goes over it. Blocking, on the worker pool; for OVSFTP's own files only.

#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"

#include <cstdint>

namespace SFTPPutBackParts {

// What a put back found before it writes anything.
struct Judged {
    SFTPKeptCopies::Entry entry;  // the record as it is now
    SFTPAttributes now;           // the file (through the link the user chose)
    bool throughLink = false;
    bool asLeft = false;    // as the stopped write (or put back) left it, by all the record tells
    bool verified = false;  // and its bytes showed it
};

// A whole copy of the file as it is now, beside it or on this machine, part of the
// record (SFTPKeptCopies::setPartOf). A copy that another program's writes tore
// goes, and the file is copied again; a file that keeps changing is not written
// over. `judged.now` becomes the file as it was copied; `counted`, the bytes copied.
SFTPInPlaceParts::KeptCopy keepFileAsItIs(SFTPClient& client, Judged& judged,
                                          const SFTPFileUpdate::PutBackChoice& choice, uint64_t& counted);

}  // namespace SFTPPutBackParts

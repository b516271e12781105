#pragma once

// The steps of a put back (SFTPPutBack) that keep the file as it is now before the
// original goes over it, and its last looks at the file around the write. Blocking,
// on the worker pool; for OVSFTP's own files only.

#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPPutBack.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

// The put back's last look at the file, sent right before its first data so that
// the server answers it just before it writes: the file's size and time, and the
// blocks that tell the version it is about to write over, as the copy kept of that
// version holds them (or, with no such copy, as the stopped write's note names
// them). A write by another program after the put back's earlier looks shows here,
// and the put back fails rather than calling a copy from before it the version it
// wrote over. What it found is waited for once the data is out.
struct LastLook {
    std::shared_ptr<SFTPPendingReply> stat;
    std::vector<SFTPReadBack::Block> blocks;  // with no digests when the copy holds them
    std::function<std::vector<SFTPReadBack::Block>()> found;
};
LastLook sendLastLook(SFTPClient& client, const QByteArray& handle, const QString& path,
                      const SFTPInPlaceParts::KeptCopy* asItIs, const Judged& judged);
// Throws when the last look found another version than the one kept (or verified)
// before the put back began writing, or a time after its start mark's.
void checkLastLook(SFTPClient& client, LastLook& look, const QString& path, const SFTPInPlaceParts::KeptCopy* asItIs,
                   const Judged& judged, std::optional<int64_t> markTime);
// After the original went over the file on the server itself (copy-data), blocks
// spread over it must read as they do in the copy: a write by another program
// during the put back that landed after the original's bytes shows there.
void checkWrittenOnServer(SFTPClient& client, const QByteArray& handle, const QString& path,
                          const SFTPInPlaceParts::KeptCopy& copy, uint64_t size);

}  // namespace SFTPPutBackParts

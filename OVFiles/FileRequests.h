#pragma once

#include "OVSFTP/SFTPStoppedWrites.h"
#include "OVSFTP/SFTPWire.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

// The questions a file browser publishes for its panel to ask: each is answered by
// calling back into the browser (or, for an overwrite, by running `perform`).

// A name for a new folder, a new file, or a new name for an entry.
struct FileNameRequest {
    struct NewFolder {
        QString in;  // the remote folder to make it in
        bool operator==(const NewFolder&) const = default;
    };
    struct NewFile {
        QString in;
        bool operator==(const NewFile&) const = default;
    };
    struct Rename {
        QString path;  // the full remote path of the entry
        bool operator==(const Rename&) const = default;
    };
    using Kind = std::variant<NewFolder, NewFile, Rename>;

    QUuid id = QUuid::createUuid();
    Kind kind;
    QString name;  // proposed; the name field edits it

    bool operator==(const FileNameRequest&) const = default;
};

// Confirmation of a deletion; `items` is never empty.
struct FileDeleteRequest {
    QUuid id = QUuid::createUuid();
    QList<SFTPFileInfo> items;

    bool operator==(const FileDeleteRequest&) const = default;
};

// Whether to replace remote items an upload would overwrite. `names` lists the
// clashing names; `perform` (main thread) enqueues every item of the upload.
struct FileOverwriteRequest {
    QUuid id = QUuid::createUuid();
    QStringList names;
    std::function<void()> perform;
};

// Whether to put back the original of a remote file whose write over it stopped
// before it ended (the application was killed, say), from the whole copy of the
// original kept then. `perform` (main thread) puts it back; `keep` keeps the file
// as it is and lets the copy go.
struct FileKeptCopyRequest {
    QUuid id = QUuid::createUuid();
    QString target;  // the remote file, which may be incomplete
    QString copy;    // the copy: a path on the server or on this computer
    bool copyIsLocal = false;
    // What became of the file and of its copy since the write stopped; the question
    // offers first what SFTPStoppedWrites::offeredFirst says for it.
    SFTPStoppedWrites::Found found = SFTPStoppedWrites::Found::unclear;
    // Where the link that stands in the file's place leads (Found::link), as the
    // server reports it; nothing when that could not be read.
    std::optional<QString> linkTarget;
    // A put back of the original over the file began and stopped before it ended,
    // and, when it kept one, where the copy of the file as it was before it is.
    bool putBackInterrupted = false;
    // Another program wrote the file while that write (or put back) ran.
    bool otherWriter = false;
    std::optional<QString> keptBefore;
    bool keptBeforeIsLocal = false;
    std::function<void()> perform;
    std::function<void()> keep;
    // Forgets the record of a copy that is gone.
    std::function<void()> forget;
};

// Something that ended and left files for the user to find (the versions a put
// back wrote over, kept under names of their own): told once. Worded where it is
// shown, so a notice still up follows a switch of the language.
struct FileNotice {
    QUuid id = QUuid::createUuid();
    SharedWording title;
    SharedWording text;
};

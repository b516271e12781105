#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// A named node of the folder tree that organises saved sessions.
struct Folder {
    QUuid id;
    QString name;                   // as entered, shown in the tree
    std::optional<QUuid> parentID;  // absent: top level

    bool operator==(const Folder&) const = default;
};

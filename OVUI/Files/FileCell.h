#pragma once

#include "OVFiles/FileNode.h"

#include <QIcon>
#include <QString>

// What one row of the file tree shows: its icon, its size text and its tool tip.
namespace FileCell {

// The size of a file, empty for a folder (the ".." row included).
QString detail(const FileNode& node);
// The lines of the row's tool tip as plain text ("Parent folder" for "..").
QString toolTipText(const FileNode& node);
// The icon of the row: the desktop theme's icon for the entry's MIME type, shared
// by every entry of one kind and extension.
QIcon icon(const FileNode& node);
// The key under which `icon` shares its images: the extension, "/" for a folder,
// "/link" for a link to a folder, "link." and the extension for another link.
QString iconKey(const FileNode& node);

}  // namespace FileCell

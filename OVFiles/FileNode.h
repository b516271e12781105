#pragma once

#include "OVSFTP/SFTPWire.h"

#include <memory>
#include <optional>
#include <vector>

// One row of a file browser's tree. Every folder load makes new nodes; the outline
// uses the node objects themselves as its items and fills a folder's children in
// place when it is expanded.
struct FileNode {
    using Ptr = std::shared_ptr<FileNode>;

    FileNode(SFTPFileInfo info, bool isParentLink) : info(std::move(info)), isParentLink(isParentLink) {}

    // The ".." row that leads from `folder` to its parent: a folder made up by the
    // browser, with permissions only.
    static Ptr parentLink(const QString& folder);

    const SFTPFileInfo info;
    // Absent: not listed yet. Empty: listed and empty.
    std::optional<std::vector<Ptr>> children;
    const bool isParentLink = false;
};

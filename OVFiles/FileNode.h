#pragma once

#include "OVSFTP/SFTPListing.h"
#include "OVSFTP/SFTPWire.h"

#include <memory>
#include <vector>

// One row of a file browser's tree. Every folder load makes new nodes; the outline
// uses the node objects themselves as its items and fills a folder's children in
// place when it is expanded.
//
// A folder may hold a hundred thousand entries, so the rows of one listing do not
// copy it: they are made together in one block that keeps the listing, and each
// row reads its entry from there when asked (its name decoded, its path joined).
// A row's shared pointer shares the whole block, so a row held anywhere keeps its
// listing alive. Rows made one at a time (a search result, the ".." row) keep
// their own record instead.
class FileNode {
public:
    using Ptr = std::shared_ptr<FileNode>;

    struct Rows;

    // A row of its own, outside any listing.
    FileNode(SFTPFileInfo info, bool isParentLink);
    // Entry `index` of the block's listing; only rows() makes these.
    FileNode(const Rows& rows, uint32_t index);

    // The ".." row that leads from `folder` to its parent: a folder made up by the
    // browser, with permissions only.
    static Ptr parentLink(const QString& folder);
    // The rows of a listing, in its order, sharing it: the entries for which
    // `keep(listing, index)` is true. `parent` is the folder they are the children
    // of, null for the top level.
    // `first`, when given, is put before them (the ".." row).
    template <typename Keep>
    static std::vector<Ptr> rows(SFTPListing listing, Keep keep, const Ptr& parent, Ptr first = nullptr);

    // The entry as a record of its own, made on each call: a caller that needs
    // several fields reads it once.
    SFTPFileInfo info() const;
    QString name() const;
    QString path() const;
    bool isDirectory() const;
    // The folder the row was listed in; null for the top level, for rows made on
    // their own and once that folder is gone (it holds its children, not they it).
    Ptr parent() const;
    // Where the row stands among the rows made with it, counted from the first;
    // -1 for a row made on its own.
    qsizetype placeAmongSiblings() const;

    // A folder's rows once listed, used like an optional vector; one pointer in
    // every row where an optional vector would take four.
    class Children {
    public:
        Children& operator=(std::vector<Ptr> rows)
        {
            m_rows = std::make_unique<std::vector<Ptr>>(std::move(rows));
            return *this;
        }
        bool has_value() const { return bool(m_rows); }
        explicit operator bool() const { return bool(m_rows); }
        std::vector<Ptr>& operator*() const { return *m_rows; }
        std::vector<Ptr>* operator->() const { return m_rows.get(); }
        void reset() { m_rows.reset(); }

    private:
        std::unique_ptr<std::vector<Ptr>> m_rows;
    };

    // Absent: not listed yet. Empty: listed and empty.
    Children children;
    const bool isParentLink = false;

private:
    uint32_t m_index = 0;  // beside the flag above: a row takes 32 bytes
    const Rows* m_rows = nullptr;
    std::unique_ptr<const SFTPFileInfo> m_own;  // rows outside a listing
};

// The listing and its rows in one allocation.
struct FileNode::Rows {
    Rows(SFTPListing listing, const Ptr& parent) : listing(std::move(listing)), parent(parent) {}
    const SFTPListing listing;
    const std::weak_ptr<FileNode> parent;
    std::vector<FileNode> nodes;
};

template <typename Keep>
std::vector<FileNode::Ptr> FileNode::rows(SFTPListing listing, Keep keep, const Ptr& parent, Ptr first)
{
    auto block = std::make_shared<Rows>(std::move(listing), parent);
    const SFTPListing& kept = block->listing;
    size_t count = 0;
    for (size_t i = 0; i < kept.size(); ++i)
        count += keep(kept, i) ? 1 : 0;
    // Reserved whole: the rows must never move once made.
    block->nodes.reserve(count);
    std::vector<Ptr> out;
    out.reserve(count + (first ? 1 : 0));
    if (first)
        out.push_back(std::move(first));
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!keep(kept, i))
            continue;
        FileNode& node = block->nodes.emplace_back(*block, uint32_t(i));
        static_assert(sizeof(FileNode) <= 32);
        out.push_back(Ptr(block, &node));
    }
    return out;
}

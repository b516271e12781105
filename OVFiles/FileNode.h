#pragma once

#include "OVPlatform/Core/IndexIterator.h"
#include "OVSFTP/SFTPListing.h"
#include "OVSFTP/SFTPWire.h"

#include <iterator>
#include <memory>
#include <new>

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
    class List;

    // A row of its own, outside any listing.
    FileNode(SFTPFileInfo info, bool isParentLink);
    // Entry `index` of the block's listing; only rows() makes these.
    FileNode(const Rows& rows, uint32_t index);
    ~FileNode();
    // Rows stand where they were made: their block and the outline point at them.
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    // The ".." row that leads from `folder` to its parent: a folder made up by the
    // browser, with permissions only.
    static Ptr parentLink(const QString& folder);
    // The rows of a listing, in its order, sharing it: the entries for which
    // `keep(listing, index)` is true. `parent` is the folder they are the children
    // of, null for the top level.
    // `first`, when given, is put before them (the ".." row).
    // The listing may be shared with other rows: those of the same folder listed
    // again unchanged.
    template <typename Keep>
    static List rows(std::shared_ptr<const SFTPListing> listing, Keep keep, const Ptr& parent, Ptr first = nullptr);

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

    // A folder's rows once listed, used like an optional list; one pointer in
    // every row where an optional list would take more.
    class Children {
    public:
        Children& operator=(List rows);
        bool has_value() const { return bool(m_rows); }
        explicit operator bool() const { return bool(m_rows); }
        List& operator*() const { return *m_rows; }
        List* operator->() const { return m_rows.get(); }
        void reset() { m_rows.reset(); }

    private:
        std::unique_ptr<List> m_rows;
    };

    // Absent: not listed yet. Empty: listed and empty.
    Children children;
    const bool isParentLink = false;

private:
    const bool m_isOwn = false;
    uint32_t m_index = 0;  // beside the flags above: a row takes 24 bytes
    union {
        const Rows* m_rows;
        const SFTPFileInfo* m_own;  // rows outside a listing, owned
    };
};

// The listing and its rows, which stand in one array that never moves (their
// addresses are the outline's items).
struct FileNode::Rows {
    Rows(std::shared_ptr<const SFTPListing> listing, const Ptr& parent, size_t capacity);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    const std::shared_ptr<const SFTPListing> listing;
    const std::weak_ptr<FileNode> parent;
    FileNode* nodes = nullptr;
    size_t count = 0;
    const size_t capacity;
};

// The rows of one listing as a sequence of shared pointers, made when asked for
// instead of kept: a pointer beside every row would cost as much as the row. A
// list holds its rows (and the ".." row put before them); copying it is cheap.
class FileNode::List {
public:
    List() = default;
    List(Ptr first, std::shared_ptr<const Rows> block) : m_first(std::move(first)), m_block(std::move(block)) {}

    size_t size() const { return (m_first ? 1 : 0) + (m_block ? m_block->count : 0); }
    bool empty() const { return size() == 0; }
    // The row without touching its owner's count, for callers that hold the list.
    FileNode* get(size_t index) const
    {
        if (m_first) {
            if (index == 0)
                return m_first.get();
            --index;
        }
        return &m_block->nodes[index];
    }
    Ptr operator[](size_t index) const
    {
        if (m_first && index == 0)
            return m_first;
        return Ptr(m_block, get(index));
    }
    Ptr front() const { return (*this)[0]; }
    // The listing the rows were made from; null for a list without one.
    std::shared_ptr<const SFTPListing> listing() const { return m_block ? m_block->listing : nullptr; }
    Ptr back() const { return (*this)[size() - 1]; }

    using const_iterator = IndexIterator<List, Ptr>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    Ptr m_first;
    std::shared_ptr<const Rows> m_block;
};

inline FileNode::Children& FileNode::Children::operator=(List rows)
{
    m_rows = std::make_unique<List>(std::move(rows));
    return *this;
}

template <typename Keep>
FileNode::List FileNode::rows(std::shared_ptr<const SFTPListing> listing, Keep keep, const Ptr& parent, Ptr first)
{
    size_t count = 0;
    for (size_t i = 0; i < listing->size(); ++i)
        count += keep(*listing, i) ? 1 : 0;
    auto block = std::make_shared<Rows>(std::move(listing), parent, count);
    const SFTPListing& kept = *block->listing;
    for (size_t i = 0; i < kept.size() && block->count < count; ++i) {
        if (!keep(kept, i))
            continue;
        new (&block->nodes[block->count]) FileNode(*block, uint32_t(i));
        ++block->count;
    }
    static_assert(sizeof(FileNode) <= 24);
    return List(std::move(first), std::move(block));
}

/*
 * Gives each browser row its entry either from a record it owns or, by index, from the listing
 * kept in its block. Rows reserves raw pages for capacity nodes, rows() builds them in place and
 * counts them, and the Rows destructor ends exactly count nodes, last first, before giving the
 * pages back.
 */
#include "OVFiles/FileNode.h"

#include "OVSFTP/SFTPClient.h"

FileNode::FileNode(SFTPFileInfo info, bool isParentLink)
    : isParentLink(isParentLink), m_isOwn(true), m_own(new SFTPFileInfo(std::move(info)))
{
}

FileNode::FileNode(const Rows& rows, uint32_t index) : m_index(index), m_rows(&rows) {}

FileNode::~FileNode()
{
    if (m_isOwn)
        delete m_own;
}

FileNode::Rows::Rows(std::shared_ptr<const SFTPListing> listing, const Ptr& parent, size_t capacity)
    : listing(std::move(listing)), parent(parent), capacity(capacity)
{
    // Pages of their own when large: given back as soon as the rows go.
    nodes = static_cast<FileNode*>(PageMemory::allocate(capacity * sizeof(FileNode)));
}

FileNode::Rows::~Rows()
{
    for (size_t i = count; i > 0; --i)
        nodes[i - 1].~FileNode();
    PageMemory::release(nodes, capacity * sizeof(FileNode));
}

FileNode::Ptr FileNode::parentLink(const QString& folder)
{
    SFTPFileInfo info;
    info.name = QStringLiteral("..");
    info.path = SFTPClient::parent(folder);
    // Type bits 040000 mark a folder and 0755 is rwxr-xr-x, so the made-up row reads as a folder.
    info.attributes.permissions = 040755;
    return std::make_shared<FileNode>(std::move(info), true);
}

SFTPFileInfo FileNode::info() const
{
    return m_isOwn ? *m_own : (*m_rows->listing)[m_index];
}

QString FileNode::name() const
{
    return m_isOwn ? m_own->name : m_rows->listing->name(m_index);
}

QString FileNode::path() const
{
    return m_isOwn ? m_own->path : m_rows->listing->path(m_index);
}

bool FileNode::isDirectory() const
{
    return m_isOwn ? m_own->isDirectory() : m_rows->listing->isDirectory(m_index);
}

FileNode::Ptr FileNode::parent() const
{
    return m_isOwn ? nullptr : m_rows->parent.lock();
}

qsizetype FileNode::placeAmongSiblings() const
{
    // The row's offset in its block's array: the third row made gives 2.
    return m_isOwn ? -1 : qsizetype(this - m_rows->nodes);
}

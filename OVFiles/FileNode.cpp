#include "OVFiles/FileNode.h"

#include "OVSFTP/SFTPClient.h"

FileNode::FileNode(SFTPFileInfo info, bool isParentLink)
    : isParentLink(isParentLink), m_own(std::make_unique<const SFTPFileInfo>(std::move(info)))
{
}

FileNode::FileNode(const Rows& rows, uint32_t index) : m_index(index), m_rows(&rows) {}

FileNode::Ptr FileNode::parentLink(const QString& folder)
{
    SFTPFileInfo info;
    info.name = QStringLiteral("..");
    info.path = SFTPClient::parent(folder);
    info.attributes.permissions = 040755;
    return std::make_shared<FileNode>(std::move(info), true);
}

SFTPFileInfo FileNode::info() const
{
    return m_own ? *m_own : m_rows->listing[m_index];
}

QString FileNode::name() const
{
    return m_own ? m_own->name : m_rows->listing.name(m_index);
}

QString FileNode::path() const
{
    return m_own ? m_own->path : m_rows->listing.path(m_index);
}

bool FileNode::isDirectory() const
{
    return m_own ? m_own->isDirectory() : m_rows->listing.isDirectory(m_index);
}

FileNode::Ptr FileNode::parent() const
{
    return m_rows ? m_rows->parent.lock() : nullptr;
}

qsizetype FileNode::placeAmongSiblings() const
{
    return m_rows ? qsizetype(this - m_rows->nodes.data()) : -1;
}

#include "OVFiles/FileNode.h"

#include "OVSFTP/SFTPClient.h"

FileNode::Ptr FileNode::parentLink(const QString& folder)
{
    SFTPFileInfo info;
    info.name = QStringLiteral("..");
    info.path = SFTPClient::parent(folder);
    info.attributes.permissions = 040755;
    return std::make_shared<FileNode>(std::move(info), true);
}

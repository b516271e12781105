#include "OVUI/FileBrowserModel.h"

void TransferQueue::cancelAll()
{
    for (TransferItem& item : m_items) {
        if (item.isActive())
            item.state = TransferItem::State::cancelled;
    }
}

bool TransferQueue::hasActive() const
{
    for (const TransferItem& item : m_items) {
        if (item.isActive())
            return true;
    }
    return false;
}

FileBrowserModel::FileBrowserModel(TerminalTab* tab, SSHCommandBuilder builder, QObject* parent)
    : QObject(parent), m_tab(tab), m_builder(std::move(builder))
{
}

void FileBrowserModel::disconnect()
{
    m_transfers.cancelAll();
    m_disconnected = true;
}

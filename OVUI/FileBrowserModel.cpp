/*
 * Holds the transfer queue's cancel and activity checks and the browser model's serial, host label
 * and disconnect. disconnect() cancels the active transfers before marking the model disconnected.
 */
#include "OVUI/FileBrowserModel.h"

#include "OVTerminal/TerminalTab.h"

#include <atomic>

namespace {

// Atomic so browsers made on any thread get distinct serials; pre-incremented, so the first is 1.
std::atomic<quint64> browserSerials{0};

}  // namespace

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
    : QObject(parent), m_tab(tab), m_serial(++browserSerials), m_builder(std::move(builder))
{
}

QString FileBrowserModel::hostLabel() const
{
    if (!m_tab)
        return {};
    const std::optional<Session> session = m_tab->session();
    if (!session)
        return {};
    // trimmed() strips all surrounding whitespace, so a name of blanks falls back to the target.
    const QString name = session->name.trimmed();
    return name.isEmpty() ? session->target() : name;
}

void FileBrowserModel::refresh()
{
}

void FileBrowserModel::disconnect()
{
    m_transfers.cancelAll();
    m_disconnected = true;
}

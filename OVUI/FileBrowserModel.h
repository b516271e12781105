#pragma once

#include "OVSSH/SSHCommandBuilder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class TerminalTab;

// One file transfer of a browser's queue.
struct TransferItem {
    enum class State { queued, running, finished, cancelled, failed };
    State state = State::queued;
    QString failure;  // the reason of a failed transfer

    bool isActive() const { return state == State::queued || state == State::running; }
};

// The transfers of one file browser.
//
// Stand-in until the SFTP browser lands: it holds items but moves no bytes.
class TransferQueue {
public:
    QList<TransferItem>& items() { return m_items; }
    const QList<TransferItem>& items() const { return m_items; }

    // Queued and running transfers end as cancelled; finished, failed and
    // cancelled ones are left alone.
    void cancelAll();
    bool hasActive() const;

private:
    QList<TransferItem> m_items;
};

// The SFTP browser of one ssh tab, which the root model keeps per tab and tears
// down at quit.
//
// Stand-in until the SFTP browser lands: it never connects.
class FileBrowserModel : public QObject {
    Q_OBJECT
public:
    FileBrowserModel(TerminalTab* tab, SSHCommandBuilder builder, QObject* parent = nullptr);

    TransferQueue& transfers() { return m_transfers; }
    const TransferQueue& transfers() const { return m_transfers; }
    bool isDisconnected() const { return m_disconnected; }

    // Cancels the connection attempt, every transfer and closes the SFTP client.
    // Never fails.
    void disconnect();

private:
    TerminalTab* m_tab;
    SSHCommandBuilder m_builder;
    TransferQueue m_transfers;
    bool m_disconnected = false;
};

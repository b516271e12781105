#pragma once

#include "OVSSH/SSHCommandBuilder.h"
#include "OVSFTP/SFTPClient.h"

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

    // The connected SFTP client; null while not connected.
    std::shared_ptr<SFTPClient> client() const { return m_client; }
    // The tab's session name without surrounding blanks, or its target when the
    // name is empty; empty without a tab.
    QString hostLabel() const;
    // Reloads the folder on show.
    void refresh();
    // Unique in the process and never reused, unlike the object's address.
    quint64 serial() const { return m_serial; }
    // Makes the browser ready with an already-connected client.
    void adoptClientForTesting(std::shared_ptr<SFTPClient> client) { m_client = std::move(client); }

private:
    TerminalTab* m_tab;
    std::shared_ptr<SFTPClient> m_client;
    quint64 m_serial;
    SSHCommandBuilder m_builder;
    TransferQueue m_transfers;
    bool m_disconnected = false;
};

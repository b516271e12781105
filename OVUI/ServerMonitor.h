#pragma once

#include <QObject>
#include <QPointer>

class TerminalTab;

// The server-status model of one ssh tab. Its status bar starts and stops the
// sampling; the root model only creates and drops it with the tab.
//
// Stand-in until the status monitor lands: it stays in its empty, idle state.
class ServerMonitor : public QObject {
    Q_OBJECT
public:
    explicit ServerMonitor(TerminalTab* tab, QObject* parent = nullptr);

    TerminalTab* tab() const { return m_tab; }

private:
    TerminalTab* m_tab;  // not owned; the tab outlives its monitor
};

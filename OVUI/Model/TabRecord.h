#pragma once

#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/TabEditors.h"

#include <QUuid>

#include <memory>

class FileBrowserModel;
class ServerMonitor;

// Everything one tab is made of. The workspace opens the parts together and
// closes them together; an ssh tab has a file browser and a server monitor, a
// local shell has neither. The editor windows its browser opened register in
// `editors`.
struct TabRecord {
    std::shared_ptr<TerminalTab> tab;
    std::shared_ptr<FileBrowserModel> browser;
    std::shared_ptr<ServerMonitor> monitor;
    std::shared_ptr<TabEditors> editors;

    QUuid id() const { return tab->id(); }
};

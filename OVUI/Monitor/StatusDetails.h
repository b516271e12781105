#pragma once

#include "OVMonitor/ServerSample.h"
#include "OVMonitor/ServerStats.h"

#include <QList>
#include <QString>

class QWidget;
class ServerMonitor;
class TerminalTab;

// The detail panels the status bar's items open: the connection, the processors,
// memory and swap, the network interfaces, the uptime and the file systems. Each
// is built from the figures it is given (the connection panel reads the monitor)
// and built again when they change. Every remote name is shown as plain text.
namespace StatusDetails {

QWidget* identity(const TerminalTab* tab, const ServerMonitor& monitor);
QWidget* cpu(const ServerStats& stats, const QList<double>& history);
QWidget* memory(const ServerSample::Memory& memory);
QWidget* network(const ServerStats& stats);
QWidget* uptime(const ServerStats& stats);
QWidget* disks(const QList<DiskUsage>& disks);

// How the processor panel lays out n cores: its least width, the columns of the
// core grid and the height of the grid's scroll area (13 rows show at once), for
// rows `rowHeight` apart (20 at the usual font; more at a larger one).
struct CoreGrid {
    int panelWidth = 240;
    int columns = 1;
    int height = 0;
};
CoreGrid coreGrid(int cores, int rowHeight = 20);
// The height of the file-system table's scroll area for n rows.
int diskTableHeight(int disks);
// "0.52  0.40  0.31"; empty unless there are exactly three load averages.
QString loadText(const QList<double>& load);
// The device column: the source, with the file-system type in brackets when known.
QString deviceText(const DiskUsage& disk);

}  // namespace StatusDetails

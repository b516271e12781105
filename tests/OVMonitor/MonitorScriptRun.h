#pragma once

#include "OVMonitor/ServerMonitorParser.h"

#include <QString>
#include <QStringList>

#include <vector>

// Runs a program that carries the status script and collects its standard output
// lines until the given number of "@@orv end" markers (or the stream's end) has been
// seen, then stops the program.
struct ScriptRun {
    QStringList lines;
    bool finished = false;  // the program ended by itself
    int exitCode = -1;
    QString error;
};
ScriptRun runStatusScript(const QString& program, const QStringList& arguments, int cycles, int timeoutMs);

// Every event the parser reports for the lines, in order.
std::vector<ServerMonitorParser::Event> parseAll(const QStringList& lines);

// Checks the events of three cycles of the real script run with disks every second
// cycle: identity first, then three samples with the disk and interface listings in
// cycles 1 and 3, and figures from the first two.
void expectThreeStatusCycles(const std::vector<ServerMonitorParser::Event>& events, const QString& user);

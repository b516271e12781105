#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>

// The child every terminal of the bench runs, and what it notes about its terminal.
//
// The child is the same shell script in each terminal: it puts its terminal in raw mode
// (stty raw -echo), notes the time and its terminal's CPU time (the whole process, and
// each of its threads), runs `cat` of the file, sends a device-attributes query and waits
// for the answer, then notes the time and CPU time again. A terminal can only answer once
// it has parsed every earlier byte, so the figures run from the first byte to the last
// one parsed, with the terminal's start-up and its closing outside them for all alike.
// CPU time comes from the kernel's count for the terminal's process (/proc/<pid>/stat and
// /proc/<pid>/task/*/stat, clock ticks), read by the child at those two moments.

// The script itself: $1 is the file, $2 where the figures go.
extern const char* const kChildScript;

// Arguments for /bin/sh that run the script on `file`, the figures going to `figures`.
QStringList childArguments(const QString& file, const QString& figures);

// What one run cost, from the child's own notes.
struct Span {
    double wall = -1;  // seconds from the first byte to the answer
    double cpu = -1;   // seconds of CPU time of the terminal's process meanwhile
    // The part of it spent in the kernel on the process's behalf (reading the terminal,
    // mostly): what the bytes cost whatever the program does with them.
    double systemCpu = -1;
    // The same by thread, summed over the threads of one name; the thread whose id is the
    // process's is "main". Empty when the notes had none.
    std::map<QString, double> threads;
    QSize grid;        // columns x rows of the child's terminal
    double load = -1;  // the machine's one-minute load when the run ended
};

// Reads and removes the notes at `path` (and the thread notes beside it); nothing when
// they are missing or the child's parent was not `terminalPid`.
Span readSpan(const QString& path, qint64 terminalPid);

// The one-minute load alone; -1 when unknown.
double oneMinuteLoad();

#pragma once

#include <QString>

// The remote half of the status monitor: one long-running POSIX sh script that
// prints the host's /proc figures once per cycle, in sections opened by "@@orv "
// marker lines. Its text and output layout are the wire format between us and the
// remote host.
namespace ServerMonitorScript {

// The remote command ("exec sh -c '<script>'"). `interval` is the pause between
// cycles in seconds, `diskEvery` the number of cycles between two disk and
// interface listings; values below 1 are raised to 1.
QString command(int interval, int diskEvery);

// The script itself, before it is quoted into one shell word.
QString script(int interval, int diskEvery);

// The shell-word rule: safe words stay as they are, everything else goes between
// single quotes with each quote written as '\''.
QString quotedWord(const QString& word);

}  // namespace ServerMonitorScript

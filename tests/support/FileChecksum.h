#pragma once

#include <QByteArray>
#include <QString>

// The SHA-256 of a file's bytes in hex, read in blocks (transfer tests compare
// files of many megabytes); empty when the file cannot be read.
QByteArray sha256OfFile(const QString& path);

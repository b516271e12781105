#pragma once

#include <QString>

#include <cstdint>

// User-visible texts of the SFTP client, in the interface language. The English
// text is the translation key.
QString sftpText(const char* english);

// A byte count as users read it in file sizes ("16.8 MB").
QString sftpFileSize(uint64_t bytes);

// The system's text for an errno value (thread-safe).
QString sftpSystemMessage(int error);

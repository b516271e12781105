#pragma once

#include <QString>

// User-visible texts of the SFTP client, in the interface language. The English
// text is the translation key.
QString sftpText(const char* english);

// The system's text for an errno value (thread-safe).
QString sftpSystemMessage(int error);

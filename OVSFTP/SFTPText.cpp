#include "OVSFTP/SFTPText.h"

#include "OVL10n/L10n.h"

#include <cstring>

QString sftpText(const char* english)
{
    return L(QString::fromUtf8(english));
}

QString sftpSystemMessage(int error)
{
    char buffer[256];
    // GNU strerror_r returns the message, which need not be in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

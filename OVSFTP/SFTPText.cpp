#include "OVSFTP/SFTPText.h"

#include "OVL10n/L10n.h"

#include <QLocale>

#include <cstring>
#include <limits>

QString sftpText(const char* english)
{
    return L(QString::fromUtf8(english));
}

QString sftpFileSize(uint64_t bytes)
{
    // The formatter takes a signed count; sizes past its range are shown at its
    // maximum rather than wrapping to a negative number.
    const qint64 count = bytes > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                              : qint64(bytes);
    return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

QString sftpSystemMessage(int error)
{
    char buffer[256];
    // GNU strerror_r returns the message, which need not be in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

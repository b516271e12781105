#include "OVL10n/L10nLocale.h"

#include "OVL10n/L10n.h"
#include "OVL10n/SystemLanguage.h"

#include <limits>

namespace L10nLocale {

QLocale current()
{
    static const QLocale english(SystemLanguage::localeName(AppLanguage::english));
    static const QLocale russian(SystemLanguage::localeName(AppLanguage::russian));
    return L10n::shared().language() == AppLanguage::russian ? russian : english;
}

QString byteSize(uint64_t bytes)
{
    // Below a kilobyte the toolkit writes one word for every count ("1 bytes",
    // "5 байты"); the count takes its grammatical form from the table instead.
    if (bytes < 1000)
        return LN(qint64(bytes), QStringLiteral("%@ byte"), QStringLiteral("%@ bytes"));
    // The formatter takes a signed count; sizes past its range are shown at its
    // maximum rather than wrapping to a negative number.
    const qint64 count = bytes > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                              : qint64(bytes);
    return current().formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

}  // namespace L10nLocale

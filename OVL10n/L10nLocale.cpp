#include "OVL10n/L10nLocale.h"

#include "OVL10n/L10n.h"
#include "OVL10n/SystemLanguage.h"

#include <cmath>

namespace L10nLocale {

QLocale current()
{
    static const QLocale english(SystemLanguage::localeName(AppLanguage::english));
    static const QLocale russian(SystemLanguage::localeName(AppLanguage::russian));
    return L10n::shared().language() == AppLanguage::russian ? russian : english;
}

QString byteSize(uint64_t bytes, SizeForm form)
{
    if (bytes < 1000) {
        if (form == SizeForm::figure)
            return L(QStringLiteral("%@ B"), qint64(bytes));
        // The count takes its grammatical form from the table ("1 byte", "5 байт").
        return LN(qint64(bytes), QStringLiteral("%@ byte"), QStringLiteral("%@ bytes"));
    }
    // The unit is chosen by the figure as it is shown: 999,960 bytes are "1.0 MB",
    // not "1000.0 kB".
    const auto decimalsFor = [form](double value) {
        if (form == SizeForm::full)
            return 1;
        return value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
    };
    const auto showsAsThousand = [&](double value) {
        const int decimals = decimalsFor(value);
        return value >= 1000 - 0.5 * std::pow(10.0, -decimals);
    };
    double value = double(bytes) / 1000;
    int unit = 0;
    // A 64-bit count is at most 18.4 EB.
    while (unit < 5 && showsAsThousand(value)) {
        value /= 1000;
        ++unit;
    }
    const QString number = current().toString(value, 'f', decimalsFor(value));
    switch (unit) {
    case 0:
        return L(QStringLiteral("%@ kB"), number);
    case 1:
        return L(QStringLiteral("%@ MB"), number);
    case 2:
        return L(QStringLiteral("%@ GB"), number);
    case 3:
        return L(QStringLiteral("%@ TB"), number);
    case 4:
        return L(QStringLiteral("%@ PB"), number);
    default:
        return L(QStringLiteral("%@ EB"), number);
    }
}

}  // namespace L10nLocale

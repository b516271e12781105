#include "OVMonitor/StatFormat.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// 2^63: the first double that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

}  // namespace

QString StatFormat::fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0;  // never let "nan" or "inf" into a shown figure
    // %.0f of the largest double has 309 digits.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      decimals);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString StatFormat::bytes(uint64_t count)
{
    return L10nLocale::byteSize(count, L10nLocale::SizeForm::figure);
}

QString StatFormat::rate(double perSecond)
{
    if (!std::isfinite(perSecond) || perSecond < 0)
        perSecond = 0;
    double bits = perSecond * 8;
    if (!std::isfinite(bits))
        bits = 0;
    // Rounded as the other figures are (C's %.Nf), with the language's own decimal sign.
    const auto number = [](double value, int decimals) {
        return fixed(value, decimals).replace(u'.', L10nLocale::current().decimalPoint());
    };
    if (bits < 999'500)
        return L(QStringLiteral("%@ kb/s"), number(bits / 1000, 0));
    if (bits < 999'500'000)
        return L(QStringLiteral("%@ Mb/s"), number(bits / 1'000'000, bits < 99'950'000 ? 1 : 0));
    return L(QStringLiteral("%@ Gb/s"), number(bits / 1'000'000'000, 2));
}

QString StatFormat::uptime(double seconds)
{
    // A value that is not a number counts as no time; one past the 64-bit range is
    // shown as the largest count of seconds rather than overflowing.
    int64_t s = 0;
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= kInt64Limit ? std::numeric_limits<int64_t>::max() : int64_t(seconds);
    const int64_t days = s / 86'400;
    const int64_t hours = (s % 86'400) / 3'600;
    const int64_t minutes = (s % 3'600) / 60;
    if (s < 3'600) {
        if (s < 60)
            return L(QStringLiteral("%@ s"), s);
        return L(QStringLiteral("%@ min"), minutes);
    }
    if (s < 86'400) {
        if (minutes == 0)
            return L(QStringLiteral("%@ h"), hours);
        return L(QStringLiteral("%1$@ h %2$@ min"), hours, minutes);
    }
    if (hours == 0)
        return L(QStringLiteral("%@ d"), days);
    return L(QStringLiteral("%1$@ d %2$@ h"), days, hours);
}

QString StatFormat::percent(double fraction)
{
    double hundredfold = fraction * 100;
    if (!std::isfinite(hundredfold))
        hundredfold = 0;
    hundredfold = std::round(hundredfold);  // halves away from zero
    int64_t whole = 0;
    if (hundredfold >= kInt64Limit)
        whole = std::numeric_limits<int64_t>::max();
    else if (hundredfold < -kInt64Limit)
        whole = std::numeric_limits<int64_t>::min();
    else
        whole = int64_t(hundredfold);
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole);
    return QString::fromLatin1(buffer, result.ptr - buffer) + u'%';
}

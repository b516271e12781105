#pragma once

#include <QStringView>

#include <concepts>
#include <limits>
#include <optional>

// The one strict reading of a decimal integer from outside text (a port, a counter,
// a process id in a file name): ASCII digits only, with a leading '+' or '-' for
// signed types; no spaces, no digits of other scripts, no "0x", and nothing that
// does not fit T. Qt's own number parsing forgives too much of that, and the C
// library's follows the locale.
namespace DecimalText {

template <std::integral T>
std::optional<T> parse(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
            negative = text[0] == u'-';
            i = 1;
        }
    }
    if (i == text.size())
        return std::nullopt;
    // Built toward its sign, so that the most negative value fits as well.
    T value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const T digit = T(c - u'0');
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10)
                return std::nullopt;
            value = T(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<T>::max() - digit) / 10)
                return std::nullopt;
            value = T(value * 10 + digit);
        }
    }
    return value;
}

}  // namespace DecimalText

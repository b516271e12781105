#include "OVTerminal/Display/TerminalContrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ratioOf(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, double t)
{
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

}  // namespace

double TerminalContrast::ratio(const QColor& a, const QColor& b)
{
    return ratioOf(luminance(a), luminance(b));
}

QColor TerminalContrast::atLeast(const QColor& text, const QColor& background, double wanted)
{
    const double behind = luminance(background);
    if (ratioOf(luminance(text), behind) >= wanted)
        return text;
    // Towards the end that leaves the most room: white behind dark, black behind light.
    const QColor end = ratioOf(1.0, behind) >= ratioOf(0.0, behind) ? QColor(Qt::white) : QColor(Qt::black);
    if (ratioOf(luminance(end), behind) < wanted)
        return end;
    double low = 0;  // not enough
    double high = 1;
    // Luminance grows steadily along the way: halving finds the nearest mix to
    // within a step of one channel level.
    for (int step = 0; step < 9; ++step) {
        const double middle = (low + high) / 2;
        (ratioOf(luminance(mixed(text, end, middle)), behind) >= wanted ? high : low) = middle;
    }
    return mixed(text, end, high);
}

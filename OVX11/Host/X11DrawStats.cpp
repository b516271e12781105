/*
 * Formats the running drawing figures as one line of per-round averages.
 */
#include "OVX11/Host/X11DrawStats.h"

namespace {

double ms(X11DrawStats::Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

QString X11DrawStats::summary() const
{
    if (rounds <= 0)
        return QStringLiteral("no frames");
    // With 4 rounds and 4194304 pixels, the fetched figure is 4194304 * 4 / 1048576 / 4 = 4.0 MB
    // per frame; a windowPixels of 0 shows 0% instead of dividing by zero.
    const double n = double(rounds);
    // QString::asprintf formats numbers in the C locale, whatever the user's is.
    return QString::asprintf("frames=%lld avg ms: total=%.2f wait=%.2f fetch=%.2f blit=%.2f present=%.2f; "
                             "worst=%.1f ms; fetched %.1f MB/frame, %lld%% of the window",
                             rounds, ms(waited + fetch + blit + present) / n, ms(waited) / n, ms(fetch) / n,
                             ms(blit) / n, ms(present) / n, ms(worst), double(pixels) * 4 / 1048576 / n,
                             windowPixels < 1 ? 0LL : pixels * 100 / windowPixels);
}

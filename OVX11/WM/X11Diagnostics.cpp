#include "OVX11/WM/X11Diagnostics.h"

#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"

namespace X11Diagnostics {

QList<X11WindowDump> windows(const X11WindowManager* manager, bool includePixels)
{
    QList<X11WindowDump> dumps;
    if (!manager)
        return dumps;
    for (const X11WindowManager::Snapshot& s : manager->snapshot(includePixels)) {
        X11WindowDump dump;
        dump.id = s.id;
        dump.title = s.title;
        dump.x = s.geometry.x;
        dump.y = s.geometry.y;
        dump.width = s.geometry.width;
        dump.height = s.geometry.height;
        dump.isMapped = s.isMapped;
        dump.overrideRedirect = s.overrideRedirect;
        dump.icon = s.icon;
        dumps.append(dump);
    }
    return dumps;
}

void offerPasteboard(X11WindowManager* manager)
{
    if (manager)
        manager->clipboard().offerPasteboard();
}

}  // namespace X11Diagnostics

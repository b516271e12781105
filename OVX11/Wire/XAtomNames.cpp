/*
 * Holds the server's name for each atom case and converts between a case and its name in both
 * directions. The table is indexed by the case's numeric value, so its entries must keep exactly
 * the enum's order and number; any shift would pair every later case with the wrong name when
 * atoms are interned.
 */
#include "OVX11/Wire/XAtom.h"

namespace {

// kXAtomCount fixes the length: too many entries fail to compile, while too few leave the last
// slots null.
constexpr const char* kNames[kXAtomCount] = {
    "ATOM",
    "CARDINAL",
    "STRING",
    "WINDOW",
    "INTEGER",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "TEXT",
    "text/plain;charset=utf-8",
    "PRIMARY",
    "CLIPBOARD",
    "TARGETS",
    "MULTIPLE",
    "TIMESTAMP",
    "INCR",
    "_ORV_SELECTION",
    "MANAGER",
    "RESOURCE_MANAGER",
    "_XSETTINGS_S0",
    "_XSETTINGS_SETTINGS",
    "WM_NAME",
    "WM_CLASS",
    "WM_HINTS",
    "WM_NORMAL_HINTS",
    "WM_TRANSIENT_FOR",
    "WM_CLIENT_MACHINE",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "_MOTIF_WM_HINTS",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_NUMBER_OF_DESKTOPS",
    "_NET_CURRENT_DESKTOP",
    "_NET_DESKTOP_GEOMETRY",
    "_NET_DESKTOP_VIEWPORT",
    "_NET_WORKAREA",
    "_NET_ACTIVE_WINDOW",
    "_NET_CLIENT_LIST",
    "_NET_CLOSE_WINDOW",
    "_NET_FRAME_EXTENTS",
    "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_WM_NAME",
    "_NET_WM_ICON",
    "_NET_WM_PING",
    "_NET_WM_DESKTOP",
    "_NET_WM_MOVERESIZE",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FOCUSED",
    "_NET_WM_STATE_MODAL",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_GTK_FRAME_EXTENTS",
};

}  // namespace

QString xAtomName(XAtom atom)
{
    // The names are ASCII, so Latin-1 conversion is exact; atom must be a case below kXAtomCount.
    return QString::fromLatin1(kNames[int(atom)]);
}

std::optional<XAtom> xAtomFromName(QStringView name)
{
    // A linear scan compared exactly, character by character; the table holds no duplicate names,
    // so at most one case matches.
    for (int i = 0; i < kXAtomCount; ++i) {
        if (name == QLatin1StringView(kNames[i]))
            return XAtom(i);
    }
    return std::nullopt;
}

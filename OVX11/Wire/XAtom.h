#pragma once

// Every atom the window manager, the clipboard bridge and the settings publisher
// use, interned once at start-up and then mapped both ways without round trips.

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <optional>

class XConnection;

// In table order; the position is the case's index.
enum class XAtom : uint8_t {
    atom,
    cardinal,
    string,
    window,
    integer,
    utf8String,
    compoundText,
    text,
    textPlainUTF8,
    primary,
    clipboard,
    targets,
    multiple,
    timestamp,
    incr,
    orvSelection,
    manager,
    resourceManager,
    xsettingsScreen,
    xsettingsSettings,
    wmName,
    wmClass,
    wmHints,
    wmNormalHints,
    wmTransientFor,
    wmClientMachine,
    wmProtocols,
    wmDeleteWindow,
    wmTakeFocus,
    wmState,
    wmChangeState,
    motifWMHints,
    netSupported,
    netSupportingWMCheck,
    netNumberOfDesktops,
    netCurrentDesktop,
    netDesktopGeometry,
    netDesktopViewport,
    netWorkarea,
    netActiveWindow,
    netClientList,
    netCloseWindow,
    netFrameExtents,
    netRequestFrameExtents,
    netWMName,
    netWMIcon,
    netWMPing,
    netWMDesktop,
    netWMMoveResize,
    netWMAllowedActions,
    netWMState,
    netWMStateHidden,
    netWMStateFocused,
    netWMStateModal,
    netWMStateFullscreen,
    netWMStateMaximizedVert,
    netWMStateMaximizedHorz,
    netWMStateAbove,
    netWMWindowType,
    netWMWindowTypeNormal,
    netWMWindowTypeDialog,
    netWMWindowTypeUtility,
    netWMWindowTypeSplash,
    netWMWindowTypeToolbar,
    netWMWindowTypeMenu,
    netWMWindowTypeDropdownMenu,
    netWMWindowTypePopupMenu,
    netWMWindowTypeTooltip,
    netWMWindowTypeNotification,
    netWMWindowTypeCombo,
    netWMWindowTypeDND,
    gtkFrameExtents
};

constexpr int kXAtomCount = 72;

// The atom's name as the server knows it.
QString xAtomName(XAtom atom);
// The case of a name; nothing for any other name.
std::optional<XAtom> xAtomFromName(QStringView name);
// Every case in table order.
const std::array<XAtom, kXAtomCount>& allXAtoms();

struct XAtomTable {
    QHash<XAtom, uint32_t> ids;    // case to atom number
    QHash<uint32_t, XAtom> names;  // atom number to case

    // 0 (None) for a case that was not interned.
    uint32_t id(XAtom atom) const { return ids.value(atom, 0); }
    // Nothing for atoms the system did not intern.
    std::optional<XAtom> atom(uint32_t number) const;

    // Interns all names with their requests in flight together; any failure fails
    // the whole table. The connection is used only before the first wait.
    static QCoro::Task<XAtomTable> intern(XConnection& connection);
};

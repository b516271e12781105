#pragma once

// The keyboard layouts the user has chosen on the desktop, as one libxkbcommon
// keymap with one layout (group) per chosen layout, plus which of them is the
// Latin one used for shortcuts and which is in use now.
//
// On an X11 desktop they come from its X server (the keymap and the locked
// group); elsewhere from XKB_DEFAULT_* or the system keyboard configuration
// (/etc/default/keyboard), where the layout in use cannot be learned and the
// first one counts as current.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xkb_keymap;

struct DesktopKeyboardLayouts {
    std::shared_ptr<xkb_keymap> keymap;
    uint32_t asciiCapable = 0;  // the current layout when Latin, else the first Latin one
    uint32_t current = 0;

    // The desktop's layouts now. `display` names an X display to read instead of
    // the desktop's own (empty: DISPLAY on an X11 desktop).
    static std::optional<DesktopKeyboardLayouts> read(const QString& display = {});
    // Layouts from XKB rule names, e.g. layout "us,ru"; empty names take the
    // XKB_DEFAULT_* variables and then the library's defaults.
    static std::optional<DesktopKeyboardLayouts> fromNames(const QString& layout, const QString& variant = {},
                                                           const QString& options = {});
    static std::optional<DesktopKeyboardLayouts> fromX11(const QString& display);
    static std::optional<DesktopKeyboardLayouts> fromSystemConfiguration();
    // The roles for a keymap whose layout `current` is in use.
    static std::optional<DesktopKeyboardLayouts> withCurrent(std::shared_ptr<xkb_keymap> keymap, uint32_t current);

    uint32_t layoutCount() const;
    // Whether the layout's keys A, S, D and F give Latin-1 characters.
    bool isLatin(uint32_t layout) const;
    // Whether a press of the Caps Lock key, alone and in the layout in use,
    // turns Caps Lock on: false where the key switches the layout or does
    // something else.
    bool capsKeyLocks() const;
};

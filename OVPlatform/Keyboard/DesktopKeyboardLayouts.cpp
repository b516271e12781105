/*
 * Builds the desktop's keyboard layouts as one libxkbcommon keymap, read from the X server, from
 * the XKB_DEFAULT_* variables, or from /etc/default/keyboard. `read` picks the source: a named
 * display goes straight to `fromX11`, and otherwise an X11 session without Wayland tries X11 first
 * and falls back to the system configuration. Every source ends in `withCurrent`. It rejects a
 * keymap with no layouts, clamps the current index and probes each layout with `isLatin` to choose
 * `asciiCapable`. The keymap is held in a shared_ptr released with xkb_keymap_unref, so copies of
 * the result share one keymap.
 */
#include "OVPlatform/Keyboard/DesktopKeyboardLayouts.h"

#include "OVPlatform/Core/TextTrim.h"

#include <QFile>
#include <QProcessEnvironment>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace {

using ContextPtr = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;

// Null when libxkbcommon cannot make a context. The callers then return nullopt.
ContextPtr newContext()
{
    return ContextPtr(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
}

// A failed compile gives an empty pointer, so the null check in `withCurrent` covers it. Otherwise
// the shared_ptr takes over the reference the xkb call returned.
std::shared_ptr<xkb_keymap> share(xkb_keymap* keymap)
{
    if (!keymap)
        return {};
    return std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref);
}

}  // namespace

std::optional<DesktopKeyboardLayouts> DesktopKeyboardLayouts::withCurrent(std::shared_ptr<xkb_keymap> keymap,
                                                                          uint32_t current)
{
    // Every value returned therefore has at least one layout, and both `current` and
    // `asciiCapable` index into it.
    if (!keymap || xkb_keymap_num_layouts(keymap.get()) == 0)
        return std::nullopt;
    DesktopKeyboardLayouts layouts;
    layouts.keymap = std::move(keymap);
    // A group number out of range falls back to layout 0. For example, current 3 with 2 layouts
    // gives 0.
    layouts.current = current < layouts.layoutCount() ? current : 0;
    // The layout in use when it is Latin itself (German beside English types
    // German), else the first Latin one.
    if (layouts.isLatin(layouts.current)) {
        layouts.asciiCapable = layouts.current;
        return layouts;
    }
    // If no layout passes `isLatin`, `asciiCapable` keeps its default of 0.
    for (uint32_t i = 0; i < layouts.layoutCount(); ++i) {
        if (layouts.isLatin(i)) {
            layouts.asciiCapable = i;
            break;
        }
    }
    return layouts;
}

uint32_t DesktopKeyboardLayouts::layoutCount() const
{
    return keymap ? xkb_keymap_num_layouts(keymap.get()) : 0;
}

bool DesktopKeyboardLayouts::isLatin(uint32_t layout) const
{
    // X keycodes of the keys A, S, D, F (evdev 30 to 33, plus 8).
    for (xkb_keycode_t code = 38; code <= 41; ++code) {
        // A key with no layouts at all makes the whole test fail.
        const uint32_t count = xkb_keymap_num_layouts_for_key(keymap.get(), code);
        if (count == 0)
            return false;
        const xkb_keysym_t* syms = nullptr;
        // Level 0 is the key's unshifted symbol. When the key has fewer layouts than asked for,
        // layout 0 is read instead.
        const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, layout < count ? layout : 0, 0, &syms);
        if (n < 1 || xkb_keysym_to_utf32(syms[0]) > 0xFF)
            return false;
    }
    return true;
}

bool DesktopKeyboardLayouts::capsKeyLocks() const
{
    if (!keymap)
        return true;
    // Without a keymap or a state the answer is true. The press is simulated on a throwaway state
    // that is freed below.
    xkb_state* state = xkb_state_new(keymap.get());
    if (!state)
        return true;
    // X keycode 66: evdev's Caps Lock plus 8.
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, current);
    // The group is locked to `current` first so that the press uses the action this layout gives
    // the key. If the layout gives a group switch there, the Caps modifier stays unlocked and the
    // answer is false.
    xkb_state_update_key(state, 66, XKB_KEY_DOWN);
    const bool locks = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    xkb_state_unref(state);
    return locks;
}

std::optional<DesktopKeyboardLayouts> DesktopKeyboardLayouts::fromNames(const QString& layout, const QString& variant,
                                                                        const QString& options)
{
    ContextPtr context = newContext();
    if (!context)
        return std::nullopt;
    // `names` only points into these byte arrays, so they must live until the keymap is compiled.
    const QByteArray layoutBytes = layout.toUtf8();
    const QByteArray variantBytes = variant.toUtf8();
    const QByteArray optionBytes = options.toUtf8();
    xkb_rule_names names{};
    // An empty string becomes a null field, which libxkbcommon fills from XKB_DEFAULT_* and then
    // from its own defaults.
    names.layout = layout.isEmpty() ? nullptr : layoutBytes.constData();
    names.variant = variant.isEmpty() ? nullptr : variantBytes.constData();
    names.options = options.isEmpty() ? nullptr : optionBytes.constData();
    // The layout in use cannot be learned here, so layout 0 counts as current.
    return withCurrent(share(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)), 0);
}

std::optional<DesktopKeyboardLayouts> DesktopKeyboardLayouts::fromX11(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
    // The guard disconnects on every return path below.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> guard(connection, &xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection))
        return std::nullopt;
    // XKB must be set up on the connection before the device id or keymap can be requested.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return std::nullopt;
    ContextPtr context = newContext();
    if (!context)
        return std::nullopt;
    std::shared_ptr<xkb_keymap> keymap = share(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    // If the server's state cannot be read, layout 0 counts as current.
    uint32_t current = 0;
    if (xkb_state* state = xkb_x11_state_new_from_device(keymap.get(), connection, device)) {
        // The effective group combines the base, latched and locked groups: the layout keys type
        // in right now.
        current = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(state);
    }
    return withCurrent(std::move(keymap), current);
}

std::optional<DesktopKeyboardLayouts> DesktopKeyboardLayouts::fromSystemConfiguration()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // When XKB_DEFAULT_LAYOUT is set, the file is not read at all.
    if (env.contains(QStringLiteral("XKB_DEFAULT_LAYOUT")))
        return fromNames({});  // the library reads XKB_DEFAULT_* itself
    QString layout;
    QString variant;
    QString options;
    QFile file(QStringLiteral("/etc/default/keyboard"));
    if (file.open(QIODevice::ReadOnly)) {
        // Shell-style NAME="value" lines; only the three names matter.
        const QString text = QString::fromUtf8(file.read(64 * 1024));
        for (const QString& raw : text.split(u'\n')) {
            const QString line = TextTrim::whiteSpaceAndLineBreaks(raw);
            const qsizetype equals = line.indexOf(u'=');
            // Lines with no '=', or that start with it, are skipped. The name is not trimmed, so
            // "XKBLAYOUT =" does not match.
            if (equals <= 0)
                continue;
            const QString name = line.left(equals);
            QString value = TextTrim::whiteSpaceAndLineBreaks(line.mid(equals + 1));
            // One pair of surrounding double quotes is stripped. For example, XKBLAYOUT="us,de"
            // gives us,de, while single quotes stay as written.
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            if (name == u"XKBLAYOUT")
                layout = value;
            else if (name == u"XKBVARIANT")
                variant = value;
            else if (name == u"XKBOPTIONS")
                options = value;
        }
    }
    return fromNames(layout, variant, options);
}

std::optional<DesktopKeyboardLayouts> DesktopKeyboardLayouts::read(const QString& display)
{
    // A named display is read only over X11, with no fallback, so a failing display gives nullopt.
    if (!display.isEmpty())
        return fromX11(display);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A session with WAYLAND_DISPLAY set is not read over X, even when DISPLAY is set too.
    const bool x11Desktop = !env.value(QStringLiteral("DISPLAY")).isEmpty()
                            && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (x11Desktop) {
        if (auto layouts = fromX11({}))
            return layouts;
    }
    return fromSystemConfiguration();
}

/*
 * Sorts an X window into one of three shortcut styles by its WM_CLASS names, then maps a Latin
 * keysym plus that style to the action the bridge takes. Two static name sets serve as the lookup
 * data. styleFromWMClass parses the raw property into the names that style checks, and action
 * takes the resulting style.
 */
#include "OVX11/Input/X11Shortcut.h"

#include <QList>
#include <QSet>

namespace {

const QSet<QString>& terminals()
{
    // Stored in lower case, since inSet lowers the name before looking it up.
    static const QSet<QString> names{
        "gnome-terminal",
        "gnome-terminal-server",
        "kgx",
        "ptyxis",
        "xfce4-terminal",
        "mate-terminal",
        "lxterminal",
        "qterminal",
        "konsole",
        "terminator",
        "tilix",
        "guake",
        "tilda",
        "sakura",
        "roxterm",
        "terminology",
        "termite",
        "kitty",
        "alacritty",
        "wezterm",
        "org.wezfurlong.wezterm",
        "ghostty",
        "com.mitchellh.ghostty",
        "deepin-terminal",
        "io.elementary.terminal",
        "cool-retro-term",
        "x-terminal-emulator",
    };
    return names;
}

const QSet<QString>& selectionTerminals()
{
    static const QSet<QString> names{
        "xterm",       "uxterm", "urxvt", "rxvt",   "rxvt-unicode", "mrxvt", "st",
        "st-256color", "aterm",  "eterm", "mlterm", "kterm",        "wterm", "xvt",
    };
    return names;
}

bool inSet(const QSet<QString>& set, const std::optional<QString>& name)
{
    // An absent name never matches; the comparison ignores case, so XTerm finds xterm.
    return name && set.contains(name->toLower());
}

}  // namespace

namespace X11Shortcut {

X11ShortcutStyle style(const std::optional<QString>& instanceName, const std::optional<QString>& className)
{
    // The classic set wins whenever either name is in it, whatever the other name is.
    if (inSet(selectionTerminals(), instanceName) || inSet(selectionTerminals(), className))
        return X11ShortcutStyle::selectionTerminal;
    if (inSet(terminals(), instanceName) || inSet(terminals(), className))
        return X11ShortcutStyle::terminal;
    return X11ShortcutStyle::standard;
}

X11ShortcutStyle styleFromWMClass(QByteArrayView property)
{
    // A property of xterm, NUL, XTerm, NUL splits into xterm, XTerm and an empty trailing part, so
    // the instance is xterm and the class XTerm.
    const QList<QByteArray> parts = property.toByteArray().split('\0');
    std::optional<QString> instance;
    std::optional<QString> klass;
    // An empty property still splits into one empty part; this check leaves both names absent, so
    // the window is standard.
    if (!parts.isEmpty() && !property.isEmpty())
        instance = QString::fromUtf8(parts[0]);
    if (parts.size() > 1)
        klass = QString::fromUtf8(parts[1]);
    return style(instance, klass);
}

std::optional<X11ShortcutAction> action(uint32_t keysym, X11ShortcutStyle style)
{
    // Only ASCII keysyms can match, and the cases are lower-case letters, so an upper-case
    // letter's keysym gives nothing.
    if (keysym > 127)
        return std::nullopt;
    switch (char(keysym)) {
    case 'c':
        switch (style) {
        case X11ShortcutStyle::standard:
            return X11ShortcutAction::controlChord;
        case X11ShortcutStyle::terminal:
            return X11ShortcutAction::controlShiftChord;
        case X11ShortcutStyle::selectionTerminal:
            return X11ShortcutAction::copyPrimary;
        }
        break;
    case 'v':
        switch (style) {
        case X11ShortcutStyle::standard:
            return X11ShortcutAction::controlChord;
        case X11ShortcutStyle::terminal:
            return X11ShortcutAction::controlShiftChord;
        case X11ShortcutStyle::selectionTerminal:
            return X11ShortcutAction::pasteShiftInsert;
        }
        break;
    case 'x':
    case 'a':
    case 'z':
        // In either terminal style cut, select-all and undo are swallowed instead of reaching the
        // application's menus.
        return style == X11ShortcutStyle::standard ? X11ShortcutAction::controlChord : X11ShortcutAction::swallow;
    default:
        break;
    }
    return std::nullopt;
}

uint32_t keysym(X11EditCommand command)
{
    switch (command) {
    case X11EditCommand::undo:
        return 'z';
    case X11EditCommand::cut:
        return 'x';
    case X11EditCommand::copy:
        return 'c';
    case X11EditCommand::paste:
        return 'v';
    case X11EditCommand::selectAll:
        return 'a';
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

}  // namespace X11Shortcut

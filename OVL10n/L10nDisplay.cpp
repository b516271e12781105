#include "OVL10n/L10nDisplay.h"

#include "OVL10n/AppShortcuts.h"

#include <array>
#include <utility>

namespace L10nDisplay {

namespace {

constexpr char16_t controlGlyph = u'⌃';
constexpr char16_t optionGlyph = u'⌥';
constexpr char16_t shiftGlyph = u'⇧';
constexpr char16_t commandGlyph = u'⌘';
constexpr char16_t returnGlyph = u'↩';

bool isModifier(QChar c)
{
    return c == controlGlyph || c == optionGlyph || c == shiftGlyph || c == commandGlyph;
}

// The name of the key after the modifiers.
QString keyName(QChar key)
{
    switch (key.unicode()) {
    case returnGlyph:
        return QStringLiteral("Enter");
    case u'⇥':
        return QStringLiteral("Tab");
    case u'⎋':
        return QStringLiteral("Esc");
    case u'⌫':
        return QStringLiteral("Backspace");
    case u'⌦':
        return QStringLiteral("Delete");
    default:
        return QString(key.toUpper());
    }
}

struct Modifiers {
    bool control = false;
    bool option = false;
    bool shift = false;
    bool command = false;
};

// The glyphs of a chord as the shortcut table writes them: ⌃ ⌥ ⇧ ⌘, then the
// key in upper case; a few keys are written in more than one way.
QString tableGlyphs(const Modifiers& m, QChar key)
{
    QString glyphs;
    if (m.control)
        glyphs += QChar(controlGlyph);
    if (m.option)
        glyphs += QChar(optionGlyph);
    if (m.shift)
        glyphs += QChar(shiftGlyph);
    if (m.command)
        glyphs += QChar(commandGlyph);
    switch (key.unicode()) {
    case u'-':
        return glyphs + QChar(u'−');
    case u'{':
        return glyphs + QChar(u'[');
    case u'}':
        return glyphs + QChar(u']');
    default:
        return glyphs + key.toUpper();
    }
}

QString render(const Modifiers& m, QChar key, bool commandIsSuper)
{
    if (m.command && !commandIsSuper) {
        // The application's own shortcuts are named by the chord they have here.
        if (const QList<QKeyCombination> chords = AppShortcuts::chords(tableGlyphs(m, key)); !chords.isEmpty())
            return AppShortcuts::text(chords.first());
        return QStringLiteral("Ctrl+Shift+") + (m.option ? QStringLiteral("Alt+") : QString()) + keyName(key);
    }
    QString out;
    if (m.command)
        out += QStringLiteral("Super+");
    if (m.control)
        out += QStringLiteral("Ctrl+");
    if (m.option)
        out += QStringLiteral("Alt+");
    if (m.shift)
        out += QStringLiteral("Shift+");
    return out + keyName(key);
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Replaces `from` where it stands as a whole word (or words).
QString replaceWords(QString text, QStringView from, QStringView to)
{
    qsizetype at = 0;
    while ((at = text.indexOf(from, at)) >= 0) {
        const qsizetype end = at + from.size();
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        const bool endsWord = end == text.size() || !isWordCharacter(text[end]);
        if (startsWord && endsWord) {
            text.replace(at, from.size(), to.toString());
            at += to.size();
        } else {
            at = end;
        }
    }
    return text;
}

// Capitalises the first letter when the text now starts a sentence with it.
QString capitaliseSentenceStarts(QString text, QStringView word)
{
    qsizetype at = 0;
    while ((at = text.indexOf(word, at)) >= 0) {
        qsizetype before = at - 1;
        while (before >= 0 && text[before] == u' ')
            --before;
        if (before < 0 || text[before] == u'.' || text[before] == u'!' || text[before] == u'?')
            text[at] = text[at].toUpper();
        at += word.size();
    }
    return text;
}

using Rewording = std::pair<const char16_t*, const char16_t*>;

// Longer phrases first, so the general rule does not take them apart.
constexpr std::array englishRewording{
    // The X11 windows' shortcut key is Super here, not a key of its own.
    Rewording{u"pass Command through as the Super (Windows) key", u"pass the Super (Windows) key through"},
    Rewording{u"this Mac", u"this computer"},
    Rewording{u"the Finder", u"the file manager"},
    Rewording{u"Finder", u"the file manager"},
    Rewording{u"the Keychain", u"the keyring"},
    Rewording{u"Keychain", u"keyring"},
    Rewording{u"macOS", u"the system"},
    Rewording{u"Retina", u"HiDPI"},
};

// The Russian texts put these names in the forms used here.
constexpr std::array russianRewording{
    Rewording{u"передавать Command как клавишу Super (Windows)", u"передавать клавишу Super (Windows) как есть"},
    Rewording{u"этом Mac", u"этом компьютере"},
    Rewording{u"этот Mac", u"этот компьютер"},
    Rewording{u"в Finder", u"в файловом менеджере"},
    Rewording{u"Finder", u"файловый менеджер"},
    Rewording{u"Keychain", u"связка ключей"},
    Rewording{u"macOS", u"системы"},
    Rewording{u"Retina", u"HiDPI"},
};

}  // namespace

QString shortcuts(const QString& text)
{
    if (!text.contains(commandGlyph) && !text.contains(shiftGlyph) && !text.contains(optionGlyph)
        && !text.contains(controlGlyph) && !text.contains(returnGlyph))
        return text;

    // Programs in X11 windows receive Command as the Super key.
    const bool commandIsSuper = text.contains(QStringLiteral("X11"));
    QString out;
    out.reserve(text.size() + 32);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (!isModifier(c) && c != returnGlyph) {
            out += c;
            ++i;
            continue;
        }
        Modifiers m;
        qsizetype k = i;
        for (; k < text.size() && isModifier(text[k]); ++k) {
            switch (text[k].unicode()) {
            case controlGlyph:
                m.control = true;
                break;
            case optionGlyph:
                m.option = true;
                break;
            case shiftGlyph:
                m.shift = true;
                break;
            default:
                m.command = true;
                break;
            }
        }
        if (k == text.size() || text[k].isSpace() || text[k] == u'%') {
            // Modifier glyphs that name no key are left as written (and a
            // placeholder after them is not taken for a key).
            out += QStringView(text).mid(i, k - i);
            i = k;
            continue;
        }
        // "⌘-click": the hyphen joins the modifier to a word, not to a key.
        const bool commandOnly = m.command && !m.control && !m.option && !m.shift;
        if (commandOnly && text[k] == u'-' && k + 1 < text.size() && text[k + 1].isLetter()) {
            out += commandIsSuper ? QStringLiteral("Super+") : QStringLiteral("Ctrl+");
            i = k + 1;
            continue;
        }
        out += render(m, text[k], commandIsSuper);
        i = k + 1;
    }
    return out;
}

QString productNames(const QString& text, AppLanguage language)
{
    const auto& rewording = language == AppLanguage::russian ? russianRewording : englishRewording;
    QString out = text;
    for (const auto& [from, to] : rewording)
        out = replaceWords(out, QStringView(from), QStringView(to));
    if (language == AppLanguage::english) {
        out = capitaliseSentenceStarts(out, u"keyring");
        out = capitaliseSentenceStarts(out, u"the file manager");
        out = capitaliseSentenceStarts(out, u"the system");
        out = capitaliseSentenceStarts(out, u"the keyring");
    } else {
        out = capitaliseSentenceStarts(out, u"связка ключей");
        out = capitaliseSentenceStarts(out, u"файловый менеджер");
    }
    return out;
}

QString forThisPlatform(const QString& text, AppLanguage language)
{
    return shortcuts(productNames(text, language));
}

}  // namespace L10nDisplay

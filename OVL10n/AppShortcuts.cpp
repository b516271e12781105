#include "OVL10n/AppShortcuts.h"

namespace AppShortcuts {

namespace {

// Application shortcuts leave the plain Ctrl chords to the programs in the
// terminal: Ctrl+Shift stands for the command modifier, Alt+digit picks a tab.
constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr auto ctrlShiftAlt = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;

QList<Entry> makeEntries()
{
    QList<Entry> all{
        {u"⌘N", {ctrlShift | Qt::Key_N}},
        // Ctrl+Shift+N is already New Session.
        {u"⇧⌘N", {ctrlShiftAlt | Qt::Key_N}},
        {u"⌘T", {ctrlShift | Qt::Key_T}},
        {u"⌘S", {ctrlShift | Qt::Key_S}},
        {u"⌘W", {ctrlShift | Qt::Key_W}},
        {u"⌘,", {ctrlShift | Qt::Key_Comma}},
        {u"⌘Q", {ctrlShift | Qt::Key_Q}},
        {u"⌘↩", {ctrlShift | Qt::Key_Return, ctrlShift | Qt::Key_Enter}},
        {u"⌘E", {ctrlShift | Qt::Key_E}},
        {u"⌥⌘D", {ctrlShiftAlt | Qt::Key_D}},
        {u"⌘R", {ctrlShift | Qt::Key_R}},
        {u"⇧⌘D", {ctrlShift | Qt::Key_D}},
        {u"⇧⌘]", {Qt::ControlModifier | Qt::Key_PageDown}},
        {u"⇧⌘[", {Qt::ControlModifier | Qt::Key_PageUp}},
        // Beside Save on S, as New Folder sits beside New Session on N; shells and
        // terminal programs never see Ctrl+Shift+Alt chords.
        {u"⌃⌘S", {ctrlShiftAlt | Qt::Key_S}},
        {u"⇧⌘B", {ctrlShift | Qt::Key_B}},
        // The plus sits on the equals key of most layouts: both work, unshifted.
        {u"⌘+", {Qt::ControlModifier | Qt::Key_Plus, Qt::ControlModifier | Qt::Key_Equal}},
        {u"⌘−", {Qt::ControlModifier | Qt::Key_Minus}},
        {u"⌘0", {Qt::ControlModifier | Qt::Key_0}},
    };
    static const char16_t digits[9][3] = {u"⌘1", u"⌘2", u"⌘3", u"⌘4", u"⌘5", u"⌘6", u"⌘7", u"⌘8", u"⌘9"};
    for (int n = 0; n < 9; ++n)
        all.append({digits[n], {Qt::AltModifier | Qt::Key(Qt::Key_1 + n)}});
    return all;
}

QString keyName(Qt::Key key)
{
    switch (key) {
    case Qt::Key_PageDown:
        return QStringLiteral("PgDown");
    case Qt::Key_PageUp:
        return QStringLiteral("PgUp");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("Enter");
    case Qt::Key_Minus:
        return QStringLiteral("−");
    default:
        // Letters, digits and punctuation: Qt's key codes are their ASCII codes.
        return key >= 0x20 && key < 0x7F ? QString(QChar(char16_t(key))) : QString();
    }
}

}  // namespace

const QList<Entry>& entries()
{
    static const QList<Entry> all = makeEntries();
    return all;
}

QList<QKeyCombination> chords(QStringView glyphs)
{
    for (const Entry& entry : entries())
        if (entry.glyphs == glyphs)
            return entry.chords;
    return {};
}

bool isApplicationChord(Qt::KeyboardModifiers modifiers, int key)
{
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool letter = key >= Qt::Key_A && key <= Qt::Key_Z;
    for (const Entry& entry : entries()) {
        for (const QKeyCombination chord : entry.chords) {
            if (chord.key() != key)
                continue;
            if (chord.keyboardModifiers() == mods)
                return true;
            // A symbol the layout puts on a shifted key arrives with Shift held.
            if (!letter && (mods & Qt::ShiftModifier) && chord.keyboardModifiers() == (mods & ~Qt::ShiftModifier))
                return true;
        }
    }
    return false;
}

QString text(QKeyCombination chord)
{
    QString out;
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        out += QStringLiteral("Ctrl+");
    if (modifiers & Qt::ShiftModifier)
        out += QStringLiteral("Shift+");
    if (modifiers & Qt::AltModifier)
        out += QStringLiteral("Alt+");
    return out + keyName(chord.key());
}

}  // namespace AppShortcuts

/*
 * Checks how shortcut glyphs and platform-specific names in English texts are rendered for
 * display. L10nDisplay::shortcuts is fed single texts, and every AppShortcuts entry must render
 * its glyphs as its first chord. L is then expected to apply the same rendering, plus name
 * replacement, in English and in Russian, both for listed keys and for every main-table key.
 * Arguments passed to L are left untouched.
 */
#include "OVL10n/AppShortcuts.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nDisplay.h"
#include "tests/OVL10n/L10nTestSupport.h"
#include "OVL10n/RussianTable.h"

#include <gtest/gtest.h>

TEST(L10nDisplay, RendersShortcutGlyphsWithThisPlatformsKeys)
{
    // The expected renderings follow a few rules. ⌘ alone becomes Ctrl+Shift, and ⇧⌘ adds Alt to
    // that. Some chords map to other keys: ⇧⌘[ and ⇧⌘] become Ctrl+PgUp and Ctrl+PgDown, and ⌘1…9
    // becomes Alt+1…9. ⌘ directly before a hyphenated word, as in ⌘-click, becomes plain Ctrl+. A
    // lowercase letter after ⌃⌥⇧ is upper-cased.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Close Tab (⌘W)", u"Close Tab (Ctrl+Shift+W)"},
        {u"Reconnect  ⌘R", u"Reconnect  Ctrl+Shift+R"},
        {u"⇧⌘B", u"Ctrl+Shift+B"},
        {u"⇧⌘D", u"Ctrl+Shift+D"},
        {u"⌘↩", u"Ctrl+Shift+Enter"},
        {u"Settings (⌘,)", u"Settings (Ctrl+Shift+,)"},
        // ⇧⌘N sits beside ⌘N; ⌥ adds Alt.
        {u"New Folder (⇧⌘N)", u"New Folder (Ctrl+Shift+Alt+N)"},
        {u"⌥⌘D", u"Ctrl+Shift+Alt+D"},
        {u"⇧⌘[ ⇧⌘]", u"Ctrl+PgUp Ctrl+PgDown"},
        {u"⌘1…9", u"Alt+1…9"},
        {u"⌘+ ⌘− ⌘0", u"Ctrl++ Ctrl+− Ctrl+0"},
        {u"⌘-click opens a link", u"Ctrl+click opens a link"},
        {u"⌘-щелчок открывает ссылку", u"Ctrl+щелчок открывает ссылку"},
        {u"Next Match (↩)", u"Next Match (Enter)"},
        {u"Previous Match (⇧↩)", u"Previous Match (Shift+Enter)"},
        {u"⌃⌥⇧x", u"Ctrl+Alt+Shift+X"},
        // Programs in X11 windows receive Command as Super.
        {u"⌘C, ⌘V, ⌘X, ⌘A and ⌘Z in X11 windows", u"Super+C, Super+V, Super+X, Super+A and Super+Z in X11 windows"},
        // Glyphs that name no key, and texts without glyphs, stay as written.
        {u"Press ⌘ alone", u"Press ⌘ alone"},
        {u"ends with ⇧", u"ends with ⇧"},
        {u"⌘%@", u"⌘%@"},
        {u"plain text, 100% ok", u"plain text, 100% ok"},
    };
    // The input is streamed as the failure message so a failing case names itself.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(L10nDisplay::shortcuts(QString::fromUtf16(text)), QStringView(expected))
            << QString::fromUtf16(text).toStdString();
}

// A hint is found in the shortcut table only when the table writes its glyphs the
// way texts are read: every entry renders as the chord it names first.
TEST(L10nDisplay, EveryShortcutTableEntryRendersAsItsChord)
{
    // An empty table would let the loop pass with nothing checked, so it is rejected first.
    ASSERT_FALSE(AppShortcuts::entries().isEmpty());
    for (const AppShortcuts::Entry& entry : AppShortcuts::entries()) {
        ASSERT_FALSE(entry.chords.isEmpty()) << entry.glyphs.toString().toStdString();
        // Only the first chord of each entry is compared with the rendering of its glyphs.
        EXPECT_EQ(L10nDisplay::shortcuts(entry.glyphs.toString()), AppShortcuts::text(entry.chords.first()))
            << entry.glyphs.toString().toStdString();
    }
}

// Each key is looked up twice, first with no override and then in Russian. Besides glyph
// rendering, the expected texts replace Finder with the file manager, Keychain with keyring, Mac
// with computer, macOS with the system and Retina with HiDPI. The Command/Super sentence is
// reworded rather than substituted word for word.
TEST(L10nDisplay, ShownTextsUseThisPlatformsKeysAndNamesInBothLanguages)
{
    struct Case {
        const char16_t* key;
        const char16_t* english;
        const char16_t* russian;
    };
    const Case cases[] = {
        {u"Close Tab (⌘W)", u"Close Tab (Ctrl+Shift+W)", u"Закрыть вкладку (Ctrl+Shift+W)"},
        {u"New Folder (⇧⌘N)", u"New Folder (Ctrl+Shift+Alt+N)", u"Новая папка (Ctrl+Shift+Alt+N)"},
        {u"Previous Match (⇧↩)", u"Previous Match (Shift+Enter)", u"Предыдущее совпадение (Shift+Enter)"},
        {u"⌘-click opens a link", u"Ctrl+click opens a link", u"Ctrl+щелчок открывает ссылку"},
        {u"⌘C, ⌘V, ⌘X, ⌘A and ⌘Z in X11 windows", u"Super+C, Super+V, Super+X, Super+A and Super+Z in X11 windows",
         u"Super+C, Super+V, Super+X, Super+A и Super+Z в окнах X11"},
        {u"Copy, paste, cut, select all and undo, sent the way each program expects. Turn off to pass Command "
         u"through as the Super (Windows) key, for example to a virtual machine’s console.",
         u"Copy, paste, cut, select all and undo, sent the way each program expects. Turn off to pass the Super "
         u"(Windows) key through, for example to a virtual machine’s console.",
         u"Копирование, вставка, вырезание, выделение всего и отмена передаются так, как ожидает каждая программа. "
         u"Выключите, чтобы передавать клавишу Super (Windows) как есть, например в консоль виртуальной машины."},
        {u"Show in Finder", u"Show in the file manager", u"Показать в файловом менеджере"},
        {u"Save in Keychain", u"Save in keyring", u"Сохранить в связке ключей"},
        {u"Keychain error", u"Keyring error", u"Ошибка связки ключей"},
        {u"The saved password for this session will also be removed from the Keychain.",
         u"The saved password for this session will also be removed from the keyring.",
         u"Сохранённый пароль этой сессии тоже будет удалён из связки ключей."},
        {u"Programs started on the server open as windows on this Mac.",
         u"Programs started on the server open as windows on this computer.",
         u"Программы, запущенные на сервере, открываются как окна на этом компьютере."},
        {u"windows open on this Mac", u"windows open on this computer", u"окна открываются на этом компьютере"},
        {u"The standard menus and file dialogs of macOS switch after Orvalis is restarted.",
         u"The standard menus and file dialogs of the system switch after Orvalis is restarted.",
         u"Стандартные меню и файловые диалоги системы переключатся после перезапуска Orvalis."},
        {u"Sharp rendering on Retina displays", u"Sharp rendering on HiDPI displays",
         u"Чёткое изображение на дисплеях HiDPI"},
    };
    for (const auto& c : cases) {
        const QString key = QString::fromUtf16(c.key);
        EXPECT_EQ(L(key), QStringView(c.english)) << key.toStdString();
        // The override lasts only until the end of the loop body, so the next key's first lookup
        // is back in English.
        InLanguage russian(AppLanguage::russian);
        EXPECT_EQ(L(key), QStringView(c.russian)) << key.toStdString();
    }
}

// Every main-table key is rendered in each language, and any shown text that still holds a glyph
// or one of these names fails. Because English is included, the display rewriting must cover all
// the English keys themselves.
TEST(L10nDisplay, NoShownTextKeepsAGlyphOrAnotherPlatformsName)
{
    const QString foreign[] = {u"⌘"_qs,      u"⇧"_qs,        u"↩"_qs,     u"Mac"_qs,
                               u"Finder"_qs, u"Keychain"_qs, u"macOS"_qs, u"Retina"_qs};
    for (AppLanguage language : AppLanguages::allCases) {
        InLanguage inLanguage(language);
        for (const auto& [english, russian] : RussianTable::stringPairs()) {
            const QString shown = L(english);
            for (const QString& word : foreign)
                EXPECT_FALSE(shown.contains(word)) << shown.toStdString();
        }
    }
}

// Only the template is rendered. The argument keeps its glyph and Mac names, while the ⌘R written
// in the template becomes Ctrl+Shift+R.
TEST(L10nDisplay, ArgumentsAreShownAsTheyAre)
{
    const QString name = u"this Mac ⌘R Finder"_qs;
    EXPECT_EQ(L(u"Delete “%@”?"_qs, name), u"Delete “this Mac ⌘R Finder”?");
    EXPECT_EQ(L(u"Connection closed, exit code %@. Press ⌘R to reconnect."_qs, "⌘1"),
              u"Connection closed, exit code ⌘1. Press Ctrl+Shift+R to reconnect.");
    InLanguage russian(AppLanguage::russian);
    // In Russian, the “ ” around the placeholder come out as « », but the argument between them is
    // still left as written.
    EXPECT_EQ(L(u"Delete “%@”?"_qs, name), u"Удалить «this Mac ⌘R Finder»?");
    EXPECT_EQ(L(u"Shell exited, exit code %@. Press ⌘R to restart."_qs, 130),
              u"Оболочка завершилась, код выхода 130. Нажмите Ctrl+Shift+R для перезапуска.");
}

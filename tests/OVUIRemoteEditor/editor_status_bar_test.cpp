/*
 * Drives an EditorStatusBar as a user would and checks what it reports. The wrap box and the
 * language box call the bar's onWrapChange and onLanguageChange hooks only for clicks and picks,
 * not for values set from code. A long message is cut rather than squeezing the caret label or the
 * wrap box. Every localized text, including a message given as a lambda, follows a live language
 * switch, while a message given as a plain string stays as it was.
 */
#include "OVL10n/L10n.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(EditorStatusBarTest, ReportsOnlyTheUsersChoices)
{
    EditorStatusBar bar;
    bar.resize(700, 24);
    bar.show();
    std::vector<bool> wraps;
    std::vector<SyntaxLanguage> languages;
    // The two vectors record each hook call in order, so a user's choice can be told apart from
    // one made in code.
    bar.onWrapChange = [&](bool wraps_) { wraps.push_back(wraps_); };
    bar.onLanguageChange = [&](SyntaxLanguage language) { languages.push_back(language); };

    EXPECT_EQ(bar.caret(), QStringLiteral("Ln 1, Col 1"));
    EXPECT_FALSE(bar.wrapBox()->isChecked());
    // Two clicks inside the box toggle it on and then off, and both must reach the hook, giving
    // {true, false}.
    QTest::mouseClick(bar.wrapBox(), Qt::LeftButton, {}, QPoint(4, bar.wrapBox()->height() / 2));
    QTest::mouseClick(bar.wrapBox(), Qt::LeftButton, {}, QPoint(4, bar.wrapBox()->height() / 2));
    EXPECT_EQ(wraps, (std::vector<bool>{true, false}));

    // The box holds one item per SyntaxLanguages entry, in the order of all(), each carrying its
    // raw value as item data.
    ASSERT_EQ(bar.languageBox()->count(), int(SyntaxLanguages::count));
    for (size_t i = 0; i < SyntaxLanguages::count; ++i)
        EXPECT_EQ(bar.languageBox()->itemData(int(i)).toString(), SyntaxLanguages::rawValue(SyntaxLanguages::all()[i]));
    EXPECT_EQ(bar.languageBox()->itemText(2), QStringLiteral("Python"));

    // selectLanguage moves the box to index 4 without calling onLanguageChange.
    bar.selectLanguage(SyntaxLanguage::yaml);  // from code: silent
    EXPECT_EQ(bar.languageBox()->currentIndex(), 4);
    EXPECT_TRUE(languages.empty());
    // Emitting activated directly acts as a user's pick, so the hook must fire; the test expects
    // index 10 to be cLike.
    emit bar.languageBox()->activated(10);  // what a pick from the pop-up sends
    EXPECT_EQ(languages, (std::vector<SyntaxLanguage>{SyntaxLanguage::cLike}));
}

TEST(EditorStatusBarTest, ALongMessageIsCutWhileTheControlsKeepTheirSize)
{
    EditorStatusBar bar;
    bar.resize(420, 24);
    bar.show();
    // Lets the layout settle so the widths measured next are the laid-out sizes.
    QApplication::processEvents();
    const int caretWidth = bar.caretLabel()->width();
    const int wrapWidth = bar.wrapBox()->width();
    // 400 characters are far wider than the 420-pixel bar, so the layout has to shrink the message
    // label and not the controls.
    bar.setMessage(QString(400, u'm'));
    QApplication::processEvents();
    EXPECT_EQ(bar.caretLabel()->width(), caretWidth);
    EXPECT_EQ(bar.wrapBox()->width(), wrapWidth);
    EXPECT_GE(bar.wrapBox()->width(), bar.wrapBox()->sizeHint().width());
    EXPECT_LT(bar.messageLabel()->width(), 420);
    // Only the display is cut: message() still returns the full text.
    EXPECT_EQ(bar.message(), QString(400, u'm'));
}

// Every text of the bar follows a live language switch; a plain message (the
// file's permissions) stays as it was given.
TEST(EditorStatusBarTest, FollowsALanguageSwitch)
{
    // Starts in English so the Russian reads below show a change.
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EditorStatusBar bar;
    bar.setCaret(3, 7);
    // A lambda message is evaluated again after a language switch, unlike the plain string set
    // later.
    bar.setMessage([] { return L(QStringLiteral("Saving…")); });
    EXPECT_EQ(bar.wrapBox()->text(), QStringLiteral("Wrap"));
    EXPECT_EQ(bar.languageBox()->itemText(0), QStringLiteral("Plain Text"));

    L10n::shared().overrideForThisRun(AppLanguage::russian);
    // Every text is read while Russian is active; the comparisons come after switching back.
    const QString wrap = bar.wrapBox()->text(), plain = bar.languageBox()->itemText(0);
    const QString caret = bar.caret(), message = bar.message();
    bar.setMessage(QStringLiteral("-rw-r--r--"));
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(wrap, QStringLiteral("Перенос строк"));
    EXPECT_EQ(plain, QStringLiteral("Обычный текст"));
    EXPECT_EQ(caret, QStringLiteral("Стр 3, Стлб 7"));
    EXPECT_EQ(message, QStringLiteral("Сохранение…"));
    EXPECT_EQ(bar.message(), QStringLiteral("-rw-r--r--"));
    // The caret text returns to English with the switch back, while the plain message keeps what
    // it was given.
    EXPECT_EQ(bar.caret(), QStringLiteral("Ln 3, Col 7"));
}

}  // namespace

#pragma once

#include "OVL10n/L10n.h"
#include "tests/OVUI/AppModelFixture.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

// "W×H+X+Y", for messages.
std::string describe(const QRect& r);

// Where the widget is on the screen.
QRect globalRect(const QWidget* widget);

// The window's frame lies inside the free area of its screen.
::testing::AssertionResult insideArea(const QWidget* window);
// The widget lies wholly inside the free area and inside its window.
::testing::AssertionResult wholeOnScreen(const QWidget* widget);
// The label or button shows its whole text in the room it has: a single line as
// wide as QFontMetrics says it needs, wrapped lines as high as they need; a button
// at least its size hint. Other widgets pass.
::testing::AssertionResult showsWholeText(const QWidget* widget);
// Every label and button under `root` that is shown shows its whole text, except
// those cut on purpose with the whole text in their tool tip.
::testing::AssertionResult everyTextWhole(const QWidget* root);

// A main window stand-in that fills the screen's free area, as a user on a small
// screen keeps it, over a root model of its own; the large desktop font (the one a
// screen session's GTK theme gave, else 16 pt set here); each case in English and
// in Russian.
class WindowFitTest : public AppModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QWidget& mainWindow();
    // Runs `check` once per language, with the language set.
    void forEachLanguage(const std::function<void(AppLanguage)>& check);
    // A picture of the whole screen in the folder ORV_FIT_SHOTS names, taken only
    // in a screen session on a screen 1000 pixels high.
    void saveScreenshot(const QString& name, AppLanguage language) const;

    AppModel* model = nullptr;
    std::unique_ptr<QWidget> window;
    QFont savedFont;
};

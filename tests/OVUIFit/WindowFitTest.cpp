/*
 * Checks that windows fit a large-font, small-screen desktop. Free functions turn geometry and
 * text measurements into gtest assertion results: window and widget rects are compared with the
 * screen's available area, and label and button texts with the room they have. everyTextWhole
 * folds showsWholeText over every visible descendant into one message. The fixture sets the
 * application font in SetUp, builds a full-screen parent on demand and runs each check per
 * language.
 */
#include "tests/OVUIFit/WindowFitTest.h"

#include "OVUI/Support/CutTextLabel.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <sstream>

std::string describe(const QRect& r)
{
    std::ostringstream out;
    // A 300 by 200 rect at (10, 20) reads "300x200+10+20".
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

QRect globalRect(const QWidget* widget)
{
    // The rect starts at the global position of the widget's own origin and has its size.
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

::testing::AssertionResult insideArea(const QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // frameGeometry includes the window manager's decorations, so a title bar reaching above the
    // free area fails.
    if (area.contains(frame))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << window->objectName().toStdString() << " framed " << describe(frame)
                                         << " reaches past the free area " << describe(area);
}

::testing::AssertionResult wholeOnScreen(const QWidget* widget)
{
    const QRect area = widget->screen()->availableGeometry();
    const QRect place = globalRect(widget);
    const QRect window = globalRect(widget->window());
    // Both must hold: a widget clipped by its own window fails even where the screen has room.
    if (area.contains(place) && window.contains(place))
        return ::testing::AssertionSuccess();
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return ::testing::AssertionFailure() << "“" << (button ? button->text() : widget->objectName()).toStdString()
                                         << "” at " << describe(place) << " in a window at " << describe(window)
                                         << " on a free area of " << describe(area);
}

::testing::AssertionResult showsWholeText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return ::testing::AssertionSuccess();
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        // Wrapped text is measured within the label's content width with no real height limit, so
        // the height it needs comes out whole.
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), QWIDGETSIZE_MAX),
                                                  label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
        // A single line is judged by its full advance rather than the bounding rect that was given
        // the label's width.
        const int neededWidth = label->wordWrap() ? needed.width() : metrics.horizontalAdvance(label->text());
        // The larger of the metrics' wrapped height and the label's own heightForWidth, so a
        // shortfall by either measure fails.
        const int neededHeight = label->wordWrap() ? std::max(needed.height(), label->heightForWidth(label->width()))
                                                   : needed.height();
        if (neededWidth > room.width() || neededHeight > room.height())
            return ::testing::AssertionFailure()
                   << "“" << label->text().toStdString() << "” needs " << neededWidth << "x" << neededHeight
                   << " and has " << room.width() << "x" << room.height() << " (" << label->font().pointSizeF()
                   << " pt, asks for " << label->sizeHint().width() << "x" << label->sizeHint().height() << ")";
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const QSize needed = button->sizeHint();
        // A button with no text passes whatever its size.
        if (!button->text().isEmpty() && (button->width() < needed.width() || button->height() < needed.height()))
            return ::testing::AssertionFailure()
                   << "“" << button->text().toStdString() << "” needs " << needed.width() << "x" << needed.height()
                   << " and has " << button->width() << "x" << button->height();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyTextWhole(const QWidget* root)
{
    std::string cut;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        // Skipped: widgets hidden relative to root, any widget with a tool tip, and CutTextLabel
        // instances.
        if (!widget->isVisibleTo(root) || !widget->toolTip().isEmpty() || dynamic_cast<const CutTextLabel*>(widget))
            continue;
        const ::testing::AssertionResult whole = showsWholeText(widget);
        if (!whole)
            cut += std::string(cut.empty() ? "" : "; ") + whole.message();
    }
    if (cut.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cut;
}

void WindowFitTest::SetUp()
{
    AppModelTest::SetUp();
    ORV_REQUIRE_HARNESS();
    model = &makeModel();
    savedFont = QApplication::font();
    // With ORV_TEST_DESKTOP_FONT set, the font comes from the desktop session and must have that
    // point size; otherwise 16 pt DejaVu Sans is set here.
    const QString desktopFont = qEnvironmentVariable("ORV_TEST_DESKTOP_FONT");
    if (desktopFont.isEmpty()) {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 16));
    } else {
        ASSERT_EQ(savedFont.pointSize(), desktopFont.toInt()) << savedFont.toString().toStdString();
    }
}

void WindowFitTest::TearDown()
{
    // The window goes first, before the font and language are restored and the model is shut down.
    window.reset();
    QApplication::setFont(savedFont);
    L10n::shared().overrideForThisRun(AppLanguage::english);
    if (model)
        model->shutdown();
    AppModelTest::TearDown();
}

QWidget& WindowFitTest::mainWindow()
{
    // Created on first use; later calls in the same test return the same window.
    if (!window) {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main-window-stand-in"));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Under a window manager the window is maximized and its frame may fall 2 pixels short of
        // the free area's height: on a free area 1000 high, 998 passes. Without one, it is given
        // the area directly.
        if (qEnvironmentVariableIsSet("ORV_TEST_WINDOW_MANAGER")) {
            window->showMaximized();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
            EXPECT_TRUE(waitUntil([&] { return window->frameGeometry().height() >= area.height() - 2; }))
                << describe(window->frameGeometry());
        } else {
            window->setGeometry(area);
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
        }
    }
    return *window;
}

void WindowFitTest::forEachLanguage(const std::function<void(AppLanguage)>& check)
{
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        // Every failure inside check is tagged with the language.
        SCOPED_TRACE(language == AppLanguage::russian ? "Russian" : "English");
        L10n::shared().overrideForThisRun(language);
        check(language);
    }
}

void WindowFitTest::saveScreenshot(const QString& name, AppLanguage language) const
{
    const QString folder = qEnvironmentVariable("ORV_FIT_SHOTS");
    QScreen* screen = QGuiApplication::primaryScreen();
    // Returns without a picture unless a folder is named, a window manager session runs and the
    // primary screen is exactly 1000 pixels high.
    if (folder.isEmpty() || !qEnvironmentVariableIsSet("ORV_TEST_WINDOW_MANAGER") || screen->size().height() != 1000)
        return;
    QDir().mkpath(folder);
    // Pending events are handled first so the picture shows the latest painting.
    QApplication::processEvents();
    const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
    const QString file = QDir(folder).filePath(name + suffix);
    // grabWindow(0) captures the whole screen, not one window.
    EXPECT_TRUE(screen->grabWindow(0).save(file)) << file.toStdString();
}

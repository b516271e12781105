// The sidebar at the large font a desktop may give the application, in English and
// in Russian, whose words are longer: the page switch, the empty state and the
// bottom bar show every text whole and nothing runs into anything else, at the
// column's narrowest and at its usual width; and the list follows a theme switch
// made after it was built. Checked from the widgets' geometry, as a user sees
// them, here on the harness's display and again in sessions of their own on
// screens 1280 and 1600 pixels wide under openbox, with the desktop's font set
// through the GTK platform theme.

#include "OVL10n/L10n.h"
#include "OVUI/Sidebar/SidebarModeButton.h"
#include "OVUI/Support/AppearanceMode.h"
#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"
#include "tests/support/LargeFontDesktop.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <sstream>
#include <string>

namespace {

std::string describe(const QRect& r)
{
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

// Each text of the widget shows whole in the room it has: a label's wrapped
// lines fit its height, a single line its width; a button is as large as its text
// needs.
::testing::AssertionResult showsWholeText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return ::testing::AssertionSuccess();
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                                  && metrics.height() <= room.height()
                                            : metrics.horizontalAdvance(label->text()) <= room.width()
                                                  && metrics.height() <= room.height();
        if (!fits)
            return ::testing::AssertionFailure()
                   << "“" << label->text().toStdString() << "” in " << describe(label->geometry()) << " needs "
                   << metrics.horizontalAdvance(label->text()) << " px across"
                   << (label->wordWrap()
                           ? ", wrapped " + std::to_string(label->heightForWidth(label->width())) + " px down"
                           : std::string());
    } else if (const auto* button = qobject_cast<const QToolButton*>(widget)) {
        const QSize needed = button->sizeHint();
        if (!button->text().isEmpty() && (button->width() < needed.width() || button->height() < needed.height()))
            return ::testing::AssertionFailure()
                   << "“" << button->text().toStdString() << "” in " << describe(button->geometry()) << ", needs "
                   << needed.width() << "x" << needed.height();
    }
    return ::testing::AssertionSuccess();
}

// No two of the widgets overlap.
::testing::AssertionResult apart(const QList<QWidget*>& widgets, const QWidget* in)
{
    for (int i = 0; i < widgets.size(); ++i)
        for (int j = i + 1; j < widgets.size(); ++j) {
            const QRect a(widgets[i]->mapTo(in, QPoint(0, 0)), widgets[i]->size());
            const QRect b(widgets[j]->mapTo(in, QPoint(0, 0)), widgets[j]->size());
            if (a.intersects(b))
                return ::testing::AssertionFailure()
                       << widgets[i]->metaObject()->className() << " " << describe(a) << " overlaps "
                       << widgets[j]->metaObject()->className() << " " << describe(b);
        }
    return ::testing::AssertionSuccess();
}

class SidebarLargeFontTest : public SidebarWidgetTest {
protected:
    void SetUp() override
    {
        SidebarWidgetTest::SetUp();
        // In a session of the screens test below: the font the GTK theme gave.
        const QString asked = qEnvironmentVariable("ORV_TEST_DESKTOP_FONT");
        if (!asked.isEmpty()) {
            ASSERT_EQ(m_font.pointSize(), asked.toInt()) << m_font.toString().toStdString();
        }
    }

    void TearDown() override
    {
        m_window.reset();
        QApplication::setFont(m_font);
        L10n::shared().overrideForThisRun(AppLanguage::english);
        SidebarWidgetTest::TearDown();
    }

    // The sidebar beside the terminal area's place in a splitter, as the main
    // window holds it.
    SidebarView& showInSplitter()
    {
        m_window = std::make_unique<QSplitter>(Qt::Horizontal);
        m_sidebar = new SidebarView(*model, sidebarState, m_window.get());
        m_window->addWidget(m_sidebar);
        m_window->addWidget(new QWidget(m_window.get()));
        m_window->setCollapsible(0, false);
        m_window->resize(1000, 720);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 30000));
        return *m_sidebar;
    }

    // Drags the splitter as far as it goes (0: to the sidebar's narrowest) and
    // lets the layouts settle.
    void setSidebarWidth(int width)
    {
        m_window->setSizes({width, m_window->width() - width});
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // The fonts to try: the desktop's own (a session of the screens test set it
    // through the GTK theme) and, here, 16 points as that theme gives it.
    QList<QFont> fonts() const
    {
        if (qEnvironmentVariableIsSet("ORV_TEST_DESKTOP_FONT"))
            return {m_font};
        return {m_font, QFont(QStringLiteral("DejaVu Sans"), 16)};
    }

    template <typename Check>
    void forEachLook(Check check)
    {
        for (const QFont& font : fonts())
            for (AppLanguage language : {AppLanguage::english, AppLanguage::russian})
                for (int width : {0, 280}) {
                    QApplication::setFont(font);
                    L10n::shared().overrideForThisRun(language);
                    setSidebarWidth(width);
                    SCOPED_TRACE(std::to_string(font.pointSize()) + " pt, "
                                 + (language == AppLanguage::russian ? "Russian" : "English") + ", sidebar "
                                 + std::to_string(m_sidebar->width()) + " px");
                    check();
                }
    }

    const QFont m_font = QApplication::font();
    std::unique_ptr<QSplitter> m_window;
};

TEST_F(SidebarLargeFontTest, EmptyStateShowsEveryLineApartBelowTheHeader)
{
    ORV_REQUIRE_HARNESS();
    SidebarView& sidebar = showInSplitter();
    QWidget* empty = sidebar.emptyState();
    for (const char* search : {"", "no such session"}) {
        SCOPED_TRACE(search);
        sidebarState.setSearchText(QString::fromUtf8(search));
        forEachLook([&] {
            ASSERT_TRUE(empty->isVisible());
            QList<QWidget*> parts;
            for (QWidget* part : empty->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (part->isVisible())
                    parts.append(part);
            ASSERT_EQ(parts.size(), 4) << "symbol, title, text and button";
            for (QWidget* part : parts) {
                EXPECT_TRUE(showsWholeText(part));
                EXPECT_TRUE(empty->rect().contains(part->geometry()))
                    << describe(part->geometry()) << " outside " << describe(empty->rect());
            }
            EXPECT_TRUE(apart(parts, empty));
            // Over the list, below its header ("Sessions" or "Results (0)").
            QWidget* viewport = sidebar.list()->viewport();
            const QRect shown(empty->mapTo(sidebar.list(), QPoint(0, 0)) - viewport->pos(), empty->size());
            EXPECT_TRUE(viewport->rect().contains(shown)) << describe(shown) << " in " << describe(viewport->rect());
            const QRect header = sidebar.list()->visualRect(sidebar.list()->model()->index(0, 0));
            EXPECT_FALSE(header.intersects(shown)) << describe(shown) << " over the header " << describe(header);
        });
    }
}

TEST_F(SidebarLargeFontTest, PageSwitchAndBottomBarShowTheirTextsWhole)
{
    ORV_REQUIRE_HARNESS();
    for (int i = 0; i < 12; ++i)
        addSession(QStringLiteral("host-%1").arg(i));
    SidebarView& sidebar = showInSplitter();
    const QList<SidebarModeButton*> modes{sidebar.sessionsModeButton(), sidebar.filesModeButton()};
    for (SidebarMode page : {SidebarMode::sessions, SidebarMode::files}) {
        sidebarState.setMode(page);
        forEachLook([&] {
            for (SidebarModeButton* button : modes) {
                SCOPED_TRACE(button->text().toStdString());
                QFont font = button->font();
                font.setWeight(button->isChecked() ? QFont::DemiBold : QFont::Normal);
                const QRect text = button->textRect();
                EXPECT_LE(QFontMetrics(font).horizontalAdvance(button->text()), text.width())
                    << "in a button " << button->width() << " px wide";
                EXPECT_TRUE(button->rect().contains(text)) << describe(text) << " in " << describe(button->rect());
                EXPECT_FALSE(button->iconRect().intersects(text));
                const QRect place(button->mapTo(&sidebar, QPoint(0, 0)), button->size());
                EXPECT_TRUE(sidebar.rect().contains(place)) << describe(place) << " in " << describe(sidebar.rect());
            }
            EXPECT_TRUE(apart({modes[0], modes[1]}, &sidebar));
            if (page == SidebarMode::sessions) {
                const QList<QWidget*> bar{sidebar.newSessionButton(), sidebar.newFolderButton(), sidebar.countLabel(),
                                          sidebar.settingsButton()};
                EXPECT_TRUE(showsWholeText(sidebar.countLabel()));
                EXPECT_TRUE(apart(bar, &sidebar));
                for (QWidget* part : bar)
                    EXPECT_TRUE(sidebar.rect().contains(QRect(part->mapTo(&sidebar, QPoint(0, 0)), part->size())));
            }
        });
    }
}

// The colours of a list built under the light theme, after a switch to the dark
// one: what it paints, and what its scroll bar and the style paint from its
// palette, are the dark theme's.
TEST_F(SidebarLargeFontTest, ListTakesItsColoursFromTheThemeOfTheMoment)
{
    ORV_REQUIRE_HARNESS();
    AppearanceModes::apply(AppearanceMode::light);
    const Session web = addSession(QStringLiteral("web-frontend"));
    for (int i = 0; i < 40; ++i)
        addSession(QStringLiteral("host-%1").arg(i, 2, 10, QLatin1Char('0')));
    SidebarView& sidebar = showInSplitter();
    sidebarState.setSelection(SidebarItem::session(web.id));
    AppearanceModes::apply(AppearanceMode::dark);
    QApplication::processEvents();
    const QPalette theme = QApplication::palette();
    ASSERT_LT(theme.color(QPalette::Window).lightness(), 128) << "the dark theme";

    SessionListView* list = sidebar.list();
    for (const QWidget* widget : {static_cast<const QWidget*>(list), static_cast<const QWidget*>(list->viewport()),
                                  static_cast<const QWidget*>(list->verticalScrollBar())})
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            if (role == QPalette::NoRole)
                continue;
            EXPECT_EQ(widget->palette().color(QPalette::ColorRole(role)).name(QColor::HexArgb).toStdString(),
                      theme.color(QPalette::ColorRole(role)).name(QColor::HexArgb).toStdString())
                << widget->metaObject()->className() << ", colour role " << role;
        }

    // The selected row's name in the dark theme's light text on its dark base.
    const QModelIndex row = list->listModel().indexOf(SidebarItem::session(web.id));
    ASSERT_TRUE(row.isValid());
    list->scrollTo(row);
    const QRect rect = list->visualRect(row);
    const QImage shot = list->viewport()->grab(rect).toImage();
    int lightest = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lightest = std::max(lightest, QColor(shot.pixel(x, y)).lightness());
    EXPECT_GT(lightest, 160) << "the name is drawn in a light colour";
    EXPECT_LT(QColor(shot.pixel(2, shot.height() / 2)).lightness(), 128) << "on a dark background";
    AppearanceModes::apply(AppearanceMode::light);
}

// The tests above in a session of their own on a screen of a user's width under
// openbox, with the desktop's font at 16 points through the GTK platform theme
// (gtk-font-name in the settings of a private home), as a user's desktop sets it.
class SidebarLargeFontOnScreens : public ::testing::TestWithParam<int> {};

TEST_P(SidebarLargeFontOnScreens, UnderOpenboxWithTheDesktopFontFromGtk)
{
    ORV_REQUIRE_HARNESS();
    expectPassingOnALargeFontDesktop(QSize(GetParam(), 1000), QStringLiteral("SidebarLargeFontTest.*"), 3, 110000);
}

INSTANTIATE_TEST_SUITE_P(Screens, SidebarLargeFontOnScreens, ::testing::Values(1280, 1600),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "px"; });

}  // namespace

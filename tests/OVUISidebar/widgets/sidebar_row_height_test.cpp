// The session list's rows at the sizes a desktop gives its font: each row paints
// its lines (a session's name and address, a folder's name, a group header)
// inside its own rectangle, so no row runs into the next one.

#include "OVUI/Sidebar/SidebarDelegate.h"
#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

namespace {

struct Painted {
    int outside = 0;  // pixels drawn outside the row's rectangle
    int top = 0;      // pixels drawn in the upper half of the row
    int bottom = 0;   // pixels drawn in the lower half
};

// Paints one row alone, as the list paints it, over a canvas as large as the
// viewport, and counts where its pixels land.
Painted paintRow(SessionListView& list, const QModelIndex& index)
{
    const QRect rect = list.visualRect(index);
    QImage canvas(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.font = list.font();
        option.palette = list.palette();
        option.rect = rect;
        list.itemDelegate()->paint(&painter, option, index);
    }
    Painted painted;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(canvas.pixel(x, y)) == 0)
                continue;
            if (!rect.contains(x, y))
                ++painted.outside;
            else if (y < rect.center().y())
                ++painted.top;
            else
                ++painted.bottom;
        }
    return painted;
}

class SidebarRowHeightTest : public SidebarWidgetTest {
protected:
    void TearDown() override
    {
        QApplication::setFont(m_font);
        SidebarWidgetTest::TearDown();
    }

    const QFont m_font = QApplication::font();
};

TEST_F(SidebarRowHeightTest, RowsHoldTheirLinesAtEveryDesktopFontSizeAndAfterTheTextSizeKeys)
{
    ORV_REQUIRE_HARNESS();
    const Folder folder = addFolder(QStringLiteral("Production"));
    addFolder(QStringLiteral("Staging"), folder.id);
    Session web = addSession(QStringLiteral("web-frontend"), folder.id);
    web.isFavorite = true;
    model->saveSession(web, std::nullopt, sidebarState);
    addSession(QStringLiteral("db-primary"), folder.id);
    addSession(QStringLiteral("backup"));
    sidebarState.setExpandedFolders({folder.id});
    showSidebar();
    const QModelIndex favouriteRow = rows().indexOf(SidebarItem::favorite(web.id));
    ASSERT_TRUE(favouriteRow.isValid());

    QFont pixelSized = m_font;
    pixelSized.setPixelSize(30);
    const struct {
        const char* name;
        QFont font;
        int textSizeSteps;  // presses of the bigger-text key (negative: smaller)
    } cases[] = {
        {"the default font", m_font, 0},
        {"a 16 pt desktop font", QFont(QStringLiteral("DejaVu Sans"), 16), 0},
        {"16 pt, then the text-size keys", QFont(QStringLiteral("DejaVu Sans"), 16), 6},
        {"24 pt", QFont(QStringLiteral("DejaVu Sans"), 24), -3},
        {"a font sized in pixels", pixelSized, 0},
        {"back to the default", m_font, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setFont(c.font);
        for (int step = 0; step < std::abs(c.textSizeSteps); ++step)
            model->settings().adjustFontSize(c.textSizeSteps > 0 ? 1 : -1);
        QApplication::processEvents();
        list().resize(list().width(), 1200);
        list().doItemsLayout();

        int sessions = 0;
        for (int i = 0; i < rows().rowCount(); ++i) {
            const QModelIndex index = rows().index(i, 0);
            const SessionListModel::Row* row = rows().rowAt(index);
            ASSERT_TRUE(row);
            const QRect rect = list().visualRect(index);
            ASSERT_TRUE(rect.isValid()) << "row " << i << " is shown";
            const Painted painted = paintRow(list(), index);
            EXPECT_EQ(painted.outside, 0) << "row " << i << " (" << rows().data(index).toString().toStdString()
                                          << ") paints past its " << rect.height() << " px";
            if (row->kind == SessionListModel::RowKind::session) {
                ++sessions;
                // The name line and the address line are both drawn.
                EXPECT_GT(painted.top, 0) << "row " << i;
                EXPECT_GT(painted.bottom, 0) << "row " << i;
            }
            // Rows follow one another without a gap or an overlap.
            if (i + 1 < rows().rowCount()) {
                EXPECT_EQ(list().visualRect(rows().index(i + 1, 0)).top(), rect.bottom() + 1) << "row " << i;
            }
        }
        EXPECT_EQ(sessions, 4) << "the favourite and the three sessions of the tree";
    }
}

}  // namespace

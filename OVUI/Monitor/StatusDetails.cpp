/*
 * Builds the popover panels as fresh widget trees from the figures passed in. Each panel is a
 * column made by panel(), topped by a bold title and followed by grids of dimmed captions beside
 * one-line values, with small wrapped notes for explanations. The helpers coreGrid,
 * diskTableHeight, loadText and deviceText compute the sizes and texts the panels use and depend
 * on no widget. Every part is created under the returned top widget or handed to its layouts or
 * scroll areas, so the caller receives the whole tree with it.
 */
#include "OVUI/Monitor/StatusDetails.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVMonitor/StatFormat.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Monitor/Sparkline.h"
#include "OVUI/Monitor/StatusColors.h"
#include "OVUI/Monitor/UsageBar.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SymbolLabel.h"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace StatusDetails {

namespace {

// The new column goes back through the out parameter; a width of 0 or less leaves the width free,
// and the panels later fix it from their laid-out minimum.
QWidget* panel(QVBoxLayout*& column, int spacing, int width = 0)
{
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("status-details"));
    column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    if (width > 0)
        w->setFixedWidth(width);
    return w;
}

QLabel* title(const QString& text, QWidget* parent)
{
    QLabel* label = PlainText::label(text, parent);
    label->setObjectName(QStringLiteral("detail-title"));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

void setColour(QLabel* label, const QColor& colour)
{
    // Only the text role of the label's palette changes, so the label keeps its other colours.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    QLabel* label = PlainText::label(text, parent);
    // The dimmed colour is resolved against the label's own palette.
    setColour(label, StatusColors::secondary(label->palette()));
    return label;
}

QLabel* note(const QString& text, int width, QWidget* parent)
{
    QLabel* label = secondaryLabel(text, parent);
    label->setObjectName(QStringLiteral("detail-note"));
    label->setWordWrap(true);
    label->setFixedWidth(width);
    QFont f = label->font();
    // Notes are drawn at 85% of the font size; a caller that restores the full size must measure
    // the minimum height again.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    // A layout asks a wrapped label for its height at the layout's width, not at
    // the label's own: wider than the note, it would get too few lines' room.
    label->setMinimumHeight(label->heightForWidth(width));
    return label;
}

QGridLayout* grid(int columnSpacing, int rowSpacing)
{
    auto* g = new QGridLayout;
    // Zero margins line the grid up with the panel's title.
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(columnSpacing);
    g->setVerticalSpacing(rowSpacing);
    return g;
}

QLabel* oneLine(const QString& text, QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    QLabel* label = PlainText::label(text, parent);
    // Figures and names stay on one line, and elided() relies on that to cut long text.
    label->setWordWrap(false);
    label->setAlignment(alignment);
    return label;
}

// Middle-elided plain text that shows the whole of it in its tooltip.
QLabel* elided(const QString& text, int maxWidth, QWidget* parent)
{
    QLabel* label = oneLine(QString(), parent);
    // Measured with the label's own font, so the shortened text fits maxWidth, and the maximum
    // width keeps the layout from stretching the label beyond it.
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, maxWidth);
    label->setText(shown);
    label->setMaximumWidth(maxWidth);
    // Tooltips guess rich text: converted, a remote name shows exactly as sent.
    if (shown != text)
        label->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap));
    return label;
}

}  // namespace

CoreGrid coreGrid(int cores, int rowHeight)
{
    CoreGrid g;
    // 8 cores give a width of 340 with 2 columns, and 40 cores give 520 with 4; any count below 5,
    // zero or negative included, gets one column.
    g.panelWidth = cores < 5 ? 240 : cores < 17 ? 340 : 520;
    g.columns = cores < 5 ? 1 : cores < 17 ? 2 : 4;
    // Rows round up: 9 cores in 2 columns need 5 rows. Negative counts count as 0 and give a
    // height of 0.
    const int rows = (std::max(cores, 0) + g.columns - 1) / g.columns;
    // At most 13 rows show, never less than 20 apart: 100 cores in 4 columns make 25 rows, shown
    // in 13 × 20 = 260 at the usual font.
    g.height = std::min(rows, 13) * std::max(rowHeight, 20);
    return g;
}

int diskTableHeight(int disks)
{
    // One 20-pixel row for the header and one for each disk, capped at 320: 3 disks give 80, and
    // from 15 disks on the table scrolls within 320.
    return std::min((std::max(disks, 0) + 1) * 20, 320);
}

QString loadText(const QList<double>& load)
{
    // Any count other than three, empty included, gives no text, and the processor panel then
    // leaves out its load row.
    if (load.size() != 3)
        return {};
    QStringList parts;
    // Each average gets two decimals, and the averages are joined by two spaces.
    for (double value : load)
        parts << StatFormat::fixed(value, 2);
    return parts.join(QStringLiteral("  "));
}

QString deviceText(const DiskUsage& disk)
{
    if (disk.type.isEmpty())
        return disk.source;
    // A source "/dev/sda1" with type "ext4" reads "/dev/sda1 (ext4)".
    return disk.source + QStringLiteral(" (") + disk.type + u')';
}

QWidget* identity(const TerminalTab* tab, const ServerMonitor& monitor)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 8);
    column->addWidget(title(L("Connection"), w));
    QGridLayout* rows = grid(14, 4);
    // Each call appends a dimmed caption and a mouse-selectable value below the rows already in
    // the grid, so facts that are not known leave no empty rows.
    const auto row = [&](const QString& label, const QString& value) {
        const int r = rows->rowCount();
        rows->addWidget(secondaryLabel(label, w), r, 0);
        QLabel* v = oneLine(value, w);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(v, r, 1);
    };
    // Only what the monitor reports appears, and the address appears only when the tab has a
    // session.
    if (monitor.user())
        row(L("User"), *monitor.user());
    if (monitor.host())
        row(L("Host name"), *monitor.host());
    if (tab && tab->session())
        row(L("Address"), tab->session()->target());
    column->addLayout(rows);
    // The note's font goes back to the panel's full size, so its minimum height is measured again:
    // the height note() set was for the smaller font and would cut off a line.
    if (monitor.status() == ServerMonitor::Status::unavailable) {
        QLabel* n = note(L("Statistics are not available for this server (they need Linux with /proc)."), 260, w);
        n->setFont(w->font());
        n->setMinimumHeight(n->heightForWidth(260));
        column->addWidget(n);
    }
    return w;
}

QWidget* cpu(const ServerStats& stats, const QList<double>& history)
{
    const int n = int(stats.cores.size());
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 10);
    // The cells' figures and rows take the room the font of the moment needs, at
    // least the nominal one: a figure cut on the left reads as another ("100%" as
    // ")0%"), and rows lower than their text hide cores behind the scroll bar.
    QFont caption = w->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    const QFontMetrics figures(caption);
    // Rows are the caption font's height plus 5 apart, and coreGrid raises that to 20 when it is
    // smaller.
    const CoreGrid layout = coreGrid(n, figures.height() + 5);
    // The index and share columns start at nominal widths (24, and 34 or the width of "100%") and
    // grow, plus one pixel, to the widest text among the cores, so every cell in the grid lines up
    // with the others.
    int indexWidth = 24;
    int shareWidth = std::max(34, figures.horizontalAdvance(StatFormat::percent(1.0)) + 1);
    for (int i = 0; i < n; ++i) {
        indexWidth = std::max(indexWidth, figures.horizontalAdvance(QString::number(i)) + 1);
        shareWidth = std::max(shareWidth, figures.horizontalAdvance(StatFormat::percent(stats.cores[i])) + 1);
    }

    auto* head = new QHBoxLayout;
    head->addWidget(title(L("CPU"), w), 0, Qt::AlignBaseline);
    head->addStretch(1);
    head->addWidget(oneLine(StatFormat::percent(stats.cpu), w), 0, Qt::AlignBaseline);
    column->addLayout(head);

    // The chart holds as many values as the monitor's history keeps, so a full history spans the
    // whole width.
    auto* spark = new Sparkline(ServerMonitor::historyCapacity, w);
    spark->setValues(history);
    spark->setFixedHeight(48);
    column->addWidget(spark);

    const QString load = loadText(stats.load);
    if (!load.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(secondaryLabel(L("Load average"), w));
        row->addStretch(1);
        row->addWidget(oneLine(load, w));
        column->addLayout(row);
    }

    // With fewer than two cores only the total shows; the core count and the grid appear from two
    // cores on.
    if (n >= 2) {
        QLabel* count = secondaryLabel(LN(n, "%@ core", "%@ cores"), w);
        count->setObjectName(QStringLiteral("core-count"));
        column->addWidget(count);
        auto* scroll = new QScrollArea(w);
        scroll->setObjectName(QStringLiteral("core-grid"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(layout.height);
        auto* cells = new QWidget;
        cells->setAutoFillBackground(false);
        QGridLayout* g = grid(12, 5);
        cells->setLayout(g);
        for (int i = 0; i < n; ++i) {
            auto* cell = new QHBoxLayout;
            cell->setSpacing(6);
            QLabel* index = secondaryLabel(QString::number(i), cells);
            index->setFixedWidth(indexWidth);
            index->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            index->setFont(caption);
            cell->addWidget(index);
            cell->addWidget(new UsageBar(stats.cores[i], StatusColors::accent(w->palette()), cells), 1);
            QLabel* share = oneLine(StatFormat::percent(stats.cores[i]), cells, Qt::AlignRight | Qt::AlignVCenter);
            share->setFixedWidth(shareWidth);
            share->setFont(caption);
            cell->addWidget(share);
            // Cores fill the grid row by row: with 2 columns, core 5 lands in row 2, column 1.
            g->addLayout(cell, i / layout.columns, i % layout.columns);
        }
        // Equal stretch makes the columns share the width evenly.
        for (int c = 0; c < layout.columns; ++c)
            g->setColumnStretch(c, 1);
        scroll->setWidget(cells);
        // Neither the viewport nor the cells fill their background, so the panel's background
        // shows through the scroll area.
        scroll->viewport()->setAutoFillBackground(false);
        column->addWidget(scroll);
        // Wide enough for every cell beside the others, and for the scroll bar when
        // more rows than show can scroll.
        const int rows = (n + layout.columns - 1) / layout.columns;
        scroll->setMinimumWidth(cells->minimumSizeHint().width()
                                + (rows > 13 ? scroll->verticalScrollBar()->sizeHint().width() : 0));
    }
    // The nominal width, wider where the texts need it at the font of the moment.
    w->setFixedWidth(std::max(layout.panelWidth, column->minimumSize().width()));
    return w;
}

QWidget* memory(const ServerSample::Memory& memory)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 8);
    column->addWidget(title(L("Memory"), w));
    // A total of 0 gives a share of 0 instead of a division by zero.
    const double share = memory.total == 0 ? 0.0 : double(memory.used()) / double(memory.total);
    column->addWidget(new UsageBar(share, StatusColors::accent(w->palette()), w));
    // Each call adds its own two-column grid of captions and right-aligned byte figures, with the
    // figures' column taking the spare width.
    const auto table = [&](const QList<std::pair<QString, uint64_t>>& rows) {
        QGridLayout* g = grid(18, 4);
        for (const auto& [label, bytes] : rows) {
            const int r = g->rowCount();
            g->addWidget(secondaryLabel(label, w), r, 0);
            g->addWidget(oneLine(StatFormat::bytes(bytes), w, Qt::AlignRight | Qt::AlignVCenter), r, 1);
        }
        g->setColumnStretch(1, 1);
        column->addLayout(g);
    };
    table({{L("Total"), memory.total},
           {L("Used"), memory.used()},
           {L("Available"), memory.available},
           {L("Free"), memory.free},
           {L("Buffers and cache"), ServerCounters::add(memory.buffers, memory.cached)}});
    // Swap shows only when the host has some, which also keeps the share below from dividing by
    // zero.
    if (memory.swapTotal != 0) {
        auto* line = new QFrame(w);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        column->addWidget(line);
        column->addWidget(secondaryLabel(L("Swap"), w));
        column->addWidget(
            new UsageBar(double(memory.swapUsed()) / double(memory.swapTotal), StatusColors::orange(w->palette()), w));
        table({{L("Total"), memory.swapTotal}, {L("Used"), memory.swapUsed()}});
    }
    // At least 240 wide, wider where the texts need it at the font in use.
    w->setFixedWidth(std::max(240, column->minimumSize().width()));
    return w;
}

QWidget* network(const ServerStats& stats)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 8);
    column->addWidget(title(L("Network"), w));
    QGridLayout* g = grid(16, 4);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // Row 0 holds the captions, Sent and Received with arrow symbols; the interfaces follow from
    // row 1 in the order given.
    g->addWidget(secondaryLabel(L("Interface"), w), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    const auto withSymbol = [&](const QString& symbol, const QString& text) {
        auto* box = new QWidget(w);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(3);
        row->addWidget(new SymbolLabel(symbol, 11, box));
        row->addWidget(secondaryLabel(text, box));
        return box;
    };
    g->addWidget(withSymbol(QStringLiteral("arrow.up"), L("Sent")), 0, 1, right);
    g->addWidget(withSymbol(QStringLiteral("arrow.down"), L("Received")), 0, 2, right);
    g->addWidget(secondaryLabel(L("Total sent"), w), 0, 3, right);
    g->addWidget(secondaryLabel(L("Total received"), w), 0, 4, right);
    int r = 1;
    for (const ServerStats::InterfaceRate& i : stats.interfaces) {
        QLabel* name = oneLine(i.name, w);
        // The object name tells physical interfaces from virtual ones, and virtual ones are
        // dimmed, as the note below explains.
        name->setObjectName(i.isPhysical ? QStringLiteral("interface-physical") : QStringLiteral("interface-virtual"));
        if (!i.isPhysical)
            setColour(name, StatusColors::secondary(name->palette()));
        g->addWidget(name, r, 0);
        g->addWidget(oneLine(StatFormat::rate(i.sent), w, right), r, 1);
        g->addWidget(oneLine(StatFormat::rate(i.received), w, right), r, 2);
        g->addWidget(oneLine(StatFormat::bytes(i.totalSent), w, right), r, 3);
        g->addWidget(oneLine(StatFormat::bytes(i.totalReceived), w, right), r, 4);
        ++r;
    }
    column->addLayout(g);
    column->addWidget(note(L("The status bar adds up physical interfaces; loopback, tunnels, bridges and container "
                             "interfaces (dimmed) are left out."),
                           400, w));
    return w;
}

QWidget* uptime(const ServerStats& stats)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 8);
    column->addWidget(title(L("Uptime"), w));
    QGridLayout* g = grid(14, 4);
    g->addWidget(secondaryLabel(L("Running for"), w), 0, 0);
    g->addWidget(oneLine(StatFormat::uptime(stats.uptime), w), 0, 1);
    g->addWidget(secondaryLabel(L("Started"), w), 1, 0);
    // A figure no clock can hold (a hostile or broken host) gives no date at all.
    QString started;
    // The uptime is taken as seconds; only finite values from 0 up to 1e11 give a date, a bound
    // that keeps the figure in milliseconds well within qint64.
    if (std::isfinite(stats.uptime) && stats.uptime >= 0 && stats.uptime < 1e11) {
        // The start is the current local time minus the uptime, shown as day, short month and year
        // followed by the locale's short time format.
        const QDateTime at = QDateTime::currentDateTime().addMSecs(-qint64(stats.uptime * 1000));
        const QLocale locale = L10nLocale::current();
        started = locale.toString(at, QStringLiteral("d MMM yyyy, ") + locale.timeFormat(QLocale::ShortFormat));
    }
    g->addWidget(oneLine(started, w), 1, 1);
    column->addLayout(g);
    return w;
}

QWidget* disks(const QList<DiskUsage>& disks)
{
    QVBoxLayout* column = nullptr;
    QWidget* w = panel(column, 8);
    column->addWidget(title(L("File Systems"), w));
    QSet<QString> visible;
    // Which disks count as listed in the bar is decided by mount point, using the same filter's
    // choice.
    for (const DiskUsage& d : DiskFilter::visible(disks))
        visible.insert(d.mount);

    auto* scroll = new QScrollArea(w);
    scroll->setObjectName(QStringLiteral("disk-table"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height follows the count of all disks, since the table shows every one, listed in the
    // bar or not.
    scroll->setFixedHeight(diskTableHeight(int(disks.size())));
    scroll->setWidgetResizable(true);
    auto* table = new QWidget;
    table->setMinimumWidth(600);
    QGridLayout* g = grid(14, 4);
    table->setLayout(g);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const QStringList headers{L("Mounted on"), L("Device"), L("Size"), L("Used"), L("Free"), L("Use")};
    for (int c = 0; c < headers.size(); ++c)
        g->addWidget(secondaryLabel(headers[c], table), 0, c, c < 2 ? Qt::AlignLeft | Qt::AlignVCenter : right);
    // Column 6 has no caption and holds each disk's 60-pixel bar.
    g->setColumnMinimumWidth(6, 60);
    int r = 1;
    for (const DiskUsage& d : disks) {
        // Disks the bar leaves out still get a row here, dimmed in every cell and named
        // disk-cell-dimmed instead of disk-cell.
        const bool shown = visible.contains(d.mount);
        QList<QLabel*> cells{elided(d.mount, 220, table),
                             elided(deviceText(d), 190, table),
                             oneLine(StatFormat::bytes(d.total), table, right),
                             oneLine(StatFormat::bytes(d.used), table, right),
                             oneLine(StatFormat::bytes(d.available), table, right),
                             oneLine(QString::number(d.percent()) + u'%', table, right)};
        for (int c = 0; c < cells.size(); ++c) {
            if (!shown)
                setColour(cells[c], StatusColors::secondary(cells[c]->palette()));
            cells[c]->setObjectName(shown ? QStringLiteral("disk-cell") : QStringLiteral("disk-cell-dimmed"));
            g->addWidget(cells[c], r, c, c < 2 ? Qt::AlignLeft | Qt::AlignVCenter : right);
        }
        // The bar shows the percentage as a fraction, in the accent colour up to 84% and orange or
        // red above.
        auto* bar = new UsageBar(d.percent() / 100.0, StatusColors::diskBarTint(d.percent(), table->palette()), table);
        bar->setFixedWidth(60);
        g->addWidget(bar, r, 6);
        ++r;
    }
    // A stretching empty row after the last disk keeps the rows at the top when the table is
    // shorter than its area.
    g->setRowStretch(r, 1);
    scroll->setWidget(table);
    scroll->viewport()->setAutoFillBackground(false);
    table->setAutoFillBackground(false);
    // At least 600 wide, wider when the columns need it at the user's font size;
    // room for the vertical scroll bar beside it.
    scroll->setFixedWidth(std::max(600, table->sizeHint().width()) + scroll->verticalScrollBar()->sizeHint().width());
    column->addWidget(scroll);
    column->addWidget(note(L("The status bar lists partitions on real devices and a separate /tmp. Temporary, "
                             "container and system file systems (dimmed) appear only here."),
                           600, w));
    return w;
}

}  // namespace StatusDetails

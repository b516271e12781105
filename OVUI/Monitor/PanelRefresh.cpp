/*
 * Updates a shown detail panel in place from a freshly built one when both have the same widget
 * tree, and otherwise carries scroll positions and text selections over to the replacement. adopt
 * pairs widgets by their position in the recursive findChildren order and copies object name,
 * palette and size limits, plus the content of labels, usage bars and sparklines. carryViewState
 * matches scroll areas by object name and labels by text. Every setter runs only on a difference,
 * so untouched widgets keep their state.
 */
#include "OVUI/Monitor/PanelRefresh.h"

#include "OVUI/Monitor/Sparkline.h"
#include "OVUI/Monitor/UsageBar.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace PanelRefresh {

namespace {

void adoptLabel(QLabel* shown, const QLabel* fresh)
{
    // Setting an equal text would still end the user's selection.
    if (shown->text() != fresh->text())
        shown->setText(fresh->text());
    if (shown->toolTip() != fresh->toolTip())
        shown->setToolTip(fresh->toolTip());
}

void adoptWidget(QWidget* shown, const QWidget* fresh)
{
    if (shown->objectName() != fresh->objectName())
        shown->setObjectName(fresh->objectName());
    if (shown->palette() != fresh->palette())
        shown->setPalette(fresh->palette());
    // Fixed sizes follow the figures in places (the file-system table widens
    // with its longest row).
    if (shown->minimumSize() != fresh->minimumSize())
        shown->setMinimumSize(fresh->minimumSize());
    if (shown->maximumSize() != fresh->maximumSize())
        shown->setMaximumSize(fresh->maximumSize());
    // The casts of fresh hold because adopt already checked that each pair has the same
    // metaObject; widgets of any other class get only the properties above.
    if (auto* label = qobject_cast<QLabel*>(shown))
        adoptLabel(label, static_cast<const QLabel*>(fresh));
    else if (auto* bar = qobject_cast<UsageBar*>(shown)) {
        const auto* next = static_cast<const UsageBar*>(fresh);
        bar->set(next->share(), next->tint());
    } else if (auto* line = qobject_cast<Sparkline*>(shown))
        line->setValues(static_cast<const Sparkline*>(fresh)->values());
}

}  // namespace

bool adopt(QWidget* shown, QWidget* fresh)
{
    // The roots must be of one class; otherwise false is returned before anything is touched.
    if (!shown || !fresh || shown->metaObject() != fresh->metaObject())
        return false;
    // findChildren is recursive; the two lists are paired by index, so the trees must have been
    // built in the same order.
    const QList<QWidget*> was = shown->findChildren<QWidget*>();
    const QList<QWidget*> now = fresh->findChildren<QWidget*>();
    if (was.size() != now.size())
        return false;
    // The whole structure is checked before any copying, so a false return leaves shown as it was;
    // a child hidden in one panel and not in the other counts as a different make-up.
    for (qsizetype i = 0; i < was.size(); ++i)
        if (was[i]->metaObject() != now[i]->metaObject() || was[i]->isHidden() != now[i]->isHidden())
            return false;
    adoptWidget(shown, fresh);
    for (qsizetype i = 0; i < was.size(); ++i)
        adoptWidget(was[i], now[i]);
    return true;
}

void carryViewState(const QWidget* old, QWidget* fresh)
{
    if (!old || !fresh)
        return;
    // A scroll area without an object name cannot be matched and is skipped; the fresh area of the
    // same name takes both scroll values.
    for (const QScrollArea* area : old->findChildren<QScrollArea*>()) {
        if (area->objectName().isEmpty())
            continue;
        if (auto* next = fresh->findChild<QScrollArea*>(area->objectName())) {
            next->verticalScrollBar()->setValue(area->verticalScrollBar()->value());
            next->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value());
        }
    }
    const QList<QLabel*> freshLabels = fresh->findChildren<QLabel*>();
    for (const QLabel* label : old->findChildren<QLabel*>()) {
        if (!label->hasSelectedText())
            continue;
        for (QLabel* next : freshLabels)
            if (next->text() == label->text() && (next->textInteractionFlags() & Qt::TextSelectableByMouse)) {
                next->setSelection(label->selectionStart(), int(label->selectedText().size()));
                break;
            }
    }
}

}  // namespace PanelRefresh

/*
 * Finds or makes the one terminal view of a tab's session and wires it to the tab, so that the
 * view's font size follows the tab and its pastes pass the tab's paste policy.
 */
#include "OVTerminal/TerminalTabView.h"

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTab.h"

#include <QPointer>

namespace TerminalTabView {

OVTerminalView* of(const TerminalTab& tab)
{
    return OVTerminalView::of(tab.terminalSession());
}

OVTerminalView* make(TerminalTab& tab)
{
    if (OVTerminalView* shown = of(tab))
        return shown;
    auto* view = new OVTerminalView(tab.terminalSession());
    // With no font size set on the tab, the view keeps whatever size it has.
    const auto followFontSize = [view, &tab] {
        if (tab.fontSize())
            view->setFontSize(*tab.fontSize());
    };
    followFontSize();
    // The view goes before the tab (the tab deletes it), so it never sees a dead tab.
    QObject::connect(&tab, &TerminalTab::fontSizeChanged, view, followFontSize);
    // The view is held weakly here, so a reviewed paste that is accepted after the view is gone
    // pastes nothing.
    view->setPasteHandler([&tab, weakView = QPointer<OVTerminalView>(view)](const QString& text, bool alternateScreen) {
        return tab.offerPaste(text, alternateScreen, [weakView](const QString& accepted) {
            if (weakView)
                weakView->pasteText(accepted);
        });
    });
    return view;
}

}  // namespace TerminalTabView

#pragma once

class OVTerminalView;
class TerminalTab;

// The view of a tab's session. The tab is a model and makes none: the view layer makes
// one per tab (the terminal area does for every tab of its workspace), wired to the
// tab: pastes go through the tab's paste policy and the font size follows the tab. A
// session shows in one view at most; the tab deletes it before its session goes.
namespace TerminalTabView {

// The view of the tab's session, or none yet.
OVTerminalView* of(const TerminalTab& tab);
// The view of the tab's session, made first when there is none.
OVTerminalView* make(TerminalTab& tab);

}  // namespace TerminalTabView

#pragma once

#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QSize>

class QWidget;

// Windows, sheets and popovers take their size from what they show at the font of
// the moment and stay inside the part of their screen that panels and docks leave
// free. Where what they show cannot fit there, their content scrolls (in a
// FitToScreen::ScrollArea) and their buttons stay in view below it.
namespace FitToScreen {

// The free part of the screen the window is on; before it shows, of its parent's.
QRect availableArea(const QWidget* window);

// What the window manager's frame adds around a window: its own frame once it has
// one, else the frame of the window it belongs to (a dialog gets the same); none
// for a frameless window or a popup.
QMargins frameMargins(const QWidget* window);

// The largest size of the window's contents whose frame still fits the free area.
QSize largestSize(const QWidget* window);

// Moves a shown window whose frame reaches past the free area back inside it, as
// far as it fits (its top left corner first, so its title bar stays reachable).
void keepInside(QWidget* window);

// The scroll area for a window's content that may not fit the screen: it asks for
// the whole size of its content, so the window is as large as the content while
// the screen has room, and scrolls the content, up and down only, where the window
// gets less. Frameless, it shows the window's background.
class ScrollArea : public QScrollArea {
public:
    explicit ScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // As narrow as the content can be (a window that lets it scroll adds the
    // scroll bar's width); as low as a few lines, so the buttons below keep their
    // room.
    QSize minimumSizeHint() const override;
    // The height the content takes at the given width of the area.
    int contentHeightForWidth(int width) const;

protected:
    // A row of the content that shows, hides or changes makes the window ask for
    // its size again, as it would without the scroll area between them.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace FitToScreen

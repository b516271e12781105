#include "OVUI/Support/Alerts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace {

// What a title bar holds besides the title: borders, the window icon, the close
// button and the gaps between them, with room for a desktop theme that is larger
// than most.
constexpr int titleBarChrome = 150;

// QMessageBox fixes its own size when shown, measuring its title in a small font
// with a narrow margin: the desktop's bold title then ends in "…". The box widens
// itself after that.
class AlertBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        fitTitle();
    }

    // The box fixes its size again at every layout request (a text, a button or
    // the style changed): the title's width is asked for again after it.
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible())
            fitTitle();
        return handled;
    }

    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::WindowTitleChange && isVisible())
            fitTitle();
    }

private:
    void fitTitle()
    {
        const int wanted = Alerts::widthForTitle(windowTitle(), this);
        if (width() >= wanted)
            return;
        const int height = layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted)
                                                                     : this->height();
        setFixedSize(wanted, std::max(height, minimumSizeHint().height()));
    }
};

}  // namespace

namespace Alerts {

QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    auto* box = new AlertBox(parent);
    // QMessageBox sets its window type again with its modality: the frame comes after.
    box->setWindowModality(Qt::WindowModal);
    frameAsDialog(box);
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    // The informative text is a label of its own; it must not guess rich text either.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

void frameAsDialog(QWidget* dialog)
{
    // Without CustomizeWindowHint a window manager may add the buttons of a main
    // window; with it, the frame has exactly what is named.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

int widthForTitle(const QString& title, const QWidget* window)
{
    QFont font = QApplication::font();
    font.setBold(true);
    // The desktop shows the application's name after the window's own title, as
    // Qt hands it on ("Title — Orvalis").
    QString shown = title;
    const QString application = QGuiApplication::applicationDisplayName();
    if (!application.isEmpty() && title != application)
        shown += QStringLiteral(" \u2014 ") + application;
    const int needed = QFontMetrics(font).horizontalAdvance(shown) + titleBarChrome;
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().width() * 9 / 10 : needed;
    return std::min(needed, limit);
}

}  // namespace Alerts

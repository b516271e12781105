#include "OVUI/Support/Alerts.h"

#include "OVUI/Support/WindowSheets.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What a title bar holds besides the title: borders, the window icon, the close
// button and the gaps between them, with room for a desktop theme that is larger
// than most.
constexpr int titleBarChrome = 150;

// Gives a shown dialog the keyboard. A window-modal alert opened while its window
// is still being mapped stays behind the window the desktop activates after it,
// and keys would reach neither; a question from ssh that opens beside the session
// editor, or before it, would leave the keys with the editor it blocks. So the
// dialog takes the keyboard when it shows and again whenever a window it blocks
// becomes active while it is the dialog in front. A dialog shown without
// activating (a notice) is left alone.
class KeyboardClaim : public QObject {
public:
    explicit KeyboardClaim(QWidget* dialog) : QObject(dialog), m_dialog(dialog) { dialog->installEventFilter(this); }
    ~KeyboardClaim() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog) {
            if (event->type() == QEvent::Show) {
                // The windows it blocks are many and come and go: their
                // activation is watched through the application while it shows.
                qApp->installEventFilter(this);
                claim();
            } else if (event->type() == QEvent::Hide) {
                qApp->removeEventFilter(this);
            }
        } else if (event->type() == QEvent::WindowActivate && watched->isWidgetType()
                   && WindowSheets::blocks(m_dialog, static_cast<QWidget*>(watched))) {
            claim();
        }
        return false;
    }

private:
    void claim()
    {
        // After the event that asked: the desktop's own activation of the window
        // comes first.
        QTimer::singleShot(0, this, [this] {
            if (!m_dialog->isVisible() || m_dialog->testAttribute(Qt::WA_ShowWithoutActivating)
                || m_dialog->isActiveWindow())
                return;
            // A modal dialog opened over this one is the one that answers now.
            if (m_dialog->isModal() && QApplication::activeModalWidget() != m_dialog)
                return;
            m_dialog->raise();
            m_dialog->activateWindow();
        });
    }

    QWidget* m_dialog;
};

// QMessageBox fixes its own size when shown and at every layout request,
// measuring its title in a small font with a narrow margin: the desktop's bold
// title would end in "…". The box measures its content, the button row among it,
// so the row is given the title's width first; the box then comes out wide
// enough by itself, before it maps, and is never widened afterwards.
//
// QMessageBox also caps its width (at the screen's width less 480 pixels, 1000 at
// most) whatever its buttons need: three long buttons, in Russian say, are then
// squeezed and their texts cut at both ends. A row of buttons that does not fit
// the box is stacked instead, one button under the other, each whole, as a
// native alert does with long button titles; it goes back to a row when its texts
// get short enough again (the language changed under an open question).
class AlertBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        reserveTitleWidth();
        QMessageBox::showEvent(event);
        fitButtons();
    }

    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::WindowTitleChange)
            reserveTitleWidth();
    }

    bool event(QEvent* event) override
    {
        // The box sizes itself again at every layout request (new button texts).
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible())
            fitButtons();
        return handled;
    }

private:
    void fitButtons()
    {
        auto* buttons = findChild<QDialogButtonBox*>();
        if (!buttons || !layout() || m_fitting)
            return;
        m_fitting = true;
        // The width the buttons take side by side, and the room the box gives them.
        int row = 0;
        int count = 0;
        for (QAbstractButton* button : buttons->buttons()) {
            if (!button->isVisibleTo(buttons))
                continue;
            row += button->sizeHint().width();
            ++count;
        }
        const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
        row += std::max(0, count - 1) * std::max(spacing, 6);
        const QMargins margins = layout()->contentsMargins();
        const Qt::Orientation wanted = row + margins.left() + margins.right() > widest() ? Qt::Vertical
                                                                                         : Qt::Horizontal;
        if (buttons->orientation() != wanted) {
            buttons->setOrientation(wanted);
            // Stacked, the buttons take the whole width of the box, never less
            // than their texts.
            for (QAbstractButton* button : buttons->buttons())
                button->setSizePolicy(wanted == Qt::Vertical ? QSizePolicy::MinimumExpanding : QSizePolicy::Minimum,
                                      QSizePolicy::Fixed);
            // The box measures itself again for its new button row.
            layout()->activate();
            QEvent request(QEvent::LayoutRequest);
            QMessageBox::event(&request);
        }
        m_fitting = false;
    }

    // The widest QMessageBox makes itself (Qt 6.4): the screen's width on a
    // screen of 1024 pixels or less, else that less 480, and 1000 at most.
    int widest() const
    {
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        const int screenWidth = shown ? shown->availableGeometry().width() : 1024;
        return screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    }

    bool m_fitting = false;

    void reserveTitleWidth()
    {
        auto* buttons = findChild<QDialogButtonBox*>();
        if (!buttons || !layout())
            return;
        // Never more than the box lets itself be: a row wider than the box would
        // push the buttons past its edge.
        const QMargins margins = layout()->contentsMargins();
        const int title = std::min(Alerts::widthForTitle(windowTitle(), this), widest());
        buttons->setMinimumWidth(std::max(0, title - margins.left() - margins.right()));
    }
};

// A prompt's size is fixed from its content and its title just before it first
// maps (the Show event reaches a filter before the dialog centres itself), so the
// dialog opens centred at that size.
class PromptFit : public QObject {
public:
    explicit PromptFit(QDialog* dialog) : QObject(dialog), m_dialog(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show && !event->spontaneous() && m_dialog->layout()) {
            QLayout* layout = m_dialog->layout();
            layout->activate();
            const int width = std::max(layout->totalSizeHint().width(),
                                       Alerts::widthForTitle(m_dialog->windowTitle(), m_dialog));
            const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                           : layout->totalSizeHint().height();
            m_dialog->setFixedSize(width, height);
        }
        return false;
    }

private:
    QDialog* m_dialog;
};

}  // namespace

namespace Alerts {

QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    auto* box = new AlertBox(parent);
    // QMessageBox sets its window type again with its modality: the frame comes after.
    box->setWindowModality(Qt::WindowModal);
    frameAsDialog(box);
    new KeyboardClaim(box);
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

QMessageBox* makeNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title)
{
    QMessageBox* box = make(parent, icon, title, QString());
    box->setWindowModality(Qt::NonModal);
    frameAsDialog(box);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    return box;
}

QDialog* makePrompt(QWidget* parent, const QString& title)
{
    auto* dialog = new QDialog(parent);
    preparePrompt(dialog, title);
    new QVBoxLayout(dialog);
    return dialog;
}

void claimKeyboard(QDialog* dialog)
{
    new KeyboardClaim(dialog);
}

void preparePrompt(QDialog* dialog, const QString& title)
{
    dialog->setWindowModality(Qt::WindowModal);
    frameAsDialog(dialog);
    new KeyboardClaim(dialog);
    new PromptFit(dialog);
    dialog->setWindowTitle(title);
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

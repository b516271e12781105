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

// QMessageBox fixes its own size when shown and at every layout request, to the
// least width its layout needs (more for a long text), measuring its title in a
// small font with a narrow margin: the desktop's bold title would end in "…". So
// the button row is given a least width of its own, before the box measures
// itself: the title's, or what its buttons need when that is more. A least width
// set on a widget stands in for the one its content asks for, so it is never set
// below the buttons' own: a row held to a short title's width would squeeze its
// buttons and cut their texts at both ends ("Discard Mine and Reload" in Russian
// under a one-letter file name).
//
// QMessageBox also caps its width (at the screen's width less 480 pixels, 1000 at
// most) whatever its buttons need. A row of buttons that does not fit that is
// stacked instead, one button under the other, each whole, as a native alert does
// with long button titles; it goes back to a row when its texts get short enough
// again (the language changed under an open question).
class AlertBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        fitButtons();
        QMessageBox::showEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::WindowTitleChange)
            fitButtons();
    }

    bool event(QEvent* event) override
    {
        // The box sizes itself again at every layout request (new button texts):
        // the row's least width is brought up to date first.
        if (event->type() == QEvent::LayoutRequest)
            fitButtons();
        return QMessageBox::event(event);
    }

private:
    void fitButtons()
    {
        auto* buttons = findChild<QDialogButtonBox*>();
        if (!buttons || !buttons->layout() || !layout() || m_fitting)
            return;
        m_fitting = true;
        // The row spans the box, inside its margins.
        const QMargins margins = layout()->contentsMargins();
        const int room = widest() - margins.left() - margins.right();
        // The width the buttons take side by side.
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
        // Side by side, the row's own layout says what it needs; stacked, only
        // the sum above is known, so a row comes back only with some room to
        // spare (else a row a few pixels too wide would be stacked and unstacked
        // at every layout request).
        const bool sideBySide = buttons->orientation() == Qt::Horizontal;
        if (sideBySide)
            row = std::max(row, buttons->layout()->totalMinimumSize().width());
        const Qt::Orientation wanted = row + (sideBySide ? 0 : rowSlack) > room ? Qt::Vertical : Qt::Horizontal;
        if (buttons->orientation() != wanted) {
            buttons->setOrientation(wanted);
            // Stacked, the buttons take the whole width of the box, never less
            // than their texts.
            for (QAbstractButton* button : buttons->buttons())
                button->setSizePolicy(wanted == Qt::Vertical ? QSizePolicy::MinimumExpanding : QSizePolicy::Minimum,
                                      QSizePolicy::Fixed);
        }
        // What the buttons need as they now stand, and the title's width, never
        // more than the box lets itself be.
        const int needed = buttons->layout()->totalMinimumSize().width();
        const int title = std::min(Alerts::widthForTitle(windowTitle(), this), widest()) - margins.left()
                          - margins.right();
        buttons->setMinimumWidth(std::max({0, needed, title}));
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

    // More than a row's layout puts between its buttons beyond their spacing.
    static constexpr int rowSlack = 24;

    bool m_fitting = false;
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

#include "OVPlatform/Desktop/DesktopOpener.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVPlatform/Core/SpawnedChild.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace DesktopOpener {

namespace {

constexpr const char* kTargetProperty = "orvTarget";

QString shownTarget(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
}

void showNotice(const QString& target, QWidget* window)
{
    auto* box = window ? window->findChild<QMessageBox*>(noticeName, Qt::FindDirectChildrenOnly) : nullptr;
    const bool made = !box;
    if (made) {
        box = new QMessageBox(window);
        box->setObjectName(noticeName);
        box->setIcon(QMessageBox::Warning);
        // The link is outside text: plain, in the title and the text alike.
        box->setTextFormat(Qt::PlainText);
        box->setStandardButtons(QMessageBox::Ok);
        // A note beside the window, not a question: the window stays usable.
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
    }
    box->setProperty(kTargetProperty, target);
    const auto setTexts = [box] {
        const QString title = failureTitle(box->property(kTargetProperty).toString());
        box->setWindowTitle(title);
        box->setText(title);
        box->setInformativeText(failureText());
        if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            info->setTextFormat(Qt::PlainText);
    };
    if (made)
        L10nFollow::follow(box, setTexts);
    else
        setTexts();
    box->show();
    box->raise();
}

// One run of xdg-open, watched until it ends. Started detached (as the toolkit
// starts it), its exit status would be lost, and xdg-open that finds no program
// for the link (status 3) or whose program fails (4) says nothing on screen. It
// may run as long as the program it starts where the desktop has no launcher of
// its own; it belongs to the application, which ends it at the latest on quit.
class OpenerRun : public QObject {
public:
    OpenerRun(std::unique_ptr<SpawnedChild> child, QString target, QWidget* window)
        : QObject(QCoreApplication::instance()), m_child(std::move(child)), m_target(std::move(target)),
          m_window(window), m_hadWindow(window)
    {
        if (m_child->pidFd() >= 0) {
            auto* ended = new QSocketNotifier(m_child->pidFd(), QSocketNotifier::Read, this);
            connect(ended, &QSocketNotifier::activated, this, &OpenerRun::check);
        } else {
            // No pidfd from this kernel: look now and then.
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, &OpenerRun::check);
            poll->start(200);
        }
    }

private:
    void check()
    {
        if (m_finished || !m_child->tryReap())
            return;
        m_finished = true;
        const std::optional<ChildExit> exit = m_child->exit();
        // Nothing to say beside a window that has gone meanwhile.
        if (exit && !exit->succeeded() && (m_window || !m_hadWindow))
            showNotice(m_target, m_window);
        deleteLater();
    }

    std::unique_ptr<SpawnedChild> m_child;
    QString m_target;
    QPointer<QWidget> m_window;
    bool m_hadWindow = false;
    bool m_finished = false;
};

}  // namespace

QString failureTitle(const QString& target)
{
    return L(QStringLiteral("Can’t open “%@”"), target);
}

QString failureText()
{
    // Without xdg-open the toolkit falls back to a few browsers by name; when it
    // gets here, either that program is missing or the desktop refused.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return L(QStringLiteral("No program to open it was found: xdg-open is missing. Install the xdg-utils "
                                "package and try again."));
    return L(QStringLiteral("The desktop found no program to open it (xdg-open failed)."));
}

bool open(const QUrl& url, QWidget* near)
{
    QWidget* window = near ? near->window() : nullptr;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (QDesktopServices::openUrl(url))
            return true;
        showNotice(shownTarget(url), window);
        return false;
    }
    // The encoded form, as the toolkit hands it on: xdg-open takes a URL, local
    // files included, and no byte of it reaches a shell.
    SpawnOptions options;
    options.program = QFile::encodeName(opener);
    options.arguments = {options.program, url.toEncoded()};
    try {
        new OpenerRun(std::make_unique<SpawnedChild>(options), shownTarget(url), window);
    } catch (const SpawnError&) {
        showNotice(shownTarget(url), window);
        return false;
    }
    return true;
}

}  // namespace DesktopOpener

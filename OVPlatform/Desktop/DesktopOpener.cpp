#include "OVPlatform/Desktop/DesktopOpener.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>

namespace DesktopOpener {

namespace {
constexpr const char* kTargetProperty = "orvTarget";
}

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
    if (QDesktopServices::openUrl(url))
        return true;
    QWidget* window = near ? near->window() : nullptr;
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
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
    return false;
}

}  // namespace DesktopOpener

// Shows one of ssh's questions on the display it is given and prints where the
// question, its field and its buttons lie on the screen, one line each:
//   screen X Y W H        (the screen's available area)
//   dialog X Y W H        (the window with its frame)
//   control NAME X Y W H  (the field and each button)
//   prompt X Y W H SCROLL (the prompt's view and how far it scrolls)
// The askpass tests run it on an X server of a given size.
//   orv-question-geometry word|lines|hostkey

#include "OVUI/AskpassDialogs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

namespace {

void print(const char* what, const QRect& r, const QString& extra = QString())
{
    std::printf("%s %d %d %d %d%s\n", what, r.x(), r.y(), r.width(), r.height(),
                extra.isEmpty() ? "" : qPrintable(u' ' + extra));
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"))
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList lines;
    for (int i = 1; i <= 120; ++i)
        lines << QStringLiteral("Line %1 of the notice the server's sign-in module shows before the password.").arg(i);
    const QString word(3000, u'x');
    AskpassQuestion question{AskpassPromptKind::password(), QString(), QStringLiteral("db1"), true, false};
    if (kind == QLatin1String("word")) {
        question.prompt = word + QStringLiteral(" Password:");
    } else if (kind == QLatin1String("lines")) {
        question.prompt = lines.join(u'\n') + QStringLiteral("\nPassword:");
    } else if (kind == QLatin1String("hostkey")) {
        question.kind = AskpassPromptKind::hostKeyConfirmation();
        question.prompt = lines.join(u'\n') + u'\n' + word
                          + QStringLiteral("\nAre you sure you want to continue connecting (yes/no/[fingerprint])?");
    } else {
        std::fputs("usage: orv-question-geometry word|lines|hostkey\n", stderr);
        return 2;
    }
    AskpassDialog dialog(question);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog, 20000)) {
        std::fputs("the question was never shown\n", stderr);
        return 1;
    }
    print("screen", dialog.screen()->availableGeometry());
    print("dialog", dialog.frameGeometry());
    if (dialog.field())
        print("control", onScreen(dialog.field()));
    for (const QPushButton* button : dialog.buttons())
        print("control", onScreen(button));
    // Found by name, so the program reads any version of the question.
    if (const auto* view = dialog.findChild<QAbstractScrollArea*>(QStringLiteral("askpass-informative")))
        print("prompt", onScreen(view), QString::number(view->verticalScrollBar()->maximum()));
    return 0;
}

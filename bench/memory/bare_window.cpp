// The floor memory_bench measures the application against: a Qt Widgets window of
// the application's default size with a menu bar and a line of text, nothing of
// ours, its free heap given back after start-up the way the application does it.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <malloc.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.setCentralWidget(new QLabel(QStringLiteral("A bare Qt Widgets window")));
    window.resize(1240, 780);
    window.show();
    QTimer::singleShot(5000, [] { ::malloc_trim(0); });
    return QApplication::exec();
}

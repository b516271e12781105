// A file manager's drop zone in miniature, for the drag-out tests: a window at a
// given place that takes a drop of file URLs over XDND, as another program
// would, copies every dropped file or folder into a folder of its own and says
// so on standard output.
//
//   orv-drop-target OUTDIR X Y WIDTH HEIGHT
//
// Prints "ready" once its window is on screen, then "dropped N" after a drop of N
// URLs (all copied), or "failed WHY"; then it exits.

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool copyTree(const QString& from, const QString& to)
{
    const QFileInfo info(from);
    if (!info.isDir())
        return QFile::copy(from, to);
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

class DropZone : public QWidget {
public:
    explicit DropZone(QString folder) : m_folder(std::move(folder)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        event->acceptProposedAction();
        const QList<QUrl> urls = event->mimeData()->urls();
        QString why = urls.isEmpty() ? QStringLiteral("no URLs") : QString();
        for (const QUrl& url : urls) {
            const QString path = url.toLocalFile();
            if (why.isEmpty() && !copyTree(path, m_folder + QLatin1Char('/') + QFileInfo(path).fileName()))
                why = QStringLiteral("cannot copy ") + path;
        }
        if (why.isEmpty())
            out() << "dropped " << urls.size() << Qt::endl;
        else
            out() << "failed " << why << Qt::endl;
        QTimer::singleShot(100, qApp, &QApplication::quit);
    }

private:
    const QString m_folder;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        out() << "failed usage: OUTDIR X Y WIDTH HEIGHT" << Qt::endl;
        return 2;
    }
    DropZone zone(args.at(1));
    zone.setWindowTitle(QStringLiteral("orv-drop-target"));
    zone.setGeometry(args.at(2).toInt(), args.at(3).toInt(), args.at(4).toInt(), args.at(5).toInt());
    zone.show();
    if (!QTest::qWaitForWindowExposed(&zone, 30000)) {
        out() << "failed never shown" << Qt::endl;
        return 1;
    }
    out() << "ready" << Qt::endl;
    // Whatever happens, a test never waits on this program for long.
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}

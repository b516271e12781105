// Sidebar search over a large fleet: builds a library of 50,000 sessions in 1,000
// folders, shows the sidebar and types queries into its search field one character
// at a time, then deletes them again. Prints the CPU time per typed character
// (the whole process: model, list rows, view layout and paint), median and worst,
// and the same for the first character of each search alone (an empty field
// narrowing to a query is the dearest keystroke), and the resident memory, also per
// session. Run it from a build made without sanitizers:
//   sidebar_bench [--sessions 50000] [--folders 1000] [--runs 5]

#include "OVModels/SessionLibrary.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/LibraryStore.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Sidebar/SidebarView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

class GeneratedStore : public LibraryStore {
public:
    explicit GeneratedStore(SessionLibrary library) : m_library(std::move(library)) {}
    SessionLibrary load() override { return m_library; }
    void save(const SessionLibrary&) override {}

private:
    SessionLibrary m_library;
};

SessionLibrary fleet(int sessions, int folders)
{
    static const char* const kRoles[] = {"web", "db", "cache", "queue", "build", "mail", "proxy", "batch"};
    static const char* const kSites[] = {"fra", "ams", "lon", "par", "waw", "nyc", "sfo", "sin"};
    SessionLibrary library;
    // Twenty teams at the top, the rest of the folders spread below them.
    const int teams = std::min(folders, 20);
    for (int f = 0; f < folders; ++f) {
        Folder folder;
        folder.id = QUuid::createUuid();
        if (f < teams) {
            folder.name = QStringLiteral("Team %1").arg(f + 1);
        } else {
            folder.name = QStringLiteral("%1 cluster %2").arg(QLatin1String(kSites[f % 8])).arg(f);
            folder.parentID = library.folders[f % teams].id;
        }
        library.folders.append(folder);
    }
    for (int i = 0; i < sessions; ++i) {
        Session s;
        s.id = QUuid::createUuid();
        const char* role = kRoles[i % 8];
        const char* site = kSites[(i / 8) % 8];
        s.name =
            QStringLiteral("%1-%2-%3").arg(QLatin1String(role), QLatin1String(site)).arg(i, 5, 10, QLatin1Char('0'));
        s.host = QStringLiteral("%1%2.%3.example.net").arg(QLatin1String(role)).arg(i).arg(QLatin1String(site));
        if (i % 3 == 0)
            s.user = QStringLiteral("deploy");
        if (i % 10 == 0)
            s.notes = QStringLiteral("Primary for shard %1; ask on-call before restarting").arg(i / 10);
        if (i % 50 == 0)
            s.jumpHost = QStringLiteral("bastion.%1.example.net").arg(QLatin1String(site));
        s.folderID = library.folders[i % folders].id;
        s.isFavorite = i % 997 == 0;
        s.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        library.sessions.append(s);
    }
    return library;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int sessions = 50000;
    int folders = 1000;
    int runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--sessions"))
            sessions = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--folders"))
            folders = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }

    const double baseline = statusMiB("VmRSS");
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = &defaults;
    services.secrets = std::make_shared<MemorySecretBackend>();
    services.locateX11Installation = false;
    services.store = std::make_shared<GeneratedStore>(fleet(sessions, folders));
    AppModel model(AppPaths{scratch.filePath(QStringLiteral("support")), scratch.filePath(QStringLiteral("run"))},
                   std::nullopt, services);
    model.start();
    services.store.reset();

    SidebarState sidebarState;
    SidebarView sidebar(model, sidebarState);
    sidebar.resize(300, 900);
    sidebar.show();
    // A moment passes between opening the window and the first keystroke.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double loaded = statusMiB("VmRSS");

    QLineEdit* field = sidebar.searchField();
    // Typed as a user narrows down to one machine; then deleted again.
    const QStringList queries{QStringLiteral("web-fra-0"), QStringLiteral("bastion.waw"), QStringLiteral("DEPLOY"),
                              QStringLiteral("cache4")};
    std::vector<double> typed;
    std::vector<double> first;
    std::vector<double> deleted;
    double worst = 0;
    QString worstWhere;
    for (int run = 0; run < runs; ++run) {
        for (const QString& query : queries) {
            for (qsizetype at = 0; at < query.size(); ++at) {
                const QChar c = query[at];
                const double before = cpuSeconds();
                field->insert(QString(c));
                sidebar.repaint();
                QApplication::processEvents();
                const double spent = cpuSeconds() - before;
                typed.push_back(spent);
                if (at == 0)
                    first.push_back(spent);
                if (spent > worst) {
                    worst = spent;
                    worstWhere = QStringLiteral("\"%1\" of \"%2\", run %3").arg(c).arg(query).arg(run + 1);
                }
            }
            for (qsizetype i = 0; i < query.size(); ++i) {
                const double before = cpuSeconds();
                field->backspace();
                sidebar.repaint();
                QApplication::processEvents();
                deleted.push_back(cpuSeconds() - before);
            }
        }
    }
    std::printf("sidebar search: %d sessions in %d folders, %d runs of %lld typed characters\n", sessions, folders,
                runs, static_cast<long long>(typed.size() / size_t(runs)));
    std::printf("%-44s %10.2f ms (worst %.2f ms: %s)\n", "CPU per typed character, median", 1e3 * median(typed),
                1e3 * worst, qPrintable(worstWhere));
    std::printf("%-44s %10.2f ms (worst %.2f ms)\n", "CPU for the first character of a search", 1e3 * median(first),
                1e3 * *std::max_element(first.begin(), first.end()));
    std::printf("%-44s %10.2f ms (worst %.2f ms)\n", "CPU per deleted character, median", 1e3 * median(deleted),
                1e3 * *std::max_element(deleted.begin(), deleted.end()));
    std::printf("%-44s %10.1f MiB (%.1f MiB before the library, %.2f KiB per session)\n",
                "resident memory, library loaded and shown", loaded, baseline,
                (loaded - baseline) * 1024.0 / double(sessions));
    std::printf("%-44s %10.1f MiB (peak %.1f MiB)\n", "resident memory, after searching", statusMiB("VmRSS"),
                statusMiB("VmHWM"));
    return 0;
}

// Sidebar search over a large fleet: builds a library of 200,000 sessions in 4,000
// folders, shows the sidebar and types queries into its search field one character
// at a time, then deletes them again. A keystroke's cost is what the GUI thread
// spends from the key until the list is painted (model, list rows, view layout and
// paint), as CPU time and as wall time, median and worst; work on other threads
// (the search index being built) is not the keystroke's. The first character of a
// search (an empty field narrowing to a query) is shown alone, once with the index
// ready and once typed right after an edit of the library, while the index of the
// edited library may still be being built: there the stall of the keystroke and
// the time until its results are shown. A cold first key is typed as soon as the
// window is painted after start, while the first index is still being built. Every
// key of the queries, typed and deleted, gets its own median and worst over the
// runs. Then the resident memory, also per session. --load N runs N busy
// processes beside it for the whole run; the load average is printed beside each
// figure. Run it from a build made without sanitizers:
//   sidebar_bench [--sessions 200000] [--folders 4000] [--runs 5] [--load N]

#include "bench/load/BusyProcesses.h"

#include "OVModels/SessionLibrary.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/LibraryStore.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Sidebar/SessionListModel.h"
#include "OVUI/Sidebar/SessionListView.h"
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
#include <map>
#include <tuple>
#include <vector>

namespace {

double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// What one keystroke cost the GUI thread.
struct Cost {
    double cpu = 0;
    double wall = 0;
};

// Gives the key to the field and runs the event loop until the list is painted.
template <typename F>
Cost keystroke(QWidget& sidebar, F key)
{
    const double cpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double wall = clockSeconds(CLOCK_MONOTONIC);
    key();
    sidebar.repaint();
    QApplication::processEvents();
    return {clockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu, clockSeconds(CLOCK_MONOTONIC) - wall};
}

struct Costs {
    std::vector<double> cpu;
    std::vector<double> wall;
    void add(Cost c)
    {
        cpu.push_back(c.cpu);
        wall.push_back(c.wall);
    }
};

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
    SessionRepository::Loaded load() override { return {m_library}; }
    SessionRepository::Saved save(const SessionLibrary& library) override { return {library, {}}; }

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

double worst(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void printCosts(const char* what, const Costs& costs)
{
    std::printf("%-44s CPU %7.2f ms, wall %7.2f ms (worst CPU %.2f ms, wall %.2f ms)  load %s\n", what,
                1e3 * median(costs.cpu), 1e3 * median(costs.wall), 1e3 * worst(costs.cpu), 1e3 * worst(costs.wall),
                BusyProcesses::loadAverage().constData());
}

// Runs the event loop until the list shows search results.
void waitForResults(const SessionListModel& rows)
{
    while (!rows.isSearching())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    int sessions = 200000;
    int folders = 4000;
    int runs = 5;
    int load = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg(argv[i]);
        const int value = QByteArray(argv[i + 1]).toInt();
        if (arg == "--sessions")
            sessions = std::max(1, value);
        else if (arg == "--folders")
            folders = std::max(1, value);
        else if (arg == "--runs")
            runs = std::max(1, value);
        else if (arg == "--load")
            load = std::max(0, value);
    }
    // Forked before Qt starts any thread.
    BusyProcesses busy(load);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("sidebar search: %d sessions in %d folders, %d runs, %d busy processes beside it\n", sessions, folders,
                runs, busy.count());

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
    QLineEdit* field = sidebar.searchField();
    SessionListModel& rows = sidebar.list()->listModel();
    sidebar.repaint();
    QApplication::processEvents();
    // A key typed as soon as the window shows, while the first index is being built.
    Costs cold;
    std::vector<double> coldShown;
    {
        const double wall = clockSeconds(CLOCK_MONOTONIC);
        cold.add(keystroke(sidebar, [&] { field->insert(QStringLiteral("w")); }));
        waitForResults(rows);
        coldShown.push_back(clockSeconds(CLOCK_MONOTONIC) - wall);
        field->backspace();
        QApplication::processEvents();
    }
    // A moment passes between opening the window and the first keystroke.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    // The keystrokes below are timed with the search index ready (the first key
    // after an edit, further down, is timed without).
    field->insert(QStringLiteral("x"));
    waitForResults(rows);
    field->backspace();
    QApplication::processEvents();
    // Typed as a user narrows down to one machine; then deleted again.
    const QStringList queries{QStringLiteral("web-fra-0"), QStringLiteral("bastion.waw"), QStringLiteral("DEPLOY"),
                              QStringLiteral("cache4")};
    Costs typed;
    Costs first;
    Costs deleted;
    // Each key of each query, by its place: "web-fra-0" #3 is the "-"; typed, then
    // deleted again.
    std::map<std::tuple<qsizetype, bool, qsizetype>, Costs> perKey;
    Cost dearest;
    QString dearestWhere;
    for (int run = 0; run < runs; ++run) {
        for (const QString& query : queries) {
            for (qsizetype at = 0; at < query.size(); ++at) {
                const QChar c = query[at];
                const Cost cost = keystroke(sidebar, [&] { field->insert(QString(c)); });
                typed.add(cost);
                perKey[{queries.indexOf(query), false, at}].add(cost);
                if (at == 0)
                    first.add(cost);
                if (cost.wall > dearest.wall) {
                    dearest = cost;
                    dearestWhere = QStringLiteral("\"%1\" of \"%2\", run %3").arg(c).arg(query).arg(run + 1);
                }
            }
            for (qsizetype at = query.size() - 1; at >= 0; --at) {
                const Cost cost = keystroke(sidebar, [&] { field->backspace(); });
                deleted.add(cost);
                perKey[{queries.indexOf(query), true, query.size() - 1 - at}].add(cost);
            }
        }
    }

    // Everything a search keeps is made by now.
    const double searched = statusMiB("VmRSS");
    const double searchedPeak = statusMiB("VmHWM");

    // The first character right after an edit of the library (one session
    // renamed): the search may have to wait for the edited library's index, the
    // key must not. Then the time until the list shows the results, checked
    // against the library's own count.
    Costs afterEdit;
    std::vector<double> shownAfter;
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        for (const QString& query : queries) {
            SessionLibrary edited = model.library();
            Session& renamed = edited.sessions[(run * 7919 + query.size() * 104729) % edited.sessions.size()];
            renamed.name = QStringLiteral("renamed-%1-%2").arg(run).arg(query);
            model.setLibrary(edited);
            QApplication::processEvents();
            const QString text = query.left(1);
            const double wall = clockSeconds(CLOCK_MONOTONIC);
            afterEdit.add(keystroke(sidebar, [&] { field->insert(text); }));
            waitForResults(rows);
            shownAfter.push_back(clockSeconds(CLOCK_MONOTONIC) - wall);
            qsizetype expected = 0;
            for (const Session& s : model.library().sessions)
                expected += s.matches(text) ? 1 : 0;
            while (rows.canFetchMore({}))
                rows.fetchMore({});
            wrong += rows.rowCount() != expected + 1 ? 1 : 0;
            field->backspace();
            QApplication::processEvents();
        }
    }

    std::printf("GUI thread per keystroke, from the key until the list is painted, %lld typed characters a run:\n",
                static_cast<long long>(typed.cpu.size() / size_t(runs)));
    printCosts("cold first key, right after start", cold);
    std::printf("%-44s %7.2f ms\n", "  its results shown after", 1e3 * median(coldShown));
    printCosts("typed character", typed);
    std::printf("%-44s CPU %7.2f ms, wall %7.2f ms (%s)\n", "  the dearest", 1e3 * dearest.cpu, 1e3 * dearest.wall,
                qPrintable(dearestWhere));
    printCosts("first character of a search, index ready", first);
    printCosts("deleted character", deleted);
    printCosts("first character right after a library edit", afterEdit);
    std::printf("%-44s %7.2f ms (worst %.2f ms)%s\n", "  its results shown after, median", 1e3 * median(shownAfter),
                1e3 * worst(shownAfter), wrong ? " WRONG RESULTS" : "");
    std::printf("every key, wall ms over %d runs (median / worst):\n", runs);
    for (const auto& [place, costs] : perKey) {
        const auto& [which, deleting, order] = place;
        const QString& query = queries[which];
        // Deleted keys go from the last character back to the first.
        const qsizetype at = deleting ? query.size() - 1 - order : order;
        const QString shown = query.left(at) + QLatin1Char('[') + query[at] + QLatin1Char(']') + query.mid(at + 1);
        std::printf("  %-7s %-16s %6.2f / %6.2f\n", deleting ? "deleted" : "typed", qPrintable(shown),
                    1e3 * median(costs.wall), 1e3 * worst(costs.wall));
    }
    auto perSession = [&](double mib) { return (mib - baseline) * 1024.0 / double(sessions); };
    std::printf("resident memory (%.1f MiB before the library):\n", baseline);
    std::printf("%-44s %7.1f MiB, %.2f KiB per session (peak %.1f MiB, %.2f KiB per session)\n",
                "library loaded, indexed, searched", searched, perSession(searched), searchedPeak,
                perSession(searchedPeak));
    const double edited = statusMiB("VmRSS");
    const double editedPeak = statusMiB("VmHWM");
    std::printf("%-44s %7.1f MiB, %.2f KiB per session (peak %.1f MiB, %.2f KiB per session)\n",
                "and after the edits (each copies the library)", edited, perSession(edited), editedPeak,
                perSession(editedPeak));
    return 0;
}

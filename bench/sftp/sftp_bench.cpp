// Upload and download throughput of the SFTP client through one multiplexed ssh
// master connection, beside OpenSSH's sftp (its defaults, and -B 65536 -R 16 for a
// single file) and scp over the same master, cipher and data. Data lives on tmpfs at
// both ends so the disk stays out of the figures. Connection set-up is reported on
// its own line.
//
// Run under the test harness (it provides the sshd and its user):
//   scripts/test-harness.sh -- build/<dir>/bin/orv-sftp-bench [--size-mib 64]
//       [--files 1000] [--file-kib 4] [--runs 3] [--cpu-mib 64,512] [--load 0,8]
//       [--cipher aes128-gcm@openssh.com]
//       [--only "download 1 file"]   (runs only the workloads whose name holds the text)
//       [--in-place]                 (also "upload 1 file in place": over another owner's
//                                     file, written where it stands, beside sftp's put)
//       [--tool orvalis]             (every workload runs only the tools whose name
//                                     starts with the text, or with one of several
//                                     separated by commas: one tool alone, for a profiler)
//       [--links 200] [--entries 100000]
//       [--latency-ms 0,10,50,100]   (round trips of a delay line in front of the
//                                     sshd, which holds each direction for half of it;
//                                     sftp -r takes a few round trips per file, so
//                                     --files 100 keeps the tree rows short there)
//       [--rate-kb 200]              (the delay line passes at most that many kB a
//                                     second each way: a slow line, where what a
//                                     transfer costs the client is read beside sftp's;
//                                     with --size-mib 4, say)
//       [--lines 0,600,300/200x6]    (instead of the two above: each line a round trip
//                                     in ms, optionally /kB a second each way and
//                                     xMiB for the one large file over that line, so
//                                     fast and slow lines fit one run)
// Each workload runs every tool once per run, interleaved (ours, sftp, scp, then
// sftp, scp, ours, ...), so all of them see much the same load and none always goes
// first; medians of the runs are printed with our time relative to each peer's.
// The CPU workloads run once, at the first round trip given (CPU does not depend on
// latency): an upload and a download of each --cpu-mib size, ours beside sftp, with
// the CPU of every process on both sides: the client (this process or sftp, with its
// ssh child), the master ssh they share, and the server side (the sshd processes of
// the harness's sshd and the sftp-server they start). They run at each --load level:
// that many busy processes of this program's own spin beside them, and /proc/loadavg
// is printed beside every figure, with the most processor time the host of a
// virtual machine took from it during any one run (a run it disturbed). Each line
// gives the median and the worst of the runs; the ratio lines compare medians with
// medians and worst with worst.

#include "OVSFTP/SFTPClient.h"
#include "bench/load/BusyProcesses.h"
#include "bench/sftp/DelayLine.h"
#include "bench/sftp/InPlaceRow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    qint64 sizeMiB = 64;
    QList<qint64> cpuMiB{64, 512};
    QList<int> loads{0};
    int files = 1000;
    int fileKiB = 4;
    int runs = 3;
    int links = 200;
    int entries = 100000;
    QString cipher = QStringLiteral("aes128-gcm@openssh.com");
    QString only;
    QString tool;
    bool inPlace = false;
    QList<int> latenciesMs{0, 10, 50, 100};
    int64_t rateKB = 0;  // of the delay line, each way; 0: as fast as it goes
    // The lines measured, in order: from --lines, or every --latency-ms at --rate-kb.
    struct Line {
        int roundTripMs = 0;
        int64_t rateKB = 0;
        qint64 sizeMiB = 0;  // of the large file; 0: --size-mib
    };
    QList<Line> lines;
};

// Whether --tool (prefixes, separated by commas) names the tool.
bool pickedTool(const Options& options, const char* name)
{
    if (options.tool.isEmpty())
        return true;
    for (const QString& prefix : options.tool.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (QLatin1String(name).startsWith(prefix))
            return true;
    }
    return false;
}

// "600", "300/200", "100/1000x24": a round trip, a rate and a size.
std::optional<Options::Line> parseLine(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+)(?:/(\\d+))?(?:x(\\d+))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return Options::Line{match.captured(1).toInt(), match.captured(2).toLongLong(), match.captured(3).toLongLong()};
}

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

struct Target {
    QString host = env("ORV_TEST_SSH_HOST");
    QString port = env("ORV_TEST_SSH_PORT");
    QString user = env("ORV_TEST_SSH_USER");
    QString key = env("ORV_TEST_SSH_KEY");
    QString config = env("ORV_TEST_SSH_CONFIG");
    QString knownHosts = env("ORV_TEST_SSH_KNOWN_HOSTS");
    QString controlPath;
    QString cipher;

    QString destination() const { return user + QLatin1Char('@') + host; }
    // Options every client gets: same config, key, cipher and master.
    QStringList common() const
    {
        return {QStringLiteral("-F"), config,
                QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
                QStringLiteral("-i"), key,
                QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                QStringLiteral("-o"), QStringLiteral("Ciphers=") + cipher,
                QStringLiteral("-o"), QStringLiteral("Compression=no"),
                QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath};
    }
    QStringList sshOptions() const { return common() + QStringList{QStringLiteral("-p"), port}; }
    QStringList scpOptions() const { return common() + QStringList{QStringLiteral("-P"), port}; }
    QStringList muxSFTP() const
    {
        return sshOptions() + QStringList{QStringLiteral("-o"),  QStringLiteral("ControlMaster=no"),
                                          QStringLiteral("-T"),  QStringLiteral("-x"),
                                          QStringLiteral("-o"),  QStringLiteral("BatchMode=yes"),
                                          QStringLiteral("-s"),  destination(),
                                          QStringLiteral("sftp")};
    }
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Fields of /proc/<pid>/stat after the command name: user and system time, and with
// `reaped` those of the children it waited for, in seconds.
double processCPU(const QString& pid, bool reaped)
{
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 15)
        return 0;
    // From the state (field 3) on: utime 14, stime 15, cutime 16, cstime 17.
    double ticks = fields[11].toDouble() + fields[12].toDouble();
    if (reaped)
        ticks += fields[13].toDouble() + fields[14].toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The background master ssh, once it runs (its CPU counts for every client alike).
QString masterPid;

double masterCPU()
{
    return masterPid.isEmpty() ? 0 : processCPU(masterPid, true);
}

double cpuNow()
{
    return cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) + masterCPU();
}

// The server side: the harness's sshd (its pid file lies beside its log) and every
// process below it, with what they reaped, so that neither other users of the
// machine's test account nor other sshds count. Without the pid file: the server
// user's processes, nothing when that user is ours (the client's would count twice).
uid_t serverUid = 0;
pid_t sshdPid = 0;

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    QByteArray name;
};

std::vector<ProcessEntry> allProcesses()
{
    std::vector<ProcessEntry> list;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        const int value = pid.toInt(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2)
            continue;
        list.push_back({pid_t(value), pid_t(fields[1].toInt()), line.mid(open + 1, close - open - 1)});
    }
    return list;
}

// The sshd and everything below it.
std::vector<ProcessEntry> serverProcesses()
{
    const std::vector<ProcessEntry> all = allProcesses();
    std::vector<ProcessEntry> tree;
    std::vector<pid_t> parents{sshdPid};
    for (size_t i = 0; i < parents.size(); ++i) {
        for (const ProcessEntry& entry : all) {
            if (entry.pid == parents[i])
                tree.push_back(entry);
            if (entry.parent == parents[i])
                parents.push_back(entry.pid);
        }
    }
    return tree;
}

double serverCPU()
{
    double total = 0;
    if (sshdPid > 0) {
        for (const ProcessEntry& entry : serverProcesses())
            total += processCPU(QString::number(entry.pid), true);
        return total;
    }
    if (serverUid == getuid())
        return 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        pid.toInt(&number);
        if (!number)
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &info) == 0
            && info.st_uid == serverUid)
            total += processCPU(pid, true);
    }
    return total;
}

// An sftp-server's time counts once its sshd has reaped it: wait for that (it ends
// as soon as its client's channel closes).
void waitForServerIdle()
{
    if (sshdPid <= 0)
        return;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        const std::vector<ProcessEntry> tree = serverProcesses();
        const bool busy = std::any_of(tree.begin(), tree.end(),
                                      [](const ProcessEntry& e) { return e.name.contains("sftp-server"); });
        if (!busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "(an sftp-server was still running after 10 s)\n");
}

// The one-minute load average.
double loadAverage()
{
    return BusyProcesses::loadAverage().split(' ').front().toDouble();
}

int run(const QString& program, const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    process.waitForFinished(-1);
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A fresh process, its output dropped: wall time, and its peak resident memory and
// CPU time (with what it reaped) from wait4.
struct ProcessFigures {
    double wall = 0;
    double maxRSSMiB = 0;
    double cpu = 0;
    bool ok = false;
};

ProcessFigures runMeasured(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ProcessFigures figures;
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return figures;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    figures.wall = seconds(Clock::now() - t0);
    figures.maxRSSMiB = double(usage.ru_maxrss) / 1024.0;
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    figures.cpu = s(usage.ru_utime) + s(usage.ru_stime);
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

QByteArray hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QByteArray hashTree(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const QString& path : paths)
        all.addData(QDir(root).relativeFilePath(path).toUtf8() + hashFile(path));
    return all.result().toHex() + " (" + QByteArray::number(paths.size()) + " files)";
}

void writeRandom(const QString& path, qint64 size, uint32_t seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QRandomGenerator random(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        file.write(block.constData(), n);
        left -= n;
    }
}

void chownTree(const QString& path, uid_t uid, gid_t gid)
{
    ::chown(QFile::encodeName(path).constData(), uid, gid);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chown(QFile::encodeName(it.next()).constData(), uid, gid);
}

struct Result {
    double wall = 0;
    double cpu = 0;
    double serverCPU = 0;
    double masterCPU = 0;  // of the client's: the master connection's share
    double load = 0;       // the 1-minute load average as the run started
    double stolen = 0;     // processor time the VM's host took meanwhile, all processors
    bool verified = false;
};

double median(const std::vector<Result>& results, double Result::*field)
{
    std::vector<double> values;
    for (const auto& r : results)
        values.push_back(r.*field);
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianWall(const std::vector<Result>& results)
{
    return median(results, &Result::wall);
}

double medianCPU(const std::vector<Result>& results)
{
    return median(results, &Result::cpu);
}

void report(const char* workload, const char* tool, double bytes, const std::vector<Result>& results)
{
    double fastest = results.front().wall;
    bool verified = true;
    for (const auto& r : results) {
        fastest = std::min(fastest, r.wall);
        verified = verified && r.verified;
    }
    const double wall = medianWall(results);
    std::printf("%-18s %-26s %8.3f s (min %7.3f)  %8.1f MB/s  client cpu %6.2f s  server cpu %6.2f s  %s\n", workload,
                tool, wall, fastest, bytes / wall / 1e6, medianCPU(results), median(results, &Result::serverCPU),
                verified ? "sha256 ok" : "CHECKSUM MISMATCH");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Options options;
    QStringList args = app.arguments();
    options.inPlace = args.removeAll(QStringLiteral("--in-place")) > 0;
    // The listing workloads start this program again to list one folder, as a
    // process of its own beside sftp's:
    //   --list-child <folder> <entries expected> <control path> <port> <known hosts> <cipher>
    if (args.size() == 8 && args[1] == QLatin1String("--list-child")) {
        Target target;
        target.controlPath = args[4];
        target.port = args[5];
        target.knownHosts = args[6];
        target.cipher = args[7];
        try {
            auto client = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), target.muxSFTP());
            const SFTPListing listing = client->listFolder(args[2]);
            qsizetype folders = 0;
            for (const SFTPFileInfo& entry : listing)
                folders += entry.isDirectory() ? 1 : 0;
            std::printf("%zu entries, %lld folders\n", listing.size(), static_cast<long long>(folders));
            const bool expected = qsizetype(listing.size()) == args[3].toLongLong() && !listing.truncated;
            return expected ? 0 : 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "listing failed: %s\n", e.what());
            return 1;
        }
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == QLatin1String("--size-mib"))
            options.sizeMiB = value.toLongLong();
        else if (name == QLatin1String("--cpu-mib")) {
            options.cpuMiB.clear();
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (part.trimmed().toLongLong() > 0)
                    options.cpuMiB.append(part.trimmed().toLongLong());
        } else if (name == QLatin1String("--load")) {
            options.loads.clear();
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.loads.append(std::max(0, part.trimmed().toInt()));
        } else if (name == QLatin1String("--files"))
            options.files = value.toInt();
        else if (name == QLatin1String("--file-kib"))
            options.fileKiB = value.toInt();
        else if (name == QLatin1String("--runs"))
            options.runs = std::max(1, value.toInt());
        else if (name == QLatin1String("--links"))
            options.links = std::max(0, value.toInt());
        else if (name == QLatin1String("--entries"))
            options.entries = std::max(0, value.toInt());
        else if (name == QLatin1String("--cipher"))
            options.cipher = value;
        else if (name == QLatin1String("--rate-kb"))
            options.rateKB = std::max<int64_t>(0, value.toLongLong());
        else if (name == QLatin1String("--only"))
            options.only = value;
        else if (name == QLatin1String("--tool"))
            options.tool = value;
        else if (name == QLatin1String("--latency-ms")) {
            options.latenciesMs.clear();
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.latenciesMs.append(std::max(0, part.trimmed().toInt()));
        } else if (name == QLatin1String("--lines")) {
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const std::optional<Options::Line> line = parseLine(part);
                if (!line) {
                    std::fprintf(stderr, "--lines: %s is no round trip[/kB a second][xMiB]\n", qPrintable(part));
                    return 2;
                }
                options.lines.append(*line);
            }
        }
    }
    if (options.lines.isEmpty()) {
        for (const int latency : options.latenciesMs)
            options.lines.append({latency, options.rateKB, 0});
    }
    for (Options::Line& line : options.lines) {
        if (line.sizeMiB <= 0)
            line.sizeMiB = options.sizeMiB;
    }

    Target target;
    if (target.host.isEmpty()) {
        std::fprintf(stderr, "run under scripts/test-harness.sh: it provides the sshd and its user\n");
        return 2;
    }
    target.cipher = options.cipher;
    const passwd* account = getpwnam(target.user.toLocal8Bit().constData());
    if (!account) {
        std::fprintf(stderr, "no such user %s\n", qPrintable(target.user));
        return 2;
    }
    serverUid = account->pw_uid;

    QTemporaryDir control(QStringLiteral("/tmp/orv-bench-XXXXXX"));
    target.controlPath = control.filePath(QStringLiteral("cm-%C"));
    QTemporaryDir local(QStringLiteral("/dev/shm/orv-bench-local-XXXXXX"));
    QTemporaryDir remote(QStringLiteral("/dev/shm/orv-bench-remote-XXXXXX"));
    chownTree(remote.path(), account->pw_uid, account->pw_gid);
    ::chmod(QFile::encodeName(remote.path()).constData(), 0755);

    {
        QFile pidFile(QFileInfo(env("ORV_TEST_SSHD_LOG")).dir().filePath(QStringLiteral("sshd.pid")));
        if (!env("ORV_TEST_SSHD_LOG").isEmpty() && pidFile.open(QIODevice::ReadOnly))
            sshdPid = pid_t(pidFile.readAll().trimmed().toInt());
    }
    QStringList cpuSizes;
    for (const qint64 mib : options.cpuMiB)
        cpuSizes << QString::number(mib);
    QStringList loads;
    for (const int load : options.loads)
        loads << QString::number(load);
    std::printf("SFTP benchmark: %lld MiB file, %d x %d KiB files, CPU per %s MiB at load %s, cipher %s, median of "
                "%d interleaved run(s), data on tmpfs, %ld processors\n",
                static_cast<long long>(options.sizeMiB), options.files, options.fileKiB,
                qPrintable(cpuSizes.join(QLatin1Char(','))), qPrintable(loads.join(QLatin1Char(','))),
                qPrintable(options.cipher), options.runs, sysconf(_SC_NPROCESSORS_ONLN));
    if (sshdPid > 0)
        std::printf("server side: the harness's sshd (pid %d) and every process below it\n", int(sshdPid));
    else
        std::printf("server side: the processes of user %s (the harness's sshd was not found)\n",
                    qPrintable(target.user));

    // ---- data ----
    // The large file of each size the lines ask for, here and on the server.
    struct BigFile {
        QString local;
        QString remote;
        QByteArray hash;
    };
    QMap<qint64, BigFile> bigFiles;
    for (const Options::Line& line : options.lines) {
        if (bigFiles.contains(line.sizeMiB))
            continue;
        BigFile& big = bigFiles[line.sizeMiB];
        big.local = local.filePath(QStringLiteral("big-%1").arg(line.sizeMiB));
        writeRandom(big.local, line.sizeMiB << 20, 1);
        big.hash = hashFile(big.local);
        big.remote = remote.filePath(QStringLiteral("big-%1").arg(line.sizeMiB));
        QFile::copy(big.local, big.remote);
    }
    QMap<qint64, QString> cpuLocal;
    QMap<qint64, QString> cpuRemote;
    QMap<qint64, QByteArray> cpuHash;
    for (const qint64 mib : options.cpuMiB) {
        cpuLocal[mib] = local.filePath(QStringLiteral("cpu-%1").arg(mib));
        writeRandom(cpuLocal[mib], mib << 20, uint32_t(mib));
        cpuHash[mib] = hashFile(cpuLocal[mib]);
        cpuRemote[mib] = remote.filePath(QStringLiteral("cpu-%1").arg(mib));
        QFile::copy(cpuLocal[mib], cpuRemote[mib]);
    }
    const QString treeLocal = local.filePath(QStringLiteral("tree"));
    for (int i = 0; i < options.files; ++i) {
        const QString folder = treeLocal + QStringLiteral("/d") + QString::number(i / 100);
        QDir().mkpath(folder);
        writeRandom(folder + QStringLiteral("/f") + QString::number(i), qint64(options.fileKiB) << 10, uint32_t(i + 7));
    }
    const QByteArray treeHash = hashTree(treeLocal);
    const double treeBytes = double(options.files) * double(options.fileKiB << 10);
    // Sources the downloads read, owned by the remote user.
    const QString treeRemote = remote.filePath(QStringLiteral("tree"));
    run(QStringLiteral("/bin/cp"), {QStringLiteral("-r"), treeLocal, treeRemote});
    // A folder of links to folders, and a folder of many files.
    const QString linksRemote = remote.filePath(QStringLiteral("links"));
    const QString entriesRemote = remote.filePath(QStringLiteral("entries"));
    QDir().mkpath(linksRemote);
    QDir().mkpath(remote.filePath(QStringLiteral("targets")));
    for (int i = 0; i < options.links; ++i) {
        const QString name = QStringLiteral("project-%1").arg(i);
        QDir().mkpath(remote.filePath(QStringLiteral("targets/") + name));
        ::symlink(QFile::encodeName(QStringLiteral("../targets/") + name).constData(),
                  QFile::encodeName(linksRemote + QLatin1Char('/') + name).constData());
    }
    QDir().mkpath(entriesRemote);
    for (int i = 0; i < options.entries; ++i) {
        const QByteArray path = QFile::encodeName(entriesRemote
                                                  + QStringLiteral("/Report %1 draft.txt").arg(i * 7919 % 1000003));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    chownTree(remote.path(), account->pw_uid, account->pw_gid);

    const QString upTarget = remote.filePath(QStringLiteral("up"));
    const QString downTarget = local.filePath(QStringLiteral("down"));
    auto clean = [&] {
        QDir(upTarget).removeRecursively();
        QFile::remove(upTarget);
        QDir(downTarget).removeRecursively();
        QFile::remove(downTarget);
    };

    // The delay line of the round trip being measured; its threads' time is no tool's.
    DelayLine* activeLine = nullptr;
    auto lineCPU = [&activeLine] { return activeLine ? activeLine->cpuSeconds() : 0.0; };
    // One measured transfer: fresh connection (not timed), the transfer (timed), CPU
    // of this process and its reaped children (ssh) over the whole step, without the
    // delay line's.
    using Step = std::function<bool()>;
    using Verify = std::function<bool()>;
    auto measureOnce = [&](const Step& step, const Verify& verify) {
        clean();
        Result result;
        result.load = loadAverage();
        // Walking /proc for the server's figures costs this process time: it is done
        // outside the client's measure.
        const double serverBefore = serverCPU();
        const double masterBefore = masterCPU();
        const double lineBefore = lineCPU();
        const double cpuBefore = cpuNow();
        const double stolenBefore = BusyProcesses::stolenSeconds();
        const auto t0 = Clock::now();
        const bool ok = step();
        result.wall = seconds(Clock::now() - t0);
        result.cpu = cpuNow() - cpuBefore - (lineCPU() - lineBefore);
        result.stolen = BusyProcesses::stolenSeconds() - stolenBefore;
        result.masterCPU = masterCPU() - masterBefore;
        waitForServerIdle();
        result.serverCPU = serverCPU() - serverBefore;
        result.verified = ok && verify();
        return result;
    };
    struct Tool {
        const char* name;
        Step step;
    };
    // Every tool once per run, in turn; the first tool is ours and the ratios
    // compare it with each of the others.
    auto compare = [&](const char* workload, double bytes, const std::vector<Tool>& allTools, const Verify& verify) {
        std::vector<Tool> tools;
        for (const Tool& tool : allTools) {
            if (pickedTool(options, tool.name))
                tools.push_back(tool);
        }
        std::vector<std::vector<Result>> results(tools.size());
        for (int r = 0; r < options.runs; ++r) {
            // Each run starts with the next tool, so no tool always runs first.
            for (size_t i = 0; i < tools.size(); ++i) {
                const size_t t = (size_t(r) + i) % tools.size();
                results[t].push_back(measureOnce(tools[t].step, verify));
            }
        }
        for (size_t t = 0; t < tools.size(); ++t)
            report(workload, tools[t].name, bytes, results[t]);
        for (size_t t = 1; t < tools.size(); ++t)
            std::printf("%-18s   %s / %s: %.2fx time, %.2fx client cpu\n", workload, tools[0].name, tools[t].name,
                        medianWall(results[0]) / medianWall(results[t]),
                        medianCPU(results[0]) / std::max(1e-6, medianCPU(results[t])));
        std::fflush(stdout);
    };
    // The CPU of both sides, each tool beside the first (ours), interleaved as above.
    auto compareCPU = [&](const QString& workload, const std::vector<Tool>& allTools, const Verify& verify) {
        std::vector<Tool> tools;
        for (const Tool& tool : allTools) {
            if (pickedTool(options, tool.name))
                tools.push_back(tool);
        }
        std::vector<std::vector<Result>> results(tools.size());
        for (int r = 0; r < options.runs; ++r) {
            for (size_t i = 0; i < tools.size(); ++i) {
                const size_t t = (size_t(r) + i) % tools.size();
                results[t].push_back(measureOnce(tools[t].step, verify));
            }
        }
        struct Figures {
            double total = 0, totalWorst = 0, client = 0, master = 0, server = 0, wall = 0, wallWorst = 0;
            double loadLow = 0, loadHigh = 0, stolenWorst = 0;
            bool verified = true;
        };
        std::vector<Figures> figures(tools.size());
        for (size_t t = 0; t < tools.size(); ++t) {
            std::vector<Result> totals = results[t];
            for (Result& r : totals)
                r.cpu += r.serverCPU;
            Figures& f = figures[t];
            f.total = medianCPU(totals);
            f.client = medianCPU(results[t]);
            f.master = median(results[t], &Result::masterCPU);
            f.server = median(results[t], &Result::serverCPU);
            f.wall = medianWall(results[t]);
            f.loadLow = f.loadHigh = results[t].front().load;
            for (size_t i = 0; i < totals.size(); ++i) {
                f.totalWorst = std::max(f.totalWorst, totals[i].cpu);
                f.wallWorst = std::max(f.wallWorst, totals[i].wall);
                f.loadLow = std::min(f.loadLow, totals[i].load);
                f.loadHigh = std::max(f.loadHigh, totals[i].load);
                f.stolenWorst = std::max(f.stolenWorst, totals[i].stolen);
                f.verified = f.verified && totals[i].verified;
            }
            std::printf("%-22s %-16s cpu %6.3f s (worst %6.3f): client %6.3f (master ssh %5.3f) + server %6.3f;  "
                        "wall %6.3f s (worst %6.3f)  load %.2f-%.2f  host took up to %.2f s  %s\n",
                        qPrintable(workload), tools[t].name, f.total, f.totalWorst, f.client, f.master, f.server,
                        f.wall, f.wallWorst, f.loadLow, f.loadHigh, f.stolenWorst,
                        f.verified ? "sha256 ok" : "CHECKSUM MISMATCH");
        }
        auto ratio = [](double x, double y) { return x / std::max(y, 1e-6); };
        for (size_t t = 1; t < tools.size(); ++t) {
            const Figures& a = figures[0];
            const Figures& b = figures[t];
            std::printf("%-22s   %s / %s: cpu %.2fx median, %.2fx worst (client %.2fx, server %.2fx); wall %.2fx;  "
                        "loadavg %s\n",
                        qPrintable(workload), tools[0].name, tools[t].name, ratio(a.total, b.total),
                        ratio(a.totalWorst, b.totalWorst), ratio(a.client, b.client), ratio(a.server, b.server),
                        ratio(a.wall, b.wall), BusyProcesses::loadAverage().constData());
            // The two runs of one round ran next to each other and so under much the
            // same load: their ratio swings less than a ratio of medians over rounds
            // whose load drifted.
            std::vector<double> paired;
            for (int r = 0; r < options.runs; ++r) {
                const Result& x = results[0][size_t(r)];
                const Result& y = results[t][size_t(r)];
                paired.push_back(ratio(x.cpu + x.serverCPU, y.cpu + y.serverCPU));
            }
            std::sort(paired.begin(), paired.end());
            const size_t n = paired.size();
            const double middle = n % 2 ? paired[n / 2] : (paired[n / 2 - 1] + paired[n / 2]) / 2;
            std::printf("%-22s   %s / %s, run beside run: cpu %.2fx median (%.2fx to %.2fx over %zu rounds)\n",
                        qPrintable(workload), tools[0].name, tools[t].name, middle, paired.front(), paired.back(), n);
        }
        std::fflush(stdout);
    };
    auto ours = [&](const std::function<void(SFTPClient&)>& work) -> Step {
        return [&target, work] {
            try {
                auto client = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), target.muxSFTP());
                const pid_t child = client->connection().processId();
                work(*client);
                client.reset();
                // Wait until the ssh child is reaped so its CPU time is counted.
                while (::kill(child, 0) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "transfer failed: %s\n", e.what());
                return false;
            }
        };
    };
    auto sftp = [&](const QStringList& extra, const QString& command) -> Step {
        return [&, extra, command] {
            const QString batch = control.filePath(QStringLiteral("cmd.batch"));
            QFile file(batch);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(command.toUtf8() + '\n');
            file.close();
            QStringList arguments = target.scpOptions() + extra;
            arguments << QStringLiteral("-o") << QStringLiteral("ControlMaster=no") << QStringLiteral("-q")
                      << QStringLiteral("-b") << batch << target.destination();
            QString errors;
            const int rc = run(QStringLiteral("/usr/bin/sftp"), arguments, &errors);
            if (rc != 0)
                std::fprintf(stderr, "sftp failed: %s\n", qPrintable(errors));
            return rc == 0;
        };
    };
    auto scp = [&](const QStringList& extra, const QString& from, const QString& to) -> Step {
        return [&, extra, from, to] {
            QString errors;
            const int rc = run(QStringLiteral("/usr/bin/scp"),
                               target.scpOptions() + extra
                                   + QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                                                 QStringLiteral("-q"), from, to},
                               &errors);
            if (rc != 0)
                std::fprintf(stderr, "scp failed: %s\n", qPrintable(errors));
            return rc == 0;
        };
    };
    const QString remotePrefix = target.destination() + QLatin1Char(':');
    auto verifyUpTree = [&] { return hashTree(upTarget) == treeHash; };
    auto verifyDownTree = [&] { return hashTree(downTarget) == treeHash; };
    const QStringList pinned{QStringLiteral("-B"), QStringLiteral("65536"), QStringLiteral("-R"), QStringLiteral("16")};

    auto wanted = [&](const QString& workload) { return options.only.isEmpty() || workload.contains(options.only); };
    auto wantedName = [&](const char* workload) { return wanted(QString::fromLatin1(workload)); };

    const QString sshdPort = target.port;
    const QString harnessKnownHosts = target.knownHosts;
    bool cpuMeasured = false;
    for (const Options::Line& link : options.lines) {
        const int latency = link.roundTripMs;
        const BigFile& big = bigFiles[link.sizeMiB];
        const QString& bigLocal = big.local;
        const QString& bigRemote = big.remote;
        const double bigBytes = double(link.sizeMiB << 20);
        auto verifyUpFile = [&] { return hashFile(upTarget) == big.hash; };
        auto verifyDownFile = [&] { return hashFile(downTarget) == big.hash; };
        // The delay line listens on a port of its own: the client is told the
        // sshd's host key for it too.
        std::unique_ptr<DelayLine> line;
        target.port = sshdPort;
        target.knownHosts = harnessKnownHosts;
        if (latency > 0 || link.rateKB > 0) {
            line = std::make_unique<DelayLine>(target.host, uint16_t(sshdPort.toUInt()), latency / 2,
                                               link.rateKB * 1000);
            activeLine = line.get();
            if (!line->isListening()) {
                std::fprintf(stderr, "the delay line could not listen\n");
                return 1;
            }
            target.port = QString::number(line->port());
            QFile known(harnessKnownHosts);
            known.open(QIODevice::ReadOnly);
            QByteArray lines = known.readAll();
            const QByteArray first = lines.left(lines.indexOf('\n'));
            const QByteArray key = first.mid(first.indexOf(' '));
            lines += "[" + target.host.toLatin1() + "]:" + target.port.toLatin1() + key + "\n";
            target.knownHosts = control.filePath(QStringLiteral("known_hosts"));
            QFile copy(target.knownHosts);
            copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
            copy.write(lines);
        }
        std::printf("\n== round trip %d ms (%d ms each way)", latency / 2 * 2, latency / 2);
        if (link.rateKB > 0)
            std::printf(", at most %lld kB/s each way", static_cast<long long>(link.rateKB));
        std::printf(", %lld MiB file, loadavg %s ==\n", static_cast<long long>(link.sizeMiB),
                    BusyProcesses::loadAverage().constData());
        if (line)
            std::printf("(client cpu below leaves out this program's delay line)\n");

        // ---- set-up ----
        auto start = Clock::now();
        QString errors;
        if (run(QStringLiteral("/usr/bin/ssh"),
                target.sshOptions()
                    + QStringList{QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                                  QStringLiteral("ControlMaster=yes"), QStringLiteral("-o"),
                                  QStringLiteral("ControlPersist=300"), QStringLiteral("-f"), QStringLiteral("-N"),
                                  target.destination()},
                &errors)
            != 0) {
            std::fprintf(stderr, "master connection failed: %s\n", qPrintable(errors));
            return 1;
        }
        std::printf("%-18s %-26s %8.3f s\n", "set-up", "master connection", seconds(Clock::now() - start));
        {
            // Connection set-up alone (the transfer figures below include it once):
            // the median of a few runs, since the first run over a fresh master is slower.
            const QString batch = control.filePath(QStringLiteral("empty.batch"));
            QFile(batch).open(QIODevice::WriteOnly);
            std::vector<double> oursSetUp;
            std::vector<double> theirs;
            for (int i = 0; i < 5; ++i) {
                start = Clock::now();
                auto client = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), target.muxSFTP());
                oursSetUp.push_back(seconds(Clock::now() - start));
                client->close();
                start = Clock::now();
                run(QStringLiteral("/usr/bin/sftp"),
                    target.scpOptions()
                        + QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-b"),
                                      batch, target.destination()});
                theirs.push_back(seconds(Clock::now() - start));
            }
            const double first = oursSetUp.front();
            std::sort(oursSetUp.begin(), oursSetUp.end());
            std::sort(theirs.begin(), theirs.end());
            std::printf("%-18s %-26s %8.3f s (first run %.3f s)\n", "set-up", "orvalis connect (mux)", oursSetUp[2],
                        first);
            std::printf("%-18s %-26s %8.3f s\n", "set-up", "sftp empty batch (mux)", theirs[2]);
        }

        {
            QProcess check;
            check.start(QStringLiteral("/usr/bin/ssh"),
                        target.sshOptions()
                            + QStringList{QStringLiteral("-O"), QStringLiteral("check"), target.destination()});
            check.waitForFinished(10000);
            const QString answer = QString::fromLocal8Bit(check.readAllStandardError());
            const qsizetype at = answer.indexOf(QLatin1String("pid="));
            masterPid = at < 0 ? QString() : answer.mid(at + 4).section(QLatin1Char(')'), 0, 0);
            if (masterPid.isEmpty())
                std::printf("(the master's process was not found: its CPU is left out)\n");
        }

        // ---- listings, each tool a process of its own ----
        auto compareListing = [&](const char* workload, const QString& folder, int expected) {
            const QString self = QCoreApplication::applicationFilePath();
            const QStringList oursArguments{QStringLiteral("--list-child"),
                                            folder,
                                            QString::number(expected),
                                            target.controlPath,
                                            target.port,
                                            target.knownHosts,
                                            target.cipher};
            const QString batch = control.filePath(QStringLiteral("ls.batch"));
            {
                QFile file(batch);
                file.open(QIODevice::WriteOnly | QIODevice::Truncate);
                file.write("ls -l " + folder.toUtf8() + '\n');
            }
            const QStringList sftpArguments = target.scpOptions() + QStringList{QStringLiteral("-o"),
                                                                                QStringLiteral("ControlMaster=no"),
                                                                                QStringLiteral("-q"),
                                                                                QStringLiteral("-b"),
                                                                                batch,
                                                                                target.destination()};
            std::vector<ProcessFigures> results[2];
            for (int r = 0; r < options.runs; ++r) {
                for (int i = 0; i < 2; ++i) {
                    const int t = (r + i) % 2;
                    results[t].push_back(t == 0 ? runMeasured(self, oursArguments)
                                                : runMeasured(QStringLiteral("/usr/bin/sftp"), sftpArguments));
                }
            }
            const char* names[2] = {"orvalis (listFolder)", "sftp ls -l"};
            double wall[2] = {0, 0};
            double rss[2] = {0, 0};
            for (int t = 0; t < 2; ++t) {
                std::vector<double> walls, memory, cpu;
                bool ok = true;
                for (const ProcessFigures& f : results[t]) {
                    walls.push_back(f.wall);
                    memory.push_back(f.maxRSSMiB);
                    cpu.push_back(f.cpu);
                    ok = ok && f.ok;
                }
                std::sort(walls.begin(), walls.end());
                std::sort(memory.begin(), memory.end());
                std::sort(cpu.begin(), cpu.end());
                wall[t] = walls[walls.size() / 2];
                rss[t] = memory[memory.size() / 2];
                std::printf("%-18s %-26s %8.3f s (worst %7.3f)  peak memory %7.1f MiB  process cpu %6.2f s  %s\n",
                            workload, names[t], wall[t], walls.back(), rss[t], cpu[cpu.size() / 2],
                            ok ? "ok" : "FAILED");
            }
            std::printf("%-18s   orvalis / sftp ls -l: %.2fx time, %.2fx peak memory\n", workload, wall[0] / wall[1],
                        rss[0] / std::max(rss[1], 1e-6));
            std::fflush(stdout);
        };
        if (options.links > 0 && wantedName("list links"))
            compareListing("list links", linksRemote, options.links);
        if (options.entries > 0 && &link == &options.lines.front() && wantedName("list entries"))
            compareListing("list entries", entriesRemote, options.entries);

        // ---- CPU of both sides, at rest and beside a load of our own ----
        if (!options.cpuMiB.isEmpty() && !cpuMeasured
            && (wanted(QStringLiteral("cpu upload")) || wanted(QStringLiteral("cpu download"))
                || options.only.startsWith(QLatin1String("cpu ")))) {
            cpuMeasured = true;
            for (const int load : options.loads) {
                const BusyProcesses generator(load);
                if (load > 0)
                    std::this_thread::sleep_for(std::chrono::seconds(2));  // the load average follows slowly
                std::printf("-- CPU of both sides, %d busy processes beside (loadavg %s) --\n", load,
                            BusyProcesses::loadAverage().constData());
                for (const qint64 mib : options.cpuMiB) {
                    const QString& data = cpuLocal[mib];
                    const QString& remoteData = cpuRemote[mib];
                    const QByteArray& hash = cpuHash[mib];
                    const QString suffix = QStringLiteral(" %1 MiB").arg(mib);
                    if (wanted(QStringLiteral("cpu upload") + suffix))
                        compareCPU(QStringLiteral("cpu upload") + suffix,
                                   {{"orvalis", ours([&](SFTPClient& c) { c.upload(data, upTarget); })},
                                    {"sftp (defaults)",
                                     sftp({}, QStringLiteral("put ") + data + QLatin1Char(' ') + upTarget)}},
                                   [&] { return hashFile(upTarget) == hash; });
                    if (wanted(QStringLiteral("cpu download") + suffix))
                        compareCPU(QStringLiteral("cpu download") + suffix,
                                   {{"orvalis", ours([&](SFTPClient& c) { c.download(remoteData, downTarget); })},
                                    {"sftp (defaults)",
                                     sftp({}, QStringLiteral("get ") + remoteData + QLatin1Char(' ') + downTarget)}},
                                   [&] { return hashFile(downTarget) == hash; });
                }
            }
        }

        // ---- one large file ----
        if (wantedName("upload 1 file"))
            compare(
                "upload 1 file", bigBytes,
                {{"orvalis", ours([&](SFTPClient& c) { c.upload(bigLocal, upTarget); })},
                 {"sftp (defaults)", sftp({}, QStringLiteral("put ") + bigLocal + QLatin1Char(' ') + upTarget)},
                 {"sftp -B 65536 -R 16", sftp(pinned, QStringLiteral("put ") + bigLocal + QLatin1Char(' ') + upTarget)},
                 {"scp", scp({}, bigLocal, remotePrefix + upTarget)}},
                verifyUpFile);
        if (wantedName("download 1 file"))
            compare("download 1 file", bigBytes,
                    {{"orvalis", ours([&](SFTPClient& c) { c.download(bigRemote, downTarget); })},
                     {"sftp (defaults)", sftp({}, QStringLiteral("get ") + bigRemote + QLatin1Char(' ') + downTarget)},
                     {"sftp -B 65536 -R 16",
                      sftp(pinned, QStringLiteral("get ") + bigRemote + QLatin1Char(' ') + downTarget)},
                     {"scp", scp({}, remotePrefix + bigRemote, downTarget)}},
                    verifyDownFile);

        if (options.inPlace && wantedName("upload 1 file in place"))
            InPlaceRow::compare("upload 1 file in place",
                                {bigLocal, big.hash, remote.path(), qint64(bigBytes), options.runs, ours,
                                 [&](const QString& command) { return sftp({}, command); }});

        // ---- many small files (sftp's buffer size and request count make no
        // difference to files smaller than one request) ----
        if (wantedName("upload tree"))
            compare("upload tree", treeBytes,
                    {{"orvalis", ours([&](SFTPClient& c) { c.uploadItem(treeLocal, upTarget); })},
                     {"sftp (defaults)", sftp({}, QStringLiteral("put -r ") + treeLocal + QLatin1Char(' ') + upTarget)},
                     {"scp -r", scp({QStringLiteral("-r")}, treeLocal, remotePrefix + upTarget)}},
                    verifyUpTree);
        if (wantedName("download tree"))
            compare(
                "download tree", treeBytes,
                {{"orvalis (transfer only)", ours([&](SFTPClient& c) { c.downloadItem(treeRemote, downTarget); })},
                 {"orvalis (with measure)", ours([&](SFTPClient& c) {
                      c.totalSize(treeRemote);
                      c.downloadItem(treeRemote, downTarget);
                  })},
                 {"sftp (defaults)", sftp({}, QStringLiteral("get -r ") + treeRemote + QLatin1Char(' ') + downTarget)},
                 {"scp -r", scp({QStringLiteral("-r")}, remotePrefix + treeRemote, downTarget)}},
                verifyDownTree);

        clean();
        run(QStringLiteral("/usr/bin/ssh"),
            target.sshOptions() + QStringList{QStringLiteral("-O"), QStringLiteral("exit"), target.destination()});
        masterPid.clear();
        activeLine = nullptr;
    }
    return 0;
}

// Memory of a folder listing against a server that never ends it: the program
// starts itself as an SFTP server that answers every READDIR with new names for
// ever, lists its folder a few times with the client's limits, and prints how
// long each listing took, how many entries it kept and the process's resident
// memory (now and at its peak) after each. The figures stay flat from the
// second listing on: a listing ends at its limits, whatever the server sends.
// With --entries the folder ends after that many names ("Report <n> draft.txt",
// in no order, as bench/sftp's folder of many entries): the client's own cost of
// a large listing, without ssh, an sshd or a network in the figures. With --rows
// each listing is made by the file browser itself (the browser model opening the
// folder) and shown by the outline's row model, kept until the next listing
// replaces them. With --entries, OpenSSH's sftp lists the same folder from the
// same server ("ls -l" in batch mode, straight to the server with -D) after our
// runs, and its peak is printed beside ours; --load N runs N busy processes beside
// the whole run. The folder stays the same from one listing to the next (a refresh
// of a folder nobody changed), unless --changing makes each listing's first name
// differ from the last one's, so that every listing after the first is new.
//
//   orv-sftp-listing-bench [--runs 3] [--names-per-reply 1000] [--name-length 0]
//                          [--entries 100000] [--rows] [--changing] [--load N]

#include "bench/load/BusyProcesses.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVUI/Files/FileTreeModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// ---- the server side ----------------------------------------------------------

bool readExact(char* into, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::read(0, into, count);
        if (n <= 0)
            return false;
        into += n;
        count -= size_t(n);
    }
    return true;
}

bool writeAll(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(1, p, size_t(left));
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

int serve(int perReply, int nameLength, qint64 entries, bool changing)
{
    uint64_t next = 0;
    uint64_t sentInFolder = 0;
    uint64_t listings = 0;
    for (;;) {
        unsigned char header[5];
        if (!readExact(reinterpret_cast<char*>(header), 5))
            return 0;
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8)
                                | header[3];
        QByteArray body(qsizetype(length - 1), Qt::Uninitialized);
        if (!readExact(body.data(), size_t(body.size())))
            return 0;
        const auto type = SFTPPacketType(header[4]);
        if (type == SFTPPacketType::initialize) {
            writeAll(sftpFramePacket(SFTPPacketType::version, SFTPWriter().u32(3).data));
            continue;
        }
        SFTPReader reader(body);
        const uint32_t id = reader.u32();
        SFTPWriter reply;
        reply.u32(id);
        switch (type) {
        case SFTPPacketType::realpath: {
            // Every path is the folder itself, which is where a client starts.
            QByteArray path = reader.bytes();
            if (path.isEmpty() || path == ".")
                path = "/endless";
            reply.u32(1).bytes(path).bytes(path).u32(0x4).u32(040755);
            writeAll(sftpFramePacket(SFTPPacketType::name, reply.data));
            break;
        }
        case SFTPPacketType::stat:
        case SFTPPacketType::lstat:
            reply.u32(0x4).u32(040755);
            writeAll(sftpFramePacket(SFTPPacketType::attrs, reply.data));
            break;
        case SFTPPacketType::opendir:
            sentInFolder = 0;
            ++listings;
            reply.bytes("folder");
            writeAll(sftpFramePacket(SFTPPacketType::handle, reply.data));
            break;
        case SFTPPacketType::readdir: {
            if (entries >= 0 && sentInFolder >= uint64_t(entries)) {
                reply.u32(uint32_t(SFTPStatus::eof)).string(QString()).string(QString());
                writeAll(sftpFramePacket(SFTPPacketType::status, reply.data));
                break;
            }
            const int count = entries >= 0
                                  ? int(std::min<uint64_t>(uint64_t(perReply), uint64_t(entries) - sentInFolder))
                                  : perReply;
            reply.u32(uint32_t(count));
            for (int i = 0; i < count; ++i, ++sentInFolder) {
                if (entries < 0) {
                    QByteArray name = "f" + QByteArray::number(qulonglong(next++));
                    if (name.size() < nameLength)
                        name.append(QByteArray(nameLength - name.size(), 'x'));
                    reply.bytes(name).bytes(name).u32(0x4).u32(0100644);
                    continue;
                }
                // What sftp-server sends for a file: a long name, size, owner, mode and times.
                QByteArray name = "Report " + QByteArray::number(qulonglong(sentInFolder * 7919 % 1000003))
                                  + " draft.txt";
                if (changing && sentInFolder == 0)
                    name = "Report of listing " + QByteArray::number(qulonglong(listings)) + ".txt";
                reply.bytes(name).bytes("-rw-r--r--    1 1000     1000            0 Dec 13 11:46 " + name);
                reply.u32(0xF).u64(0).u32(1000).u32(1000).u32(0100644).u32(1765626360).u32(1765626360);
            }
            writeAll(sftpFramePacket(SFTPPacketType::name, reply.data));
            break;
        }
        default:
            reply.u32(uint32_t(SFTPStatus::ok)).string(QString()).string(QString());
            writeAll(sftpFramePacket(SFTPPacketType::status, reply.data));
            break;
        }
    }
}

// ---- the client side ----------------------------------------------------------

// VmRSS and VmHWM of this process, in MiB.
std::pair<double, double> residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0;
    double peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const double kib = line.mid(6).trimmed().split(' ').first().toDouble();
            if (line.startsWith("VmRSS:"))
                rss = kib / 1024;
            else if (line.startsWith("VmHWM:"))
                peak = kib / 1024;
        }
    }
    return {rss, peak};
}

// The peak resident memory of OpenSSH's sftp listing the folder with "ls -l",
// read from /proc while it runs (its server is another process and not counted);
// nothing when sftp is missing or failed.
std::optional<double> sftpPeakMiB(const QStringList& serverCommand)
{
    const QString sftp = QStandardPaths::findExecutable(QStringLiteral("sftp"));
    if (sftp.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    QFile batch(dir.filePath(QStringLiteral("batch")));
    if (!batch.open(QIODevice::WriteOnly))
        return std::nullopt;
    // The pause after the listing keeps sftp alive with all of it still held, so
    // its peak is read before it ends.
    batch.write("ls -l /endless\n!sleep 0.5\n");
    batch.close();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(sftp, {QStringLiteral("-b"), batch.fileName(), QStringLiteral("-D"), serverCommand.join(u' ')});
    if (!process.waitForStarted(10000))
        return std::nullopt;
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    double peak = 0;
    while (process.state() == QProcess::Running) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peak = std::max(peak, line.mid(6).trimmed().split(' ').first().toDouble() / 1024);
            }
        }
        process.waitForFinished(5);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || peak <= 0)
        return std::nullopt;
    return peak;
}

// The folder as the browser lists and shows it: the browser model opens it on
// the client and the outline's row model takes the rows. Returns the entries shown.
size_t listWithBrowser(FileBrowserModel& browser, FileTreeModel& rows)
{
    QEventLoop loop;
    const qint64 before = browser.generation();
    QObject::connect(&browser, &FileBrowserModel::generationChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    browser.open(QStringLiteral("/endless"));
    if (browser.generation() == before)
        loop.exec();
    rows.reloadFromBrowser();
    return browser.rootNodes().size();
}

}  // namespace

int main(int argc, char** argv)
{
    int load = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--load")
            load = std::max(0, QByteArray(argv[i + 1]).toInt());
    }
    // Forked before Qt starts any thread.
    BusyProcesses busy(load);
    // The browser reads its settings: none of the user's.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    int runs = 3;
    int perReply = 1000;
    int nameLength = 0;
    qint64 entries = -1;
    bool rows = false;
    bool changing = false;
    bool serving = false;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (a == QLatin1String("--serve"))
            serving = true;
        else if (a == QLatin1String("--runs"))
            runs = value.toInt(), ++i;
        else if (a == QLatin1String("--names-per-reply"))
            perReply = value.toInt(), ++i;
        else if (a == QLatin1String("--name-length"))
            nameLength = value.toInt(), ++i;
        else if (a == QLatin1String("--entries"))
            entries = std::max(0, value.toInt()), ++i;
        else if (a == QLatin1String("--rows"))
            rows = true;
        else if (a == QLatin1String("--changing"))
            changing = true;
        else if (a == QLatin1String("--load"))
            ++i;
    }
    if (serving)
        return serve(perReply, nameLength, entries, changing);

    const SFTPListingLimits limits;
    std::printf("%d busy processes beside it, load %s\n", busy.count(), BusyProcesses::loadAverage().constData());
    if (entries >= 0)
        std::printf("server: a folder of %lld names, %d per reply, %s\n", qlonglong(entries), perReply,
                    changing ? "one name new in every listing" : "the same in every listing");
    else
        std::printf("server: %d new names of at least %d bytes per reply, for ever\n", perReply, nameLength);
    std::printf("limits: %zu entries, %lld bytes of names\n", limits.entries, qlonglong(limits.nameBytes));
    const auto [startRss, startPeak] = residentMiB();
    std::printf("%-10s %10s %10s %10s %12s %12s\n", "listing", "seconds", "entries", "cut short", "RSS MiB",
                "peak MiB");
    std::printf("%-10s %10s %10s %10s %12.1f %12.1f\n", "before", "", "", "", startRss, startPeak);
    QStringList serverArguments{QStringLiteral("--serve"), QStringLiteral("--names-per-reply"),
                                QString::number(perReply), QStringLiteral("--name-length"),
                                QString::number(nameLength)};
    if (entries >= 0)
        serverArguments << QStringLiteral("--entries") << QString::number(entries);
    if (changing)
        serverArguments << QStringLiteral("--changing");
    auto client = SFTPClient::connect(QCoreApplication::applicationFilePath(), serverArguments);
    std::unique_ptr<FileBrowserModel> browser;
    std::unique_ptr<FileTreeModel> treeRows;
    if (rows) {
        std::printf("each listing is made by the browser and shown by its rows, kept until the next one\n");
        browser = std::make_unique<FileBrowserModel>(nullptr, SSHCommandBuilder());
        browser->adoptClientForTesting(client);
        treeRows = std::make_unique<FileTreeModel>(browser.get());
    }
    double firstPeak = 0;
    for (int run = 1; run <= runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        size_t listed = 0;
        bool truncated = false;
        if (rows) {
            listed = listWithBrowser(*browser, *treeRows);
            truncated = browser->listingNotice().has_value();
        } else {
            const SFTPListing listing = client->listFolder(QStringLiteral("/endless"));
            listed = listing.size();
            truncated = listing.truncated;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const auto [rss, peak] = residentMiB();
        if (run == 1)
            firstPeak = peak;
        std::printf("%-10d %10.2f %10zu %10s %12.1f %12.1f   load %s\n", run, seconds, listed, truncated ? "yes" : "no",
                    rss, peak, BusyProcesses::loadAverage().constData());
    }
    const double ourPeak = residentMiB().second;
    treeRows.reset();
    browser.reset();
    client->close();
    if (entries >= 0) {
        const std::optional<double> theirs = sftpPeakMiB(QStringList{QCoreApplication::applicationFilePath()}
                                                         + serverArguments);
        if (theirs) {
            // The first listing is what sftp does; a listing that replaces another
            // holds the rows shown until the new ones are made, so it also has both.
            std::printf("OpenSSH sftp's \"ls -l\" of the same folder peaks at %.1f MiB   load %s\n", *theirs,
                        BusyProcesses::loadAverage().constData());
            std::printf("  our peak after the first listing  %6.1f MiB, %.2fx\n", firstPeak, firstPeak / *theirs);
            if (runs > 1)
                std::printf("  and after %d more of the same     %6.1f MiB, %.2fx\n", runs - 1, ourPeak,
                            ourPeak / *theirs);
        } else
            std::printf("OpenSSH sftp: did not run\n");
    }
    return 0;
}

// Memory of a folder download over a hostile tree: the program starts itself as an
// SFTP server whose every folder holds one subfolder and many files (499,000 by
// default, just under what one listing takes), without end. It downloads the tree
// as the file browser does (the size walk first, then the files), watching the
// resident memory, and prints how far the walk got, why it stopped, its peak
// memory beside the walk's bound, and what stays resident afterwards. A second
// run is cancelled once the walk has counted its first levels and prints the
// memory left after the Cancel.
//
//   orv-sftp-tree-bench [--files 499000] [--names-per-reply 2000] [--cancel-after-entries 600000]

#include "OVPlatform/Core/Cancellation.h"
#include "OVSFTP/SFTPClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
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

int serve(uint64_t files, uint64_t perReply)
{
    // Names handed out in the folder open now; the client lists one at a time.
    uint64_t sent = 0;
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
        case SFTPPacketType::stat:
        case SFTPPacketType::lstat:
            reply.u32(0x4).u32(040755);
            writeAll(sftpFramePacket(SFTPPacketType::attrs, reply.data));
            break;
        case SFTPPacketType::opendir:
            sent = 0;
            reply.bytes("folder");
            writeAll(sftpFramePacket(SFTPPacketType::handle, reply.data));
            break;
        case SFTPPacketType::readdir: {
            if (sent > files) {
                reply.u32(uint32_t(SFTPStatus::eof)).string(QString()).string(QString());
                writeAll(sftpFramePacket(SFTPPacketType::status, reply.data));
                break;
            }
            const uint64_t end = std::min(files + 1, sent + perReply);
            reply.u32(uint32_t(end - sent));
            for (; sent < end; ++sent) {
                if (sent == 0) {
                    reply.bytes("sub").bytes("drwxr-xr-x 2 1000 1000 4096 Dec 13 11:46 sub").u32(0x4).u32(040755);
                    continue;
                }
                // What sftp-server sends for a file: a long name, size, owner, mode and times.
                const QByteArray name = "report-" + QByteArray::number(qulonglong(sent)) + ".txt";
                reply.bytes(name).bytes("-rw-r--r--    1 1000     1000         4096 Dec 13 11:46 " + name);
                reply.u32(0xF).u64(4096).u32(1000).u32(1000).u32(0100644).u32(1765626360).u32(1765626360);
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

struct Run {
    double seconds = 0;
    uint64_t entries = 0;
    double peakMiB = 0;   // sampled during the run
    double afterMiB = 0;  // once the run has ended
    QString outcome;
};

// One folder download as the browser runs it: the size walk, then the files.
// `cancelAfter` entries counted (0: never) cancels it, as the Cancel button does.
Run download(SFTPClient& client, const QString& local, uint64_t cancelAfter)
{
    CancellationSource cancel;
    std::atomic<uint64_t> counted{0};
    const auto started = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&]() -> QString {
        try {
            client.totalSize(QStringLiteral("/tree"), cancel.token(), [&](uint64_t entries, uint64_t) {
                counted = entries;
                if (cancelAfter > 0 && entries >= cancelAfter)
                    cancel.cancel();
            });
            client.downloadItem(QStringLiteral("/tree"), local, {}, cancel.token());
            return QStringLiteral("done");
        } catch (const CancelledError&) {
            return QStringLiteral("cancelled");
        } catch (const OVError& e) {
            return e.description();
        }
    });
    Run run;
    while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        run.peakMiB = std::max(run.peakMiB, residentMiB().first);
    run.outcome = running.get();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.entries = counted;
    run.afterMiB = residentMiB().first;
    run.peakMiB = std::max(run.peakMiB, run.afterMiB);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    uint64_t files = 499000;
    uint64_t perReply = 2000;
    uint64_t cancelAfter = 600000;
    bool serving = false;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (a == QLatin1String("--serve"))
            serving = true;
        else if (a == QLatin1String("--files"))
            files = value.toULongLong(), ++i;
        else if (a == QLatin1String("--names-per-reply"))
            perReply = std::max<qulonglong>(1, value.toULongLong()), ++i;
        else if (a == QLatin1String("--cancel-after-entries"))
            cancelAfter = value.toULongLong(), ++i;
    }
    if (serving)
        return serve(files, perReply);

    QTemporaryDir local;
    auto client = SFTPClient::connect(QCoreApplication::applicationFilePath(),
                                      {QStringLiteral("--serve"), QStringLiteral("--files"), QString::number(files),
                                       QStringLiteral("--names-per-reply"), QString::number(perReply)});
    const SFTPWalkLimits& bound = client->walkLimits();
    std::printf("server: every folder holds one subfolder and %llu files, without end\n", qulonglong(files));
    std::printf("walk bound: %zu entries, %lld bytes of names (as text) held at once over all levels\n", bound.entries,
                qlonglong(bound.nameBytes));
    const auto [startRss, startPeak] = residentMiB();
    std::printf("%-10s %10s %12s %12s %12s  %s\n", "run", "seconds", "entries", "peak MiB", "after MiB", "outcome");
    std::printf("%-10s %10s %12s %12.1f %12.1f\n", "before", "", "", startPeak, startRss);
    const Run whole = download(*client, local.filePath(QStringLiteral("whole")), 0);
    std::printf("%-10s %10.2f %12llu %12.1f %12.1f  %s\n", "to bound", whole.seconds, qulonglong(whole.entries),
                whole.peakMiB, whole.afterMiB, qPrintable(whole.outcome));
    const Run cancelled = download(*client, local.filePath(QStringLiteral("cancelled")), cancelAfter);
    std::printf("%-10s %10.2f %12llu %12.1f %12.1f  %s\n", "cancel", cancelled.seconds, qulonglong(cancelled.entries),
                cancelled.peakMiB, cancelled.afterMiB, qPrintable(cancelled.outcome));
    std::printf("growth over the start: peak %.1f MiB (bound run), left after Cancel %.1f MiB\n",
                whole.peakMiB - startRss, cancelled.afterMiB - startRss);
    client->close();
    return 0;
}

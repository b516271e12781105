#include "bench/sftp/InPlaceRow.h"

#include "OVSFTP/SFTPKeptCopies.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace InPlaceRow {

namespace {

using Clock = std::chrono::steady_clock;

// Other bytes than the upload's, as the file held before: a cheap pattern that no
// block of random data matches.
bool makeTarget(const QString& path, qint64 size)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + 7);
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    file.close();
    // Written an hour ago, as a file one uploads over usually was: a copy of the
    // original begun within the second the file was last written is made again a
    // second later (a write during it could not show in the file's time), which is
    // no part of what this row measures.
    const timeval earlier[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    if (::utimes(QFile::encodeName(path).constData(), earlier) != 0)
        return false;
    // Root's file that anyone may write: the upload cannot put a file of its own in
    // its place (it could not give it to root), so it writes this one where it stands.
    return ::chown(QFile::encodeName(path).constData(), 0, 0) == 0
           && ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

QByteArray hashOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();  // as the bench's own hashes are
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

void compare(const char* workload, const Setup& setup)
{
    // The records and copies the client keeps of what it writes over stay out of
    // the user's application folder.
    QTemporaryDir records;
    SFTPKeptCopies::setFolder(records.path());
    const QString target = QDir(setup.folder).filePath(QStringLiteral("in-place"));
    struct Tool {
        const char* name;
        Step step;
    };
    const std::vector<Tool> tools{
        {"orvalis (in place)", setup.ours([&](SFTPClient& c) { c.upload(setup.local, target); })},
        {"sftp put (over it)", setup.sftp(QStringLiteral("put ") + setup.local + QLatin1Char(' ') + target)}};
    std::vector<std::vector<double>> walls(tools.size());
    std::vector<double> fastest(tools.size(), 1e9);
    std::vector<bool> verified(tools.size(), true);
    for (int r = 0; r < setup.runs; ++r) {
        for (size_t i = 0; i < tools.size(); ++i) {
            const size_t t = (size_t(r) + i) % tools.size();
            if (!makeTarget(target, setup.size)) {
                std::fprintf(stderr, "%s: could not make %s\n", workload, qPrintable(target));
                verified[t] = false;
                continue;
            }
            const auto start = Clock::now();
            const bool ok = tools[t].step();
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            walls[t].push_back(wall);
            fastest[t] = std::min(fastest[t], wall);
            struct stat info {};
            // Written where it stands: still root's file.
            const bool inPlace = ::stat(QFile::encodeName(target).constData(), &info) == 0 && info.st_uid == 0;
            verified[t] = verified[t] && ok && inPlace && hashOf(target) == setup.hash;
        }
    }
    for (size_t t = 0; t < tools.size(); ++t) {
        if (walls[t].empty())
            continue;
        const double wall = median(walls[t]);
        std::printf("%-18s %-26s %8.3f s (min %7.3f)  %8.1f MB/s  %s\n", workload, tools[t].name, wall, fastest[t],
                    double(setup.size) / wall / 1e6,
                    verified[t] ? "sha256 ok, in place" : "NOT WRITTEN IN PLACE WHOLE");
    }
    if (!walls[0].empty() && !walls[1].empty())
        std::printf("%-18s   %s / %s: %.2fx time\n", workload, tools[0].name, tools[1].name,
                    median(walls[0]) / median(walls[1]));
    std::fflush(stdout);
    QFile::remove(target);
    SFTPKeptCopies::setFolder(QString());
}

}  // namespace InPlaceRow

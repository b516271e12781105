// A scripted SFTP server for the tests, speaking on standard input and output. It
// does what a real server never does on purpose: malformed, short, long or stray
// replies, and a held window. Every request it receives is logged, one line each.
//
//   orv-sftp-fake-server <scenario> <log file> [key=value ...]
//
// Scenarios: version4, badversion, len0, lenbig, junk, shortstatus, stall, closein, file, folders,
// mute (never answers INIT), proxy.
// Options of "file": size=N (as FSTAT reports it), content=N|endless (what READs
// find, when it differs), stat=size|none|zero, read=normal|short|empty|long|statusok|hold|never,
// clamp=N (no DATA reply carries more than N bytes, whatever the READ asked for),
// rename=plain|posix, limits=PACKET/READ/WRITE (offers limits@openssh.com with these),
// open-delay-ms=N (answers OPEN that late), open=never (never answers OPEN),
// open-write=never (never answers an OPEN for writing), read-delay-ms=N (answers
// each READ that late), fill=C (the file holds that character throughout),
// store=PATH (WRITEs go into that file), write=hold (acknowledges the WRITEs once the
// client has stopped sending), held=N (with read=hold or write=hold: the client has
// stopped sending once N requests are held and 800 ms pass without another; before
// N, only after 15 s, so that a busy machine's pause is not taken for the end),
// release=PATH (with read=never: the held READs are answered, in order, once that
// file exists, and every later one at once), answer-delay-ms=N (answers every
// request but READ and WRITE that late: a far link to a client that times them),
// in-flight=log (logs with each READ how many READs are in flight: it and those
// waiting behind it).
// "proxy" passes everything to a real server (server=PATH folder=PATH) but hides its
// posix-rename, logs each RENAME, refuses the Nth with refuse-rename=N, and drops
// the connection at the Nth (not passing it on) with drop-at-rename=N. With
// reply-every-ms=N it stands for a slow link: it passes the server's replies whole
// and in order, one every N ms; SIGUSR1 makes it go silent (it passes nothing more,
// while the server behind it still runs); traffic=log logs each request as it
// comes (ASKED <type> <id> <name>) and each reply just before it passes (PASSED
// <type> <id>, and the handle of a HANDLE reply), so a test can tell what a request
// waited behind on the link whatever the machine's load; <name> is the path or
// handle the request names first, percent-encoded. posix-rename=keep offers the server's
// posix-rename (logged as POSIX-RENAME), and rename-delay-ms=N holds each rename
// of either kind that long after logging it before the server gets it;
// hold-rename=PATH holds it instead until the test lets it go: PATH is made, and
// the rename goes on to the server once PATH.go exists (or after 60 s).
// copy-data=hide hides the server's copy-data, so copies pass through the client.
// hold-after=KIND:N:PATH stands for another program's chosen moment: once the Nth
// request of that kind ("copy-data", or "mark", a WRITE of one byte) has gone to the
// server, the request after it waits: PATH is made, and it goes on once PATH.go
// exists (or after 60 s). The server has then done everything before it.
// Options of "folders" (every path is a folder holding "a", "b" and the folder
// "sub", except a path ending in "endless"): names=N (names per READDIR reply of
// an endless folder, 1000 by default), namelen=N (their length), never=PATH
// (requests naming PATH are never answered; the others still are), files=N (every
// folder but an endless one holds "sub" and the files f0 … f(N-1) of one byte each
// instead of "a" and "b": a tree that is large at every level and never ends),
// badlength=PATH (a request naming PATH is answered with a 2 GiB length word).

#include "OVSFTP/SFTPWire.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

FILE* logFile = nullptr;
volatile sig_atomic_t silent = 0;
std::map<std::string, std::string> options;

void logLine(const std::string& line)
{
    if (logFile) {
        std::fprintf(logFile, "%s\n", line.c_str());
        std::fflush(logFile);
    }
}

void writeRaw(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(1, p, size_t(left));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            _exit(0);
        }
        p += n;
        left -= n;
    }
}

QByteArray packet(SFTPPacketType type, const QByteArray& body)
{
    return sftpFramePacket(type, body);
}

QByteArray status(uint32_t id, SFTPStatus code, const char* message = "")
{
    SFTPWriter w;
    w.u32(id).u32(uint32_t(code)).string(QString::fromLatin1(message)).string(QString());
    return packet(SFTPPacketType::status, w.data);
}

bool readExactFrom(int fd, char* into, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::read(fd, into, count);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        into += n;
        count -= size_t(n);
    }
    return true;
}

bool readExact(char* into, size_t count)
{
    return readExactFrom(0, into, count);
}

// One request: type and body (with the id first, except INIT).
bool readPacket(uint8_t& type, QByteArray& body)
{
    unsigned char header[5];
    if (!readExact(reinterpret_cast<char*>(header), 5))
        return false;
    const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8)
                            | header[3];
    type = header[4];
    body.resize(qsizetype(length - 1));
    return readExact(body.data(), size_t(body.size()));
}

bool inputWaiting(int timeoutMs)
{
    pollfd fd{0, POLLIN, 0};
    return poll(&fd, 1, timeoutMs) > 0;
}

uint64_t fileSize()
{
    return options.count("size") ? std::stoull(options["size"]) : 0;
}

// How far READs find data: the reported size unless the file changed since.
uint64_t contentSize()
{
    if (!options.count("content"))
        return fileSize();
    if (options["content"] == "endless")
        return std::numeric_limits<uint64_t>::max();
    return std::stoull(options["content"]);
}

char patternByte(uint64_t offset)
{
    return char((offset * 7 + offset / 251) % 251);
}

QByteArray dataReply(uint32_t id, uint64_t offset, uint32_t length, int64_t extra = 0)
{
    const uint64_t size = contentSize();
    uint64_t n = offset >= size ? 0 : std::min<uint64_t>(length, size - offset);
    QByteArray data(qsizetype(n), Qt::Uninitialized);
    // The options are looked up once a reply, not once a byte: a server that takes
    // a tenth of a second for each 256 KiB would hold every transfer to its pace.
    char* out = data.data();
    if (options.count("fill") && !options["fill"].empty()) {
        std::fill_n(out, n, options["fill"][0]);
    } else {
        for (uint64_t i = 0; i < n; ++i)
            out[i] = patternByte(offset + i);
    }
    if (extra > 0)
        data.append(QByteArray(qsizetype(extra), 'Z'));
    SFTPWriter w;
    w.u32(id).bytes(data);
    return packet(SFTPPacketType::data, w.data);
}

void sendVersion(uint32_t version, bool posixRename)
{
    SFTPWriter w;
    w.u32(version);
    if (posixRename)
        w.string(QStringLiteral("posix-rename@openssh.com")).string(QStringLiteral("1"));
    if (options.count("limits"))
        w.string(QStringLiteral("limits@openssh.com")).string(QStringLiteral("1"));
    writeRaw(packet(SFTPPacketType::version, w.data));
}

struct PendingRead {
    uint32_t id;
    uint64_t offset;
    uint32_t length;
};

int serveFile()
{
    const std::string readMode = options.count("read") ? options["read"] : "normal";
    const std::string statMode = options.count("stat") ? options["stat"] : "size";
    bool firstRead = true;
    QString tree;
    bool treeListed = false;
    // "hold" answers the READs once the client has stopped sending; "never" does not.
    bool holding = readMode == "hold" || readMode == "never";
    std::vector<PendingRead> held;
    bool holdingWrites = options.count("write") && options["write"] == "hold";
    std::vector<uint32_t> heldWrites;
    const int store = options.count("store")
                          ? ::open(options["store"].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                          : -1;

    const uint32_t clamp = options.count("clamp") ? uint32_t(std::stoul(options["clamp"]))
                                                  : std::numeric_limits<uint32_t>::max();
    // Requests held before a pause counts as the client's end (see held=N).
    const size_t heldAtLeast = options.count("held") ? std::stoul(options["held"]) : 0;
    const auto quietMs = [&](size_t count) { return count >= heldAtLeast ? 800 : 15000; };
    const std::string release = options.count("release") ? options["release"] : std::string();
    const useconds_t readDelay = options.count("read-delay-ms")
                                     ? useconds_t(std::stoul(options["read-delay-ms"]) * 1000)
                                     : 0;
    auto answerRead = [&](PendingRead r) {
        if (readDelay > 0)
            usleep(readDelay);
        logLine("REPLY " + std::to_string(r.offset));
        r.length = std::min(r.length, clamp);
        if (readMode == "statusok") {
            writeRaw(status(r.id, SFTPStatus::ok, "all good"));
        } else if (r.offset >= contentSize()) {
            writeRaw(status(r.id, SFTPStatus::eof));
        } else if (readMode == "short" && firstRead) {
            writeRaw(dataReply(r.id, r.offset, std::min<uint32_t>(r.length, 40000)));
        } else if (readMode == "empty" && firstRead) {
            writeRaw(dataReply(r.id, r.offset, 0));
        } else if (readMode == "long") {
            writeRaw(dataReply(r.id, r.offset, r.length, 100));
        } else {
            writeRaw(dataReply(r.id, r.offset, r.length));
        }
        firstRead = false;
    };

    for (;;) {
        while (!release.empty() && holding) {
            // Held until the test says so, however long the client has been quiet.
            if (::access(release.c_str(), F_OK) == 0) {
                logLine("RELEASED " + std::to_string(held.size()));
                holding = false;
                for (const PendingRead& r : held)
                    answerRead(r);
                held.clear();
                break;
            }
            if (inputWaiting(20))
                break;
        }
        if (readMode == "hold" && holding && !held.empty() && !inputWaiting(quietMs(held.size()))) {
            // The client has sent all it will send without a reply: release the
            // oldest one only, and answer normally from here on.
            logLine("HELD " + std::to_string(held.size()));
            answerRead(held.front());
            held.erase(held.begin());
            holding = false;
            for (const PendingRead& r : held)
                answerRead(r);
            held.clear();
        }
        if (holdingWrites && !heldWrites.empty() && !inputWaiting(quietMs(heldWrites.size()))) {
            logLine("HELD WRITES " + std::to_string(heldWrites.size()));
            for (uint32_t id : heldWrites)
                writeRaw(status(id, SFTPStatus::ok));
            heldWrites.clear();
            holdingWrites = false;
        }
        uint8_t type = 0;
        QByteArray body;
        if (!readPacket(type, body))
            return 0;
        SFTPReader reader(body);
        const uint32_t id = reader.u32();
        // A far link, as the client times the requests it sends alone.
        if (options.count("answer-delay-ms") && SFTPPacketType(type) != SFTPPacketType::read
            && SFTPPacketType(type) != SFTPPacketType::write)
            usleep(useconds_t(std::stoul(options["answer-delay-ms"]) * 1000));
        switch (SFTPPacketType(type)) {
        case SFTPPacketType::open: {
            logLine("OPEN " + reader.string().toStdString());
            const uint32_t flags = reader.u32();
            if (options.count("open") && options["open"] == "never")
                break;
            if ((flags & 0x02) && options.count("open-write") && options["open-write"] == "never")
                break;
            if (options.count("open-delay-ms"))
                usleep(useconds_t(std::stoul(options["open-delay-ms"]) * 1000));
            {
                SFTPWriter w;
                w.u32(id).bytes("h1");
                writeRaw(packet(SFTPPacketType::handle, w.data));
            }
            break;
        }
        case SFTPPacketType::fstat: {
            logLine("FSTAT");
            SFTPWriter w;
            w.u32(id);
            if (statMode == "none")
                w.u32(0x4).u32(0100644);
            else
                w.u32(0x5).u64(statMode == "zero" ? 0 : fileSize()).u32(0100644);
            writeRaw(packet(SFTPPacketType::attrs, w.data));
            break;
        }
        case SFTPPacketType::read: {
            reader.bytes();
            const uint64_t offset = reader.u64();
            const uint32_t length = reader.u32();
            logLine("READ " + std::to_string(offset) + " " + std::to_string(length));
            if (options.count("in-flight")) {
                // This READ and those waiting behind it, all of one size while a
                // file streams: what the client keeps in flight.
                int queued = 0;
                if (::ioctl(0, FIONREAD, &queued) == 0)
                    logLine("IN FLIGHT " + std::to_string(1 + queued / (5 + body.size())));
            }
            if (holding)
                held.push_back({id, offset, length});
            else
                answerRead({id, offset, length});
            break;
        }
        case SFTPPacketType::stat:
        case SFTPPacketType::lstat: {
            // A tree whose listing holds names no local folder may take.
            const QString path = reader.string();
            logLine("STAT " + path.toStdString());
            SFTPWriter w;
            w.u32(id);
            if (path.endsWith(QLatin1String("good.txt")))
                w.u32(0x5).u64(fileSize()).u32(0100644);
            else
                w.u32(0x4).u32(040755);
            writeRaw(packet(SFTPPacketType::attrs, w.data));
            break;
        }
        case SFTPPacketType::opendir: {
            logLine("OPENDIR");
            // The first folder opened holds the names each time it is opened (a
            // transfer's measure and its walk both list it); every other is empty.
            const QString path = reader.string();
            if (tree.isEmpty())
                tree = path;
            treeListed = path != tree;
            SFTPWriter w;
            w.u32(id).bytes("d1");
            writeRaw(packet(SFTPPacketType::handle, w.data));
            break;
        }
        case SFTPPacketType::readdir: {
            if (treeListed) {
                writeRaw(status(id, SFTPStatus::eof));
                break;
            }
            treeListed = true;
            const QString names[] = {QStringLiteral("good.txt"), QStringLiteral("../escape"),
                                     QStringLiteral("a/b"),      QString(),
                                     QStringLiteral(".."),       QStringLiteral("nul") + QChar(0)};
            SFTPWriter w;
            w.u32(id).u32(uint32_t(std::size(names)));
            for (const QString& name : names) {
                w.string(name).string(name);
                if (name == QLatin1String("good.txt"))
                    w.u32(0x5).u64(fileSize()).u32(0100644);
                else
                    w.u32(0x4).u32(040755);
            }
            writeRaw(packet(SFTPPacketType::name, w.data));
            break;
        }
        case SFTPPacketType::close:
            logLine("CLOSE");
            writeRaw(status(id, SFTPStatus::ok));
            break;
        case SFTPPacketType::rename: {
            const std::string from = reader.string().toStdString();
            const std::string to = reader.string().toStdString();
            logLine("RENAME " + from + " " + to);
        }
            writeRaw(status(id, SFTPStatus::ok));
            break;
        case SFTPPacketType::write: {
            reader.bytes();
            const uint64_t offset = reader.u64();
            const QByteArray data = reader.bytes();
            logLine("WRITE " + std::to_string(offset) + " " + std::to_string(data.size()));
            if (store >= 0 && ::pwrite(store, data.constData(), size_t(data.size()), off_t(offset)) != data.size())
                return 1;
            if (holdingWrites)
                heldWrites.push_back(id);
            else
                writeRaw(status(id, SFTPStatus::ok));
            break;
        }
        case SFTPPacketType::extended: {
            const std::string name = reader.string().toStdString();
            logLine("EXTENDED " + name);
            if (name == "limits@openssh.com" && options.count("limits")) {
                // PACKET/READ/WRITE as given, no limit on open handles.
                SFTPWriter w;
                w.u32(id);
                std::string values = options["limits"];
                for (int i = 0; i < 3; ++i) {
                    const auto slash = values.find('/');
                    w.u64(std::stoull(values.substr(0, slash)));
                    values = slash == std::string::npos ? std::string() : values.substr(slash + 1);
                }
                w.u64(0);
                writeRaw(packet(SFTPPacketType::extendedReply, w.data));
            } else {
                writeRaw(status(id, SFTPStatus::ok));
            }
            break;
        }
        default:
            logLine("TYPE " + std::to_string(type));
            writeRaw(status(id, SFTPStatus::unsupported));
            break;
        }
    }
}

bool writeAllTo(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// One whole packet, framing included.
bool readFramed(int fd, QByteArray& packet)
{
    packet.resize(4);
    if (!readExactFrom(fd, packet.data(), 4))
        return false;
    const auto* header = reinterpret_cast<const unsigned char*>(packet.constData());
    const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8)
                            | header[3];
    packet.resize(qsizetype(4 + length));
    return readExactFrom(fd, packet.data() + 4, length);
}

// A line of the traffic log: the packet's type, the request id after it (INIT and
// VERSION never pass here), and the first string after the id where it names
// something: the path or handle of a request, the handle of a HANDLE reply (a
// STATUS, DATA, NAME or ATTRS reply names nothing there). The string is cut at 256
// bytes and percent-encoded, since a handle is any bytes.
std::string trafficLine(const char* what, const QByteArray& packet)
{
    if (packet.size() < 9)
        return what;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.constData());
    const auto word = [&](qsizetype at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8)
               | bytes[at + 3];
    };
    const uint8_t type = bytes[4];
    std::string line = std::string(what) + " " + std::to_string(type) + " " + std::to_string(word(5));
    const bool names = type < uint8_t(SFTPPacketType::status) || type == uint8_t(SFTPPacketType::handle)
                       || type == uint8_t(SFTPPacketType::extended);
    if (names && packet.size() >= 13) {
        const qsizetype length = qsizetype(std::min<uint32_t>(word(9), 256));
        if (length <= packet.size() - 13)
            line += " " + packet.mid(13, length).toPercentEncoding("/").toStdString();
    }
    return line;
}

// A real server without posix-rename, as servers of this protocol version are: the
// client must then replace files with plain RENAMEs, which refuse existing targets.
int proxy(const QByteArray& init)
{
    int toServer[2];
    int fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toServer[0], 0);
        ::dup2(fromServer[1], 1);
        ::execl(options["server"].c_str(), options["server"].c_str(), "-d", options["folder"].c_str(), nullptr);
        _exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    if (!writeAllTo(toServer[1], init))
        return 1;
    QByteArray version;
    if (!readFramed(fromServer[0], version))
        return 1;
    SFTPReader reader(version, 5);
    SFTPWriter rewritten;
    rewritten.u32(reader.u32());
    while (reader.remaining() > 0) {
        const QByteArray name = reader.bytes();
        const QByteArray data = reader.bytes();
        if ((name != "posix-rename@openssh.com" || options["posix-rename"] == "keep")
            && (name != "copy-data" || options["copy-data"] != "hide"))
            rewritten.bytes(name).bytes(data);
    }
    writeRaw(packet(SFTPPacketType::version, rewritten.data));

    std::mutex output;
    const int replyEvery = options.count("reply-every-ms") ? std::stoi(options["reply-every-ms"]) : 0;
    const bool logTraffic = options["traffic"] == "log";
    struct sigaction quiet {};
    quiet.sa_handler = [](int) { silent = 1; };
    quiet.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &quiet, nullptr);
    std::thread replies([&] {
        QByteArray reply;
        while (readFramed(fromServer[0], reply)) {
            while (silent)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Logged before the client can have it, so that nothing the client
            // sends once it has it comes ahead of it in the log.
            if (logTraffic)
                logLine(trafficLine("PASSED", reply));
            {
                std::lock_guard lock(output);
                writeRaw(reply);
            }
            if (replyEvery > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(replyEvery));
        }
        _exit(0);
    });
    replies.detach();
    const int refused = options.count("refuse-rename") ? std::stoi(options["refuse-rename"]) : 0;
    const int dropAt = options.count("drop-at-rename") ? std::stoi(options["drop-at-rename"]) : 0;
    const int renameDelay = options.count("rename-delay-ms") ? std::stoi(options["rename-delay-ms"]) : 0;
    int renames = 0;
    std::string holdKind;
    int holdAt = 0;
    std::string holdPath;
    if (options.count("hold-after")) {
        const std::string spec = options["hold-after"];
        const size_t first = spec.find(':');
        const size_t second = spec.find(':', first + 1);
        holdKind = spec.substr(0, first);
        holdAt = std::stoi(spec.substr(first + 1, second - first - 1));
        holdPath = spec.substr(second + 1);
    }
    int holdSeen = 0;
    bool holdNext = false;
    const std::string renameHoldPath = options.count("hold-rename") ? options["hold-rename"] : std::string();
    // Makes `path`, then waits until the test makes `path`.go.
    const auto holdUntilGo = [](const std::string& path) {
        logLine("HELD");
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const std::string go = path + ".go";
        for (int waited = 0; waited < 6000 && ::access(go.c_str(), F_OK) != 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // A rename of either kind waits as the options say, once it is logged.
    const auto holdRename = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(renameDelay));
        if (!renameHoldPath.empty())
            holdUntilGo(renameHoldPath);
    };
    QByteArray request;
    while (readFramed(0, request)) {
        if (holdNext) {
            holdNext = false;
            holdUntilGo(holdPath);
        }
        if (!holdKind.empty() && request.size() > 5) {
            SFTPReader fields(request, 5);
            bool counted = false;
            if (uint8_t(request[4]) == uint8_t(SFTPPacketType::extended)) {
                fields.u32();
                counted = holdKind == "copy-data" && fields.bytes() == "copy-data";
            } else if (uint8_t(request[4]) == uint8_t(SFTPPacketType::write)) {
                fields.u32();
                fields.bytes();
                fields.u64();
                counted = holdKind == "mark" && fields.bytes().size() == 1;
            }
            if (counted && ++holdSeen == holdAt)
                holdNext = true;
        }
        if (request.size() > 5 && uint8_t(request[4]) == uint8_t(SFTPPacketType::extended)) {
            SFTPReader fields(request, 5);
            fields.u32();
            if (fields.bytes() == "posix-rename@openssh.com") {
                const std::string from = fields.string().toStdString();
                logLine("POSIX-RENAME " + from + " " + fields.string().toStdString());
                holdRename();
            }
        }
        if (request.size() > 5 && uint8_t(request[4]) == uint8_t(SFTPPacketType::rename)) {
            SFTPReader fields(request, 5);
            const uint32_t id = fields.u32();
            const std::string from = fields.string().toStdString();
            const std::string to = fields.string().toStdString();
            logLine("RENAME " + from + " " + to);
            holdRename();
            if (++renames == dropAt) {
                logLine("DROPPED");
                ::kill(child, SIGKILL);
                _exit(0);
            }
            if (renames == refused) {
                logLine("REFUSED");
                std::lock_guard lock(output);
                writeRaw(status(id, SFTPStatus::failure, "refused"));
                continue;
            }
        }
        if (logTraffic)
            logLine(trafficLine("ASKED", request));
        if (!writeAllTo(toServer[1], request))
            break;
    }
    ::close(toServer[1]);
    for (;;)
        pause();
}

QByteArray nameReply(uint32_t id, const std::vector<QString>& names, uint32_t permissions)
{
    SFTPWriter w;
    w.u32(id).u32(uint32_t(names.size()));
    for (const QString& name : names)
        w.string(name).string(name).u32(0x4).u32(permissions);
    return packet(SFTPPacketType::name, w.data);
}

int serveFolders()
{
    const size_t perReply = options.count("names") ? std::stoul(options["names"]) : 1000;
    const size_t nameLength = options.count("namelen") ? std::stoul(options["namelen"]) : 0;
    const QString never = options.count("never") ? QString::fromStdString(options["never"]) : QString();
    const QString badLength = options.count("badlength") ? QString::fromStdString(options["badlength"]) : QString();
    const bool manyFiles = options.count("files") > 0;
    const uint64_t files = manyFiles ? std::stoull(options["files"]) : 0;
    std::map<QByteArray, uint64_t> served;  // names handed out per open folder
    for (;;) {
        uint8_t type = 0;
        QByteArray body;
        if (!readPacket(type, body))
            return 0;
        SFTPReader reader(body);
        const uint32_t id = reader.u32();
        switch (SFTPPacketType(type)) {
        case SFTPPacketType::realpath:
        case SFTPPacketType::stat:
        case SFTPPacketType::lstat:
        case SFTPPacketType::opendir: {
            QString path = reader.string();
            logLine("TYPE " + std::to_string(type) + " " + path.toStdString());
            if (!never.isEmpty() && path == never)
                break;  // no answer, ever
            if (!badLength.isEmpty() && path == badLength) {
                // A reply longer than any packet may be: 2 GiB.
                writeRaw(QByteArray("\x80\x00\x00\x00\x65", 5));
                break;
            }
            if (SFTPPacketType(type) == SFTPPacketType::realpath) {
                if (path == QLatin1String("."))
                    path = QStringLiteral("/home");
                writeRaw(nameReply(id, {path}, 040755));
            } else if (SFTPPacketType(type) == SFTPPacketType::opendir) {
                SFTPWriter w;
                w.u32(id).bytes(path.toUtf8());
                writeRaw(packet(SFTPPacketType::handle, w.data));
            } else {
                SFTPWriter w;
                w.u32(id).u32(0x4).u32(040755);
                writeRaw(packet(SFTPPacketType::attrs, w.data));
            }
            break;
        }
        case SFTPPacketType::readdir: {
            const QByteArray handle = reader.bytes();
            uint64_t& count = served[handle];
            std::vector<QString> names;
            if (handle.endsWith("endless")) {
                // A folder without end: new names in every reply, never the end.
                for (size_t i = 0; i < perReply; ++i) {
                    QString name = QStringLiteral("f%1").arg(count++);
                    if (name.size() < qsizetype(nameLength))
                        name += QString(qsizetype(nameLength) - name.size(), QLatin1Char('x'));
                    names.push_back(name);
                }
            } else if (manyFiles) {
                // "sub" first, then the files, a reply's worth at a time.
                if (count > files)
                    writeRaw(status(id, SFTPStatus::eof));
                else {
                    SFTPWriter w;
                    const uint64_t first = count;
                    const uint64_t last = std::min<uint64_t>(files + 1, count + perReply);
                    w.u32(id).u32(uint32_t(last - first));
                    for (; count < last; ++count) {
                        if (count == 0) {
                            w.string(QStringLiteral("sub")).string(QStringLiteral("sub")).u32(0x4).u32(040755);
                            continue;
                        }
                        const QString name = QStringLiteral("f%1").arg(count - 1);
                        w.string(name).string(name).u32(0x5).u64(1).u32(0100644);
                    }
                    writeRaw(packet(SFTPPacketType::name, w.data));
                }
                break;
            } else if (count++ == 0) {
                SFTPWriter w;
                w.u32(id).u32(3);
                w.string(QStringLiteral("sub")).string(QStringLiteral("sub")).u32(0x4).u32(040755);
                for (const char* file : {"a", "b"})
                    w.string(QString::fromLatin1(file)).string(QString::fromLatin1(file)).u32(0x4).u32(0100644);
                writeRaw(packet(SFTPPacketType::name, w.data));
                break;
            }
            if (names.empty())
                writeRaw(status(id, SFTPStatus::eof));
            else
                writeRaw(nameReply(id, names, 0100644));
            break;
        }
        case SFTPPacketType::close:
            served.erase(reader.bytes());
            writeRaw(status(id, SFTPStatus::ok));
            break;
        default: {
            // Requests that name a path first (MKDIR, REMOVE, RENAME, OPEN …) are
            // left unanswered for `never` too.
            try {
                const QString path = reader.string();
                logLine("TYPE " + std::to_string(type) + " " + path.toStdString());
                if (!never.isEmpty() && path == never)
                    break;
            } catch (const SFTPError&) {
            }
            writeRaw(status(id, SFTPStatus::unsupported));
            break;
        }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string scenario = argv[1];
    logFile = std::fopen(argv[2], "a");
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const auto eq = option.find('=');
        if (eq != std::string::npos)
            options[option.substr(0, eq)] = option.substr(eq + 1);
    }

    uint8_t type = 0;
    QByteArray body;
    if (!readPacket(type, body))
        return 1;
    logLine("INIT " + std::to_string(body.size()));

    if (scenario == "mute") {
        for (;;)
            pause();
    }
    if (scenario == "badversion") {
        SFTPWriter w;
        w.u32(3).u32(10).data.append("abc");
        writeRaw(packet(SFTPPacketType::version, w.data));
    } else if (scenario == "len0") {
        writeRaw(QByteArray("\0\0\0\0", 4));
    } else if (scenario == "lenbig") {
        writeRaw(QByteArray("\x04\0\0\0", 4));
    } else if (scenario == "version4") {
        sendVersion(4, false);
    } else if (scenario == "proxy") {
        return proxy(packet(SFTPPacketType(type), body));
    } else {
        sendVersion(3, !(options.count("rename") && options["rename"] == "plain"));
    }

    if (scenario == "file" || scenario == "version4")
        return serveFile();
    if (scenario == "folders")
        return serveFolders();
    if (scenario == "stall") {
        // Never reads again: the client's writes fill the socket and wait.
        for (;;)
            pause();
    }
    if (scenario == "closein") {
        // Reads one request, then stops listening but stays alive with its output
        // open: the request is in and will never be answered.
        if (!readPacket(type, body))
            return 1;
        logLine("REQUEST " + std::to_string(type));
        ::close(0);
        for (;;)
            pause();
    }

    // The other scenarios answer each request in their own way.
    while (readPacket(type, body)) {
        SFTPReader reader(body);
        const uint32_t id = reader.u32();
        logLine("REQUEST " + std::to_string(type) + " " + std::to_string(id));
        if (scenario == "junk") {
            // Several packets in one write: three unknown types and a stray id.
            QByteArray batch;
            for (uint8_t junkType : {uint8_t(0), uint8_t(21), uint8_t(150)}) {
                SFTPWriter w;
                w.u8(junkType).u32(id);
                SFTPWriter framed;
                framed.u32(uint32_t(w.data.size())).data.append(w.data);
                batch.append(framed.data);
            }
            batch.append(status(id + 1000, SFTPStatus::failure, "stray"));
            writeRaw(batch);
            // Then the real reply, a byte at a time, so it is framed across reads.
            const QByteArray reply = status(id, SFTPStatus::ok);
            for (char byte : reply) {
                writeRaw(QByteArray(1, byte));
                usleep(2000);
            }
        } else if (scenario == "shortstatus") {
            writeRaw(QByteArray("\0\0\0\x04\x65\0\0\0", 8));
        }
    }
    return 0;
}

// Prints megabytes per second of the output highlighter on its own, with decoration
// on and off, for several generated corpora fed in pty-sized chunks. No pass/fail:
// the figures are for comparing changes.
// Usage: highlight_bench [megabytes (16)] [corpus name (all)] [rounds, best counts (3)]
#include "OVTerminal/Text/OutputHighlighter.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Generator = std::function<QByteArray(std::mt19937&, qsizetype)>;

// Returns one of `items`, chosen by the generator modulo the item count, so the list must not be
// empty. initializer_list has no subscript operator, so the element is reached through begin().
const char* pick(std::mt19937& random, std::initializer_list<const char*> items)
{
    return items.begin()[random() % items.size()];
}

// Decimal text of a value in [0, limit). For example, limit 60 yields "0" to "59", with no zero
// padding.
QByteArray number(std::mt19937& random, unsigned limit)
{
    return QByteArray::number(random() % limit);
}

QByteArray ipv4(std::mt19937& random)
{
    return number(random, 256) + '.' + number(random, 256) + '.' + number(random, 256) + '.' + number(random, 256);
}

// Service logs as journalctl or /var/log/syslog show them.
QByteArray logs(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    // The loop checks the size only before each whole line, so the corpus overshoots `size` by up
    // to one line. The MB column therefore uses data.size() rather than the requested size.
    while (out.size() < size) {
        out += "Dec 12 14:";
        out += number(random, 60) + ':' + number(random, 60) + ' ';
        out += pick(random, {"web01 ", "db-primary ", "gateway "});
        out += pick(random, {"sshd", "systemd", "nginx", "kernel", "CRON", "postgres"});
        out += '[' + number(random, 40000) + "]: ";
        // Ten message kinds; the default branch is kind 9. Some kinds embed addresses, ports and
        // numbers, so the text varies from line to line.
        switch (random() % 10) {
        case 0:
            out += "Accepted publickey for deploy from " + ipv4(random) + " port " + number(random, 65536)
                   + " ssh2: ED25519 SHA256:Zk3d9aQ2bH7x";
            break;
        case 1:
            out += "pam_unix(sshd:session): session opened for user deploy(uid=1000) by (uid=0)";
            break;
        case 2:
            out += "Connection closed by authenticating user root " + ipv4(random) + " port " + number(random, 65536)
                   + " [preauth]";
            break;
        case 3:
            out += "Started Daily apt download activities.";
            break;
        case 4:
            out += ipv4(random) + " - - [12/Dec/2026:14:02:11 +0000] \"GET /api/v1/items?page=" + number(random, 100)
                   + " HTTP/1.1\" 200 5123 \"https://example.com/list\" \"Mozilla/5.0\"";
            break;
        case 5:
            out += "WARNING: could not receive data from client: Connection reset by peer";
            break;
        case 6:
            out += "ERROR: duplicate key value violates unique constraint \"items_pkey\"";
            break;
        case 7:
            out += "Received disconnect from " + ipv4(random) + " port 51234:11: disconnected by user";
            break;
        case 8:
            out += "nginx.service: Main process exited, code=exited, status=0/SUCCESS";
            break;
        default:
            out += "worker process " + number(random, 40000) + " exited with code 0 after " + number(random, 1000)
                   + " requests";
            break;
        }
        // Lines end in CRLF, as the terminal receives them.
        out += "\r\n";
    }
    return out;
}

// A C++ build: compiler command lines, warnings and the odd error, in colour as
// ninja and gcc print them.
QByteArray compiler(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    int step = 1;
    while (out.size() < size) {
        const QByteArray file = QByteArray(pick(random, {"src/net/Socket", "src/ui/MainWindow", "lib/core/Parser",
                                                         "tests/parser_test"}))
                                + ".cpp";
        // `step` rises by one per command line and is not capped, so with a large size it runs
        // past the fixed "/2400" in the text.
        out += '[' + QByteArray::number(step++)
               + "/2400] /usr/bin/c++ -DQT_CORE_LIB -DNDEBUG -I/usr/include/x86_64-linux-gnu/qt6 "
                 "-O2 -g -Wall -Wextra -Wpedantic -std=gnu++20 -fPIC -MD -MT "
               + file + ".o -MF " + file + ".o.d -o " + file + ".o -c ../" + file + "\r\n";
        // About one compile in five adds a gcc-style coloured warning with its source excerpt and
        // caret. ESC[K follows each colour change, as gcc writes it.
        if (random() % 5 == 0) {
            out +=
                "\x1b[01m\x1b[K../" + file + ":" + number(random, 900) + ":" + number(random, 80)
                + ":\x1b[m\x1b[K \x1b[01;35m\x1b[Kwarning: \x1b[m\x1b[Kunused variable '\x1b[01m\x1b[Kcount\x1b[m\x1b[K' "
                  "[\x1b[01;35m\x1b[K-Wunused-variable\x1b[m\x1b[K]\r\n";
            out += "  " + number(random, 900)
                   + " |     int count = 0;\r\n      |         \x1b[01;35m\x1b[K^~~~~\x1b[m\x1b[K\r\n";
        }
        // This is a separate draw from the warning: about one compile in forty also prints a ninja
        // failure, and generation carries on after it.
        if (random() % 40 == 0)
            out += "FAILED: " + file + ".o\r\nninja: build stopped: subcommand failed.\r\n";
    }
    return out;
}

// ls -l of a big directory, with colours as GNU ls prints them.
QByteArray listing(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        const bool dir = random() % 4 == 0;
        out += dir ? "drwxr-xr-x  2 " : "-rw-r--r--  1 ";
        out += pick(random, {"root root ", "deploy deploy ", "www-data www-data "});
        // Sizes stay below 9000000, which is at most 7 digits, so every size is padded on the left
        // to 8 columns, as ls aligns them.
        out += QByteArray::number(int(random() % 9000000)).rightJustified(8) + ' ';
        out += pick(random, {"Dec  1 09:12 ", "Nov 28 17:45 ", "Jan  3  2025 "});
        const QByteArray name = QByteArray(pick(random, {"backup", "report", "access", "index", "config"})) + '-'
                                + number(random, 10000);
        // Only directories are coloured: bold blue, reset straight after the name. Files get an
        // uncoloured extension instead.
        out += dir ? "\x1b[01;34m" + name + "\x1b[0m" : name + pick(random, {".tar.gz", ".log", ".conf", ".txt"});
        out += "\r\n";
    }
    return out;
}

// dmesg: timestamps in brackets, device names, addresses.
QByteArray dmesg(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        // The seconds are right-justified to 5 columns, but the fraction is not zero-padded. For
        // example, 7 and 42 give "[    7.42] ".
        out += "[" + QByteArray::number(int(random() % 100000)).rightJustified(5) + '.' + number(random, 1000000)
               + "] ";
        switch (random() % 6) {
        case 0:
            out += "e1000e 0000:00:1f.6 eno1: NIC Link is Up 1000 Mbps Full Duplex, Flow Control: Rx/Tx";
            break;
        case 1:
            out += "IPv6: ADDRCONF(NETDEV_CHANGE): eno1: link becomes ready";
            break;
        case 2:
            out += "usb 1-4: new high-speed USB device number " + number(random, 20) + " using xhci_hcd";
            break;
        case 3:
            out += "EXT4-fs (nvme0n1p2): mounted filesystem with ordered data mode. Quota mode: none.";
            break;
        case 4:
            out += "audit: type=1400 audit(1702388321.123:42): apparmor=\"DENIED\" operation=\"open\" profile=\"snap\"";
            break;
        default:
            out += "br0: port 1(veth3a2b) entered forwarding state, hwaddr 02:42:ac:11:00:02";
            break;
        }
        // Unlike the other line-based corpora, dmesg lines end in a bare LF.
        out += "\n";
    }
    return out;
}

// Plain prose with the odd non-ASCII word.
QByteArray prose(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    int column = 0;
    while (out.size() < size) {
        // Two of the words carry UTF-8 accented letters.
        const char* word = pick(random, {"the",          "system",  "keeps", "a",       "record",  "of",
                                         "every",        "change",  "and",   "writes",  "it",      "to",
                                         "disk",         "when",    "user",  "asks",    "for",     "caf\xc3\xa9",
                                         "na\xc3\xafve", "because", "which", "however", "settings"});
        out += word;
        // Counts bytes, not characters, plus one for the following blank. "caf\xc3\xa9" therefore
        // advances the column by 6.
        column += int(strlen(word)) + 1;
        // Once more than 72 columns are used, the line ends in ".\r\n". Lines are thus about 73 to
        // 80 bytes, and the column restarts at 0.
        if (column > 72) {
            out += ".\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

// Adversarial: near-misses for every rule, long tokens without blanks, many
// digits and dots, hyphen floods, brackets and colons.
QByteArray nearMisses(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        // One draw in eight is a line break, so lines hold about seven fragments on average.
        // Fragment 5 has no trailing blank, so it runs straight into whatever follows.
        switch (random() % 8) {
        case 0:
            out += "1.2.3.1.2.3.1.2.3.1.2.3.1.2.3.1.2.3 ";
            break;
        case 1:
            out += "aa:bb:cc:dd:ee:aa:bb:cc:dd:ee:aa:bb:cc:dd:ee:zz ";
            break;
        case 2:
            out += "[:::::::::::::::::::::::::::::::::::::::: ";
            break;
        case 3:
            out += "-a-b-c-d-e-f-g-h-i-j-k -- - --- ";
            break;
        case 4:
            out += "errorerrorerrorerrorwarnwarnokokokok activeactive connectionconnection ";
            break;
        case 5:
            out += "http:/http:/http://";
            break;
        case 6:
            out += "[[[[[[[[[[[[[1[1[1[1[1[1[1 ";
            break;
        default:
            out += "\r\n";
            break;
        }
    }
    return out;
}

// Adversarial: one enormous line (no line breaks, so the 200-character context is
// always full) of tokens that keep the prefilters busy.
QByteArray longLine(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        // No line break is ever appended, so the whole corpus is a single line.
        out += pick(random, {"10.0.0.1 ", "error ", "ok ", "-x ", "[1] ", "fe80::1 ", "a ", "\xc3\xa9 "});
    }
    return out;
}

// Adversarial: characters beyond ASCII right beside what the rules look for (they
// send the matching to ICU), and "ß", which case-insensitive matching takes for
// "ss" (it sends the whole line to the plain search for the word rules).
QByteArray beyondASCII(std::mt19937& random, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) {
        out += pick(random, {"Stra\xc3\x9f"
                             "e ",
                             "error\xc3\xa9 ", "\xc3\xa9ok ",
                             "https://b\xc3\xbc"
                             "cher.example/\xc3\xa4 ",
                             "-\xc3\xbc ", "[\xd9\xa3\xd9\xa4] ", "10.0.0.\xd9\xa3 ", "fe80::1\xc3\xa9 ", "warning ",
                             "session opened ", "\xe2\x80\xa8 "});
        // Roughly one token in twelve is followed by CRLF, so the non-ASCII tokens spread over
        // many short lines.
        if (random() % 12 == 0)
            out += "\r\n";
    }
    return out;
}

// Adversarial: random bytes (much of it invalid UTF-8 and control bytes).
QByteArray noise(std::mt19937& random, qsizetype size)
{
    // Qt::Uninitialized skips filling the buffer, because every byte is overwritten below. char()
    // keeps only the low 8 bits of each draw. This corpus is exactly `size` bytes, unlike the
    // line-based ones.
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(random());
    return out;
}

// Ties the name printed in the table, and matched against the command line, to its generator.
struct Corpus {
    const char* name;
    Generator generate;
};

// Each call builds a fresh highlighter, so no state carries over from an earlier round or mode.
// The clock starts after construction and stops after flush(). If `outBytes` is given, it receives
// the total output size, flush included.
double secondsFor(const QByteArray& data, qsizetype chunk, bool enabled, qsizetype* outBytes)
{
    OutputHighlighter h;
    h.setEnabled(enabled);
    qsizetype produced = 0;
    const auto start = std::chrono::steady_clock::now();
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        // Feeds the input in `chunk`-sized slices, with a shorter last one. For example, 10000
        // bytes in 4096-byte chunks go in as 4096, 4096 and 1808.
        const QByteArray out = h.process(QByteArrayView(data).sliced(at, std::min(chunk, data.size() - at)));
        produced += out.size();
    }
    // flush() returns whatever process() still held back at the end of the data; its bytes and its
    // time count too.
    produced += h.flush().size();
    const auto end = std::chrono::steady_clock::now();
    if (outBytes)
        *outBytes = produced;
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Fractional sizes are allowed: 0.5 asks for 524288 bytes.
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 16.0;
    // An empty name means every corpus. A name must match exactly, so "ls -l" has to be quoted as
    // one argument.
    const std::string only = argc > 2 ? argv[2] : "";
    const qsizetype size = qsizetype(megabytes * 1024 * 1024);
    // A pty read delivers at most 4 KiB on Linux.
    constexpr qsizetype kChunk = 4096;
    // Clamped to at least 1, so each timing below is measured at least once before its 1e9
    // starting value is printed.
    const int kRounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    const Corpus corpora[] = {
        {"logs", logs},          {"compiler", compiler},      {"ls -l", listing},      {"dmesg", dmesg},
        {"prose", prose},        {"near-misses", nearMisses}, {"long line", longLine}, {"beyond ASCII", beyondASCII},
        {"random bytes", noise},
    };
    std::printf("%-14s %10s %12s %12s %8s\n", "corpus", "MB", "on MB/s", "off MB/s", "+bytes");
    for (const Corpus& corpus : corpora) {
        if (!only.empty() && only != corpus.name)
            continue;
        // The same fixed seed for every corpus on every run gives identical input each time, so
        // figures from different builds compare.
        std::mt19937 random(20261212);
        const QByteArray data = corpus.generate(random, size);
        // Measured from the generated data, which may exceed the requested size.
        const double mb = double(data.size()) / (1024.0 * 1024.0);
        // The best of a few rounds: the machine may be busy with other work.
        qsizetype produced = 0;
        double on = 1e9, off = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            // `produced` keeps the byte count from the last decorated run. The undecorated run
            // passes nullptr, since only its time is wanted.
            on = std::min(on, secondsFor(data, kChunk, true, &produced));
            off = std::min(off, secondsFor(data, kChunk, false, nullptr));
        }
        // The last column is the output's growth over the input. For example, 16 MiB in and 17 MiB
        // out prints 6.2%.
        std::printf("%-14s %10.1f %12.1f %12.1f %7.1f%%\n", corpus.name, mb, mb / on, mb / off,
                    100.0 * double(produced - data.size()) / double(data.size()));
        // Each row appears as soon as its corpus is done, even when stdout is a pipe.
        std::fflush(stdout);
    }
    return 0;
}

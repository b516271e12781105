/*
 * Builds log text in memory for the bench to cat. makeText repeats one line shape with a rising
 * counter, either bare, with colour escapes, or with an OSC 8 link around its path. makeMixedLog
 * picks each line's colour, level and body from a fixed-seed generator, so the same size always
 * gives the same bytes. Both append whole lines until the size is reached. The result can
 * therefore overshoot by up to one line, and a size of zero or less gives an empty array.
 */
#include "bench/terminal/BenchTexts.h"

#include <charconv>
#include <cstdint>

QByteArray makeText(qsizetype bytes, LogStyle style)
{
    QByteArray out;
    // Link bytes do not count toward the size, so a linked text is given double room; the other
    // texts overshoot by at most one line.
    out.reserve(style == LogStyle::Linked ? bytes * 2 : bytes + 256);
    int n = 0;
    // A linked text has the plain text's lines: the links come on top of its bytes.
    qsizetype linkBytes = 0;
    // Only bytes outside the links are counted. A Linked text therefore has exactly as many lines
    // as a Plain one of the same size.
    while (out.size() - linkBytes < bytes) {
        char number[16];
        auto end = std::to_chars(number, number + sizeof number, n++).ptr;
        const QByteArrayView digits(number, end - number);
        if (style == LogStyle::Coloured)
            out += "\x1b[32m2026-12-12 10:00:00\x1b[0m \x1b[1;33mINFO\x1b[0m worker ";
        else
            out += "2026-12-12 10:00:00 INFO worker ";
        out += digits;
        out += " processed request ";
        // Each line's request links to an address of its own, as `ls --hyperlink`
        // links each name of a large tree to its file.
        const qsizetype linkStart = out.size();
        if (style == LogStyle::Linked) {
            out += "\x1b]8;;file://bench-host/srv/api/v1/items/";
            out += digits;
            out += "\x1b\\";
        }
        linkBytes += out.size() - linkStart;
        out += "/api/v1/items?id=";
        out += digits;
        if (style == LogStyle::Linked) {
            const QByteArrayView close = "\x1b]8;;\x1b\\";
            out += close;
            linkBytes += close.size();
        }
        // Lines end in CR LF because the child puts its terminal in raw mode, where a bare LF
        // would not return to the first column.
        out += " in 12 ms status=200 bytes=4096\r\n";
    }
    return out;
}

QByteArray makeMixedLog(qsizetype bytes)
{
    // INFO is listed three times, so it is drawn for half the lines; levelColours must stay
    // index-aligned with levels.
    static const char* const levels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const levelColours[] = {"\x1b[32m", "\x1b[32m", "\x1b[32m", "\x1b[2m", "\x1b[33m", "\x1b[1;31m"};
    static const char* const paths[] = {"/var/log/nginx/access.log", "/etc/ssl/certs/ca-bundle.crt",
                                        "/home/deploy/releases/2026-12-12/app/config.yml", "./build/obj/main.o",
                                        "~/src/orvalis/OVTerminal/Engine/VTState.cpp"};
    static const char* const hosts[] = {"api.example.com", "cdn.example.net", "git.internal.example.org"};
    QByteArray out;
    out.reserve(bytes + 4096);
    // The fixed seed makes each call produce the same log, so every terminal and every round is
    // given identical bytes.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low eight bits of a linear congruential generator are its least random, so they are
        // dropped.
        return seed >> 8;
    };
    const auto number = [&out](uint32_t n) {
        char digits[16];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    };
    int line = 0;
    while (out.size() < bytes) {
        ++line;
        const uint32_t r = next();
        // Each choice reads a different part of the one draw. For r = 100: 100 % 3 is 1, so no
        // colour. 33 % 6 is 3, giving DEBUG. 100 / 18 is 5, and 5 % 8 is 5, giving the stack-frame
        // body.
        const bool colour = r % 3 == 0;
        const size_t level = r / 3 % 6;
        out += "2026-12-12T10:";
        number(10 + line / 60 % 50);
        out += ':';
        number(10 + line % 50);
        out += ".";
        // The fraction part is always three digits, from 100 to 999.
        number(100 + r % 900);
        out += "Z ";
        if (colour)
            out += levelColours[level];
        out += levels[level];
        if (colour)
            out += "\x1b[0m";
        switch (r / 18 % 8) {
        case 0:
            out += " ok";
            break;
        case 1:
            out += " client 10.";
            // The address octets come from successive bytes of r, each kept in 0 to 255.
            number(r % 256);
            out += '.';
            number(r / 256 % 256);
            out += '.';
            number(r / 65536 % 256);
            out += " GET https://";
            out += hosts[r % 3];
            out += "/v2/items/";
            number(r % 100000);
            out += "?expand=owner&page=";
            number(r % 40);
            out += " 200 ";
            number(r % 9000);
            out += " bytes in ";
            number(r % 300);
            out += " ms";
            break;
        case 2:
            out += " failed to open ";
            out += paths[r % 5];
            out += ": No such file or directory (errno 2), retrying in 5 s";
            break;
        case 3:
            out += " warning: connection from fe80::1c2b:";
            number(r % 9999);
            out += ":ae4f%eth0 port ";
            number(1024 + r % 60000);
            out += " closed by peer";
            break;
        case 4:
            out += " request body {\"id\": ";
            number(r);
            out += ", \"name\": \"worker-";
            number(r % 64);
            out += "\", \"tags\": [\"blue\", \"green\"], \"upstream\": \"http://192.168.";
            number(r % 256);
            out += ".";
            number(r / 7 % 256);
            out += ":8080/health\", \"note\": \"the quick brown fox jumps over the lazy dog, "
                   "again and again, until the line is long enough to wrap twice on a wide screen\"}";
            break;
        case 5:
            out += " \x1b[1mstack\x1b[22m: at Worker.run (/srv/app/lib/worker.js:";
            number(r % 900);
            out += ":17) at Queue.drain (/srv/app/lib/queue.js:";
            number(r % 300);
            out += ":5) at process.processTicksAndRejections (node:internal/process/task_queues:95:5)";
            break;
        case 6:
            out += " error: upload of build/artifacts/release-";
            number(r % 1000);
            out += ".tar.gz to s3://bucket/releases failed: timeout after 30000 ms";
            break;
        // The default case covers the eighth body kind, when r / 18 % 8 is 7.
        default:
            out += " \x1b[36mcache\x1b[39m hit ratio 0.";
            number(r % 100);
            break;
        }
        out += "\r\n";
    }
    return out;
}

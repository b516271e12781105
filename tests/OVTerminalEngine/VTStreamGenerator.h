#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>

// Random output built from what programs send, where both engines mean the same.
class VTStreamGenerator {
public:
    explicit VTStreamGenerator(uint32_t seed) : m_random(seed) {}

    // Whole tokens per chunk: the recorded sessions are what tests output cut anywhere.
    QList<QByteArray> chunks(int count, int rows, int columns)
    {
        QList<QByteArray> out;
        for (int i = 0; i < count; ++i) {
            // A cursor saved first: see DeliberateDifferences for a restore without one.
            QByteArray chunk = i == 0 ? "\x1b"
                                        "7"
                                      : "";
            for (int t = 0; t < 8; ++t)
                token(chunk, rows, columns);
            out.push_back(chunk);
        }
        return out;
    }

private:
    int pick(int n) { return int(m_random() % uint32_t(n)); }
    QByteArray number(int max) { return QByteArray::number(pick(max + 1)); }

    void sgr(QByteArray& out)
    {
        static const int simple[] = {0,  1,  3,  4,  5,  7,  9,  22, 23, 24, 25, 27, 29, 30, 31, 32,  33,  34, 35,
                                     36, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49, 90, 91, 97, 100, 101, 107};
        out += "\x1b[";
        const int count = pick(4);
        for (int k = 0; k < count; ++k) {
            if (k)
                out += ';';
            switch (pick(6)) {
            case 0:
                out += (pick(2) ? "38;5;" : "48;5;") + number(255);
                break;
            case 1:
                out += (pick(2) ? "38;2;" : "48;2;") + number(255) + ';' + number(255) + ';' + number(255);
                break;
            default:
                out += QByteArray::number(simple[pick(int(std::size(simple)))]);
            }
        }
        out += 'm';
    }

    void text(QByteArray& out)
    {
        // Wide characters last: not without wrapping, and each followed by a narrow
        // one: a wide character that reaches the margin leaves the cursor on its right
        // half, libvterm on its left half (see DeliberateDifferences); the next
        // character starts the next row in both. Combining marks are left to
        // MarksAndInsertModeWhereBothAgree: after a character that reached the last
        // column by a tab, libvterm starts a new line for the mark.
        static const char* const pieces[] = {
            "hello",
            "a",
            "The quick brown fox",
            "0123456789",
            " ",
            "  x  ",
            "\xc3\xa9",
            "\xe2\x94\x80\xe2\x94\x82",
            "\xd0\x96\xd0\xb8",
            "~|{}",
            "\xe7\x95\x8c.",
            "\xe4\xb8\xad\xe6\x96\x87.",
        };
        const int count = 1 + pick(6);
        const int choices = int(std::size(pieces)) - (m_noWrap ? 2 : 0);
        for (int k = 0; k < count; ++k)
            out += pieces[pick(choices)];
    }

    void token(QByteArray& out, int rows, int columns)
    {
        switch (pick(30)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            text(out);
            break;
        case 8:
            out += "\r\n";
            break;
        case 9:
            out += "\n\b\t\r"[pick(4)];
            break;
        case 10:
        case 11:
            sgr(out);
            break;
        case 12:
            out += "\x1b[" + number(rows + 2) + ';' + number(columns + 2) + 'H';
            break;
        case 13:
            // Relative moves up and down only without a region (see DeliberateDifferences).
            out += "\x1b[" + number(6) + (m_region ? "CDGd`aIZ"[pick(8)] : "ABCDEFGd`aeIZ"[pick(13)]);
            break;
        case 14:
            out += "\x1b[" + number(2) + "JK"[pick(2)];  // 3 J: see DeliberateDifferences
            break;
        case 15: {
            // Characters inserted or deleted only without a region; lines scrolled fewer
            // than the region holds (see DeliberateDifferences).
            const char final = m_region ? "LMXST"[pick(5)] : "LMP@XST"[pick(7)];
            const int height = m_region ? m_regionHeight : rows;
            out += "\x1b["
                   + (final == 'X' || final == 'P' || final == '@' ? number(5) : number(std::min(5, height - 1)))
                   + final;
            // Lines inserted and deleted: the column after them is the left margin's
            // only here (see DeliberateDifferences).
            if (final == 'L' || final == 'M')
                out += '\r';
            break;
        }
        case 16:
            m_region = pick(3) != 0;
            if (!m_region)
                out += "\x1b[r";
            else {
                // Two rows at least (see DeliberateDifferences).
                const int top = 1 + pick(rows / 2);
                const int bottom = top + 1 + pick(rows - top);
                m_regionHeight = std::min(bottom, rows) - top + 1;
                out += "\x1b[" + QByteArray::number(top) + ';' + QByteArray::number(bottom) + 'r';
            }
            break;
        case 17:
            if (pick(2)) {
                // Switched after a carriage return: a wrap pending at the switch waits
                // for autowrap here, not in libvterm (see DeliberateDifferences).
                m_noWrap = pick(3) == 0;
                out += m_noWrap ? "\r\x1b[?7l" : "\r\x1b[?7h";
            } else {
                m_origin = pick(3) != 0;
                out += m_origin ? "\x1b[?6h" : "\x1b[?6l";
            }
            break;
        case 18:
            // Insert mode is left to MarksAndInsertModeWhereBothAgree: libvterm keeps a cursor past the
            // margin there, and what follows at the margin differs in many small ways.
            out += "\x1b[" + number(6) + " q";
            break;
        case 19: {
            // The cursor saved and restored only outside origin mode (libvterm can
            // restore it outside the region there and then move it on its own), and
            // only on the main screen (libvterm keeps one saved cursor for both, see
            // DeliberateDifferences). Saved after a carriage return: libvterm does not
            // keep a pending wrap with it.
            const char final = m_origin ? "DMEH"[pick(4)] : "78DMEH"[pick(6)];
            if ((final != '7' && final != '8') || !m_alternate)
                out += (final == '7' ? "\r\x1b" : "\x1b") + QByteArray(1, final);
            break;
        }
        case 20:
            // Line drawing as full-screen programs use it.
            out += "\x1b(0" + QByteArray(1 + pick(8), "lqkxjmntuvw"[pick(11)]) + "\x1b(B";
            break;
        case 21: {
            // Entered only from the main screen, for the same reason; entered and left
            // after a carriage return: libvterm saves no pending wrap with the cursor,
            // and keeps the alternate screen's when it leaves. Neither under origin
            // mode: libvterm does not save it with the cursor (see DeliberateDifferences).
            const bool enter = pick(2) != 0;
            if (m_origin)
                break;
            if (enter) {
                if (!m_alternate)
                    out += "\r\x1b[?1049h";
                m_alternate = true;
            } else {
                out += "\r\x1b[?1049l";
                m_alternate = false;
            }
            break;
        }
        case 22:
            out += "\x1b[" + number(3) + 'g';
            break;
        case 23:
            out += "\x1b[?25" + QByteArray(1, pick(2) ? 'h' : 'l');
            break;
        case 24:
            out += "\x1b]2;title " + number(99) + (pick(2) ? "\x07" : "\x1b\\");
            break;
        default:
            text(out);
            out += "\r\n";
            break;
        }
    }

    std::mt19937 m_random;
    bool m_region = false;
    bool m_noWrap = false;
    int m_regionHeight = 0;
    bool m_origin = false;
    bool m_alternate = false;
};

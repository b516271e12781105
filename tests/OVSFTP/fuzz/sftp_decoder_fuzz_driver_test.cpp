/*
 * Runs the fuzz entry as an ordinary gtest, without libFuzzer: one test feeds thousands of
 * generated inputs, mostly built from damaged but plausible packets, and the other feeds the seed
 * files kept for the fuzzer. Both pass as long as no input crashes or reaches the framer's trap.
 */
#include "tests/OVSFTP/fuzz/SFTPDecoderFuzzEntry.h"

#include "OVSFTP/SFTPWire.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Random bytes alone seldom get past the length word, so most inputs are built
// from plausible packets and then damaged: lengths off by a little, counts that run
// past the end, cut tails.
QByteArray plausibleStream(QRandomGenerator& random)
{
    // This leading byte is the one sftpDecoderFuzzOne turns into its read size, data[0] % 17 + 1.
    QByteArray stream(1, char(random.bounded(256)));
    const int packets = random.bounded(1, 6);
    for (int p = 0; p < packets; ++p) {
        SFTPWriter body;
        const uint8_t types[] = {2, 101, 102, 103, 104, 105, 201, 0, 21, 150};
        body.u8(types[random.bounded(int(std::size(types)))]);
        body.u32(random.generate());
        const int fields = random.bounded(0, 8);
        for (int f = 0; f < fields; ++f) {
            switch (random.bounded(4)) {
            case 0:
                body.u32(random.bounded(2) ? random.generate() : random.bounded(16));
                break;
            case 1:
                body.u32(0x8000000F);
                break;
            case 2:
                body.bytes(QByteArray(random.bounded(0, 40), char(random.bounded(256))));
                break;
            default:
                body.u64(random.generate64());
                break;
            }
        }
        QByteArray packet = body.data;
        uint32_t length = uint32_t(packet.size());
        // Cases 0 and 1 each come up one time in six; the other four leave the packet whole. Case
        // 0 shifts the length word by -3 to +3, wrapping in unsigned arithmetic, so a 9-byte body
        // may claim 6 to 12 bytes. Case 1 cuts bytes while the length word still gives the uncut
        // size.
        switch (random.bounded(6)) {
        case 0:
            length += uint32_t(random.bounded(-3, 4));
            break;
        case 1:
            packet.chop(random.bounded(0, int(packet.size())));
            break;
        default:
            break;
        }
        SFTPWriter framed;
        framed.u32(length);
        stream += framed.data + packet;
    }
    return stream;
}

}  // namespace

TEST(SFTPDecoderFuzzDriver, DeterministicRandomPacketsNeverCrash)
{
    // A fixed seed makes every run produce the same inputs, so a failure reproduces.
    QRandomGenerator random(20240611);
    for (int i = 0; i < 4000; ++i) {
        QByteArray input;
        // Every fourth input is up to 299 random bytes, possibly empty, which also reaches the
        // size-zero return.
        if (i % 4 == 0) {
            input.resize(random.bounded(0, 300));
            for (char& c : input)
                c = char(random.bounded(256));
        } else {
            input = plausibleStream(random);
        }
        sftpDecoderFuzzOne(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
    SUCCEED();
}

// The fuzzer's seeds are replies of a real sftp-server; they stay inputs the
// decoder takes apart under this build's sanitizers too.
TEST(SFTPDecoderFuzzDriver, SeedsDecodeCleanly)
{
    const QDir seeds(QStringLiteral(ORV_SOURCE_DIR "/tests/OVSFTP/fuzz/seeds"));
    const QStringList files = seeds.entryList(QDir::Files);
    ASSERT_GE(files.size(), 3);
    for (const QString& name : files) {
        QFile file(seeds.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray input = file.readAll();
        // More than five bytes means a seed holds the step byte, a length word and some body.
        ASSERT_GT(input.size(), 5) << name.toStdString();
        sftpDecoderFuzzOne(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
}

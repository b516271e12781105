#include "OVMonitor/ServerMonitorParser.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Fragments that steer random inputs into the parser's interesting paths: markers,
// plausible /proc lines and the numbers at the edges of the counters' range.
const char* const kTokens[] = {
    "@@orv ",
    "@@orv who\n",
    "@@orv cpu\n",
    "@@orv mem\n",
    "@@orv net\n",
    "@@orv up\n",
    "@@orv df\n",
    "@@orv phy\n",
    "@@orv end\n",
    "@@orv unsupported\n",
    "cpu ",
    "cpu0 ",
    "MemTotal:",
    "MemAvailable:",
    " kB",
    "eth0:",
    "lo:",
    "Filesystem Type 1024-blocks Used Available Capacity Mounted on\n",
    "/dev/sda1 ",
    "ext4 ",
    "tmpfs ",
    "%",
    " /",
    "/tmp",
    "18446744073709551615",
    "18446744073709551616",
    "0",
    "1",
    "99999",
    "nan",
    "inf",
    "-1",
    "1e308",
    "0.05",
    ":",
    "::",
    " ",
    "  ",
    "\t",
    "\n",
    "\r\n",
    "\xc3\xa9",
    "\xff\xfe",
    "\xe2\x80\x83",
    "x",
};

TEST(ServerMonitorParserFuzz, RandomInputsNeverCrash)
{
    std::mt19937_64 random(20261212);
    constexpr size_t tokenCount = sizeof kTokens / sizeof kTokens[0];
    std::string input;
    for (int round = 0; round < 4000; ++round) {
        input.clear();
        const size_t fragments = random() % 200;
        for (size_t i = 0; i < fragments; ++i) {
            if (random() % 4 == 0) {
                input.push_back(char(random() % 256));
            } else {
                input += kTokens[random() % tokenCount];
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    SUCCEED();
}

// The fuzzer's seeds are real output of the status script: the parser reads
// samples from them, and the entry point runs them under this build's sanitizers.
TEST(ServerMonitorParserFuzz, SeedsAreRealScriptOutput)
{
    const QDir seeds(QStringLiteral(ORV_SOURCE_DIR "/tests/OVMonitor/seeds"));
    const QStringList files = seeds.entryList(QDir::Files);
    ASSERT_GE(files.size(), 3);
    int samples = 0;
    for (const QString& name : files) {
        QFile file(seeds.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray input = file.readAll();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        ServerMonitorParser parser;
        for (const QByteArray& line : input.split('\n')) {
            const auto event = parser.feed(QString::fromUtf8(line));
            samples += event && std::holds_alternative<ServerSample>(*event) ? 1 : 0;
        }
    }
    EXPECT_GE(samples, 5);  // three cycles, two minimal ones, one from a small router
}

}  // namespace

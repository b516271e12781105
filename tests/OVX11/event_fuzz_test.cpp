// The event decoder's fuzz entry point under pseudo-random inputs, with codes
// biased towards the events the stream and the manager look into.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(XEventFuzz, RandomPacketsKeepTheDecoderAndTheStreamConsistent)
{
    std::mt19937 random(20261215);
    const uint8_t codes[] = {9, 10, 16, 17, 18, 19, 20, 22, 23, 28, 29, 33, 34, 64, 87, 88, 91};
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> input{91, 87, 64};
        const int packets = int(random() % 40);
        for (int p = 0; p < packets; ++p) {
            const uint8_t code = codes[random() % std::size(codes)] | ((random() % 3 == 0) ? 0x80 : 0);
            input.push_back(code);
            const int length = p == packets - 1 ? int(random() % 32) : 31;
            for (int i = 0; i < length; ++i)
                input.push_back(i >= 7 && i < 11 ? uint8_t(random() % 4) : uint8_t(random()));  // few windows
        }
        ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

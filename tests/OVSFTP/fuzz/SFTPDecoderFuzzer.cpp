// libFuzzer's entry point (built with -DORV_FUZZ=ON and clang).
#include "tests/OVSFTP/fuzz/SFTPDecoderFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return sftpDecoderFuzzOne(data, size);
}

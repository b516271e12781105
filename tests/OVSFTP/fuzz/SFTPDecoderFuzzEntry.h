#pragma once

#include <cstddef>
#include <cstdint>

// Feeds one input through everything that reads bytes from a server: the framer
// (in reads whose sizes the input chooses), the packet decoder and every reply
// parser. Untrusted input may fail with an SFTPError, never crash or over-read.
int sftpDecoderFuzzOne(const uint8_t* data, size_t size);

#pragma once
// The host's end of an emulated line in the emulator tests.

#include "exchange/simline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kvelto::testsupport {

// Everything the host receives on `line` within `ms` from now.
inline std::vector<uint8_t> receiveFor(SimLine &line, int ms)
{
    line.runFor(int64_t(ms) * 1000);
    std::vector<uint8_t> out(size_t(line.queued()));
    if (!out.empty()) {
        EXPECT_EQ(line.read(out), int(out.size()));
    }
    return out;
}

} // namespace kvelto::testsupport

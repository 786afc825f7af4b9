/*
 * Serial exchange helpers and byte arithmetic shared by the register drivers. They provide timed
 * reads built on SerialLine::waitQueued with the caller's Clock, a purge-write-drain send, a wait
 * for the line to go quiet, an 8-bit sum, data framing with a trailing sum, and big-endian
 * packing.
 */
#include "drivers/registers/rantalink.h"

#include "exchange/clock.h"
#include "exchange/serialline.h"

#include <algorithm>

namespace kvelto::ranta {

bool receive(SerialLine &line, Clock &clock, std::span<uint8_t> out, int timeoutMs)
{
    if (out.empty())
        return true;
    if (!line.waitQueued(int(out.size()), timeoutMs, clock))
        return false;
    return line.read(out) == int(out.size());
}

int receiveEach(SerialLine &line, Clock &clock, std::span<uint8_t> out, int firstMs, int perByteMs)
{
    int got = 0;
    while (got < int(out.size())) {
        // The first byte may take firstMs and every later one gets perByteMs, so a stalled answer
        // returns the count read so far.
        if (!line.waitQueued(1, got == 0 ? firstMs : perByteMs, clock))
            break;
        if (line.read(out.subspan(size_t(got), 1)) != 1)
            break;
        ++got;
    }
    return got;
}

bool send(SerialLine &line, std::span<const uint8_t> request)
{
    line.purge();
    return line.write(request) == int(request.size()) && line.drain();
}

void settle(SerialLine &line, Clock &clock)
{
    // Each wait asks for one byte more than is queued, so the loop runs until QuietMs pass with
    // nothing new.
    while (line.waitQueued(line.queued() + 1, QuietMs, clock)) {
    }
    line.purge();
}

uint8_t sum8(std::span<const uint8_t> bytes)
{
    unsigned s = 0;
    for (uint8_t b : bytes)
        s += b;
    return uint8_t(s);
}

Bytes withData(std::span<const uint8_t> header, std::span<const uint8_t> data)
{
    Bytes r(header.size() + data.size() + 1);
    std::copy(header.begin(), header.end(), r.begin());
    std::copy(data.begin(), data.end(), r.begin() + std::ptrdiff_t(header.size()));
    // The sum covers only the data: header {1,2} with data {0x80,0x90} gives {1,2,0x80,0x90,0x10}.
    r.back() = sum8(data);
    return r;
}

uint64_t getBe(std::span<const uint8_t> bytes)
{
    uint64_t v = 0;
    for (uint8_t b : bytes)
        v = v << 8 | b;
    return v;
}

void putBe(std::span<uint8_t> out, uint64_t value)
{
    // Fills from the last byte backwards and drops higher bits: 0x12345 in two bytes gives
    // {0x23,0x45}.
    for (size_t i = out.size(); i-- > 0; value >>= 8)
        out[i] = uint8_t(value & 0xFF);
}

} // namespace kvelto::ranta

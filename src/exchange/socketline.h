#pragma once
// A line of the device emulator program, reached over a Unix stream socket
// (port map value "sim:<socket>").
//
// The socket carries characters, not bytes: every character travels as one
// record of kSymbolRecordSize bytes
//   0     the byte
//   1     its ninth bit: 0 none, 1 mark, 2 space (kPurgeRecord: see below)
//   2..5  the baud rate it was sent at, 32-bit little-endian
// both ways, so the emulator sees the parity and rate of every character the
// way a receiver on a real multidrop line does. A record whose ninth-bit
// field is kPurgeRecord is a control record from the host: drop the
// characters not yet on the wire.
//
// On connecting, the emulator greets with the four bytes of kGreeting; a
// line that is already in use closes the connection instead, and open()
// fails as it does on a port in use.
//
// Time is real. A write sends its records at once but keeps account of the
// wire time of each character, so drain() (and with it every parity or rate
// change) waits until the characters have left the emulated wire. Reads and
// writes are bounded by the same time-outs as on a real port; the interval
// limit of a read is an idle gap on the line (one character time plus
// readIntervalMs without a new byte). A character that comes at another rate
// than the line's is lost, as on a real receiver.

#include "exchange/serialline.h"
#include "exchange/termiosline.h" // LineTimeouts

#include <array>
#include <deque>
#include <vector>

namespace kvelto {

constexpr size_t kSymbolRecordSize = 6;
constexpr uint8_t kPurgeRecord = 0xFF;
constexpr std::array<uint8_t, 4> kGreeting{'K', 'V', 'S', '1'};

struct SymbolRecord {
    uint8_t byte = 0;
    Parity ninth = Parity::None;
    int baud = 0;
    bool purge = false;
};

std::array<uint8_t, kSymbolRecordSize> encodeSymbolRecord(const SymbolRecord &r);
// False when the ninth-bit field holds no known value.
bool decodeSymbolRecord(std::span<const uint8_t, kSymbolRecordSize> bytes, SymbolRecord &r);

// Whole records out of a byte stream that may split them; records whose
// ninth-bit field holds no known value are dropped.
class SymbolRecordReader {
public:
    template <class Take> // void(const SymbolRecord &)
    void feed(const uint8_t *data, size_t n, Take &&take)
    {
        m_partial.insert(m_partial.end(), data, data + n);
        size_t used = 0;
        while (m_partial.size() - used >= kSymbolRecordSize) {
            SymbolRecord r;
            const std::span<const uint8_t, kSymbolRecordSize> rec(m_partial.data() + used, kSymbolRecordSize);
            used += kSymbolRecordSize;
            if (decodeSymbolRecord(rec, r))
                take(r);
        }
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(used));
    }
    void clear() { m_partial.clear(); }

private:
    std::vector<uint8_t> m_partial;
};

class SocketLine : public SerialLine {
public:
    SocketLine(QString socketPath, QString displayName, int baud, Clock &clock);
    ~SocketLine() override;
    SocketLine(const SocketLine &) = delete;
    SocketLine &operator=(const SocketLine &) = delete;

    // Fails when nothing listens at the path, the line is in use or no
    // greeting comes within a second.
    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }

    bool setBaudRate(int baud) override;
    bool setParity(Parity p) override;
    int baudRate() const override { return m_baud; }
    Parity parity() const override { return m_parity; }

    int write(std::span<const uint8_t> bytes) override;
    int read(std::span<uint8_t> out) override;
    int queued() override;
    void purge() override;
    bool drain() override;

    QString name() const override { return m_name; }

    void setTimeouts(const LineTimeouts &t) { m_timeouts = t; }
    const LineTimeouts &timeouts() const { return m_timeouts; }

    const QString &socketPath() const { return m_path; }
    Clock &clock() const { return m_clock; }
    // Characters lost because they came at another rate.
    int framingErrors() const { return m_framingErrors; }

private:
    struct Received { uint8_t byte; int64_t atUs; };
    // Moves every complete record waiting on the socket into the input;
    // false when the emulator has gone.
    bool pump();
    bool sendAll(const uint8_t *data, size_t size, int64_t untilUs);

    QString m_path;
    QString m_name;
    int m_baud;
    Clock &m_clock;
    int m_fd = -1;
    Parity m_parity = Parity::None;
    LineTimeouts m_timeouts;
    int64_t m_txFreeUs = 0; // real time the last written character leaves the wire
    SymbolRecordReader m_reader; // records split across receives
    std::deque<Received> m_rx;
    int m_framingErrors = 0;
};

} // namespace kvelto

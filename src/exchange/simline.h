#pragma once
// An emulated serial line with device emulators on its far end, in the time
// of a Clock (a virtual clock in tests, where every wait advances time at
// once).
//
// Every character is a symbol: its byte, its ninth bit (none, mark = 1,
// space = 0) and its baud rate, fixed when the character starts on the wire,
// the way a UART loads its shift register. Characters written by the host
// queue behind each other; a setting changed while characters are still
// queued catches those that have not started yet. setParity() and
// setBaudRate() therefore drain first; setParityNoDrain() and
// setBaudRateNoDrain() exist to show what happens without the drain.
//
// A character reaches the devices when its stop bit has ended. A device's
// receiver decides whether it can take it (same rate, ninth bit present
// exactly when it expects one); anything else is a framing error to that
// device. Devices answer with characters of their own, serialised on the
// line toward the host. The host's receiver takes every character sent at its
// own rate, whatever its ninth bit (input parity and framing checks are off,
// as on the real port); a character sent at another rate is lost.
//
// Nothing runs by itself: whatever is due up to the clock's present happens
// when the host calls the line (or update(), runUntil(), runFor()).
//
// Wire time of a character: bits × 1 000 000 / baud microseconds, rounded to
// the nearest microsecond (halves up); the bits are start, 8 data, the ninth
// bit if any, stop. At 9600 baud: 1042 µs without a ninth bit, 1146 µs with
// one.

#include "exchange/serialline.h"
#include "exchange/termiosline.h" // LineTimeouts

#include <deque>
#include <string>
#include <vector>

namespace kvelto {

class Clock;

struct WireSymbol {
    uint8_t byte = 0;
    Parity ninth = Parity::None; // None: no ninth bit; Mark: 1; Space: 0
    int baud = 0;
    int64_t startUs = 0;         // start bit begins
    int64_t endUs = 0;           // stop bit ends
};

// Bits of one character on the wire: 10, or 11 with a ninth bit.
int symbolBits(Parity ninth);
// Wire time of one character, microseconds (rounding as above).
int64_t symbolTimeUs(Parity ninth, int baud);

// The sending side of a device on an emulated line.
class SimTransmitter {
public:
    virtual ~SimTransmitter() = default;
    // Queues one character toward the host. It starts on the wire at
    // `notBeforeUs`, or as soon as the line toward the host is free.
    virtual void transmit(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs) = 0;
};

// A device on the far end of an emulated line.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    // A character from the host has come in completely, at s.endUs. Answers
    // go through `out` (valid during the call only). Returns false when the
    // device's receiver cannot take the character (framing error).
    virtual bool receive(const WireSymbol &s, SimTransmitter &out) = 0;
    virtual QString deviceName() const = 0;
};

enum class Direction { ToDevice, ToHost };

struct TraceEntry {
    Direction dir = Direction::ToDevice;
    WireSymbol symbol;
    // ToDevice: at least one device's receiver rejected the character.
    // ToHost: the host's receiver did (another rate); the byte was lost.
    bool framingError = false;
    QString device; // ToHost: the device that sent it
};

// One line per entry: "<start>..<end> > 12 M 9600" toward the devices,
// "<start>..<end> < 12 S 9600 echo:12" toward the host; " !" marks a framing
// error. Times in microseconds.
std::string formatTrace(const std::vector<TraceEntry> &entries);

class SimLine : public SerialLine {
public:
    explicit SimLine(Clock &clock, int baud = 9600, QString name = QStringLiteral("SIM"));
    ~SimLine() override;
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    // Devices are not owned; each must stay alive while it is attached.
    // Several devices may share the line; all of them hear the host.
    void attach(SimDevice &device);
    void detach(SimDevice &device);

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }

    bool setBaudRate(int baud) override;
    bool setParity(Parity p) override;
    int baudRate() const override { return m_baud; }
    Parity parity() const override { return m_parity; }

    // Never waits: the output queue takes everything.
    int write(std::span<const uint8_t> bytes) override;
    // Waits in the clock's time, bounded by the time-outs. The interval
    // limit is an idle gap: once a byte has come, the read ends when the
    // line toward the host stays idle for longer than readIntervalMs.
    int read(std::span<uint8_t> out) override;
    int queued() override;
    // Advances the line's clock from event to event (no polling), so waits
    // end exactly when the n-th byte has come in.
    bool waitQueued(int n, int timeoutMs, Clock &clock) override;
    // Drops the input and the characters not yet started; the character on
    // the wire, and whatever the devices are already sending, still comes.
    void purge() override;
    bool drain() override;

    QString name() const override { return m_name; }

    // Changes the setting at once without draining: characters that have not
    // started yet go out with the new setting. For tests of drivers only.
    void setParityNoDrain(Parity p);
    void setBaudRateNoDrain(int baud);

    void setTimeouts(const LineTimeouts &t) { m_timeouts = t; }
    const LineTimeouts &timeouts() const { return m_timeouts; }

    // Lets everything due up to the clock's present happen.
    void update();
    // Advances the clock to `us` (or by `us`) and lets everything due happen.
    void runUntil(int64_t us);
    void runFor(int64_t us);

    // Every character both ways that has ended so far, in the order the
    // characters ended.
    const std::vector<TraceEntry> &trace() const { return m_trace; }
    std::vector<TraceEntry> trace(Direction dir) const;
    std::vector<uint8_t> traceBytes(Direction dir) const;
    void clearTrace() { m_trace.clear(); }

    Clock &clock() const { return m_clock; }

private:
    class Sender;
    struct Pending { uint8_t byte; int64_t queuedUs; };
    struct Outgoing { WireSymbol symbol; QString device; };
    struct Received { uint8_t byte; int64_t startUs; int64_t endUs; };

    void process(int64_t untilUs);
    void startPending(int64_t untilUs);
    void deliverToDevices();
    void deliverToHost();
    void scheduleToHost(uint8_t byte, Parity ninth, int baud, int64_t notBeforeUs, const QString &device);
    int64_t nextEventUs() const;
    int64_t outputEndUs() const;

    Clock &m_clock;
    QString m_name;
    int m_baud;
    Parity m_parity = Parity::None;
    bool m_open = false;
    LineTimeouts m_timeouts;
    std::vector<SimDevice *> m_devices;

    std::deque<Pending> m_pending;     // written, not yet on the wire
    int64_t m_txFreeUs = 0;            // end of the last character started by the host
    std::deque<WireSymbol> m_toDevice; // on the wire toward the devices
    std::deque<Outgoing> m_toHost;     // on the wire toward the host
    int64_t m_hostLineFreeUs = 0;      // end of the last character scheduled toward the host
    std::deque<Received> m_rx;         // received, not yet read
    std::vector<TraceEntry> m_trace;
};

} // namespace kvelto

#pragma once
// A serial line as the drivers use it: 8 data bits, one stop bit, parity
// none/mark/space switched per frame (the ninth bit of the multidrop links),
// queued-byte count, purge, reads and writes bounded by the line time-outs.

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

namespace kvelto {

class Clock;
class IniFile;

enum class Parity { None, Mark, Space };

class SerialLine {
public:
    virtual ~SerialLine() = default;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Changes only the baud rate / parity of the open line. Bytes already
    // written are drained first (the new setting must not catch them).
    virtual bool setBaudRate(int baud) = 0;
    virtual bool setParity(Parity p) = 0;
    virtual int baudRate() const = 0;
    virtual Parity parity() const = 0;

    // Writes all bytes; returns the number written (less on a write time-out
    // of 2 ms per byte plus 100 ms).
    virtual int write(std::span<const uint8_t> bytes) = 0;
    // Reads up to out.size() bytes, waiting at most 20 ms per byte plus 100 ms;
    // once a byte has come, a gap of more than 1 ms before the next one also
    // ends the read. Returns the number read. Callers wait for the bytes they
    // need with queued() first and then read exactly that many.
    virtual int read(std::span<uint8_t> out) = 0;
    // Bytes received and waiting to be read.
    virtual int queued() = 0;
    // Waits until at least n received bytes are waiting or timeoutMs have
    // passed on `clock`; reads nothing. This is the drivers' WaitBytes. The
    // default polls queued() every 100 microseconds; an emulated line jumps
    // straight to the arrival of the n-th byte.
    virtual bool waitQueued(int n, int timeoutMs, Clock &clock);
    // Discards both the input and the output queue.
    virtual void purge() = 0;
    // Waits until every written byte has left the line.
    virtual bool drain() = 0;

    // Name shown in messages ("COM3", "\\.\COM12").
    virtual QString name() const = 0;
};

// Name of serial port number n as messages show it: "COM" + n below 10,
// "\\.\COM" + n from 10 on.
QString comPortName(int comNum);

// Where serial port number n lives: Kvelto.ini section "Ports", key "COM<n>",
// holds a device path (a tty, a pseudo-terminal) or "sim:<socket>" (a line of
// the device emulator program); without an entry it is /dev/ttyS<n-1>.
QString resolvePortPath(const IniFile &ini, int comNum);

// The line of serial port number n as the port map names it, not yet open;
// its name() is comPortName(n). Returns nullptr for a "sim:" entry as long
// as no emulator line is built in.
std::unique_ptr<SerialLine> makeSerialLine(const IniFile &ini, int comNum, int baud, Clock &clock);

} // namespace kvelto

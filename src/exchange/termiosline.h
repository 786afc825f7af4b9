#pragma once
// A real serial port (or a pseudo-terminal) driven through termios.
//
// Opened for exclusive use, raw: 8 data bits, one stop bit, no parity at the
// start, every byte passed unaltered both ways (no software flow control, no
// input parity checking, no end-of-line or signal characters), DTR cleared.
// Any baud rate the adapter can make is set through the kernel's arbitrary
// rate interface (10416 and 28800 are not in the standard table). Parity is
// switched between none, mark and space with stick parity; the output is
// drained before every switch so the new ninth bit never catches a byte that
// is still on its way out.
//
// The line's own time-outs (by default a read: 20 ms per byte plus 100 ms in all, 1 ms
// between bytes; a write: 2 ms per byte plus 100 ms) are real waits inside
// the kernel, measured on the machine's monotonic time. The Clock given to
// the line is the one the drivers above it use for their own waits (waiting
// for queued bytes, pauses); it does not bound the line's reads and writes.

#include "exchange/serialline.h"

namespace kvelto {

// Bounds of single reads and writes, milliseconds. A read of n bytes ends
// after readPerByteMs * n + readTotalMs, or, once a byte has come, when no
// further byte comes within readIntervalMs (0: no such limit). A write of n
// bytes gives up after writePerByteMs * n + writeTotalMs.
struct LineTimeouts {
    int readIntervalMs = 1;
    int readPerByteMs = 20;
    int readTotalMs = 100;
    int writePerByteMs = 2;
    int writeTotalMs = 100;
};

class TermiosLine : public SerialLine {
public:

    TermiosLine(QString devicePath, QString displayName, int baud, Clock &clock);
    ~TermiosLine() override;
    TermiosLine(const TermiosLine &) = delete;
    TermiosLine &operator=(const TermiosLine &) = delete;

    // Fails when the device cannot be opened, is not a terminal, is in use,
    // refuses the baud rate, or (a real port only) cannot do mark and space
    // parity. A pseudo-terminal carries no parity at all; on one the parity
    // switches are accepted as they are.
    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }

    // While the line is closed the rate is only kept for the next open().
    bool setBaudRate(int baud) override;
    bool setParity(Parity p) override;
    // The rate the kernel reports for the open line, else the configured one.
    int baudRate() const override;
    Parity parity() const override { return m_parity; }

    int write(std::span<const uint8_t> bytes) override;
    int read(std::span<uint8_t> out) override;
    int queued() override;
    void purge() override;
    bool drain() override;

    QString name() const override { return m_name; }

    // The defaults above hold from construction; some register links set
    // their own.
    void setTimeouts(const LineTimeouts &t) { m_timeouts = t; }
    const LineTimeouts &timeouts() const { return m_timeouts; }

    const QString &devicePath() const { return m_path; }
    bool isPseudoTerminal() const { return m_pty; }
    Clock &clock() const { return m_clock; }

private:
    bool applyBaudRate(int baud);
    bool applyParity(Parity p);
    bool probeStickParity();

    QString m_path;
    QString m_name;
    int m_baud;
    Clock &m_clock;
    int m_fd = -1;
    bool m_pty = false;
    Parity m_parity = Parity::None;
    LineTimeouts m_timeouts;
};

} // namespace kvelto

#pragma once
// An emulated line handed to code that wants to own its line (and closes it
// after each operation), while the emulator's side keeps it.

#include "exchange/serialline.h"

namespace kvelto {

class BorrowedLine : public SerialLine {
public:
    explicit BorrowedLine(SerialLine &line) : m_line(line) {}
    bool open() override { return m_line.open(); }
    void close() override { m_line.close(); }
    bool isOpen() const override { return m_line.isOpen(); }
    bool setBaudRate(int baud) override { return m_line.setBaudRate(baud); }
    bool setParity(Parity p) override { return m_line.setParity(p); }
    int baudRate() const override { return m_line.baudRate(); }
    Parity parity() const override { return m_line.parity(); }
    int write(std::span<const uint8_t> bytes) override { return m_line.write(bytes); }
    int read(std::span<uint8_t> out) override { return m_line.read(out); }
    int queued() override { return m_line.queued(); }
    bool waitQueued(int n, int timeoutMs, Clock &clock) override { return m_line.waitQueued(n, timeoutMs, clock); }
    void purge() override { m_line.purge(); }
    bool drain() override { return m_line.drain(); }
    QString name() const override { return m_line.name(); }

private:
    SerialLine &m_line;
};

} // namespace kvelto

#pragma once
// A serial line whose far end sends exactly the fuzz bytes, as they are
// asked for; whatever is written goes nowhere.

#include "exchange/serialline.h"

#include <algorithm>
#include <span>

namespace kvelto {

class ReplayLine : public SerialLine {
public:
    explicit ReplayLine(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool setBaudRate(int) override { return true; }
    bool setParity(Parity) override { return true; }
    int baudRate() const override { return 9600; }
    Parity parity() const override { return Parity::None; }
    int write(std::span<const uint8_t> b) override { return int(b.size()); }
    int read(std::span<uint8_t> out) override
    {
        const size_t n = std::min(out.size(), m_bytes.size());
        std::copy_n(m_bytes.begin(), n, out.begin());
        m_bytes = m_bytes.subspan(n);
        return int(n);
    }
    int queued() override { return int(m_bytes.size()); }
    void purge() override {}
    bool drain() override { return true; }
    QString name() const override { return QStringLiteral("replay"); }

private:
    std::span<const uint8_t> m_bytes;
};

} // namespace kvelto

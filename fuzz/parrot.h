#pragma once
// A device for the fuzz targets' whole exchanges: it answers every `every`
// characters it hears with the fuzz input, whatever they were.

#include "exchange/simline.h"

#include <cstdint>
#include <span>

namespace kvelto::fuzzing {

class Parrot : public SimDevice {
public:
    Parrot(std::span<const uint8_t> answer, int every) : m_answer(answer), m_every(every) {}
    bool receive(const WireSymbol &s, SimTransmitter &out) override
    {
        if (++m_heard % m_every == 0)
            for (uint8_t b : m_answer)
                out.transmit(b, Parity::None, s.baud, s.endUs + 100);
        return true;
    }
    QString deviceName() const override { return QStringLiteral("parrot"); }

private:
    std::span<const uint8_t> m_answer;
    int m_every;
    int m_heard = 0;
};

} // namespace kvelto::fuzzing

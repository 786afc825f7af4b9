#pragma once
// Time as the drivers see it. Drivers wait only through a Clock: the real
// clock in the program, a virtual clock in tests and emulators, where a wait
// advances time at once.

#include <cstdint>

namespace kvelto {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowUs() const = 0;
    virtual void sleepUs(int64_t us) = 0;

    int64_t nowMs() const { return nowUs() / 1000; }
    void sleepMs(int64_t ms) { sleepUs(ms * 1000); }
};

// Monotonic time of the machine.
class RealClock : public Clock {
public:
    int64_t nowUs() const override;
    void sleepUs(int64_t us) override;
    static RealClock &instance();
};

// Time that moves only when someone waits or advances it.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(int64_t startUs = 0) : m_now(startUs) {}
    int64_t nowUs() const override { return m_now; }
    void sleepUs(int64_t us) override { if (us > 0) m_now += us; }
    void advanceTo(int64_t us) { if (us > m_now) m_now = us; }

private:
    int64_t m_now;
};

} // namespace kvelto

#include "exchange/clock.h"

#include <chrono>
#include <thread>

namespace kvelto {

int64_t RealClock::nowUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::sleepUs(int64_t us)
{
    if (us <= 0)
        return;
    // sleep_for may come back early on some systems; wait out the rest.
    const int64_t until = nowUs() + us;
    for (int64_t left = us; left > 0; left = until - nowUs())
        std::this_thread::sleep_for(std::chrono::microseconds(left));
}

RealClock &RealClock::instance()
{
    static RealClock clock;
    return clock;
}

} // namespace kvelto

#pragma once
// A device object of a register kind on an emulated line with the register's
// emulator, in virtual time: the frame of the register end-to-end tests.

#include "drivers/registers/ranta.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/simline.h"
#include "sim/devicemodel.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvelto::testsupport {

inline Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

inline TTovar product(const char *code, const QString &name, const char *price, int section, int vesi = 0,
                      int type = 0)
{
    TTovar t;
    t.Code = QString::fromLatin1(code);
    t.Name = name;
    t.Price = money(price);
    t.Section = section;
    t.Vesi = vesi;
    t.TovarType = type;
    return t;
}

// The faults the register tests inject, each for every answer until cleared.
enum class Fault { Silence, BadChecksum, ShortReply, WrongEcho, Busy };

inline const char *faultName(Fault f)
{
    static const char *const names[] = {"silence", "bad checksum", "short reply", "wrong echo", "busy"};
    return names[int(f)];
}

inline void switchOn(FaultSwitches &switches, Fault f)
{
    switches.clear();
    switch (f) {
    case Fault::Silence: switches.silence(); break;
    case Fault::BadChecksum: switches.badChecksum(FaultSwitches::Always); break;
    case Fault::ShortReply: switches.shortReply(1, FaultSwitches::Always); break;
    case Fault::WrongEcho: switches.wrongEcho(FaultSwitches::Always); break;
    case Fault::Busy: switches.busy(FaultSwitches::Always); break;
    }
}

template <class Model>
class RegisterLineTest : public ::testing::Test {
protected:
    RegisterLineTest(Model model, int kind, int deviceNum, int kkmNum, int baud = 9600) : model(std::move(model))
    {
        registerRantaDrivers(); // fresh drivers: nothing scanned yet
        env.clock = &clock;
        env.processEvents = [this] { ++events; };
        env.lineFactory = [this](int, int rate) -> std::unique_ptr<SerialLine> {
            auto l = std::make_unique<SimLine>(clock, rate);
            l->attach(this->model);
            line = l.get();
            return l;
        };
        dev.Kind = kind;
        dev.DeviceNum = deviceNum;
        dev.KKMNum = kkmNum;
        dev.Port.BaudRate = baud;
    }
    void SetUp() override { ASSERT_TRUE(dev.Port.Open()); }

    // The accounting of product n after a bulk read.
    double uchet(int n)
    {
        dev.ProductNo = n;
        EXPECT_TRUE(dev.ReadUchet()) << n;
        return dev.Uchet;
    }

    // Runs `op` (false expected) and checks error 2, the requests the
    // register counted (`count` before and after) and the time it took.
    template <class Op, class Count>
    void expectFailure(Op &&op, Count &&count, int requests, int64_t minMs, int64_t maxMs, const std::string &what)
    {
        const int before = count();
        const int64_t t0 = clock.nowUs();
        EXPECT_FALSE(op()) << what;
        const int64_t took = clock.nowUs() - t0;
        EXPECT_EQ(ExchangeError, 2) << what;
        EXPECT_EQ(count() - before, requests) << what;
        EXPECT_GE(took, minMs * 1000) << what;
        EXPECT_LE(took, maxMs * 1000) << what;
    }

    VirtualClock clock{1000000};
    DeviceEnvironment env;
    TDevice dev{env};
    Model model;
    SimLine *line = nullptr;
    int events = 0;
};

} // namespace kvelto::testsupport

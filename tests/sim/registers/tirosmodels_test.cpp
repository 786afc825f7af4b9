// The select-link register emulators seen from the host's end of the line,
// byte by byte: the answers to the address, acknowledgements, answers and
// their checksums, rejected frames, rate switches.

#include "sim/registers/tirosmodels.h"

#include "exchange/clock.h"
#include "support/bytes.h"
#include "support/simhost.h"

#include <gtest/gtest.h>

using namespace kvelto;
using namespace kvelto::testsupport;

namespace {

struct Host {
    VirtualClock clock{1000000};
    SimLine line{clock, 9600};
    TirosModel model;

    Host(TirosModel::Variant v, uint8_t address) : model(v, {address}, LineFormat{9600, true})
    {
        line.attach(model);
        line.open();
    }

    // The address with the ninth bit set, then the frame without it; what
    // came back within 100 ms.
    Bytes exchange(uint8_t address, const Bytes &frame)
    {
        line.setParity(Parity::Mark);
        line.write(Bytes{address});
        const Bytes answer = receiveFor(line, 20);
        line.setParity(Parity::Space);
        line.write(frame);
        return cat({answer, receiveFor(line, 100)});
    }
};

TEST(TirosModels, Kind4SelectReadAndBusy)
{
    Host h(TirosModel::Variant::Tiros20, 0xFA);
    const Bytes image = tirossim::image4("4600700001", "MOLOKO", 8990, 2, 7);
    ASSERT_TRUE(h.model.setImage(4, image));
    const Bytes read = sum8({0x03, 0x02, 0x04, 0x00});
    EXPECT_EQ(h.exchange(0xFA, read), cat({Bytes{0xFA, read.back()}, sum8(cat({Bytes{32}, image}))}));

    // Another register's address: no answer.
    EXPECT_TRUE(h.exchange(0xED, read).empty());
    // A wrong checksum: no acknowledgement.
    Bytes broken = read;
    broken.back() ^= 1;
    EXPECT_EQ(h.exchange(0xFA, broken), Bytes{0xFA});
    EXPECT_EQ(h.model.rejectedFrames(), 1);

    // Busy: 0x65 and no selection.
    h.model.faults().busy(1);
    EXPECT_EQ(h.exchange(0xFA, read), Bytes{0x65});

    // The lock frame and the switch to 19200 (acknowledged at 9600).
    EXPECT_EQ(h.exchange(0xFA, Bytes{0x02, 0x0A, 0x01, 0xF2}), (Bytes{0xFA, 0xF2}));
    EXPECT_TRUE(h.model.locked());
    EXPECT_EQ(h.exchange(0xFA, sum8({0x02, 0x13, 0x01})), (Bytes{0xFA, 0xE9}));
    EXPECT_EQ(h.model.rate(), 19200);
    EXPECT_TRUE(h.exchange(0xFA, read).empty()) << "9600 is no longer heard";
}

TEST(TirosModels, Kind8And20StatusAndAnswers)
{
    Host h8(TirosModel::Variant::Tiros11, 0x03);
    Bytes empty(32, 0xFF);
    EXPECT_EQ(h8.exchange(0x03, sum8({0x02, 0x02, 0x07})), cat({Bytes{0x03, 0xF4}, sum8(cat({Bytes{32}, empty}))}));
    h8.model.faults().busy(1);
    EXPECT_EQ(h8.exchange(0x03, sum8({0x02, 0x02, 0x07})), Bytes{0x43});
    h8.model.refuse(1);
    EXPECT_EQ(h8.exchange(0x03, sum8({0x02, 0x02, 0x07})), Bytes{0x83});
    // Journal pointer (records + 1) high and low byte.
    h8.model.appendJournal(tirossim::record8({.sumKop = 100, .product = 1}));
    EXPECT_EQ(h8.exchange(0x03, sum8({0x04, 0x06, 0x3F, 0x4B, 0x01})), cat({Bytes{0x03, 0x6A}, sum8({0x01, 0x02})}));

    Host h20(TirosModel::Variant::Tiros12, 0x04);
    const Bytes read = sum8({0x03, 0x02, 0x10, 0x00});
    EXPECT_EQ(h20.exchange(0x04, read), (Bytes{0x04, read.back(), 0x01, 0x00, 0xFE}));
    const Bytes write = sum8(cat({Bytes{0x23, 0x01, 0x10, 0x00}, tirossim::image20("1", "A", 100, 1, 0)}));
    EXPECT_EQ(h20.exchange(0x04, write), (Bytes{0x04, write.back(), 0x01, 0x00, 0xFE}));
    EXPECT_FALSE(h20.model.slotEmpty(16));
    EXPECT_EQ(h20.exchange(0x04, sum8({0x02, 0x03, 0x00})), (Bytes{0x04, 0xFA, 0x01, 0x01, 0xFD}));
    EXPECT_TRUE(h20.model.slotEmpty(16));
    // The journal ends in 0xFF bytes.
    EXPECT_EQ(h20.exchange(0x04, sum8({0x04, 0x16, 0x00, 0x0C, 0x02})),
              cat({Bytes{0x04, sum8({0x04, 0x16, 0x00, 0x0C, 0x02}).back()}, sum8({0x02, 0xFF, 0xFF})}));
}

} // namespace

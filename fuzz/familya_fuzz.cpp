// Arbitrary bytes as the replies and product images of the "ДОРК - 10"
// header link. Every decoder must take any input; what decodes must encode
// again and decode to the same price, and decoded values must stay within
// what their digits can hold. Finally the bytes go to the driver as
// everything the device sends.

#include "drivers/scanners/familya.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "fuzzsupport.h"
#include "replayline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;
using kvelto::fuzz::check;

namespace {

void image(std::span<const uint8_t, familya::ImageSize> bytes)
{
    const auto t = familya::decodeImage(bytes);
    if (!t)
        return;
    check(t->Price >= Currency() && t->Price <= familya::MaxPrice, "decoded price within 9 digits");
    check(t->Section >= 0 && t->Section <= 255 && t->Vesi >= 0 && t->Vesi <= 255, "byte fields");
    check(t->Code.size() <= 12 && t->Name.size() == 12, "field lengths");
    const auto again = familya::encodeImage(*t);
    check(again.has_value(), "a decoded record encodes");
    const auto back = familya::decodeImage(*again);
    check(back.has_value() && back->Price == t->Price, "price survives a round trip");
    check(back->Section >= 1 && back->Section <= 8 && (back->Vesi == 0 || back->Vesi == 1), "corrected fields");
}

// The driver of kind 0 on a line that answers with the fuzz bytes: the
// first byte picks the operation and the product, the rest is the device.
void driver(std::span<const uint8_t> in)
{
    if (in.size() < 2)
        return;
    static const bool registered = [] {
        registerFamilyADrivers();
        return true;
    }();
    (void)registered;
    static VirtualClock clock;
    static DeviceEnvironment env;
    env.clock = &clock;
    TDevice dev(env);
    dev.Kind = 0;
    dev.DeviceNum = 3;
    ReplayLine line(in.subspan(2));
    const int productNo = 1 + in[1] % 12;
    DriverContext c{dev, &line, clock, 3, productNo - 1, productNo};
    KindDriver &d = driverFor(0);
    const TTovar before = dev.Tovar;
    switch (in[0] % 8) {
    case 0:
        if (!d.readTovar(c))
            check(dev.Tovar == before, "a failed read stores nothing");
        break;
    case 1:
        dev.Tovar.Code = QStringLiteral("4600000000017");
        dev.Tovar.Name = QStringLiteral("MILK");
        dev.Tovar.Price = Currency::fromUnits(12);
        dev.Tovar.Section = 1;
        d.writeTovar(c);
        d.flushBlock(c);
        break;
    case 2: d.readUchet(c); break;
    case 3: d.clearUchet(c); break;
    case 4: d.readBarCode(c); break;
    case 5: d.lockBase(c); break;
    case 6: d.unlockBase(c); break;
    default:
        // Two reads in a row: the second one may come from the buffered block.
        if (d.readTovar(c)) {
            c.slot = (c.slot + 1) % 12;
            c.productNo = c.slot + 1;
            d.readTovar(c);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> in(data, size);

    if (size >= size_t(familya::ImageSize))
        image(in.first<familya::ImageSize>());

    for (std::span<const uint8_t> reply : {in, in.first(std::min(size, size_t(familya::BlockReplyBytes)))}) {
        familya::blockReplyChecksumOk(reply);
        if (const auto block = familya::decodeBlockReply(reply)) {
            check(reply.size() == size_t(familya::BlockReplyBytes), "block reply length");
            check(familya::encodeBlock(*block).has_value(), "a decoded block encodes");
        }
    }

    for (std::span<const uint8_t> reply : {in, in.first(std::min(size, size_t(familya::UchetReplyBytes)))}) {
        familya::uchetReplyChecksumOk(reply);
        if (const auto v = familya::decodeUchetReply(reply))
            check(*v >= 0 && *v <= 99999.999, "accounting within 5 + 3 digits");
    }

    const QString code = familya::decodeBarCode(in.first(std::min(size, size_t(familya::BarCodeBytes))));
    check(!code.startsWith(QLatin1Char('0')), "barcode without leading zeros");
    driver(in);
    return 0;
}

// Arbitrary bytes as the replies and product images of the parity-addressed
// scanners. Every decoder must take any input; decoded values must stay
// within what their fields can hold, and what decodes within the write
// limits must encode again and decode to the same values. Finally the bytes
// go to the drivers as everything the device sends.

#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "drivers/scanners/familyb.h"
#include "drivers/scanners/familyb_images.h"
#include "replayline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;
using namespace kvelto::familyb;

namespace {

// Prints which property failed and aborts, so the fuzzer records the input as a crash.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// Builds a Currency from whole units and hundredths on the raw scale; for example, money(12, 5)
// gives 12 * Scale + 5 * (Scale / 100), the value 12.05.
Currency money(int64_t units, int64_t hundredths)
{
    return Currency::fromRaw(units * Currency::Scale + hundredths * (Currency::Scale / 100));
}

// An empty text passes, so a decoder may return an empty code without breaking the leading-zero
// rule.
bool noLeadingZero(const QString &s) { return s.isEmpty() || s[0] != u'0'; }

void image24(std::span<const uint8_t> in)
{
    TTovar t;
    if (!decodeImage24(in, t))
        return;
    // Decoding allows ten price digits, while the round trip below is tried only for prices of at
    // most nine digits and sections 1 to 8, the range this check expects encodeImage24 to take.
    check(t.Price >= Currency() && t.Price <= money(99999999, 99), "24: price of 10 digits");
    check(t.Code.size() <= 12 && noLeadingZero(t.Code), "24: code");
    check(t.Name.size() == 12, "24: name");
    if (t.Price <= money(9999999, 99) && t.Section >= 1 && t.Section <= 8) {
        std::array<uint8_t, Image24Size> again{};
        check(encodeImage24(t, again) == 0, "24: a decoded record encodes");
        TTovar back;
        check(decodeImage24(again, back), "24: decodes again");
        check(back.Code == t.Code && back.Price == t.Price && back.Section == t.Section, "24: round trip");
    }
}

void image32(std::span<const uint8_t> in)
{
    TTovar t;
    if (!decodeImage32(in, t))
        return;
    check(t.Price >= Currency() && t.Price <= money(9999999, 99), "32: price of 9 digits");
    check(t.Code.size() <= 12 && noLeadingZero(t.Code), "32: code");
    std::array<uint8_t, Image32Size> again{};
    // Unlike the 24-byte image, every decoded 32-byte record must encode with result 0; no range
    // is filtered first.
    check(encodeImage32(t, again) == 0, "32: a decoded record encodes");
    TTovar back;
    check(decodeImage32(again, back), "32: decodes again");
    check(back.Price == t.Price && back.Section == t.Section, "32: round trip");
}

void image35(std::span<const uint8_t> in, int kind, PriceCoding coding)
{
    TTovar t;
    if (!decodeImage35(kind, in, coding, t))
        return;
    check(t.Price >= Currency() && t.Section >= 0 && t.Section <= 127 && (t.Vesi == 0 || t.Vesi == 1), "35: fields");
    check(t.Code.size() <= 12 && t.Name.size() == 17, "35: lengths");
    // Kind 5 is exempt from the leading-zero rule; it is also the one kind expected to read a
    // price when the coding is Unsupported.
    if (kind != 5)
        check(noLeadingZero(t.Code), "35: code without leading zeros");
    if (coding == PriceCoding::Unsupported && kind != 5)
        check(t.Price == Currency(), "35: no price read");
    // Records outside sections 1 to 16 or with TG above 100 skip the round trip. Within that range
    // a non-zero result from encodeImage35 is tolerated here, and only records that encode are
    // compared.
    if (t.Section >= 1 && t.Section <= 16 && t.TG <= 100) {
        std::array<uint8_t, Image35Size> again{};
        if (encodeImage35(kind, t, coding, again) == 0) {
            TTovar back;
            check(decodeImage35(kind, again, coding, back), "35: decodes again");
            check(back.Price == t.Price && back.Section == t.Section && back.Vesi == t.Vesi && back.TG == t.TG,
                  "35: round trip");
        }
    }
}

void image34(std::span<const uint8_t> in)
{
    TTovar t;
    if (!decodeImage34(in, t))
        return;
    // The 34-byte image carries a quantity in the Price field, bounded on the raw scale by eleven
    // nines rather than through money().
    check(t.Price >= Currency() && t.Price <= Currency::fromRaw(99999999999), "34: quantity of 10 digits");
    check(t.Name.size() <= 16 && t.Code.size() <= 12, "34: lengths");
    std::array<uint8_t, Image34Size> again{};
    check(encodeImage34(t, again) == 0, "34: a decoded record encodes");
    TTovar back;
    check(decodeImage34(again, back), "34: decodes again");
    check(back.Price == t.Price, "34: round trip");
}

void replies(std::span<const uint8_t> in)
{
    // Each kind in Kinds decodes the same bytes; kinds 2 and 3 must give a non-negative reading,
    // and kinds 5 and 9 may give a signed one.
    for (int kind : Kinds) {
        if (const auto v = decodeAccounting(kind, in)) {
            check(std::isfinite(*v), "accounting finite");
            if (kind == 2 || kind == 3)
                check(*v >= 0 && *v <= 99999.999, "accounting of 8 digits");
            if (kind == 5 || kind == 9)
                check(std::fabs(*v) <= 79999.999, "signed accounting");
        }
        if (const auto code = decodeBarcode(kind, in))
            check(code->size() <= (kind == 1 ? 16 : 12) && noLeadingZero(*code), "barcode");
    }
    if (const auto version = decodeVersion(in))
        check(version->size() == 4, "version of four digits");
}

void drivers(std::span<const uint8_t> in)
{
    if (in.size() < 2)
        return;
    // A function-local static runs the registration once per process, however many inputs the
    // fuzzer feeds.
    static const bool registered = [] {
        registerFamilyBDrivers();
        return true;
    }();
    (void)registered;
    static VirtualClock clock;
    static DeviceEnvironment env;
    env.clock = &clock;
    TDevice dev(env);
    // Byte 0 picks the kind by modulo and, through its high bit, the Version9 text; byte 1 picks
    // the operation; bytes from 2 on are replayed as the device's answers.
    dev.Kind = Kinds[in[0] % Kinds.size()];
    dev.Version9 = (in[0] & 0x80) ? QStringLiteral("0150") : QStringLiteral("-1");
    ReplayLine line(in.subspan(2));
    DriverContext c{dev, &line, clock, 0x00, 0, 1};
    KindDriver &d = driverFor(dev.Kind);
    const TTovar before = dev.Tovar;
    switch (in[1] % 6) {
    case 0:
        // A failed product read must leave dev.Tovar as it was before the call.
        if (!d.readTovar(c))
            check(dev.Tovar == before, "a failed read stores nothing");
        break;
    case 1: d.readUchet(c); break;
    case 2: d.readBarCode(c); break;
    case 3: d.readVersion(c); break;
    case 4: d.setClock(c, QTime(1, 2, 3), QDate(2024, 5, 6)); break;
    default: d.clearUchet(c); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> in(data, size);
    const size_t sizes[] = {Image24Size, Image32Size, Image35Size, Image34Size};
    // Each image decoder gets the prefix of its own size, and only when the input is at least that
    // long.
    for (size_t n : sizes) {
        if (size < n)
            continue;
        const std::span<const uint8_t> img = in.first(n);
        switch (n) {
        case Image24Size: image24(img); break;
        case Image32Size: image32(img); break;
        case Image34Size: image34(img); break;
        case Image35Size:
            // The 35-byte image is tried for kinds 5, 9 and 18 under each of the three price
            // codings, nine decodes in all.
            for (int kind : {5, 9, 18})
                for (PriceCoding c : {PriceCoding::Bcd, PriceCoding::Binary, PriceCoding::Unsupported})
                    image35(img, kind, c);
            break;
        }
    }
    replies(in);
    // Prefixes of 2, 4, 5, 12 and 16 bytes make the reply decoders see those exact lengths too;
    // std::min keeps each prefix within a shorter input.
    for (size_t n : {2, 4, 5, 12, 16})
        replies(in.first(std::min(size, n)));
    drivers(in);
    return 0;
}

// Arbitrary bytes through every decoder of link families C and D: the two
// 26-byte images, the family D reply judge, the family C reply checksum, the
// accounting and barcode data, and whole exchanges in which a device answers
// every frame with the input bytes. The first byte picks the decoder.
//
// A decoded image must be a record the images can hold; re-encoding a decoded
// image and decoding it again must give the same record.

#include "core/tovar.h"
#include "exchange/clock.h"
#include "drivers/scanners/familycd.h"
#include "exchange/simline.h"
#include "parrot.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;
using namespace kvelto::familycd;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void image(std::span<const uint8_t> data, bool kind15)
{
    if (data.size() < size_t(ImageSize))
        return;
    const std::span<const uint8_t, ImageSize> img(data.data(), ImageSize);
    TTovar t;
    t.WorkingLife = QStringLiteral("kept");
    const TTovar before = t;
    if (!(kind15 ? decodeImage15(img, t) : decodeImage10(img, t))) {
        check(t == before, "a refused image changed the record");
        return;
    }
    check(t.WorkingLife == before.WorkingLife, "a field outside the image changed");
    check(t.Section >= 1 && t.Section <= 16, "section");
    check(t.Price >= Currency() && t.Price <= (kind15 ? kMaxPrice15 : kMaxPrice10), "price");
    check(t.Name.size() == (img[0] == 0 ? 0 : 15), "name length");
    check(t.Code.size() <= 13, "code length");
    if (img[0] == 0)
        return;

    // Kind 15 keeps one type bit beside the weighed bit; kind 10 admits types
    // 0..2 only. Records the write checks accept must come back unchanged.
    Image again{};
    const int error = kind15 ? encodeImage15(t, again) : encodeImage10(t, again);
    if (error != 0) {
        check(error == 9 && t.TovarType > 2, "a decoded record refused");
        return;
    }
    TTovar back = before;
    check(kind15 ? decodeImage15(again, back) : decodeImage10(again, back), "re-encoded image refused");
    if (t.Code.size() == 12 && !kind15)
        back.Code = t.Code; // a 12-digit code gains its check digit
    check(back == t, "decode, encode, decode");
}

void exchange(std::span<const uint8_t> answer, bool familyD)
{
    VirtualClock clock;
    SimLine line(clock, 115200);
    // Answers somewhere inside each frame and selection.
    fuzzing::Parrot parrot(answer.first(std::min<size_t>(answer.size(), 64)), 3);
    line.attach(parrot);
    line.open();
    Link link{line, clock, 0x000C, {}};
    for (Op op : {Op::ReadProduct, Op::ReadAccounting, Op::ReadBarCode, Op::Identify}) {
        const size_t want = size_t(familyD ? opInfo(op).replyDataD : opInfo(op).replyDataC);
        Bytes data;
        const uint8_t params[2] = {0, 1};
        const auto p = std::span<const uint8_t>(params, size_t(opInfo(op).paramBytes));
        const bool ok = familyD ? exchangeD(link, op, p, &data) : exchangeC(link, op, p, &data);
        check(!ok || data.size() == want, "reply data of the wrong size");
        if (ok && op == Op::ReadBarCode)
            barcodeFromData(std::span<const uint8_t, 7>(data.data(), 7));
    }
    line.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> data(bytes + 1, size - 1);
    switch (bytes[0] % 8) {
    case 0: image(data, false); break;
    case 1: image(data, true); break;
    case 2:
        if (!data.empty()) {
            const int expected = replyLengthD(data[0] % 40);
            const ReplyD r = judgeReplyD(data.subspan(1), 0x000C, expected);
            check(r != ReplyD::Done || int(data.size() - 1) >= expected, "done while too short");
        }
        break;
    case 3: replyCSumOk(data); break;
    case 4:
        if (data.size() >= 5) {
            accountingValue(std::span<const uint8_t, 5>(data.data(), 5), FlagRule::EqualsOne);
            accountingValue(std::span<const uint8_t, 5>(data.data(), 5), FlagRule::BitZero);
        }
        break;
    case 5:
        if (data.size() >= 7) {
            const auto code = barcodeFromData(std::span<const uint8_t, 7>(data.data(), 7));
            check(!code || (code->size() <= 13 && !code->startsWith(QLatin1Char('0'))), "barcode");
        }
        break;
    case 6: exchange(data, false); break;
    case 7: exchange(data, true); break;
    }
    return 0;
}

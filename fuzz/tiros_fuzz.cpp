// Arbitrary bytes as the answers, product images and journal records of the
// select-link registers ("ККМ Тирос-20", "-11", "-12"). Every decoder must
// take any input; a decoded record must encode again (after the corrections
// the encoders make) and keep its price, and decoded values must stay within
// what their fields can hold.

#include "drivers/registers/tiros.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;
using namespace kvelto::tiros;

namespace {

// Prints the violated rule and aborts, so that the fuzzer records the input as a crash.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

using Span32 = std::span<const uint8_t, ImageSize>;

// Decodes one image as kind 4, 8 and 20 products. It re-encodes only the records whose fields the
// encoders are checked to take.
void images(Span32 bytes)
{
    const TTovar t4 = decodeImage4(bytes);
    check(t4.Code.size() <= 12 && t4.Price >= Currency(), "kind 4 fields");
    Image again{};
    // Kind 4 is re-encoded only for section 1 to 16, TG at most 100 and a 16-character name. A
    // zero return must follow; the round trip then compares only price and code.
    if (t4.Section >= 1 && t4.Section <= 16 && t4.TG <= 100 && t4.Name.size() == 16) {
        check(encodeImage4(t4, again) == 0, "a decoded kind 4 record encodes");
        const TTovar back = decodeImage4(Span32(again));
        check(back.Price == t4.Price && back.Code == t4.Code, "kind 4 round trip");
    }

    const TTovar t8 = decodeImage8(bytes);
    check(t8.Price >= Currency(), "kind 8 price");
    const bool digits8 = std::all_of(t8.Code.begin(), t8.Code.end(), [](QChar c) { return c.isDigit(); });
    // Kind 8 is re-encoded only for a non-empty image with an all-digit code and a price of at
    // most 9999999900 raw.
    if (!isEmptyImage8(bytes) && digits8 && t8.Price <= Currency::fromRaw(9999999900)) {
        check(encodeImage8(t8, again) == 0, "a decoded kind 8 record encodes");
        check(decodeImage8(Span32(again)).Price == t8.Price, "kind 8 round trip");
    }

    const TTovar t20 = decodeImage20(bytes);
    check(t20.Price >= Currency() && t20.TovarType >= 0 && t20.TovarType <= 255, "kind 20 fields");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> in(data, size);
    // The result is discarded; the call must only take any bytes.
    answerOk(in);
    if (size >= size_t(ImageSize))
        images(in.first<ImageSize>());
    if (size >= 4) {
        const double q = decodeUchet4(in.first<4>());
        check(q >= 0 && q <= 99999.999, "accounting within 8 digits");
    }
    // Passes at most BarCodeBytes, and fewer on short inputs, so an empty input gives an empty
    // span.
    const QString code = decodeBarCode4(in.first(std::min<size_t>(size, BarCodeBytes)));
    check(code.size() <= 12 && !code.startsWith(QLatin1Char('0')), "barcode");

    if (size >= size_t(JournalRecord8)) {
        if (const auto s = decodeJournal8(in.first<JournalRecord8>())) {
            check(s->product >= 1 && s->product <= Products8, "kind 8 product");
            // The quantity is computed against a unit price of raw 100, and when present it must
            // not be negative.
            if (const auto q = saleThousandths8(s->sumKop, Currency::fromRaw(100)))
                check(*q >= 0, "quantity of a sale");
        }
    }
    if (size >= size_t(JournalRecord20)) {
        const auto r = in.first<JournalRecord20>();
        if (const auto s = decodeJournal20(r))
            check(s->product >= 1 && s->product <= Products20 && s->thousandths >= -65535000
                      && s->thousandths <= 65535000,
                  "kind 20 sale");
        TKLRecord rec;
        // The tape decoder returns nothing that is checked here. The record's fields must still be
        // in range, except that NumInBase -2 exempts Section and DateTime.
        decodeTapeRecord20(r, rec);
        check(rec.NumInBase == -2 || rec.NumInBase == -1 || (rec.NumInBase >= 1 && rec.NumInBase <= 65535),
              "tape product number");
        check(rec.NumInBase == -2 || (rec.Section >= 1 && rec.Section <= 16 && rec.DateTime.size() == 5),
              "tape fields");
    }
    return 0;
}

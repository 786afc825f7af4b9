// Arbitrary bytes as the running-tape replies of kinds 9, 10 and 15: records,
// record counts and kind 9 free sums, plus the two rounding rules on amounts
// made from the bytes. Every decoder must take any input; a failed decode
// changes nothing; a good one changes only the fields its kind sets, each
// within what the reply can hold, amounts with at most two decimals and
// barcodes as digits without a leading "0".

#include "drivers/scanners/tapecodec.h"
#include "tapechecks.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace kvelto;
using namespace kvelto::tape;
using namespace kvelto::fuzzing;
using kvelto::testsupport::sentinelRecord;

namespace {

// Sale/return, cash-less and cash movement tags of kinds 10 and 15: each 0
// or 1, at most one of them.
void operationTags(const TKLRecord &r)
{
    // PrRet may be -1, 0 or 1 here. The other tags are each 0 or 1.
    check(r.Credit <= 1 && r.AddSumTag <= 1 && r.SubSumTag <= 1 && r.TaraTag <= 1 && within(r.PrRet, -1, 1),
          "tags 0 or 1");
    // The booleans are summed as integers. For example, PrRet 1 together with Credit 1 gives 2 and
    // aborts.
    check((r.PrRet == 1) + r.Credit + r.AddSumTag + r.SubSumTag + r.TaraTag <= 1, "one operation");
    // PrRet is -1 exactly when a cash or tare tag is set, and in no other case.
    check((r.PrRet == -1) == (r.AddSumTag || r.SubSumTag || r.TaraTag), "neither sale nor return: cash or tare");
    if (r.PrRet == -1)
        check(r.NumInBase == 0 && r.Kol == 0 && r.Price == 0 && r.Nalog == 0 && r.Discount == 0 && r.BarCode.isEmpty(),
              "cash and tare carry no goods");
    if (r.AddSumTag || r.SubSumTag)
        check(r.Section == 0 && r.TaraTag == 0, "cash has no section");
}

// The decode runs once with both flags preset false and once with both preset true. This shows
// which flags the decoder writes and which it leaves alone.
void record9(std::span<const uint8_t> in)
{
    for (bool preset : {false, true}) {
        const TKLRecord before = sentinelRecord();
        TKLRecord r = before;
        bool end = preset, receipt = preset;
        if (!decodeRecord9(in, r, end, receipt)) {
            check(r == before && end == preset && receipt == preset, "9: a failed decode changes nothing");
            continue;
        }
        check(in.size() == Record9Size, "9: sixteen bytes");
        const bool allFF = std::all_of(in.begin(), in.end(), [](uint8_t b) { return b == 0xFF; });
        // Sixteen 0xFF bytes form the end record. It must set end and leave both the receipt flag
        // and the record as they were.
        if (allFF) {
            check(end && receipt == preset && r == before, "9: the end record sets only the end flag");
            continue;
        }
        // Bit 7 of the last byte separates item lines from receipt headers. An item must clear
        // receipt and a header must set it. Within an item, bit 6 marks a free-sum line.
        const bool item = (in[15] & 0x80) != 0;
        check(!end && receipt == !item, "9: end and receipt flags");
        check(within(r.PrRet, 0, 1) && within(r.NumInBase, 0, 63), "9: return bit and last-byte count");
        check(r.Sum >= 0 && decimals(r.Sum, 2), "9: sum of hundredths");
        check(r.BarCode.isEmpty() || (item && barcode(r.BarCode, 12)), "9: barcode of an item only");
        // The fields common to both branches are reset here; each branch then resets its own.
        TKLRecord rest = r;
        rest.PrRet = before.PrRet;
        rest.NumInBase = before.NumInBase;
        rest.Sum = before.Sum;
        rest.BarCode = before.BarCode;
        rest.CheckNo = before.CheckNo;
        if (item) {
            check(r.KLNo == 0 && within(r.CheckNo, 1, 4096) && within(r.Section, 1, 8), "9: item numbers");
            check(within(r.Price, 0, 42949672.95) && decimals(r.Price, 2), "9: price");
            if (in[15] & 0x40)
                check(r.Kol == 0 && r.Price == 0 && r.BarCode.isEmpty(), "9: free-sum line");
            else
                check(within(r.Kol, 0.001, 999.999) && decimals(r.Kol, 3), "9: quantity of 3 + 3 digits, 0 as 1");
            rest.KLNo = before.KLNo;
            rest.Section = before.Section;
            rest.Price = before.Price;
            rest.Kol = before.Kol;
        } else {
            check(within(r.CheckNo, 0, 4095) && within(r.CashierNo, 1, 8) && within(r.KLNo, 0, 0xFFFF),
                  "9: receipt numbers");
            check(shaped(r.DateTime, "99:99"), "9: hours and minutes");
            check(r.Credit <= 1 && r.AnnTag <= 1, "9: receipt flags");
            // The discount must be a whole number within -127 to 127: -12.0 passes, and 1.5
            // aborts.
            check(within(r.Discount, -127, 127) && r.Discount == std::trunc(r.Discount), "9: whole percentage");
            rest.KLNo = before.KLNo;
            rest.CashierNo = before.CashierNo;
            rest.DateTime = before.DateTime;
            rest.Credit = before.Credit;
            rest.Discount = before.Discount;
            rest.AnnTag = before.AnnTag;
        }
        check(rest == before, "9: only the record's fields change");
    }
}

// Unlike record9, the copy starts from the sentinel and takes in only the fields that must stay
// unchanged. The equality then proves that those five fields kept their sentinel values.
void record10(std::span<const uint8_t> in)
{
    const TKLRecord before = sentinelRecord();
    TKLRecord r = before;
    if (!decodeRecord10(in, r)) {
        check(r == before, "10: a failed decode changes nothing");
        return;
    }
    check(in.size() == Record10Size, "10: 33 bytes");
    operationTags(r);
    check(r.AnnTag <= 1 && within(r.CashierNo, 0, 15), "10: annulment and cashier");
    // Section 0 is allowed only for cash movements; every other record needs 1 to 16.
    check(within(r.Section, 1, 16) || (r.Section == 0 && (r.AddSumTag || r.SubSumTag)), "10: section 1..16");
    // BCD digits as they come: they need not form a real date.
    check(shaped(r.DateTime, "99.99.9999  99:99"), "10: date and time text");
    check(barcode(r.BarCode, 13), "10: barcode");
    check(within(r.Kol, 0, 65535) && decimals(r.Kol, 3), "10: quantity");
    check(within(r.Price, 0, 167772.15) && decimals(r.Price, 2), "10: price");
    check(r.Sum >= 0 && decimals(r.Sum, 2) && within(r.Nalog, 0, 9999.99) && decimals(r.Nalog, 2), "10: sum, tax");
    check(decimals(r.Discount, 2), "10: discount of hundredths");
    // The mode is the top three bits of byte 1. For example, 0x45 >> 5 = 2, which is one of the
    // two modes that may carry a discount.
    const int mode = in[1] >> 5;
    check(r.Discount == 0 || mode == 1 || mode == 2, "10: a discount only in modes 1 and 2");
    TKLRecord rest = before;
    rest.CheckNo = r.CheckNo;
    rest.NN = r.NN;
    rest.RateNo = r.RateNo;
    rest.Markup = r.Markup;
    rest.TaxFlag = r.TaxFlag;
    check(rest == before, "10: check number, accrued tax and rate fields stay");
}

void record15(std::span<const uint8_t> in)
{
    const TKLRecord before = sentinelRecord();
    TKLRecord r = before;
    if (!decodeRecord15(in, r)) {
        check(r == before, "15: a failed decode changes nothing");
        return;
    }
    // Unlike the other record decoders, this one may accept inputs longer than Record15Size.
    check(in.size() >= Record15Size, "15: 29 bytes at least");
    operationTags(r);
    check(within(r.CashierNo, 1, 8) && within(r.Section, 0, 15), "15: cashier and section");
    // The shape alone is not enough: "31.02.2024 10:00" matches the pattern but fails isValid and
    // aborts.
    check(r.DateTime.isEmpty()
              || (shaped(r.DateTime, "99.99.9999 99:99")
                  && QDateTime::fromString(r.DateTime, QStringLiteral("dd.MM.yyyy hh:mm")).isValid()),
          "15: a valid date and time or none");
    check(barcode(r.BarCode, 13), "15: barcode");
    check(r.Sum >= 0 && decimals(r.Sum, 2) && decimals(r.Discount, 2), "15: sums of hundredths");
    // For records that are not cash movements, the discount is bounded by 128 % of Sum plus a
    // cent. A Sum of 10.00 allows up to 12.81.
    if (!(r.AddSumTag || r.SubSumTag))
        check(std::fabs(r.Discount) <= r.Sum * 1.28 + 0.01, "15: discount of at most 128 %");
    check(within(r.Nalog, 0, 255) && within(r.NN, 0, 255), "15: tax bytes");
    check(r.AnnTag == before.AnnTag && r.RateNo == before.RateNo && r.Markup == before.Markup
              && r.TaxFlag == before.TaxFlag,
          "15: annulment and rate fields stay");
}

void recordCount(std::span<const uint8_t> in)
{
    // A value must come back exactly when the input has RecordCountSize bytes, and for no other
    // length.
    const std::optional<int> n = decodeRecordCount(in);
    check(n.has_value() == (in.size() == RecordCountSize), "count: two bytes");
    if (n)
        check(within(*n, 0, 0xFFFF), "count: 16 bits");
}

void freeSum9(std::span<const uint8_t> in, int section)
{
    const TFreeSum before{99, Currency::fromRaw(11100), Currency::fromRaw(22200)};
    TFreeSum sum = before;
    if (!decodeFreeSum(9, section, in, sum)) {
        check(sum == before, "free sum: a failed decode changes nothing");
        return;
    }
    check(in.size() == FreeSumSize && sum.Section == section, "free sum: size and section");
    // The limit is 2^40 - 1 hundredths, scaled to raw Currency units.
    const Currency most = Currency::fromRaw(((int64_t(1) << 40) - 1) * (Currency::Scale / 100));
    for (Currency c : {sum.SaleSum, sum.RetSum})
        check(c >= Currency() && c <= most && c.raw() % (Currency::Scale / 100) == 0, "free sum: 40 bits of hundredths");
}

// An amount of up to eleven integer digits and four decimals from the bytes.
void rounding(std::span<const uint8_t> in)
{
    int64_t raw = 0;
    // Reads the first eight bytes in host byte order. Keeping the value modulo 10^15 and dividing
    // by 10000 gives up to eleven integer digits and four decimals: a raw value of 123456 becomes
    // 12.3456.
    std::memcpy(&raw, in.data(), sizeof raw);
    const double v = double(raw % 1000000000000000) / 10000.0;
    // The rounded value must have two decimals, be odd-symmetric, lie within a cent of v, and be
    // unchanged when rounded again.
    const double r = roundTwoDecimals(v);
    check(decimals(r, 2), "rounding: two decimals");
    check(roundTwoDecimals(-v) == -r, "rounding: symmetric");
    check(std::fabs(r - v) <= 0.0101, "rounding: within a cent");
    check(roundTwoDecimals(r) == r, "rounding: a rounded amount stays");
    // The quantity comes from the low part of raw, and the price from bits 40 and up, kept below
    // 2^24.
    const int64_t quantity = raw % 65536000, price = (raw >> 40) % 16777216;
    const Currency e = productHundredthsEven(quantity, price);
    const int64_t exact = quantity * price; // hundred-thousandths
    // e.raw() / 100 is in hundredths, and times 1000 it is in the hundred-thousandths of exact.
    // For example, quantity 1500 and price 3 give exact 4500. That is a tie between 4000 and 5000,
    // so the even 4 hundredths must win, giving e.raw() 400 and diff -500.
    const int64_t diff = e.raw() / 100 * 1000 - exact;
    check(e.raw() % 100 == 0 && diff >= -500 && diff <= 500, "halves to even: nearest hundredth");
    check((diff != 500 && diff != -500) || e.raw() / 100 % 2 == 0, "halves to even: ties to even");
    check(productHundredthsEven(-quantity, price) == -e, "halves to even: symmetric");
}

} // namespace

// Runs every decoder on the whole input, then on prefixes of exact length. The section follows
// from the size, as in the block targets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> in(data, size);
    const int section = int(size % 16) + 1;
    record9(in);
    record10(in);
    record15(in);
    recordCount(in);
    freeSum9(in, section);
    if (size >= Record9Size)
        record9(in.first(Record9Size));
    if (size >= Record10Size)
        record10(in.first(Record10Size));
    if (size >= Record15Size)
        record15(in.first(Record15Size));
    if (size >= RecordCountSize)
        recordCount(in.first(RecordCountSize));
    if (size >= FreeSumSize)
        freeSum9(in.first(FreeSumSize), section);
    // The rounding checks need eight bytes, because they copy an int64_t from the start of the
    // input.
    if (size >= sizeof(int64_t))
        rounding(in);
    return 0;
}

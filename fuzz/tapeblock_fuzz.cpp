// Arbitrary bytes as the control-tape replies of the block-keeping scanners
// (kinds 2, 3, 5): block information, block records of every record layout,
// the rate tables of kind 5, and kind 5 free sums. Every decoder must take any
// input; a failed decode changes nothing; a good one changes only the fields
// its kind sets, each within what the reply can hold.

#include "drivers/scanners/tapecodec.h"
#include "tapechecks.h"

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

// Runs the block-information decoder for kinds 2, 3 and 5 on the same bytes. Each run starts from
// a sentinel TKLInfo, so a refused decode shows up by whole-value equality. An accepted decode
// must have been given exactly BlockInfoSize bytes.
void blockInfo(std::span<const uint8_t> in)
{
    for (int kind : {2, 3, 5}) {
        // The sentinel is compared as a whole after a refusal, so a write to any one of its three
        // fields makes the check fail.
        const TKLInfo before{77, QStringLiteral("sentinel"), 88};
        TKLInfo info = before;
        if (!decodeBlockInfo(kind, in, info)) {
            check(info == before, "info: a failed decode changes nothing");
            continue;
        }
        check(in.size() == BlockInfoSize, "info: seven bytes");
        check(within(info.KLNumber, 0, 0xFFFF) && within(info.SaleCount, 0, 0xFFFF), "info: 16-bit numbers");
        // The first two bytes select two special replies: FF FF must give KLNumber 255 with
        // SaleCount 0, and FF 00 must give KLNumber 0.
        const bool empty = in[0] == 0xFF && in[1] == 0xFF, current = in[0] == 0xFF && in[1] == 0x00;
        if (empty)
            check(info.KLNumber == 255 && info.SaleCount == 0, "info: empty block");
        if (current)
            check(info.KLNumber == 0, "info: current tape");
        // Neither special reply carries a date: kind 5 must leave a null QString, while kinds 2
        // and 3 must write "00.00.00".
        if (empty || current) {
            check(info.KLDate == (kind == 5 ? QString() : QStringLiteral("00.00.00")), "info: no date");
            continue;
        }
        // dd.mm.yy; kind 5's year carry may reach a third digit.
        const QString &d = info.KLDate;
        // shaped compares character by character, so a nine-character text such as "01.02.123"
        // passes only through the second form, and only for kind 5.
        check(shaped(d, "99.99.99") || (kind == 5 && shaped(d, "99.99.999")), "info: date text");
        // Only the leading digit of the day and of the month is bounded: "39.19.99" passes, but
        // "40.01.99" aborts.
        if (kind == 5)
            check(d[0] <= u'3' && d[3] <= u'1', "info: kind 5 day and month bits");
    }
}

// Tries every kind with each version string. For kind 5, longRecord5 chooses between the
// BlockRecordSize5V layout and the BlockRecordSize layout. After the value checks, the fields the
// decoder may set are put back to the sentinel's values, and what remains must equal the sentinel.
void blockRecord(std::span<const uint8_t> in)
{
    const char *versions[] = {"-1", "0140", "0150", "0130"};
    for (int kind : {2, 3, 5})
        for (const char *v : versions) {
            const QString version = QString::fromLatin1(v);
            const bool isLong = kind == 5 && longRecord5(version);
            const TKLRecord before = sentinelRecord();
            TKLRecord r = before;
            if (!decodeBlockRecord(kind, version, in, r)) {
                check(r == before, "record: a failed decode changes nothing");
                continue;
            }
            check(in.size() == (isLong ? BlockRecordSize5V : BlockRecordSize), "record: size by kind and version");
            // PrRet must equal the top bit of the first byte: 0x80 gives 1 and 0x7F gives 0.
            check(r.PrRet == (in[0] >> 7), "record: return bit");
            // NumInBase -1 is the free-sum line. There the amount lives in Sum and Kol must be 0;
            // any other record keeps Sum at 0 and carries its quantity in Kol.
            if (r.NumInBase == -1) {
                check(kind == 5 && r.Kol == 0, "record: free-sum line of kind 5 only");
                check(within(r.Sum, 0, 999999.99) && decimals(r.Sum, 2), "record: free sum of 6 + 2 digits");
            } else {
                check(within(r.NumInBase, 1, 32768), "record: product number");
                // For kind 5, bit 14 of a product number must be clear: 0x4001 would abort, while
                // 0x0001 passes.
                check(kind != 5 || (r.NumInBase & 0x4000) == 0, "record: bit 14 means a free-sum line");
                check(r.Sum == 0 && within(r.Kol, 0, 999.999) && decimals(r.Kol, 3), "record: quantity of 3 + 3 digits");
            }
            // The copy has the decoded fields reset, so the final equality catches a write to any
            // field outside this list.
            TKLRecord rest = r;
            rest.NumInBase = before.NumInBase;
            rest.PrRet = before.PrRet;
            rest.Kol = before.Kol;
            rest.Sum = before.Sum;
            // Only kind 5 with version "-1" or a long layout may write the flag fields. When the
            // layout is short, they must all come out zero.
            if (kind == 5 && (version == QLatin1String("-1") || isLong)) {
                check(r.Credit <= 1 && r.TaxFlag <= 1 && r.Markup <= 1 && r.RateNo <= 15, "record: flags");
                if (!isLong)
                    check(r.Credit == 0 && r.TaxFlag == 0 && r.Markup == 0 && r.RateNo == 0, "record: no flags");
                rest.Credit = before.Credit;
                rest.TaxFlag = before.TaxFlag;
                rest.Markup = before.Markup;
                rest.RateNo = before.RateNo;
            }
            check(rest == before, "record: only the kind's fields change");
        }
}

// Runs both table types from a table filled with -5 and a tax of -7. These values lie outside the
// 0 to 99.99 range that any successful decode must produce, so a write is always visible.
void rates(std::span<const uint8_t> in)
{
    for (int type : {0, 1}) {
        std::array<double, 9> table;
        table.fill(-5);
        double tax = -7;
        if (!decodeRates(type, in, table, tax)) {
            for (double v : table)
                check(v == -5, "rates: a failed decode changes nothing");
            check(tax == -7, "rates: a failed decode keeps the tax");
            continue;
        }
        check(in.size() == RatesSize, "rates: 34 bytes");
        // Slot 0 must keep the fill value; only slots 1 to 8 carry rates.
        check(table[0] == -5, "rates: column 0 unused");
        for (size_t i = 1; i < table.size(); ++i)
            check(within(table[i], 0, 99.99) && decimals(table[i], 2), "rates: 2 + 2 digits");
        // Type 1 must leave the tax untouched, while type 0 must set it within 0 to 99.99.
        if (type == 1)
            check(tax == -7, "rates: markups carry no tax");
        else
            check(within(tax, 0, 99.99) && decimals(tax, 2), "rates: tax of 2 + 2 digits");
    }
}

// The decode must copy the given section into sum.Section. Amounts must fit 14 digits including
// two decimals.
void freeSum5(std::span<const uint8_t> in, int section)
{
    const TFreeSum before{99, Currency::fromRaw(11100), Currency::fromRaw(22200)};
    TFreeSum sum = before;
    if (!decodeFreeSum(5, section, in, sum)) {
        check(sum == before, "free sum: a failed decode changes nothing");
        return;
    }
    check(in.size() == FreeSumSize && sum.Section == section, "free sum: size and section");
    // Currency::Scale / 100 raw units make one hundredth. The raw value is therefore a whole
    // number of hundredths exactly when it is divisible by that.
    const Currency most = Currency::fromRaw(99999999999999 * (Currency::Scale / 100));
    for (Currency c : {sum.SaleSum, sum.RetSum})
        check(c >= Currency() && c <= most && c.raw() % (Currency::Scale / 100) == 0, "free sum: 12 + 2 digits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> in(data, size);
    // The section follows from the length, always 1 to 16. For example, 35 bytes give 35 % 16 + 1
    // = 4.
    const int section = int(size % 16) + 1;
    // Each decoder first gets the whole input, which is usually refused on length. It then gets an
    // exact-length prefix, so the accepted path is reached on any input long enough.
    blockInfo(in);
    blockRecord(in);
    rates(in);
    freeSum5(in, section);
    if (size >= BlockInfoSize)
        blockInfo(in.first(BlockInfoSize));
    // Both record sizes are tried, so the short and the long kind 5 layouts each get an
    // exact-length prefix.
    for (size_t n : {BlockRecordSize, BlockRecordSize5V})
        if (size >= n)
            blockRecord(in.first(n));
    if (size >= RatesSize)
        rates(in.first(RatesSize));
    if (size >= FreeSumSize)
        freeSum5(in.first(FreeSumSize), section);
    return 0;
}

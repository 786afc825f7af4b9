// Arbitrary bytes as what the scales send: the label scale's PLU record,
// extra line and parameters, the checksummed-frame scale's answers, the
// echoed-address scale's record and the network scale's exchange file line.
// The first byte chooses the decoder. Every decoder must take any input; what
// decodes must encode and decode to the same values where the scale can
// hold them, and stay within its field widths.

#include "drivers/scales/kvim.h"
#include "drivers/scales/larm.h"
#include "drivers/scales/lm30.h"
#include "drivers/scales/tirosv5.h"
#include "exchange/device.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// Copies up to N bytes and zero-fills the rest, so N = 4 with input {7, 9} gives {7, 9, 0, 0};
// longer input is cut to N bytes.
template <size_t N>
std::array<uint8_t, N> padded(std::span<const uint8_t> data)
{
    std::array<uint8_t, N> a{};
    std::copy_n(data.begin(), std::min(N, data.size()), a.begin());
    return a;
}

void lm30Plu(std::span<const uint8_t> data)
{
    const auto bytes = padded<lm30::PluRecordSize>(data);
    TLabelRecord l;
    // decodePlu returns nothing, so every padded record is decoded and only the widths below judge
    // it.
    lm30::decodePlu(bytes, l);
    check(l.Code.size() <= 5 && l.Name.size() <= 24 && l.Name2.size() <= 24, "field widths");
    check(l.ShelfLife.size() <= 8, "shelf life width");
    TLabelRecord back;
    const lm30::PluRecord again = lm30::encodePlu(l);
    lm30::decodePlu(again, back);
    check(back.Code == l.Code, "code survives");
    // Prices above 99999900 raw are not held by the record and must come back as a zero Currency.
    const bool priceHeld = l.Price <= Currency::fromRaw(99999900);
    check(back.Price == (priceHeld ? l.Price : Currency()), "price survives where the scale holds it");
    if (again[13] != 0xFF) // a name whose first character is sent as 0xFF reads as empty
        check(back.Name.trimmed() == l.Name.trimmed(), "name survives");
}

void lm30Texts(std::span<const uint8_t> data)
{
    const auto line = padded<lm30::LineSize>(data);
    check(lm30::decodeLine(line).size() <= lm30::LineSize, "line width");
    TLabelFormat f;
    lm30::decodeParams(padded<lm30::ParamsSize>(data), f);
    check(f.CertCode.size() <= 4 && f.Rekl1.size() <= 24 && f.NotWrite2.size() <= 24, "parameter widths");
    TLabelFormat back;
    lm30::decodeParams(lm30::encodeParams(f), back);
    // Whatever the decoded parameters were, encoding must bring them into range, so the values
    // read back are bounded.
    check(back.BarCodeKind <= 11 && back.DateEnabled <= 1, "parameters sent within their ranges");
    const auto format = lm30::encodeFormat(f);
    // The second format byte is either 0 or within 30..90.
    check(format[0] <= 3 && (format[1] == 0 || (format[1] >= 30 && format[1] <= 90)), "format within range");
}

void tirosAnswer(std::span<const uint8_t> data)
{
    TTovar t;
    // The address is the first byte XOR the last, so a one-byte input gives 0, as does an empty
    // one.
    const uint8_t address = data.empty() ? 0 : data[0] ^ data.back();
    // Only an answer that decodes and has exactly ProductFrameSize bytes goes on to the checks.
    if (!tirosv5::decodeAnswer(data, address, t) || data.size() != tirosv5::ProductFrameSize)
        return;
    check(t.WorkingLife.size() == 8, "date width");
    // Encoding is demanded only for codes of up to five characters and prices up to 99999900 raw;
    // the date is a fixed one.
    if (t.Code.size() <= 5 && t.Price <= Currency::fromRaw(99999900)) {
        const auto frame = tirosv5::writeFrame(address, 0, t, QDate(2024, 1, 1));
        check(frame.has_value(), "a held product encodes");
    }
}

void kvimRecord(std::span<const uint8_t> data)
{
    const auto bytes = padded<kvim::RecordSize>(data);
    TLabelRecord l;
    kvim::decodeRecord(bytes, l);
    check(l.Code.size() <= 5 && l.Name.size() <= 24 && l.Name2.size() <= 24, "field widths");
    TLabelRecord back;
    kvim::decodeRecord(kvim::encodeRecord(1, l), back);
    // Codes above 999999 must come back as "0"; a code toLongLong cannot read gives 0 and so must
    // come back unchanged.
    check(back.Code == (l.Code.toLongLong() <= 999999 ? l.Code : QStringLiteral("0")), "code survives");
    // Unlike the label scale above, every decoded price must survive here, with no upper limit.
    check(back.Price == l.Price, "price survives");
}

void larmLine(std::span<const uint8_t> data)
{
    // The input bytes are read as UTF-8 text, whatever they are.
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
    TLabelRecord l;
    larm::parsePluLine(line, l);
    check(l.Name.size() <= 24 && l.ShelfLife.size() <= 10 && l.Code.size() <= 5, "field widths");
    for (const QString &extra : l.Lines)
        check(extra.size() <= TLabelRecord::LineLength, "line width");
    // The encoded line for PLU 1 must hold no newline, whatever text the record holds.
    check(!larm::pluLine(1, l).contains(QLatin1Char('\n')), "one line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    // The first byte modulo 5 picks the decoder, and the remaining bytes are its input.
    switch (data[0] % 5) {
    case 0: lm30Plu(rest); break;
    case 1: lm30Texts(rest); break;
    case 2: tirosAnswer(rest); break;
    case 3: kvimRecord(rest); break;
    case 4: larmLine(rest); break;
    }
    return 0;
}

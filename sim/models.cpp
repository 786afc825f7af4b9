/*
 * Maps each emulator kind name to a factory that builds the model from its address and line
 * format. Most factories are make<Model>, which after construction calls the fillDemo overload
 * best matching the model's type. Kinds with an overload start with sample tapes, journals or
 * products; the rest reach the empty DeviceModel overload. The tiros20, tiros11 and tiros12 kinds
 * use factories from elsewhere and get no content here. modelKinds() exposes the table in its
 * listed order.
 */
#include "sim/models.h"

#include "sim/scanners/dork10model.h"
#include "sim/echomodel.h"
#include "sim/files/rantadmodel.h"
#include "sim/registers/tirosmodels.h"
#include "sim/registers/rantamodels.h"
#include "sim/scales/kvimmodel.h"
#include "sim/scales/lm30model.h"
#include "sim/scales/tirosv5model.h"
#include "sim/scanners/familybmodels.h"
#include "sim/scanners/familycdmodels.h"
#include "sim/terminal/zt01model.h"

namespace kvelto {

namespace {

// Demo content of the emulators kvelto-sim runs: a short control tape and a
// few free sums, so that reading them shows something. Kept in memory only.

const QDate kDay1(2024, 11, 4);
const QDate kDay2(2024, 11, 5);

// Fallback for every model without a closer overload; it adds nothing.
void fillDemo(DeviceModel &) {}

// One product line of a block tape, with the quantity stored unchanged, e.g. 1000 or 450.
BlockTapeLine saleLine(int product, int64_t thousandths, bool isReturn = false)
{
    return {.product = product, .isReturn = isReturn, .quantity = thousandths};
}

// Two closed shifts and the current one.
void fillDemo(BlockTapeModel &m)
{
    // Blocks 1 and 2 close on the two days, and block 1 ends with a return of product 1.
    m.setBlock(1, {.tapeNumber = 41, .closed = kDay1,
                   .lines = {saleLine(1, 1000), saleLine(2, 450), saleLine(3, 2000), saleLine(1, 1000, true)}});
    m.setBlock(2, {.tapeNumber = 42, .closed = kDay2, .lines = {saleLine(2, 1250), saleLine(4, 1000), saleLine(5, 3000)}});
    // Block 3 has no closing date and the Current tape number.
    m.setBlock(3, {.tapeNumber = BlockTapeBlock::Current, .lines = {saleLine(1, 1000), saleLine(3, 500)}});
}

void fillDemo(Dork70Model &m)
{
    // The cast selects the BlockTapeModel overload. Calling fillDemo(m) here would pick this
    // overload again and recurse without end.
    fillDemo(static_cast<BlockTapeModel &>(m));
    const BlockTapeLine freeSum{.freeSum = true, .sum = 15000};
    BlockTapeLine credit = saleLine(4, 2000);
    credit.credit = true;
    credit.taxed = true;
    credit.rateNo = 1;
    // Replaces the block 2 the base overload wrote, adding a taxed credit sale and a free-sum
    // line.
    m.setBlock(2, {.tapeNumber = 42, .closed = kDay2, .lines = {saleLine(2, 1250), credit, freeSum, saleLine(5, 3000)}});
    // All three blocks get the same markups, discounts and tax.
    for (int block = 1; block <= 3; ++block)
        m.setRates(block, {.markups = {250, 500, 1000}, .discounts = {300, 700, 1500}, .tax = 1800});
    m.setFreeSum(1, 1234550, 9990);
    m.setFreeSum(2, 56000, 0);
    m.setFreeSum(3, 15000, 1500);
}

void fillDemo(Dork51Model &m)
{
    m.setVersion("0160"); // a firmware that sends its tape
    m.appendTapeDate(kDay2);
    m.appendTapeItem({.check = 1, .barcode = "4600700001", .quantity = 2000, .price = 8990, .numInBase = 1});
    m.appendTapeItem({.check = 1, .section = 2, .barcode = "2200012", .quantity = 450, .price = 12000,
                      .bcdPrice = true, .numInBase = 2});
    // 2 × 8990 = 17980 plus 450 thousandths of 12000, 5400, gives the check's 23380.
    m.appendTapeTotal({.check = 1, .shift = 12, .time = QTime(10, 15), .totalBefore = 23380, .total = 23380,
                       .itemCount = 2});
    m.appendTapeItem({.check = 2, .barcode = "4600700002", .price = 5200, .numInBase = 3});
    // 5% off 5200: 5200 × 95 / 100 = 4940.
    m.appendTapeTotal({.check = 2, .shift = 12, .time = QTime(10, 42), .credit = true, .discountPercent = 5,
                       .totalBefore = 5200, .total = 4940, .itemCount = 1});
    // The free-sum item has a section and price but no barcode.
    m.appendTapeItem({.check = 3, .section = 3, .price = 15000, .freeSum = true});
    m.appendTapeTotal({.check = 3, .cashier = 2, .shift = 12, .time = QTime(11, 3), .totalBefore = 15000,
                       .total = 15000, .itemCount = 1});
    m.setFreeSum(1, 23380, 0);
    m.setFreeSum(3, 15000, 0);
}

void fillDemo(FamilyCdModel &m) // ДОРК - 52, either firmware
{
    const QDateTime at(kDay2, QTime(10, 15));
    // Records are appended in encoded form; the last two come 10 and 15 minutes after the first
    // two.
    m.appendTapeRecord(encodeDork52TapeRecord(
        {.when = at, .numInBase = 1, .quantity = 2, .price = 8990, .shift = 12, .barcode = "4600700001"}));
    m.appendTapeRecord(encodeDork52TapeRecord({.section = 2, .when = at, .numInBase = 2, .quantity = 450,
                                               .thousandths = true, .price = 12000, .shift = 12, .barcode = "2200012"}));
    m.appendTapeRecord(encodeDork52TapeRecord({.operation = 1, .when = at.addSecs(600), .numInBase = 1, .price = 8990,
                                               .shift = 12, .barcode = "4600700001"}));
    m.appendTapeRecord(encodeDork52TapeRecord(
        {.operation = 3, .when = at.addSecs(900), .quantity = 0, .sum = 100000, .shift = 12}));
}

void fillDemo(Dork54Model &m)
{
    const QDateTime at(kDay2, QTime(10, 15));
    m.appendTapeRecord(encodeDork54TapeRecord({.when = at, .shift = 12, .quantity = 2, .numInBase = 1, .tax = 18,
                                               .price = 8990, .barcode = "4600700001"}));
    m.appendTapeRecord(encodeDork54TapeRecord({.when = at, .shift = 12, .section = 2, .quantity = 450,
                                               .thousandths = true, .numInBase = 2, .tax = 10, .price = 12000,
                                               .barcode = "2200012"}));
    m.appendTapeRecord(encodeDork54TapeRecord({.operation = 1, .when = at.addSecs(600), .shift = 12, .check = 2,
                                               .numInBase = 1, .tax = 18, .price = 8990, .barcode = "4600700001"}));
    m.appendTapeRecord(encodeDork54TapeRecord(
        {.operation = 3, .when = at.addSecs(900), .shift = 12, .check = 3, .section = 0, .quantity = 0, .sum = 100000}));
}

// The registers: a few products and a short sales journal of the current
// shift (closed, so that the base may be written).
void fillDemo(RantaAModel &m)
{
    // The product name is passed as raw bytes, unchanged.
    m.setRecord(1, encodeRantaARecord({.name = "\x8C\xAE\xAB\xAE\xAA\xAE", .codeNumber = 460070000000,
                                       .lastDigit = 1, .kopecks = 8990}));
    m.setRecord(2, encodeRantaARecord({.name = "\x91\xEB\xE0", .codeNumber = 220001, .lastDigit = 2,
                                       .kopecks = 54000, .section = 2, .weighed = true}));
    // Amounts equal quantity times price: 2 × 8990 = 17980, and for the weighed product 1500
    // thousandths × 54000 = 81000.
    m.appendJournal({.productNo = 1, .quantity = 2, .amount = 17980});
    m.appendJournal({.productNo = 2, .quantity = 1500, .amount = 81000});
    m.appendJournal({.type = 1, .productNo = 1, .quantity = 1, .amount = 8990});
}

void fillDemo(RantaBModel &m)
{
    m.setImage(1, encodeRantaBImage({.name = "\x8C\xAE\xAB\xAE\xAA\xAE", .code = "4600700000011", .kopecks = 8990}));
    m.setImage(2, encodeRantaBImage({.name = "\x91\xEB\xE0", .code = "2200012", .kopecks = 54000, .sectionByte = 1,
                                     .type = 1}));
    m.appendJournal({.productNo = 1, .quantity = 3, .kopecks = 8990});
    m.appendJournal({.productNo = 2, .quantity = 2500, .weighed = true, .kopecks = 54000});
    // This line carries a sum but no product number.
    m.appendJournal({.quantity = 1, .type = 3, .kopecks = 10000});
    m.appendJournal({.productNo = 1, .quantity = 1, .type = 1, .kopecks = 8990});
}

void fillDemo(RantaVModel &m)
{
    m.setRecord(1, encodeRantaVRecord({.kopecks = 8990, .code = "4600700000011", .thousandths = 3000}));
    m.setRecord(2, encodeRantaVRecord({.kopecks = 54000, .code = "2200012000000", .section = 2, .thousandths = 2500}));
}

// A label scale with a label format and something on its platform.
void fillDemo(Lm30Model &m)
{
    m.setLabelFormat(1, 90); // "Вид B", 90 mm: a base of 102 products
    m.setWeightGrams(1250);
}

// Builds the model and fills it before returning. fillDemo is resolved on the static type Model,
// so a base-class overload covers every derived type without a closer one.
template <class Model>
std::unique_ptr<DeviceModel> make(std::vector<uint8_t> address, LineFormat format)
{
    auto m = std::make_unique<Model>(std::move(address), format);
    fillDemo(*m);
    return m;
}

// One line per emulator.
const ModelKind kModelKinds[] = {
    {"echo", make<EchoModel>},
    {"dork20", make<Dork20Model>},
    {"dork30", make<Dork30Model>},
    {"dork50", make<Dork50Model>},
    {"dork70", make<Dork70Model>},
    {"dork51", make<Dork51Model>},
    {"tr4", make<Tr4Model>},
    {"dork10", make<Dork10Model>},
    {"dork52", make<Dork52V0Model>},
    {"dork52v1", make<Dork52V1Model>},
    {"dork54", make<Dork54Model>},
    {"tiros20", makeTiros20Model},
    {"tiros11", makeTiros11Model},
    {"tiros12", makeTiros12Model},
    {"ranta_a", make<RantaAModel>},
    {"ranta_b", make<RantaBModel>},
    {"ranta_v", make<RantaVModel>},
    {"lm30", make<Lm30Model>},
    {"tirosv5", make<TirosV5Model>},
    {"kvim", make<KvimModel>},
    {"ranta_d", make<sim::RantaDModel>},
    {"zt01", make<sim::Zt01Model>},
};

} // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const ModelKind> modelKinds() { return kModelKinds; }

} // namespace kvelto

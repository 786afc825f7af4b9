// Arbitrary bytes through every decoder of the "Ранта" registers: the kind 6
// read answers, product records, journal bitmap, journal lines and shift
// date; the kind 19 frames, images and journal lines; the kind 16 answer
// headers and records; and whole operations of the three drivers against a
// device that answers every request with the input. The first byte picks
// the decoder.

#include "core/tovar.h"
#include "drivers/registers/ranta.h"
#include "drivers/registers/ranta_a.h"
#include "drivers/registers/ranta_b.h"
#include "drivers/registers/ranta_v.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/simline.h"
#include "parrot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace kvelto;

namespace {

// Aborting turns a broken rule into a crash the fuzzer keeps, with the rule's name on stderr.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void rantaAAnswer(std::span<const uint8_t> data)
{
    if (data.size() < 3)
        return;
    const rantaa::Id id{0x12, 0x34, 0x56, 0x78};
    // The count stays within 0..39, and data[2] becomes only the high byte of the start address,
    // so 0x05 gives 0x0500 and the low byte is always zero.
    const uint16_t count = uint16_t(data[0] % 40);
    const auto area = data[1] & 1 ? rantaa::Area::Extended : rantaa::Area::Main;
    const std::vector<uint8_t> request = rantaa::readRequest(area, uint16_t(data[2] << 8), count, id);
    const auto answer = data.subspan(3);
    // An answer that parses against the request just built must carry exactly count bytes;
    // writeConfirmed then sees the same bytes whether or not they parsed, and only must not crash.
    if (const auto got = rantaa::readAnswerData(request, answer))
        check(got->size() == count, "read answer of the wrong size");
    rantaa::writeConfirmed(area, answer, id);
}

void rantaARecord(std::span<const uint8_t> data)
{
    if (data.size() < size_t(rantaa::RecordBytes))
        return;
    TTovar t;
    // decodeRecord returns nothing, so every 26-byte prefix is taken and only the bounds below
    // judge it.
    rantaa::decodeRecord(std::span<const uint8_t, rantaa::RecordBytes>(data.data(), rantaa::RecordBytes), t);
    check(t.Section >= 1 && t.Section <= 16, "section");
    // The top price is MaxPriceKopecks multiplied by 100 into raw Currency units.
    check(t.Price >= Currency() && t.Price <= Currency::fromRaw(int64_t(rantaa::MaxPriceKopecks) * 100), "price");
    check(t.Name.isEmpty() || t.Name.size() == 15, "name length");
    check(t.Code.size() <= 14, "code length");
    // With 0xFF as the first byte, the record is checked only against the bounds and skips the
    // round trip.
    if (data[0] == 0xFF)
        return;
    // What was read can be written again, and a code of up to 11 digits
    // comes back unchanged.
    const rantaa::Encoded e = rantaa::encodeRecord(t);
    check(e.error == 0, "a read record refused");
    TTovar back;
    rantaa::decodeRecord(e.record, back);
    // Only price, section and Vesi must survive; the name is not compared.
    check(back.Price == t.Price && back.Section == t.Section && back.Vesi == t.Vesi, "decode, encode, decode");
    if (t.Code.size() <= 11)
        check(back.Code == t.Code, "code round trip");
}

void rantaAJournal(std::span<const uint8_t> data)
{
    // At most BitmapBytes bytes go to journalCount; shorter inputs go in whole.
    const int count = rantaa::journalCount(data.first(std::min<size_t>(data.size(), rantaa::BitmapBytes)));
    check(count >= 0 && count <= rantaa::JournalCapacity, "journal count");
    if (data.size() >= size_t(rantaa::JournalRecordBytes)) {
        const auto line = rantaa::decodeJournalLine(
            std::span<const uint8_t, rantaa::JournalRecordBytes>(data.data(), rantaa::JournalRecordBytes));
        check(line.type >= 0 && line.type <= 7, "line type");
        // The low bit of the first byte is the second argument; the quantity itself is not
        // checked.
        rantaa::lineQuantity(line, data[0] & 1);
    }
    // The first four bytes are read as a date and the next two as a time, the same bytes the
    // journal line used.
    if (data.size() >= 6) {
        if (const auto d = rantaa::shiftDate(std::span<const uint8_t, 4>(data.data(), 4)))
            check(d->isValid(), "shift date");
        if (const auto t = rantaa::shiftTime(std::span<const uint8_t, 2>(data.data() + 4, 2)))
            check(t->isValid(), "shift time");
    }
}

void rantaB(std::span<const uint8_t> data)
{
    // The result is ignored; the frame check only must not crash.
    rantab::frameIntact(data);
    // Product numbers are bounded only for lines that countsForProduct accepts.
    if (const auto line = rantab::journalLine(data))
        if (rantab::countsForProduct(*line))
            check(line->productNo >= 1 && line->productNo <= rantab::ProductCount, "product number");
    if (data.size() < size_t(rantab::ImageBytes))
        return;
    TTovar t;
    if (!rantab::decodeImage(std::span<const uint8_t, rantab::ImageBytes>(data.data(), rantab::ImageBytes), t))
        return;
    // This kind allows sections up to 256, not the 16 of the other kinds.
    check(t.Section >= 1 && t.Section <= 256, "section");
    check(t.Price >= Currency() && t.Price <= Currency::fromRaw(999999900), "price");
    check(t.Name.size() == 15 && t.Code.size() <= 13, "name and code");
    const rantab::Encoded e = rantab::encodeImage(t);
    check(e.error == 0, "a read image refused");
    TTovar back;
    check(rantab::decodeImage(e.image, back), "re-encoded image refused");
    check(back.Price == t.Price && back.Section == t.Section && back.TovarType == t.TovarType, "round trip");
}

void rantaV(std::span<const uint8_t> data)
{
    if (data.size() >= 11)
        rantav::answerHeaderOk(std::span<const uint8_t, 11>(data.data(), 11), 12);
    if (data.size() < size_t(rantav::RecordBytes))
        return;
    const std::span<const uint8_t, rantav::RecordBytes> r(data.data(), rantav::RecordBytes);
    rantav::recordQuantity(r);
    TTovar t;
    // A record with an empty code skips the round trip.
    if (!rantav::decodeRecord(r, t) || t.Code.isEmpty())
        return;
    check(t.Code.size() == 13 && t.Section >= 1 && t.Section <= 16, "code and section");
    const auto again = rantav::encodeRecord(t);
    check(again.has_value(), "a read record refused");
    TTovar back;
    check(rantav::decodeRecord(*again, back) && back.Code == t.Code && back.Price == t.Price, "round trip");
}

void operations(std::span<const uint8_t> answer, int kind)
{
    // Drivers are registered before the device is built and given its Kind.
    registerRantaDrivers();
    VirtualClock clock;
    // Answers at the end of every request of the kind.
    fuzzing::Parrot parrot(answer.first(std::min<size_t>(answer.size(), 400)), kind == 19 ? 7 : 11);
    DeviceEnvironment env;
    env.clock = &clock;
    // Every line the device asks for is a SimLine on the shared virtual clock with the parrot
    // attached; the port number is ignored, and parrot outlives dev because it is declared first.
    env.lineFactory = [&](int, int baud) -> std::unique_ptr<SerialLine> {
        auto l = std::make_unique<SimLine>(clock, baud);
        l->attach(parrot);
        return l;
    };
    TDevice dev(env);
    dev.Kind = kind;
    dev.KKMNum = 12345678;
    dev.DeviceNum = 12;
    dev.Port.BaudRate = 115200;
    if (!dev.Port.Open())
        return;
    dev.ProductNo = 1;
    dev.ReadTovar();
    dev.ShiftState();
    // ReadUchet runs only when ReadUchetAll succeeds.
    if (dev.ReadUchetAll())
        dev.ReadUchet();
    dev.Port.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> data(bytes + 1, size - 1);
    // The first byte modulo 8 picks the decoder; 5, 6 and 7 run whole operations of kinds 6, 19
    // and 16, and the rest of the input is the answer.
    switch (bytes[0] % 8) {
    case 0: rantaAAnswer(data); break;
    case 1: rantaARecord(data); break;
    case 2: rantaAJournal(data); break;
    case 3: rantaB(data); break;
    case 4: rantaV(data); break;
    case 5: operations(data, 6); break;
    case 6: operations(data, 19); break;
    case 7: operations(data, 16); break;
    }
    return 0;
}

// Saving and loading a mirror-sized record-line file: 25000 rows with every
// field filled the way a shop's base looks (Russian names, EAN-13 codes,
// prices, a few multi-line extra-information texts).

#include "core/basetable.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace kvelto;

namespace {

// Answers every message with Ok, so save and load never stop to ask.
class NullSink : public MessageSink {
public:
    MessageAnswer show(const Message &) override { return MessageAnswer::Ok; }
};

// Returns "46" followed by 10 random digits and then a check digit. Digits at odd positions weigh
// 3 and the rest weigh 1; a sum of 47 gives a check digit of 3.
QString ean13(std::mt19937 &rng)
{
    QString code = QStringLiteral("46");
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 10; ++i)
        code += QChar(u'0' + digit(rng));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (code[i].unicode() - u'0') * (i % 2 ? 3 : 1);
    // The outer % 10 turns 10 into 0 when the sum is a multiple of 10, for example 40.
    code += QChar(u'0' + (10 - sum % 10) % 10);
    return code;
}

void fillRealistic(BaseTable &t)
{
    static const char *const kinds[] = {"Молоко", "Кефир", "Хлеб", "Батон", "Сыр", "Колбаса", "Масло", "Сметана",
                                        "Печенье", "Конфеты", "Чай", "Кофе", "Сок", "Вода", "Пиво", "Водка"};
    static const char *const traits[] = {"пастер.", "\"Домашний\"", "нарезной", "ржаной", "копч.", "сливочное",
                                         "черный", "молотый", "яблочный", "газ.", "светлое", "\"Столичная\""};
    static const char *const sizes[] = {"0,5л", "1л", "450г", "1кг", "200г", "0,25кг", "в/у", "шт."};
    // A fixed seed makes the same table on every run, so file sizes and timings can be compared.
    std::mt19937 rng(2024);
    // Picks an entry with rng() % the array size; each call moves the shared generator on.
    auto pick = [&](const auto &arr) { return QString::fromUtf8(arr[rng() % std::size(arr)]); };

    t.fillInitial();
    for (int i = 0; i < t.rowCount(); ++i) {
        ProductRow &r = t.row(i);
        // Names are cut to at most 34 characters.
        r.Name = (pick(kinds) + u' ' + pick(traits) + u' ' + pick(sizes)).left(34);
        // The fraction is not padded, so 12 and 5 give "12,5".
        r.setText(BaseField::Price, QString::number(1 + rng() % 500000) + QStringLiteral(",") +
                                        QString::number(rng() % 100));
        r.Section = int16_t(1 + rng() % 8);
        r.Code = ean13(rng);
        r.TG = int16_t(rng() % 101);
        r.Vesi = rng() % 5 == 0;
        r.Uchet = double(rng() % 100000) / 1000.0;
        r.TovarType = r.Vesi ? kWeighed : kPiece;
        r.GroupCode = int64_t(rng() % 100);
        r.MassOfCont = double(rng() % 50) / 100.0;
        // About two rows in three get a day count; the rest get the same date-like text.
        r.WorkingLife = rng() % 3 ? QString::number(rng() % 365) : QStringLiteral("12.05.09");
        r.Name2 = pick(traits) + u' ' + pick(sizes);
        // Every 50th row gets 2 to 11 lines joined by CRLF.
        if (i % 50 == 0) {
            const int lines = 2 + int(rng() % 10);
            for (int l = 0; l < lines; ++l)
                r.ExtInfo += (l ? QStringLiteral("\r\n") : QString()) + QStringLiteral("Состав: ") + pick(kinds) +
                             u' ' + pick(traits) + QStringLiteral(", хранить при +4..+6");
        }
        r.AlcCode = rng() % 10 ? QString() : QString::number(200 + rng() % 100);
        r.setText(BaseField::Volume, rng() % 4 ? QStringLiteral("0,5") : QStringLiteral("1,25"));
        // The alcohol volume is filled only when an alcohol code was given, which happens on about
        // one row in ten.
        r.setText(BaseField::AlcVolume, r.AlcCode.isEmpty() ? QString() : QStringLiteral("40"));
    }
}

struct Fixture {
    Fixture()
    {
        fillRealistic(table);
        path = dir.filePath(QStringLiteral("Base1.bsd"));
        // Saved once here so BM_LoadMirror has a file even when it runs first.
        SaveTableToFile(table, path, &sink);
    }
    QTemporaryDir dir;
    QString path;
    BaseTable table;
    NullSink sink;
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_SaveMirror(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // Each run overwrites the same path that BM_LoadMirror reads.
        if (!SaveTableToFile(f.table, f.path, &f.sink))
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(QFileInfo(f.path).size());
}
BENCHMARK(BM_SaveMirror)->Unit(benchmark::kMillisecond);

void BM_LoadMirror(benchmark::State &state)
{
    Fixture &f = fixture();
    // One table is reused across runs, so each load writes over the previous contents.
    BaseTable loaded;
    for (auto _ : state) {
        if (!LoadTableFromFile(loaded, f.path, &f.sink) || loaded.rowCount() != BaseTable::RowCount)
            state.SkipWithError("load failed");
    }
    state.counters["bytes"] = double(QFileInfo(f.path).size());
}
BENCHMARK(BM_LoadMirror)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

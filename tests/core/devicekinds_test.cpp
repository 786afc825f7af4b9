/*
 * Checks the per-kind table that deviceKind returns. For a sample of kinds it checks the exact
 * main-window rules, range limits and connection settings. Across every kind it checks rules that
 * must always hold: named columns exist in their grid, limits stay inside bounds, names are unique
 * and map back to their kind, and the dialog order lists each kind once. The helpers turn the
 * table's C-string lists and caption pairs into standard containers of std::string, so comparisons
 * ignore order and failures print readable names. productFields and tapeFields are the columns of
 * the product and tape grids that a kind may refer to.
 */
#include "core/devicekinds.h"

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <map>
#include <set>
#include <string>

using namespace kvelto;

namespace {

// Standard containers of std::string, so that failures print readable names.
std::set<std::string> toSet(const std::vector<const char *> &v)
{
    // Duplicates collapse, so comparing the set's size with the vector's size reveals a name
    // listed twice.
    return {v.begin(), v.end()};
}

// If a field is captioned twice, emplace keeps the first caption.
std::map<std::string, std::string> toMap(const std::vector<ColumnCaption> &v)
{
    std::map<std::string, std::string> m;
    for (const ColumnCaption &c : v)
        m.emplace(c.field, c.caption);
    return m;
}

bool isSubset(const std::set<std::string> &sub, const std::set<std::string> &of)
{
    // std::includes needs both ranges sorted, which std::set provides.
    return std::includes(of.begin(), of.end(), sub.begin(), sub.end());
}

// Every column of the product grid; hidden product columns and product captions must name one of
// these.
const std::set<std::string> productFields = toSet({"Number", "Name", "Price", "Section", "Code", "TG", "Vesi", "Uchet",
                                           "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2",
                                           "ExtInfo", "AlcCode", "Volume", "AlcVolume"});
// Every column of the tape grid, the counterpart of productFields for tape columns and captions.
const std::set<std::string> tapeFields = toSet({"Number", "NumInBase", "BarCode", "Name", "Price", "Section", "TG", "Vesi",
                                        "Kol", "PrRet", "Sum", "Credit", "Nalog", "Discount", "CashierNo",
                                        "AddSumTag", "SubSumTag", "TaraTag", "AnnTag", "KLNo", "CheckNo", "Date",
                                        "NN", "Time", "DeviceNum", "DeviceName", "SumDisc"});

// Expected rules for one kind. A nullptr label or caption means none, and tabs, buttons and menus
// are bit masks of the Tab, Btn and Menu values.
struct MainWindowCase {
    int kind;
    uint32_t tabs;
    bool kkmPanel, devicePanel;
    const char *kkmLabel;
    std::vector<const char *> hiddenProduct;
    std::vector<ColumnCaption> productCaptions;
    std::vector<const char *> hiddenTape;
    std::vector<ColumnCaption> tapeCaptions;
    uint32_t buttons;
    uint32_t menus;
    const char *readKLCaption;
};

} // namespace

TEST(DeviceKinds, MainWindowRulesOfSampleKinds)
{
    // Spot checks spread over the table rather than every kind.
    const std::vector<MainWindowCase> cases = {
        {0, 0, false, true, nullptr,
         {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         {}, {}, {},
         BtnReadUchet | BtnClearUchet | BtnLastBarcode,
         MenuReadUchet | MenuClearUchet | MenuLastBarcode | MenuLock, nullptr},
        {5, TabKLInfo | TabKL | TabFreeSums, false, true, nullptr,
         {"TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         {},
         {"KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag", "CashierNo"},
         {{"Discount", "Скидка/надбавка,%"}},
         BtnReadUchet | BtnClearUchet | BtnLastBarcode,
         MenuReadUchet | MenuClearUchet | MenuLastBarcode | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuFreeSums
             | MenuSaveKLInfo | MenuSaveKL | MenuSaveFreeSums,
         "Читать выбранную контрольную ленту"},
        {9, TabKL | TabFreeSums, false, true, nullptr,
         {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         {},
         {"NumInBase", "TG", "Nalog", "AddSumTag", "SubSumTag", "TaraTag", "NN", "Vesi", "Name"},
         {{"Date", "Дата"}, {"Time", "Время"}, {"AnnTag", "Старт"}},
         BtnReadUchet | BtnClearUchet | BtnLastBarcode,
         MenuReadUchet | MenuClearUchet | MenuLastBarcode | MenuReadKL | MenuClearKL | MenuFreeSums | MenuSaveKL
             | MenuSaveFreeSums,
         "Читать контрольные ленты"},
        {11, TabKLInfo | TabKL, false, false, nullptr,
         {"TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         {},
         {"TG", "Sum", "Credit", "Nalog", "Discount", "KLNo", "AddSumTag", "SubSumTag", "AnnTag", "Date", "TaraTag",
          "CashierNo"},
         {},
         BtnReadUchet | BtnClearUchet | BtnLastBarcode,
         MenuReadUchet | MenuClearUchet | MenuLastBarcode | MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuSaveKLInfo
             | MenuSaveKL,
         "Читать выбранную контрольную ленту"},
        {13, 0, false, true, nullptr,
         {"Price", "Section", "Vesi", "TG", "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo"},
         {}, {}, {},
         BtnClearUchet | BtnLastBarcode, MenuClearUchet, nullptr},
        {17, TabKLInfo | TabKL, false, true, nullptr,
         {"MassOfCont", "WorkingLife", "ExtInfo", "Uchet", "TG", "Vesi", "AlcCode", "Volume", "AlcVolume"},
         {{"GroupCode", "Код"}, {"Name2", "Доп. информация"}},
         {"AnnTag", "TaraTag", "TG", "Vesi", "NN", "Nalog"},
         {{"Discount", "Скидка/надбавка"}, {"NumInBase", "Код"}},
         0,
         MenuReadKLInfo | MenuReadKL | MenuClearKL | MenuLock | MenuPosFiles | MenuSaveKLInfo | MenuSaveKL, nullptr},
        {20, TabKLInfo | TabKL, false, true, nullptr,
         {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "AlcCode", "Volume", "AlcVolume"},
         {},
         {"TG", "Vesi", "Nalog", "NN", "KLNo", "CheckNo", "AnnTag", "TaraTag", "Date"},
         {},
         BtnReadUchet, MenuReadUchet | MenuReadKLInfo | MenuReadKL, nullptr},
        {21, 0, false, true, nullptr,
         {"Uchet", "TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume"},
         {{"GroupCode", "Групповой код"}, {"Code", "Код"}},
         {}, {}, 0, 0, nullptr},
        {22, TabKeyboard, false, true, nullptr,
         {"Uchet", "TG", "Vesi", "Section", "AlcCode", "Volume", "AlcVolume", "TovarType", "ExtInfo"},
         {{"GroupCode", "Групповой код"}, {"Code", "Код"}},
         {}, {}, 0, MenuKeyboard, nullptr},
        {24, 0, true, false, "Зав. номер ЧПМ",
         {"TG", "Vesi", "GroupCode", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "AlcCode", "Volume",
          "AlcVolume"},
         {}, {}, {}, BtnReadUchet, MenuReadUchet, nullptr},
        {26, 0, true, false, "Зав. номер ККМ",
         {"TG", "Vesi", "MassOfCont", "WorkingLife", "Name2", "ExtInfo", "TovarType", "Uchet"},
         {{"GroupCode", "Код"}},
         {}, {}, 0, 0, nullptr},
    };
    for (const MainWindowCase &c : cases) {
        // Adds the kind to any failure reported in this pass.
        SCOPED_TRACE(c.kind);
        const DeviceKindInfo &k = deviceKind(c.kind);
        // The entry looked up by an index carries that same index as its kind.
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.tabs, c.tabs);
        EXPECT_EQ(k.kkmPanel, c.kkmPanel);
        EXPECT_EQ(k.devicePanel, c.devicePanel);
        // Going through QString lets a nullptr and an empty label compare equal, since a null
        // QString equals an empty one.
        EXPECT_EQ(QString::fromUtf8(k.kkmLabel), QString::fromUtf8(c.kkmLabel));
        // Compared as sets, so the order in which columns are hidden does not matter.
        EXPECT_EQ(toSet(k.hiddenProductColumns), toSet(c.hiddenProduct));
        EXPECT_EQ(toMap(k.productCaptions), toMap(c.productCaptions));
        EXPECT_EQ(toSet(k.hiddenTapeColumns), toSet(c.hiddenTape));
        EXPECT_EQ(toMap(k.tapeCaptions), toMap(c.tapeCaptions));
        EXPECT_EQ(k.buttons, c.buttons);
        EXPECT_EQ(k.menus, c.menus);
        EXPECT_EQ(QString::fromUtf8(k.readKLCaption), QString::fromUtf8(c.readKLCaption));
    }
}

// Every column named by a kind must exist in its grid, once.
TEST(DeviceKinds, ColumnNamesExistInTheirTables)
{
    // These rules hold for every kind, not just the samples above.
    for (int kind = 0; kind < DeviceKindCount; ++kind) {
        SCOPED_TRACE(kind);
        const DeviceKindInfo &k = deviceKind(kind);
        EXPECT_EQ(k.kind, kind);
        // Equal sizes prove that no column is hidden twice.
        EXPECT_EQ(toSet(k.hiddenProductColumns).size(), k.hiddenProductColumns.size());
        EXPECT_EQ(toSet(k.hiddenTapeColumns).size(), k.hiddenTapeColumns.size());
        EXPECT_TRUE(isSubset(toSet(k.hiddenProductColumns), productFields));
        EXPECT_TRUE(isSubset(toSet(k.hiddenTapeColumns), tapeFields));
        // Number stays visible in every kind.
        EXPECT_FALSE(toSet(k.hiddenProductColumns).contains("Number"));
        for (const ColumnCaption &c : k.productCaptions)
            EXPECT_TRUE(productFields.contains(c.field)) << c.field;
        for (const ColumnCaption &c : k.tapeCaptions)
            EXPECT_TRUE(tapeFields.contains(c.field)) << c.field;
        // Tape columns and the read-tape caption only matter where the tape tab exists.
        if (!(k.tabs & TabKL)) {
            EXPECT_TRUE(k.hiddenTapeColumns.empty());
            EXPECT_TRUE(k.tapeCaptions.empty());
            // Compared as a pointer, so the rule is no caption at all, not merely an empty one.
            EXPECT_EQ(k.readKLCaption, nullptr);
        }
    }
}

TEST(DeviceKinds, RangeLimits)
{
    struct Case {
        int kind, baseSize;
        bool exact, firstOne;
        int selectLimit;
        bool selectFirstToOne;
        int sectionMax;
    };
    // Kind 7 has baseSize -1, carried into selectLimit. Kind 12 is the one sample whose
    // selectLimit (900) is below its baseSize (1000).
    const Case cases[] = {
        {0, 4096, false, false, 4096, false, 8},     {4, 4000, false, false, 4000, false, 16},
        {5, 11234, false, false, 11234, false, 16},  {6, 1800, true, false, 1800, false, 8},
        {7, -1, false, false, -1, false, 8},         {8, 200, false, false, 200, false, 8},
        {12, 1000, false, false, 900, false, 8},     {13, 15000, false, false, 15000, false, 8},
        {15, 9999, false, false, 9999, false, 16},   {16, 100, true, true, 100, false, 8},
        {17, 10000, false, true, 10000, false, 16},  {19, 1800, false, false, 1800, false, 8},
        {20, 9999, false, true, 9999, true, 8},      {21, 3999, false, false, 3999, false, 8},
        {22, 3999, false, false, 3999, false, 8} /* 4000 is the hot keys' empty product */,
        {23, 25000, false, true, 25000, true, 8},    {26, 10000, false, true, 10000, true, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const DeviceKindInfo &k = deviceKind(c.kind);
        EXPECT_EQ(k.baseSize, c.baseSize);
        EXPECT_EQ(k.exactSize, c.exact);
        EXPECT_EQ(k.firstMustBeOne, c.firstOne);
        EXPECT_EQ(k.selectLimit, c.selectLimit);
        EXPECT_EQ(k.selectFirstToOne, c.selectFirstToOne);
        EXPECT_EQ(k.sectionMax, c.sectionMax);
    }
    // Collected over all kinds, so the exact membership can be checked and not only the samples.
    std::set<int> firstOne, sixteen;
    for (int kind = 0; kind < DeviceKindCount; ++kind) {
        if (deviceKind(kind).firstMustBeOne)
            firstOne.insert(kind);
        if (deviceKind(kind).sectionMax == 16)
            sixteen.insert(kind);
        else
            EXPECT_EQ(deviceKind(kind).sectionMax, 8);
        // A product number beyond the table never fits.
        EXPECT_LE(deviceKind(kind).baseSize, 25000);
        // Holds for kind 7 as well, where both are -1.
        EXPECT_LE(deviceKind(kind).selectLimit, deviceKind(kind).baseSize);
    }
    // Exactly these kinds require the first product number to be one.
    EXPECT_EQ(firstOne, (std::set<int>{16, 17, 20, 23, 24, 25, 26}));
    // Exactly these kinds allow 16 sections.
    EXPECT_EQ(sixteen, (std::set<int>{4, 5, 10, 15, 17}));
}

TEST(DeviceKinds, ConnectionParameters)
{
    struct Case {
        int kind;
        bool port, baud;
        int preset;
        bool ip, admin;
    };
    // In these samples kinds 11, 25 and 26 have no serial port, and 25 has neither port nor IP
    // address. A baud preset of 0 appears where no preset is given.
    const Case cases[] = {
        {0, true, false, 9600, false, false},   {1, true, false, 19200, false, false},
        {2, true, true, 0, false, false},       {7, true, false, 9600, false, false},
        {11, false, false, 0, true, false},     {12, true, false, 0, false, false},
        {13, true, true, 115200, false, false}, {21, true, false, 0, true, false},
        {22, true, false, 9600, false, false},  {25, false, false, 0, false, false},
        {26, false, false, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const DeviceKindInfo &k = deviceKind(c.kind);
        EXPECT_EQ(k.portEnabled, c.port);
        EXPECT_EQ(k.baudEnabled, c.baud);
        EXPECT_EQ(k.baudPreset, c.preset);
        EXPECT_EQ(k.ipEnabled, c.ip);
        EXPECT_EQ(k.adminCredentials, c.admin);
    }
    for (int kind = 0; kind < DeviceKindCount; ++kind) {
        const int preset = deviceKind(kind).baudPreset;
        // Only nonzero presets are checked, each against the rates offered as text.
        if (preset != 0) {
            EXPECT_TRUE(offeredBaudRates().contains(QString::number(preset))) << kind;
        }
        // Administrator credentials belong to kind 26 alone.
        EXPECT_EQ(deviceKind(kind).adminCredentials, kind == 26) << kind;
    }
    // panelText is raw bytes, compared exactly.
    EXPECT_EQ(deviceKind(12).panelText, QByteArray("Olvex L7"));
    EXPECT_EQ(deviceKind(21).panelText, QByteArray("Весы Pirn Larm"));
}

TEST(DeviceKinds, NamesRoundTripAndUnknownNamesGiveKindZero)
{
    QSet<QString> names;
    for (int kind = 0; kind < DeviceKindCount; ++kind) {
        const QString name = deviceKindName(kind);
        EXPECT_FALSE(name.isEmpty());
        names.insert(name);
        // Each name must lead back to the kind it came from.
        EXPECT_EQ(deviceKindByName(name), kind) << name.toStdString();
    }
    // The set reaches one entry per kind only if no two kinds share a name.
    EXPECT_EQ(names.size(), DeviceKindCount);
    EXPECT_EQ(deviceKindName(17), QStringLiteral("Терминал-ZT01"));
    EXPECT_EQ(deviceKindName(26), QStringLiteral("ККТ Тирос-13"));
    // Exact match only: no trimming, no case folding.
    for (const char *unknown : {"", "ДОРК-50", "дорк - 50", " ДОРК - 50", "Весы Pirn Larm", "Unknown"})
        EXPECT_EQ(deviceKindByName(QString::fromUtf8(unknown)), 0) << unknown;
    // Indexes outside the table fall back to kind 0, just as the unknown names above do, including
    // kind 21's panel text, which is not its name.
    EXPECT_EQ(deviceKind(-1).kind, 0);
    EXPECT_EQ(deviceKind(DeviceKindCount).kind, 0);
}

TEST(DeviceKinds, DialogOrderIsAPermutationStartingWithTheNewBaseKind)
{
    // Copied because it is sorted below.
    std::vector<int> order = deviceKindDialogOrder();
    ASSERT_EQ(order.size(), size_t(DeviceKindCount));
    // The first kind offered is the one a new base starts with, 26.
    EXPECT_EQ(order.front(), NewBaseKind);
    EXPECT_EQ(order.front(), 26);
    EXPECT_EQ(order.back(), 22);
    // Once sorted, a permutation of 0 to DeviceKindCount - 1 equals that sequence, which proves
    // each kind appears once.
    std::sort(order.begin(), order.end());
    for (int i = 0; i < DeviceKindCount; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    // The offered rates, as text, in ascending order.
    EXPECT_EQ(offeredBaudRates(), (QStringList{"9600", "19200", "38400", "57600", "115200"}));
}

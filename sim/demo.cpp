/*
 * Sets up a demo work folder for one of two fixed sets of bases, runs the emulated devices behind
 * them and fills each base with a generated assortment. runDemo checks or records which set the
 * folder belongs to and prepares what some reaches need: drive folders, registered object
 * libraries, the FTP server and the CE handheld folder. It then adds a line, agent or server per
 * base to SimServer and writes Device.ini, Kvelto.ini and demo.env. assortmentRow feeds both the
 * kvelto-cli fill files and the direct seeding of emulators, so a given product number holds the
 * same product in every base. Filling runs on a thread beside the server and ends when the server
 * does, and the numbers of filled bases are kept in sim/filled between runs.
 */
#include "sim/demo.h"

#include "core/basetable.h"
#include "core/codepage.h"
#include "core/devicekinds.h"
#include "core/ini.h"
#include "sim/ce/handheld.h"
#include "sim/files/tiros13server.h"
#include "sim/files/usbdrive.h"
#include "sim/registers/tirosmodels.h"
#include "sim/scales/lm30model.h"
#include "sim/simserver.h"
#include "sim/snmp/snmpudp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace kvelto::demo {

namespace {

using R = Reach;

// Set A: every kind on a serial line. Each base has a line of its own, so
// the bases are filled side by side.
const DemoBase kSetA[] = {
    {0, R::Line, "dork10:0001,baud=10416", 1, 1, 10416, "ДОРК - 10, склад", 1, 20},
    {1, R::Line, "dork20:01,baud=19200", 1, 1, 19200, "ДОРК - 20, торговый зал", 1, 20},
    {2, R::Line, "dork30:01", 1, 1, 9600, "ДОРК - 30, приемка", 1, 20},
    {3, R::Line, "dork50:01", 1, 1, 9600, "ДОРК - 50, торговый зал", 1, 20},
    {5, R::Line, "dork70:01", 1, 1, 9600, "ДОРК - 70, касса 1", 1, 20},
    {9, R::Line, "dork51:01", 1, 1, 9600, "ДОРК - 51, касса 2", 1, 20},
    {10, R::Line, "dork52:0001", 1, 1, 9600, "ДОРК - 52, касса 3", 1, 20},
    {15, R::Line, "dork54:0001", 1, 1, 9600, "ДОРК - 54, касса 4", 1, 20},
    {13, R::Line, "tr4:01,baud=115200", 1, 1, 115200, "ТР-4, инвентаризация", 1, 20},
    {4, R::Line, "tiros20:FA", 5, 5, 9600, "ККМ Тирос-20, касса 5", 1, 20},
    {8, R::Line, "tiros11:03", 3, 3, 9600, "ККМ Тирос-11, касса 6", 1, 20},
    {20, R::Line, "tiros12:04", 4, 4, 9600, "ККМ Тирос-12, касса 7", 1, 20, true},
    // The register's base has exactly 1800 products: the range ends there.
    {6, R::Line, "ranta_a:12345678", 1, 12345678, 9600, "ККМ Ранта-А, касса 8", 1781, 1800},
    {19, R::Line, "ranta_b:0C", 12, 5, 9600, "ККМ Ранта-Б, касса 9", 1, 20},
    // The register's base is products 1..100, always read and written whole.
    {16, R::Line, "ranta_v:0C", 12, 12, 9600, "ККМ Ранта-В, касса 10", 1, 100},
    {23, R::Line, "ranta_d:05,plain", 5, 5, 9600, "ЧПМ Ранта-Д, киоск", 1, 20},
};

// Set B: the kinds reached otherwise, and the scales.
const DemoBase kSetB[] = {
    {11, R::Snmp, "dork53", 1, 1, 9600, "ДОРК - 53, сеть", 1, 20},
    {18, R::Snmp, "dork55", 1, 1, 9600, "ДОРК - 55, сеть", 1, 20},
    // The label format of the scale ("Вид B", 90 mm) makes its base 1..102.
    {7, R::Line, "lm30:05", 5, 5, 9600, "Весы ЛМ-30, гастрономия", 1, 102, true},
    {22, R::Line, "kvim:07,plain", 7, 7, 9600, "Весы Kvim KR6 M2, овощи", 1, 20},
    {14, R::Line, "tirosv5:03,plain", 3, 3, 9600, "Весы Тирос-В5, бакалея", 1, 20},
    {21, R::Larm, nullptr, 1, 1, 9600, "Весы Pirn Larm, мясной отдел", 1, 20},
    {12, R::Silent, nullptr, 1, 1, 9600, "Весы Olvex L7 (без обмена)", 1, 20},
    {17, R::Terminal, "zt01:01", 1, 1, 9600, "Терминал-ZT01, касса у входа", 1, 20},
    {24, R::Drive, nullptr, 1, 123, 9600, "ЧПМ Ранта-Е, флеш-диск", 1, 20},
    {25, R::Drive, nullptr, 1, 456, 9600, "ККМ Ранта-Г, флеш-диск", 1, 20},
    {26, R::Ftp, nullptr, 1, 1, 9600, "ККТ Тирос-13, по сети", 1, 20},
    // The handheld holds a data file of the assortment, as if its operator
    // had collected it.
    {3, R::Ce, nullptr, 5, 5, 9600, "ДОРК - 50 через Kvelto CE", 1, 20, true},
};

// Bases filled side by side.
constexpr int kFillersAtOnce = 3;

// The register's FTP account of the demo.
const char kFtpUser[] = "admin";
// Written into Device.ini as TAdminPassword and given to the FTP server, so the two match.
const char kFtpPassword[] = "demo";

// Names in capitals and at most 12 characters: the smallest name any
// scanner keeps, in a character set without small letters.
struct Goods {
    const char *name;
    // The price in kopecks; products past the list scale it in assortmentRow.
    int kopecks;
    // Sets Vesi and chooses kWeighed over kPiece for the product.
    bool weighed;
};

// Product n takes entry (n-1) mod the list's size, which is 42; product 43 is milk again.
const Goods kGoods[] = {
    {"МОЛОКО 3,2%", 8990, false}, {"КЕФИР 1%", 7450, false}, {"ХЛЕБ БОРОДИН", 5200, false},
    {"БАТОН НАРЕЗН", 4590, false}, {"СЫР РОССИЙСК", 64900, false}, {"МАСЛО СЛИВ.", 18990, false},
    {"СМЕТАНА 20%", 9640, false}, {"ТВОРОГ 9%", 12800, false}, {"ЯЙЦО С1 10ШТ", 11990, false},
    {"САХАР 1КГ", 8400, false}, {"СОЛЬ ПОВАРЕН", 2250, false}, {"ГРЕЧКА 900Г", 10900, false},
    {"РИС КРУГЛЫЙ", 9870, false}, {"МАКАРОНЫ", 7990, false}, {"МУКА ПШЕНИЧ.", 6700, false},
    {"ЧАЙ ЧЕРНЫЙ", 15900, false}, {"КОФЕ МОЛОТЫЙ", 42900, false}, {"ПЕЧЕНЬЕ ОВС.", 8880, false},
    {"ШОКОЛАД МОЛ.", 9990, false}, {"КОНФЕТЫ АСС.", 38900, false}, {"СОК ЯБЛОЧНЫЙ", 11900, false},
    {"ВОДА МИНЕРАЛ", 4990, false}, {"КОЛБАСА ВАР.", 45900, false}, {"СОСИСКИ МОЛ.", 31200, false},
    {"КУРИЦА ОХЛ.", 22990, false}, {"ФАРШ ГОВЯЖ.", 49900, false}, {"СЕЛЬДЬ С/С", 25900, false},
    {"КАРТОФЕЛЬ", 3990, true}, {"МОРКОВЬ", 4490, true}, {"ЛУК РЕПЧАТЫЙ", 3690, true},
    {"ЯБЛОКИ", 12900, true}, {"БАНАНЫ", 9900, true}, {"АПЕЛЬСИНЫ", 14900, true},
    {"ОГУРЦЫ", 17900, true}, {"ПОМИДОРЫ", 23900, true}, {"КАПУСТА БЕЛ.", 3490, true},
    {"МАЙОНЕЗ", 9450, false}, {"КЕТЧУП", 8900, false}, {"ГОРОШЕК ЗЕЛ.", 8200, false},
    {"ТУШЕНКА ГОВ.", 24900, false}, {"ШПРОТЫ", 16900, false}, {"МЕД ЦВЕТОЧ.", 38900, false},
};

QString ean13(qint64 body)
{
    // The body is padded to 12 digits, weighted 1,3,1,3,… and given the EAN-13 check digit.
    // Example: product 1 gives 460007000037, weighted total 4+18+21+3+21 = 67, check digit
    // (10-7)%10 = 3, so the code is 4600070000373.
    const QString digits = QStringLiteral("%1").arg(body, 12, 10, QLatin1Char('0'));
    int total = 0;
    for (int i = 0; i < 12; ++i)
        total += (digits[i].unicode() - '0') * (i % 2 ? 3 : 1);
    return digits + QString::number((10 - total % 10) % 10);
}

// Products of the three scale families get short numeric codes instead of EAN-13 codes in
// assortmentRow.
bool isScale(int kind) { return deviceKind(kind).family == DeviceFamily::Scale
                                || deviceKind(kind).family == DeviceFamily::LabelScale
                                || deviceKind(kind).family == DeviceFamily::NetworkLabelScale; }

QString q(const char *utf8) { return QString::fromUtf8(utf8); }

// ---------------------------------------------------------------------------
// Files of the work folder

QString recordLine(const std::vector<std::pair<const char *, QString>> &fields)
{
    // Each field becomes "name=value" in double quotes, joined by commas, as in
    // "Number=1","DeviceType=…". Values are not escaped.
    QStringList items;
    for (const auto &[name, value] : fields)
        items << QStringLiteral("\"%1=%2\"").arg(QLatin1String(name), value);
    return items.join(QLatin1Char(','));
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile f(path);
    // Success needs the whole array written and flushed. Otherwise error, which must not be null,
    // gets the path and Qt's reason.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush())
        return true;
    *error = QStringLiteral("cannot write \"%1\": %2").arg(path, f.errorString());
    return false;
}

struct Served {
    const DemoBase *base;
    // The position in the set plus 1, so the first base is base 1 on COM1.
    int number;        // base number, also the COM number of its line
    // The SimServer line index, which seed later passes to server.model. It stays -1 for kinds
    // without a line.
    int line = -1;     // its line in the server
    QString ipAddress{}; // network kinds
    QString socket{};    // line kinds
};

QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// One record line per served base, each ending in CRLF, with the whole text converted to code page
// 1251.
QByteArray deviceList(const std::vector<Served> &bases)
{
    QString text;
    for (const Served &s : bases) {
        const DemoBase &b = *s.base;
        const bool ftp = b.reach == R::Ftp;
        // The network scale's port number is its TCP port.
        const int com = b.reach == R::Larm ? 5001 : s.number;
        text += recordLine({{"Number", QString::number(s.number)},
                            {"DeviceType", deviceKindName(b.kind)},
                            {"DeviceNum", QString::number(b.deviceNum)},
                            {"KKMNum", QString::number(b.kkmNum)},
                            {"ComNum", QString::number(com)},
                            {"BaudRate", QString::number(b.baud)},
                            {"UserString", q(b.description)},
                            {"IPAddress", s.ipAddress},
                            {"CE", boolText(b.reach == R::Ce)},
                            {"CE_ReadBase", boolText(b.reach == R::Ce)},
                            {"CE_WriteBase", boolText(b.reach == R::Ce)},
                            {"NoComma", QStringLiteral("False")},
                            {"TAdminLogin", ftp ? QString::fromLatin1(kFtpUser) : QString()},
                            // Moved to the password store by the program's first load.
                            {"TAdminPassword", ftp ? QString::fromLatin1(kFtpPassword) : QString()}})
            + QStringLiteral("\r\n");
    }
    return codepage::toCp1251(text);
}

// Kvelto.ini: the port map always; the active base, the mirrors, the range,
// the code completion, the label format and CE mode only when the folder has
// none yet.
bool writeSettings(const QString &home, const std::vector<Served> &bases, QString *error)
{
    IniFile ini(home + QStringLiteral("/Kvelto.ini"));
    if (ini.unreadable()) {
        *error = QStringLiteral("cannot read \"%1\"").arg(ini.path());
        return false;
    }
    const QString general = QStringLiteral("Общие");
    ini.beginBatch();
    // ActiveBase marks a folder already set up, so these defaults never overwrite settings changed
    // after the first run.
    if (!ini.hasKey(general, QStringLiteral("ActiveBase"))) {
        ini.writeInteger(general, QStringLiteral("ActiveBase"), 1);
        ini.writeInteger(general, QStringLiteral("ЗеркалаБаз"), 1);
        ini.writeInteger(general, QStringLiteral("Начало диапазона"), 1);
        // The default range is products 1..20, which matches most bases of both sets.
        ini.writeInteger(general, QStringLiteral("Конец диапазона"), 20);
        // Devices that keep 12 digits of a code give back its check digit.
        ini.writeBool(QStringLiteral("Common"), QStringLiteral("Calc_CRC_EAN13"), true);
        // The label scale's format, as the emulator holds it.
        ini.writeString(QStringLiteral("ЛМ30"), QStringLiteral("LabelKind"), QStringLiteral("Вид B"));
        ini.writeString(QStringLiteral("ЛМ30"), QStringLiteral("LabelLen"), QStringLiteral("90"));
        // CE mode for the set with a handheld base.
        const bool ce = std::any_of(bases.begin(), bases.end(), [](const Served &s) { return s.base->reach == R::Ce; });
        ini.writeInteger(general, QStringLiteral("KveltoCE"), ce ? 1 : 0);
    }
    const QString ports = QStringLiteral("Ports");
    // The port map is rebuilt on every run, because each socket path depends on the work folder
    // and the base's position.
    ini.eraseSection(ports);
    for (const Served &s : bases)
        if (!s.socket.isEmpty())
            ini.writeString(ports, QStringLiteral("COM%1").arg(s.number), QStringLiteral("sim:") + s.socket);
    // Nothing reaches the file until endBatch, and a failure there is reported as a write error.
    if (!ini.endBatch()) {
        *error = QStringLiteral("cannot write \"%1\"").arg(ini.path());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Outside objects and programs

// A program or library of the build: beside kvelto-sim when installed,
// else where the build made it.
QString companion(const QString &name, const QStringList &installedIn, const char *built)
{
    const QString here = QCoreApplication::applicationDirPath();
    // The first existing file wins among the given subfolders of the executable's folder, tried in
    // order; for libraries that is ../lib/kvelto, then the folder itself.
    for (const QString &sub : installedIn) {
        const QString p = QDir(here).filePath(sub + QLatin1Char('/') + name);
        if (QFileInfo(p).isFile())
            return QDir::cleanPath(p);
    }
    // Otherwise the build's path, compiled in as a macro; its existence is not checked here.
    return QString::fromUtf8(built);
}

QString cliProgram() { return companion(QStringLiteral("kvelto-cli"), {QStringLiteral(".")}, KVELTO_DEMO_CLI); }

const QStringList kLibraryFolders{QStringLiteral("../lib/kvelto"), QStringLiteral(".")};

// Registers the library's class in the class registry named by
// KVELTO_CLASS_REGISTRY.
bool registerObject(const QString &library, QString *error)
{
    // The library must export kvelto_register_server, which gets the library's own file path. A
    // missing symbol or a non-zero result fails.
    QLibrary lib(library);
    auto reg = reinterpret_cast<int (*)(const char *)>(lib.resolve("kvelto_register_server"));
    if (!reg || reg(QFile::encodeName(library).constData()) != 0) {
        *error = QStringLiteral("cannot register the objects of \"%1\": %2").arg(library, lib.errorString());
        return false;
    }
    return true;
}

QString shellQuoted(const QString &s)
{
    // Single quotes, with each inner quote closed, escaped and reopened: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// ---------------------------------------------------------------------------
// Filling

struct FillResult {
    // The base number whose fill this reports. It stays 0 for a result that was never filled.
    int number = 0;
    bool ok = false;
    // On failure, kvelto-cli's trimmed standard error, the timeout message or the write error of
    // the input file.
    QString text;
};

// Writes the assortment to one base with kvelto-cli, in a private copy of
// the work folder's lists so that bases are filled side by side without
// sharing a settings file.
FillResult fill(const QString &home, const QString &simDir, const Served &s, const QStringList &env)
{
    FillResult r{s.number, false, {}};
    const QString own = simDir + QStringLiteral("/fill-%1").arg(s.number);
    // A folder left by an earlier failed fill is removed first.
    QDir(own).removeRecursively();
    QDir().mkpath(own);
    // Copies that fail, for example of a missing file, are not reported. kvelto-cli then meets the
    // folder without them.
    for (const char *name : {"Device.ini", "Kvelto.ini"})
        QFile::copy(home + QLatin1Char('/') + QLatin1String(name), own + QLatin1Char('/') + QLatin1String(name));
    const QString in = own + QStringLiteral("/assortment.bsd");
    // The file always holds products 1..last, even when the range starts later. For Ranta-A it
    // holds 1..1800 and the range writes 1781..1800.
    if (!writeFile(in, assortment(s.base->kind, 1, s.base->last), &r.text))
        return r;
    QProcess p;
    QStringList environment = QProcess::systemEnvironment();
    // The demo's variables (volumes, class registry, handheld folder) are added to the inherited
    // environment.
    environment << env;
    p.setEnvironment(environment);
    p.start(cliProgram(), {QStringLiteral("--home"), own, QStringLiteral("--base"), QString::number(s.number),
                           QStringLiteral("--range"), QStringLiteral("%1..%2").arg(s.base->first).arg(s.base->last),
                           QStringLiteral("write-base"), QStringLiteral("--in"), in});
    // Up to ten minutes. A process still running then is killed and waited for, so none is left
    // behind.
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
        r.text = QStringLiteral("kvelto-cli did not end: ") + p.errorString();
    } else {
        r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        r.text = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }
    // The private folder is kept when the fill failed and removed only on success.
    if (r.ok)
        QDir(own).removeRecursively();
    return r;
}

void putLittle(uint8_t *at, uint32_t value, int bytes)
{
    // Little-endian, the lowest byte first: 20005 (0x4E25) in 3 bytes gives 25 4E 00. Higher bytes
    // than the count are dropped.
    for (int i = 0; i < bytes; ++i, value >>= 8)
        at[i] = uint8_t(value & 0xFF);
}

void putText(uint8_t *at, const QByteArray &text, int size)
{
    // Text longer than size is cut, and shorter text is padded with spaces.
    for (int i = 0; i < size; ++i)
        at[i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

// The handheld's device list names the base, and a data file of the
// assortment waits for it.
bool seedHandheld(const QString &folder, const DemoBase &b)
{
    namespace hh = sim::handheld;
    // encodeName gives the file system's byte form of the folder name for std::filesystem.
    const std::filesystem::path handheld(QFile::encodeName(folder).toStdString());
    const int type = b.kind; // the companion's type code of the scanner kinds
    std::vector<hh::DataRecord> records;
    for (int n = b.first; n <= b.last; ++n) {
        const ProductRow row = assortmentRow(b.kind, n);
        hh::DataRecord r;
        r.type = 1;
        // Section at 40, the weighed flag at both 148 and 149, then the code at 174 and the code
        // page 1251 name at 188. Text fields are not padded, so the bytes after them stay zero.
        r.u32(40, uint32_t(row.Section)).u8(148, row.Vesi ? 1 : 0).u8(149, row.Vesi ? 1 : 0);
        r.text(174, row.Code.toStdString()).text(188, codepage::toCp1251(row.Name).toStdString());
        // The raw price is kopecks times 100, so this stores kopecks as a 64-bit value at 248.
        r.i64(248, row.Price.raw() / 100);
        records.push_back(r);
    }
    // For the set B CE base (kind 3, device 5) the folder is "3_5" and the file
    // "From3_5_1104_0900.dat".
    const auto device = hh::deviceFolder(handheld, type, b.deviceNum);
    std::error_code ignored;
    std::filesystem::create_directories(device, ignored);
    // The device list is replaced by this one record, and the data file marks itself as holding a
    // base with one record per product.
    return hh::writeDevices(handheld, {hh::deviceRecord(type, b.deviceNum, b.baud, {1, 0, 0, 0, 0, 1}, "DORK-50")})
        && hh::writeFile(device / ("From" + std::to_string(type) + "_" + std::to_string(b.deviceNum) + "_1104_0900.dat"),
                         hh::dataFile(1, uint32_t(records.size()), records));
}

// Stores the assortment in an emulator that takes no base from the program
// at demo time: a register whose shift is open, or the label scale, whose
// whole base (labels with 12 lines each) takes minutes to write.
bool seed(DeviceModel *model, const DemoBase &b)
{
    auto *tiros = dynamic_cast<TirosModel *>(model);
    auto *scale = dynamic_cast<Lm30Model *>(model);
    // Any other model gets nothing stored, and runDemo reports the base as not storable.
    if (!tiros && !scale)
        return false;
    for (int n = b.first; n <= b.last; ++n) {
        const ProductRow row = assortmentRow(b.kind, n);
        const auto kopecks = uint32_t(row.Price.raw() / 100);
        if (tiros) {
            const std::string code = row.Code.left(12).toStdString();
            const QByteArray name = codepage::toCp1251(row.Name);
            // Register slots count from 0, so product n goes to slot n-1. The code is cut to 12
            // characters, leaving the check digit to the program (Calc_CRC_EAN13).
            if (!tiros->setImage(n - 1, tirossim::image20(code, name.toStdString(), kopecks, row.Section, row.Vesi ? 1 : 0)))
                return false;
            continue;
        }
        // The PLU record: piece flag, group code, code, price, tare, shelf
        // life, two names in code page 866.
        Lm30Model::Record r{};
        // 1 marks a piece product and 0 a weighed one.
        r[0] = row.Vesi ? 0 : 1;
        // Only two decimal digits fit, so product 102 gets group 2.
        r[1] = uint8_t(row.GroupCode % 100);
        putLittle(&r[2], row.Code.toUInt(), 3);
        // Three bytes hold prices up to 16777215 kopecks.
        putLittle(&r[5], kopecks, 3);
        putText(&r[13], codepage::toCp866(row.Name), 24);
        putText(&r[37], QByteArray(), 24);
        scale->setRecord(n, r);
        Lm30Model::Line blank;
        blank.fill(' ');
        // Every label line of the product is blanked, so nothing from an earlier state shows.
        for (int line = 1; line <= Lm30Model::kLines; ++line)
            scale->setLine(n, line, blank);
    }
    return true;
}

int fail(const QString &why)
{
    // Prints the reason and gives runDemo's exit status 1.
    std::fprintf(stderr, "kvelto-sim: %s\n", qPrintable(why));
    return 1;
}

} // namespace

std::span<const DemoBase> demoSet(const QString &set)
{
    // Matched without regard to case. Any other name gives an empty span, which runDemo refuses.
    if (set.compare(QLatin1String("A"), Qt::CaseInsensitive) == 0)
        return kSetA;
    if (set.compare(QLatin1String("B"), Qt::CaseInsensitive) == 0)
        return kSetB;
    return {};
}

QStringList demoSetNames() { return {QStringLiteral("A"), QStringLiteral("B")}; }

ProductRow assortmentRow(int kind, int n)
{
    const Goods &g = kGoods[size_t(n - 1) % std::size(kGoods)];
    // Past the list the prices vary a little, the same way on every run.
    const int round = (n - 1) / int(std::size(kGoods));
    // Later rounds scale the price by 90..120 percent. For product 44 (kefir, 7450), 44*37 = 1628,
    // 1628 mod 31 = 16, factor 106, price 7897.
    const qint64 kopecks = round == 0 ? g.kopecks : g.kopecks * (90 + (n * 37) % 31) / 100;
    ProductRow row = initialRow(n);
    row.Name = q(g.name);
    row.Price = Currency::fromRaw(kopecks * 100);
    // Sections cycle 1..4: product 44 is in section 4.
    row.Section = int16_t(1 + (n - 1) % 4);
    // Scales get 20000+n, so product 5 is "20005". Other kinds get an EAN-13 code from ean13.
    row.Code = isScale(kind) ? QString::number(20000 + n) : ean13(460000000000LL + 7000000 + qint64(n) * 37);
    row.Vesi = g.weighed;
    row.TovarType = g.weighed ? kWeighed : kPiece;
    row.GroupCode = n;
    return row;
}

QByteArray assortment(int kind, int first, int last)
{
    QString text;
    for (int n = first; n <= last; ++n) {
        const ProductRow row = assortmentRow(kind, n);
        QStringList items;
        // Every base field is written in BaseField order under its name from baseFieldNames,
        // quoted as in recordLine, one line per product.
        for (int f = 0; f < BaseFieldCount; ++f) {
            QString value;
            row.appendText(BaseField(f), value);
            items << QStringLiteral("\"%1=%2\"").arg(baseFieldNames()[f], value);
        }
        text += items.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return codepage::toCp1251(text);
}

int runDemo(const QString &dirArg, const QString &setName)
{
    const std::span<const DemoBase> set = demoSet(setName);
    // An unknown set name ends the run before anything is written.
    if (set.empty())
        return fail(QStringLiteral("no demo set \"%1\" (%2)").arg(setName, demoSetNames().join(QStringLiteral(", "))));
    const QString home = QDir(dirArg).absolutePath();
    const QString simDir = home + QStringLiteral("/sim");
    if (!QDir().mkpath(simDir))
        return fail(QStringLiteral("cannot make the folder \"%1\"").arg(simDir));

    // A folder keeps the set it was made for: its devices' states and mirror
    // files belong to those kinds.
    QString why;
    const QString setFile = simDir + QStringLiteral("/demo-set");
    const QString wanted = setName.toUpper();
    // An existing demo-set file must name a known set and the one asked for, since the folder's
    // device states fit only its own set's kinds.
    if (QFile f(setFile); f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read \"%1\"").arg(setFile));
        const QString had = QString::fromUtf8(f.read(16)).trimmed();
        if (!demoSetNames().contains(had))
            return fail(QStringLiteral("%1 names no demo set").arg(setFile));
        if (had != wanted)
            return fail(QStringLiteral("%1 holds demo set %2; choose another folder for set %3").arg(home, had, wanted));
    } else if (QFile::exists(home + QStringLiteral("/Device.ini"))) {
        return fail(QStringLiteral("%1 has a device list of its own; the demo needs a new folder").arg(home));
    } else if (!writeFile(setFile, wanted.toUtf8() + '\n', &why)) {
        return fail(why);
    }

    // What the bases need besides their lines.
    QStringList env;
    QStringList volumes;
    std::unique_ptr<sim::Tiros13Server> ftp;
    for (const DemoBase &b : set) {
        if (b.reach == R::Drive) {
            // One folder per register number, each given a journal only when it has none, so later
            // runs keep what it holds.
            const QString folder = simDir + QStringLiteral("/drive-%1").arg(b.kkmNum);
            sim::UsbDriveFolder drive(folder, b.kkmNum);
            if (!QFile::exists(drive.path("JOURNAL.XML")))
                drive.writeJournal({{3, {{0, {{QStringLiteral("1"), QStringLiteral("2")},
                                              {QStringLiteral("3"), QStringLiteral("1,5")}}}}}});
            volumes << folder;
        }
    }
    if (!volumes.isEmpty())
        env << QStringLiteral("KVELTO_VOLUMES=") + volumes.join(QLatin1Char(':'));
    const bool objects = std::any_of(set.begin(), set.end(), [](const DemoBase &b) {
        return b.reach == R::Larm || b.reach == R::Terminal;
    });
    if (objects) {
        const QString registry = simDir + QStringLiteral("/classes.txt");
        // Set in this process too, because registerObject runs here and its libraries read the
        // registry from the environment.
        qputenv("KVELTO_CLASS_REGISTRY", QFile::encodeName(registry));
        env << QStringLiteral("KVELTO_CLASS_REGISTRY=") + registry;
        env << QStringLiteral("KVELTO_LARM_DOUBLE_STATE=") + simDir + QStringLiteral("/larm-scale.dat");
        for (const QString &library :
             {companion(QStringLiteral("libMirtel.so"), kLibraryFolders, KVELTO_DEMO_MIRTEL),
              companion(QStringLiteral("libLarm_TCP_Dll.so"), kLibraryFolders, KVELTO_DEMO_LARM)})
            if (!registerObject(library, &why))
                return fail(why);
    }

    SimServer server(simDir);
    std::vector<Served> served;
    for (const DemoBase &b : set) {
        Served s{.base = &b, .number = int(served.size()) + 1};
        switch (b.reach) {
        case R::Line:
        case R::Silent:
        case R::Terminal:
            s.socket = simDir + QStringLiteral("/c%1.sock").arg(s.number);
            // The index is taken before the line is added, so it names the new line.
            s.line = server.lineCount();
            if (!server.addSocketLine(s.socket, &why) || (b.model && !server.addModel(QString::fromLatin1(b.model), &why)))
                return fail(why);
            break;
        case R::Snmp: {
            // After the agent is added, its entry is the last of the listing. The text after the
            // first ':' of its address becomes the base's IPAddress.
            if (!server.addSnmpAgent(QStringLiteral("0"), QString::fromLatin1(b.model), &why))
                return fail(why);
            const QString where = server.listing().back().where;
            s.ipAddress = where.mid(where.indexOf(QLatin1Char(':')) + 1);
            break;
        }
        case R::Ftp: {
            const QString reason = sim::Tiros13Server::unavailableReason();
            if (!reason.isEmpty())
                return fail(QStringLiteral("the FTP server of %1 cannot run: %2").arg(deviceKindName(b.kind), reason));
            // One FTP server for the set; its address becomes the base's IPAddress.
            ftp = std::make_unique<sim::Tiros13Server>(simDir + QStringLiteral("/tiros13"), QString::fromLatin1(kFtpUser),
                                                       QString::fromLatin1(kFtpPassword));
            if (!ftp->start())
                return fail(QStringLiteral("the FTP server of %1 did not start").arg(deviceKindName(b.kind)));
            s.ipAddress = ftp->address();
            break;
        }
        case R::Larm:
            // The network scale listens on the loopback address, at port 5001 from deviceList.
            s.ipAddress = QStringLiteral("127.0.0.1");
            break;
        case R::Drive:
            break;
        case R::Ce: {
            // The companion library in the work folder, Cedrol beside it
            // (the fake loads nothing), the handheld a folder.
            const QString library = home + QStringLiteral("/KveltoCE.dll");
            // Removed first, because QFile::copy does not overwrite an existing file.
            QFile::remove(library);
            if (!QFile::copy(companion(QStringLiteral("libFakeKveltoCE.so"), kLibraryFolders, KVELTO_DEMO_KVELTOCE),
                             library)
                || !writeFile(home + QStringLiteral("/Cedrol.dll"), QByteArray(), &why))
                return fail(QStringLiteral("cannot put the CE companion into %1").arg(home));
            const QString handheld = simDir + QStringLiteral("/handheld");
            QDir().mkpath(handheld);
            if (!seedHandheld(handheld, b))
                return fail(QStringLiteral("cannot fill the handheld folder %1").arg(handheld));
            env << QStringLiteral("KVELTO_FAKE_CE_HANDHELD=") + handheld;
            // The fake companion's link is up at once.
            env << QStringLiteral("KVELTO_CE_SETTLE_MS=0");
            break;
        }
        }
        served.push_back(s);
    }
    // Device.ini is written before Kvelto.ini, and either failure ends the run.
    if (!writeFile(home + QStringLiteral("/Device.ini"), deviceList(served), &why) || !writeSettings(home, served, &why))
        return fail(why);
    QString envText;
    for (const QString &e : env) {
        // Each entry is split at its first '=', so values may themselves hold '='.
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        envText += QStringLiteral("export %1=%2\n").arg(e.left(eq), shellQuoted(e.mid(eq + 1)));
    }
    if (!writeFile(home + QStringLiteral("/demo.env"), envText.toLocal8Bit(), &why))
        return fail(why);

    std::printf("kvelto-sim: demo set %s in %s, %zu bases\n", qPrintable(wanted), qPrintable(home), served.size());
    for (const Served &s : served) {
        const QString where = !s.socket.isEmpty() ? QStringLiteral("COM%1=sim:%2").arg(s.number).arg(s.socket)
                                                  : s.ipAddress;
        std::printf("%d\t%s\t%s\n", s.number, qPrintable(deviceKindName(s.base->kind)), qPrintable(where));
    }
    std::printf("%s", qPrintable(envText));
    std::fflush(stdout);

    // Bases filled before keep what their devices hold; the network
    // scanners keep theirs in memory only and are filled on every start, as
    // the seeded devices are seeded.
    const QString filledFile = simDir + QStringLiteral("/filled");
    QStringList filled;
    // A missing file means no base was filled before.
    if (QFile f(filledFile); f.open(QIODevice::ReadOnly))
        filled = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::vector<const Served *> toFill;
    for (const Served &s : served) {
        // Seeded bases are stored directly in their emulators at each start. The CE base's data
        // was already put into the handheld folder during setup.
        if (s.base->seeded) {
            if (s.base->reach != R::Ce && !seed(server.model(s.line, 0), *s.base))
                return fail(QStringLiteral("cannot store the assortment in %1").arg(deviceKindName(s.base->kind)));
        } else if (s.base->reach != R::Silent
                   && (s.base->reach == R::Snmp || !filled.contains(QString::number(s.number)))) {
            toFill.push_back(&s);
        }
    }

    // Set once the server stops. Workers check it only between bases, so a running kvelto-cli
    // still runs to its end or its timeout.
    std::atomic<bool> stopped{false};
    std::thread filler([&] {
        // A few at a time: the emulated lines run in real time and their
        // time-outs are short. A base that failed gets two more tries.
        std::vector<FillResult> results(toFill.size());
        // Round 0 fills every base with kFillersAtOnce workers. Rounds 1 and 2 retry only failed
        // bases, one at a time.
        for (int round = 0; round < 3 && !stopped; ++round) {
            std::atomic<size_t> next{0};
            const auto work = [&] {
                // The shared counter hands each base to exactly one worker in a round.
                for (size_t i = next++; i < toFill.size() && !stopped; i = next++)
                    if (round == 0 || !results[i].ok)
                        results[i] = fill(home, simDir, *toFill[i], env);
            };
            std::vector<std::thread> workers;
            for (int w = 0; w < (round == 0 ? kFillersAtOnce : 1); ++w)
                workers.emplace_back(work);
            for (std::thread &w : workers)
                w.join();
        }
        int failed = 0;
        // Successful numbers are added once each. Failures are printed with their reason.
        for (const FillResult &r : results) {
            if (r.ok) {
                if (!filled.contains(QString::number(r.number)))
                    filled << QString::number(r.number);
                continue;
            }
            ++failed;
            std::printf("kvelto-sim: base %d was not filled: %s\n", r.number, qPrintable(r.text));
        }
        QString ignored;
        // The list is rewritten even when nothing new was filled; a write error is ignored.
        writeFile(filledFile, (filled.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), &ignored);
        if (!stopped)
            std::printf("kvelto-sim: demo ready%s\n", failed ? " (some bases were not filled)" : "");
        std::fflush(stdout);
    });

    // Blocks until a signal or a server error. The filler is then told to stop and joined before
    // returning, so files and processes are finished first.
    const bool ok = server.runUntilSignalled(&why);
    stopped = true;
    filler.join();
    return ok ? 0 : fail(why);
}

} // namespace kvelto::demo

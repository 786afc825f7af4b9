// "ККТ Тирос-13" (kind 26): its product table over FTP.
#include "drivers/files/tiros13.h"

#include "core/ini.h"
#include "drivers/files/ftphelper.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <map>

namespace kvelto::files::tiros13 {

namespace {

// Codes passed to failWith: 2 for FTP errors, 29 for writing, 30 for reading. The reason is kept
// in State::detail.
constexpr int kCodeLink = 2;
constexpr int kCodeWrite = 29;
constexpr int kCodeRead = 30;

const QString kCrLf = QStringLiteral("\r\n");
// Paths on the register's FTP server. sendProducts deletes the index files after each upload.
const QString kTable = QStringLiteral("base/goods.dbf");
const QString kIndexFiles[] = {QStringLiteral("base/goodBARCODE.idx"), QStringLiteral("base/goodCODE.idx")};
// A deletion answered so: the file was not there, which is what was wanted.
constexpr int kReplyNoSuchFile = 521;

// The columns of goods.dbf.
struct Column {
    // Each column has a name, a dBASE type letter, a width and a decimal count. emptyTable creates
    // the columns this way and layoutFault requires them.
    const char *name;
    char type;
    int length;
    int decimals;
};
constexpr Column kBarcode{"BARCODE", 'C', 13, 0};
// CODE holds TTovar::GroupCode. The product's own code goes in BARCODE.
constexpr Column kCode{"CODE", 'N', 10, 0};
constexpr Column kName{"NAME", 'C', 72, 0};
constexpr Column kPrice{"PRICE", 'N', 20, 5};
constexpr Column kSection{"SECTION_", 'N', 4, 0};
constexpr Column kAlcoType{"ALCOTYPE", 'C', 4, 0};
constexpr Column kVolume{"VOLUME", 'N', 20, 5};
constexpr Column kAlco{"ALCO", 'N', 20, 5};
// The order in which emptyTable adds the fields and layoutFault checks them.
constexpr Column kColumns[] = {kBarcode, kCode, kName, kPrice, kSection, kAlcoType, kVolume, kAlco};
// Read in place of SECTION_ when a table has none.
const QString kSectionFallback = QStringLiteral("SECTION");

// Per-device state. table is either the table writeTovar is filling (writing true) or the one
// fetched for readTovar.
struct State {
    std::optional<DbfTable> table; // the products written so far, or the table fetched
    QString file;                  // the work file `table` stands for
    bool writing = false;
    // The text of the last failure, returned by errorDetail. It is cleared at the start of each
    // write, read and send.
    QString detail;
};

std::map<const TDevice *, State> &states()
{
    static std::map<const TDevice *, State> s;
    return s;
}

State &stateOf(const TDevice &dev)
{
    return states()[&dev];
}

// Shared by all devices. It holds DefaultTimeoutMs until setTimeoutMs changes it.
int &timeoutSetting()
{
    static int ms = DefaultTimeoutMs;
    return ms;
}

// Keeps the reason for errorDetail and returns failWith's result.
bool fail(State &st, int code, const QString &detail)
{
    st.detail = detail;
    return failWith(code);
}

QString cannotCreate(const QString &path)
{
    return QStringLiteral("Не удается создать временный файл") + kCrLf + path;
}

FtpTarget targetOf(const TDevice &dev, const QString &path)
{
    FtpTarget t;
    t.user = dev.TAdminLogin;
    t.password = dev.TAdminPassword;
    setFtpAddress(t, dev.IPAddress);
    t.path = path;
    return t;
}

// SECTION_ falls back to SECTION when the table lacks it. For every other column, -1 means the
// column is absent.
int columnIndex(const DbfTable &table, const Column &c)
{
    const int i = table.fieldIndex(QString::fromLatin1(c.name));
    return i < 0 && qstrcmp(c.name, kSection.name) == 0 ? table.fieldIndex(kSectionFallback) : i;
}

QString missingField(const Column &c)
{
    return QStringLiteral("В таблице ") + kTable + QStringLiteral(" нет поля ") + QLatin1String(c.name);
}

QString valueText(const DbfTable &table, int record, int field)
{
    // The raw bytes read as Latin-1 and trimmed. Used to detect blanks, to parse integers and to
    // quote values in messages.
    return QString::fromLatin1(table.raw(record, field).toByteArray()).trimmed();
}

QString notNumber(const Column &c, const QString &text, bool integer)
{
    return QStringLiteral("Значение \"") + text + QStringLiteral("\" поля ") + QLatin1String(c.name)
           + (integer ? QStringLiteral(" не является целым числом") : QStringLiteral(" не является числом"));
}

// Blank reads as 0, as the register's own tables leave unused amounts.
bool readCurrency(const DbfTable &table, int record, const Column &c, Currency &out, QString &error)
{
    const int f = columnIndex(table, c);
    const QString text = valueText(table, record, f);
    if (text.isEmpty()) {
        out = Currency();
        return true;
    }
    // A value that is not blank is parsed by the table, which may refuse it.
    const auto v = table.currency(record, f);
    if (!v) {
        error = notNumber(c, text, false);
        return false;
    }
    out = *v;
    return true;
}

// A blank gives 0. Otherwise the text must parse and lie within min to max, or the error says it
// is not an integer.
bool readInteger(const DbfTable &table, int record, const Column &c, int64_t min, int64_t max, int64_t &out,
                 QString &error)
{
    const int f = columnIndex(table, c);
    const QString text = valueText(table, record, f);
    if (text.isEmpty()) {
        out = 0;
        return true;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) {
        error = notNumber(c, text, true);
        return false;
    }
    out = v;
    return true;
}

// What a past-end or deleted product reads as: all text blank, all amounts zero, section 1.
void putEmpty(TTovar &t)
{
    t.Code.clear();
    t.Name.clear();
    t.AlcCode.clear();
    t.GroupCode = 0;
    t.Price = Currency();
    t.Volume = Currency();
    t.AlcVolume = Currency();
    t.Section = 1;
}

QString doesNotFit(int productNo, const Column &c, const QString &value)
{
    return QStringLiteral("Товар ") + QString::number(productNo) + QStringLiteral(": значение ") + value
           + QStringLiteral(" не помещается в поле ") + QLatin1String(c.name);
}

// Appends product `t` as the table's next record; false with the reason when
// a value does not fit its column (the record is then left blank).
bool appendProduct(DbfTable &table, int productNo, const TTovar &t, QString &error)
{
    const int r = table.appendRecord();
    // Text values are trimmed and cut to the column width, so an 80-character name keeps 72. They
    // are never refused.
    const auto text = [&](const Column &c, const QString &value) {
        table.setText(r, columnIndex(table, c), value.trimmed().left(c.length));
    };
    // The table's setters refuse a value too wide for its column. The message shows the value with
    // the column's decimals.
    const auto amount = [&](const Column &c, Currency value) {
        if (table.setCurrency(r, columnIndex(table, c), value))
            return true;
        error = doesNotFit(productNo, c, QString::fromLatin1(dbfNumberText(value, c.decimals)));
        return false;
    };
    const auto integer = [&](const Column &c, int64_t value) {
        if (table.setInteger(r, columnIndex(table, c), value))
            return true;
        error = doesNotFit(productNo, c, QString::number(value));
        return false;
    };
    text(kBarcode, t.Code);
    text(kName, t.Name);
    text(kAlcoType, t.AlcCode);
    // Evaluation stops at the first refused value, so the later columns of that record are not
    // set.
    return integer(kCode, t.GroupCode) && amount(kPrice, t.Price) && integer(kSection, t.Section)
           && amount(kVolume, t.Volume) && amount(kAlco, t.AlcVolume);
}

bool layoutFault(const DbfTable &table, QString &error)
{
    // Reports the first missing column, in kColumns order.
    for (const Column &c : kColumns) {
        if (columnIndex(table, c) < 0) {
            error = missingField(c);
            return true;
        }
    }
    return false;
}

std::optional<DbfTable> loadTable(const QString &path, QString &error)
{
    QString why;
    // The table's reason for a failed load is added below the path.
    auto table = DbfTable::load(path, &why);
    if (!table) {
        error = QStringLiteral("Не удается открыть таблицу ") + path + kCrLf + why;
        return std::nullopt;
    }
    if (layoutFault(*table, error))
        return std::nullopt;
    return table;
}

class Tiros13Driver : public KindDriver, public RecordImageSource {
public:
    // The product file (or the base begun with product 1) is replaced whole.
    bool rewritesWholeBase() const override { return true; }

    // Starts a new work file at product 1 and appends every product to the table in memory. The
    // file on disk is updated only by sendProducts.
    bool writeTovar(DriverContext &ctx) override
    {
        TDevice &dev = ctx.device;
        State &st = stateOf(dev);
        st.detail.clear();
        const QString path = workFilePath(dev);
        if (ctx.productNo == 1) {
            st.table.reset();
            st.writing = false;
            // An old work file is deleted first, and one that cannot be deleted stops the write.
            if (QFileInfo::exists(path) && !QFile::remove(path))
                return fail(st, kCodeWrite, QStringLiteral("Не удается получить доступ к временному файлу") + kCrLf + path);
            DbfTable table = emptyTable();
            QString why;
            // Saving the empty table creates the file that the checks on later products look for.
            if (!table.save(path, &why))
                return fail(st, kCodeWrite, cannotCreate(path) + kCrLf + why);
            st.table = std::move(table);
            st.file = path;
            st.writing = true;
        }
        // Every product checks that the work file still exists. If it has vanished, the table in
        // memory is dropped as well.
        if (!QFileInfo::exists(path)) {
            st.table.reset();
            st.writing = false;
            return fail(st, kCodeWrite, cannotCreate(path));
        }
        // With no table in memory for this path, the table is reloaded from the file, which must
        // have all eight columns.
        if (!st.writing || st.file != path) {
            // A write that goes on with a work file begun earlier.
            QString why;
            st.table = loadTable(path, why);
            if (!st.table)
                return fail(st, kCodeWrite, why);
            st.file = path;
            st.writing = true;
        }
        QString why;
        // A product that does not fit ends the write and the table is dropped. A further product
        // then reloads the file from disk.
        if (!appendProduct(*st.table, ctx.productNo, dev.Tovar, why)) {
            st.table.reset();
            st.writing = false;
            return fail(st, kCodeWrite, why);
        }
        return true;
    }

    // Reads product productNo, counted from 1, from the fetched table. After the last one the work
    // file is deleted and later reads give empty products.
    bool readTovar(DriverContext &ctx) override
    {
        TDevice &dev = ctx.device;
        State &st = stateOf(dev);
        st.detail.clear();
        const QString path = workFilePath(dev);
        // With no work file the product is filled in as empty and the call succeeds.
        if (!QFileInfo::exists(path)) {
            st.table.reset();
            st.writing = false;
            putEmpty(dev.Tovar);
            return true;
        }
        // A table left over from writing, or one for another path, is replaced with the file's
        // contents.
        if (!st.table || st.writing || st.file != path) {
            QString why;
            st.writing = false;
            st.table = loadTable(path, why);
            if (!st.table)
                return fail(st, kCodeRead, why);
            st.file = path;
        }
        const DbfTable &table = *st.table;
        const int n = ctx.productNo;
        // Product n is record n − 1, and a number past the table's records is error 30.
        if (n > table.recordCount())
            return fail(st, kCodeRead, QStringLiteral("В таблице ") + kTable + QStringLiteral(" нет записи ")
                                           + QString::number(n));
        if (table.isDeleted(n - 1)) {
            putEmpty(dev.Tovar); // a record the register deleted is no product
        } else {
            QString why;
            if (!productFromTable(table, n - 1, dev.Tovar, why))
                return fail(st, kCodeRead, why);
        }
        // Reading the last record ends the pass: the table is dropped and the work file deleted.
        if (n == table.recordCount()) {
            st.table.reset();
            QFile::remove(path);
        }
        return true;
    }
};

} // namespace

void setTimeoutMs(int ms)
{
    // Zero or a negative value restores the default.
    timeoutSetting() = ms > 0 ? ms : DefaultTimeoutMs;
}

int timeoutMs()
{
    return timeoutSetting();
}

QString workFilePath(const TDevice &dev)
{
    const IniFile *ini = dev.environment().ini;
    // The work file lies beside the settings file, or in the current folder when the environment
    // has none.
    const QString folder = ini ? QFileInfo(ini->path()).absolutePath() : QDir::currentPath();
    return folder + QStringLiteral("/TempDBF.dbf");
}

DbfTable emptyTable()
{
    // Text columns are stored in code page 866.
    DbfTable table(DbfCodePage::Cp866);
    for (const Column &c : kColumns)
        table.addField(QLatin1String(c.name), c.type, c.length, c.decimals);
    return table;
}

bool productFromTable(const DbfTable &table, int record, TTovar &t, QString &error)
{
    // The layout is checked again for every record read.
    if (layoutFault(table, error))
        return false;
    int64_t group = 0, section = 0;
    Currency price, volume, alco;
    // All numbers are read before t is changed, so a failure leaves the product as it was. The
    // section is limited to the int32 range so that the cast below keeps its value.
    if (!readInteger(table, record, kCode, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                     group, error)
        || !readCurrency(table, record, kPrice, price, error)
        || !readInteger(table, record, kSection, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), section, error)
        || !readCurrency(table, record, kVolume, volume, error) || !readCurrency(table, record, kAlco, alco, error))
        return false;
    t.Code = table.text(record, columnIndex(table, kBarcode)).trimmed();
    t.GroupCode = group;
    t.Name = table.text(record, columnIndex(table, kName)).trimmed();
    t.Price = price;
    t.Section = int32_t(section);
    t.AlcCode = table.text(record, columnIndex(table, kAlcoType)).trimmed();
    t.Volume = volume;
    t.AlcVolume = alco;
    return true;
}

bool fetchProducts(TDevice &dev, int &count)
{
    State &st = stateOf(dev);
    // Each fetch starts from a fresh state, dropping any write under way.
    st = State{};
    count = 0;
    const QString path = workFilePath(dev);
    // The table is downloaded over the work file.
    const FtpResult r = TFtpHelper::download(targetOf(dev, kTable), path, timeoutMs());
    if (!r.ok)
        return fail(st, kCodeLink, r.message);
    QString why;
    st.table = loadTable(path, why);
    if (!st.table)
        return fail(st, kCodeRead, why);
    st.file = path;
    count = st.table->recordCount();
    if (count == 0) {
        // Nothing to read: the products read from here on are empty.
        st.table.reset();
        QFile::remove(path);
    }
    return succeedWith0();
}

bool sendProducts(TDevice &dev)
{
    State &st = stateOf(dev);
    st.detail.clear();
    const QString path = workFilePath(dev);
    // A table still being written for this path is saved to the work file first. If the save
    // fails, the file is deleted and the call fails with 29.
    if (st.writing && st.table && st.file == path) {
        QString why;
        const bool saved = st.table->save(path, &why);
        st.table.reset();
        st.writing = false;
        if (!saved) {
            QFile::remove(path);
            return fail(st, kCodeWrite, cannotCreate(path) + kCrLf + why);
        }
    }
    st.table.reset();
    st.writing = false;
    // Whatever file is at the work path gets uploaded, including one saved earlier.
    FtpResult r = TFtpHelper::upload(path, targetOf(dev, kTable), timeoutMs());
    // After a good upload the index files are removed one by one. The loop stops at the first
    // failure, and a 521 reply counts as success.
    for (const QString &index : kIndexFiles) {
        if (!r.ok)
            break;
        r = TFtpHelper::remove(targetOf(dev, index), timeoutMs());
        if (!r.ok && r.code == kReplyNoSuchFile)
            r.ok = true;
    }
    // The work file is deleted whether or not the transfer succeeded.
    QFile::remove(path);
    if (!r.ok)
        return fail(st, kCodeLink, r.message);
    return succeedWith0();
}

bool discardProducts(TDevice &dev)
{
    State &st = stateOf(dev);
    st.table.reset();
    st.writing = false;
    QFile::remove(workFilePath(dev));
    // Always fails with 29, with a message saying the old base stays on the register.
    return fail(st, kCodeWrite, QStringLiteral("Запись базы товаров прервана: в ККТ осталась прежняя база товаров"));
}

QString errorDetail(const TDevice &dev)
{
    // Uses find instead of stateOf, so asking for the detail creates no state.
    const auto it = states().find(&dev);
    return it == states().end() ? QString() : it->second.detail;
}

void registerDriver()
{
    // Registers one driver instance for kind 26.
    kvelto::registerDriver(Kind, std::make_shared<Tiros13Driver>());
}

} // namespace kvelto::files::tiros13

// "Device.ini": one record line per base, in base order.
//
// The administrator passwords never stay in the file: a save writes the field
// empty and keeps each password in the SecretStore under
// "Device.ini/base<N>/TAdminPassword". A clear value still found in an older
// file is used as it is and moves to the store as soon as it is read.

#include "core/devicelist.h"

#include "core/devicekinds.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <array>
#include <vector>

namespace kvelto {

namespace {

enum Field {
    FNumber, FDeviceType, FDeviceNum, FKKMNum, FComNum, FBaudRate, FUserString, FIPAddress,
    FCE, FCE_ReadBase, FCE_ReadUchet, FCE_ReadKL, FCE_ClearUchet, FCE_ClearKL, FCE_WriteBase,
    FNoComma, FTAdminLogin, FTAdminPassword,
    FieldCount
};

enum class Type { Integer, Boolean, Text };

constexpr Type fieldType(int f)
{
    switch (f) {
    case FNumber: case FDeviceNum: case FKKMNum: case FComNum: case FBaudRate:
        return Type::Integer;
    case FCE: case FCE_ReadBase: case FCE_ReadUchet: case FCE_ReadKL: case FCE_ClearUchet:
    case FCE_ClearKL: case FCE_WriteBase: case FNoComma:
        return Type::Boolean;
    default:
        return Type::Text;
    }
}

const QStringList &fieldNames()
{
    static const QStringList names{
        QStringLiteral("Number"), QStringLiteral("DeviceType"), QStringLiteral("DeviceNum"),
        QStringLiteral("KKMNum"), QStringLiteral("ComNum"), QStringLiteral("BaudRate"),
        QStringLiteral("UserString"), QStringLiteral("IPAddress"), QStringLiteral("CE"),
        QStringLiteral("CE_ReadBase"), QStringLiteral("CE_ReadUchet"), QStringLiteral("CE_ReadKL"),
        QStringLiteral("CE_ClearUchet"), QStringLiteral("CE_ClearKL"), QStringLiteral("CE_WriteBase"),
        QStringLiteral("NoComma"), QStringLiteral("TAdminLogin"), QStringLiteral("TAdminPassword"),
    };
    return names;
}

const QString True = QStringLiteral("True");
const QString False = QStringLiteral("False");

// The display text of a value read from the file; empty when it does not
// parse. Booleans are "True"/"False" in any case, or a number (non-zero is
// true).
QString normalised(int field, QStringView value)
{
    switch (fieldType(field)) {
    case Type::Integer: {
        bool ok = false;
        const int v = value.trimmed().toInt(&ok);
        return ok ? QString::number(v) : QString();
    }
    case Type::Boolean: {
        const QStringView t = value.trimmed();
        if (t.compare(True, Qt::CaseInsensitive) == 0)
            return True;
        if (t.compare(False, Qt::CaseInsensitive) == 0)
            return False;
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        return ok ? (v != 0 ? True : False) : QString();
    }
    case Type::Text:
        break;
    }
    return value.toString();
}

// The device list as the record-line files see it: rows of display texts.
class DeviceListTable final : public RecordTable {
public:
    using Row = std::array<QString, FieldCount>;

    const QStringList &fieldNames() const override { return kvelto::fieldNames(); }
    int rowCount() const override { return int(m_rows.size()); }
    void appendText(int row, int field, QString &out) const override { out += m_rows[size_t(row)][size_t(field)]; }
    // Loaded into a table of its own: nothing to put back on a refusal.
    void beginLoad() override { m_rows.clear(); }
    bool loadRecord(const std::vector<QStringView> &values, QString &) override
    {
        if (m_rows.size() == MaxBases)
            return true; // lines beyond the 16th are not used
        Row row;
        for (int f = 0; f < FieldCount && size_t(f) < values.size(); ++f)
            row[size_t(f)] = normalised(f, values[size_t(f)]);
        m_rows.push_back(std::move(row));
        return true;
    }
    void endLoad(bool) override {}

    void append(Row row) { m_rows.push_back(std::move(row)); }
    const Row &row(int i) const { return m_rows[size_t(i)]; }

private:
    std::vector<Row> m_rows;
};

int toInt(const QString &text)
{
    return text.toInt(); // an empty or unparsable cell gives 0
}

bool toBool(const QString &text)
{
    return text == True;
}

QString boolText(bool v)
{
    return v ? True : False;
}

constexpr int MaxNetworkText = 255;
constexpr int Kind0BaudRate = 10416;

// "ККМ Ранта-А" is addressed by the BCD digits of its register number, which
// hold at most eight.
constexpr int BcdRegisterKind = 6;
constexpr int MaxBcdRegisterDigits = 8;

bool registerNumberFits(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return digits.size() <= MaxBcdRegisterDigits;
}

QString passwordKey(int base)
{
    return QStringLiteral("Device.ini/base%1/TAdminPassword").arg(base);
}

} // namespace

LoadResult LoadDeviceList(DeviceConfigs &devices, const QString &path, SecretStore *secrets, MessageSink *sink)
{
    DeviceListTable table;
    // A missing file leaves the list as it is; so does one that cannot be read
    // or is no device list (reported by the reader), rather than dropping
    // every base of the run.
    const LoadResult result = loadRecordFile(table, path, sink);
    if (result != LoadResult::Loaded)
        return result;

    for (DeviceConfig &d : devices)
        d.Used = false;

    bool clearPassword = false;
    const int count = table.rowCount();
    for (int i = 0; i < count; ++i) {
        const DeviceListTable::Row &r = table.row(i);
        DeviceConfig &d = devices[size_t(i)];
        d.Used = true;
        d.Kind = deviceKindByName(r[FDeviceType]);
        d.DeviceNum = toInt(r[FDeviceNum]);
        d.KKMNum = toInt(r[FKKMNum]);
        if (d.Kind == BcdRegisterKind && !registerNumberFits(r[FKKMNum])) {
            d.Used = false;
            if (sink)
                sink->error(QStringLiteral("База %1 (%2): номер ККМ %3 не может быть длиннее %4 цифр. "
                                           "База не настроена.")
                                .arg(i + 1).arg(deviceKindName(d.Kind), r[FKKMNum].trimmed())
                                .arg(MaxBcdRegisterDigits));
            continue;
        }
        d.UserString = r[FUserString];
        d.ComNum = toInt(r[FComNum]);
        d.BaudRate = d.Kind == 0 ? Kind0BaudRate : toInt(r[FBaudRate]);
        d.IPAddress = r[FIPAddress].left(MaxNetworkText);
        d.TAdminLogin = r[FTAdminLogin].left(MaxNetworkText);
        d.TAdminPassword = r[FTAdminPassword].left(MaxNetworkText);
        clearPassword = clearPassword || !d.TAdminPassword.isEmpty();
        // Only the kinds that use the password ask the store for it.
        if (d.TAdminPassword.isEmpty() && secrets && deviceKind(d.Kind).adminCredentials)
            d.TAdminPassword = secrets->read(passwordKey(i + 1)).left(MaxNetworkText);
        d.NoComma = toBool(r[FNoComma]);
        d.CE = toBool(r[FCE]);
        d.CE_ReadBase = toBool(r[FCE_ReadBase]);
        d.CE_ReadUchet = toBool(r[FCE_ReadUchet]);
        d.CE_ReadKL = toBool(r[FCE_ReadKL]);
        d.CE_ClearUchet = toBool(r[FCE_ClearUchet]);
        d.CE_ClearKL = toBool(r[FCE_ClearKL]);
        d.CE_WriteBase = toBool(r[FCE_WriteBase]);
    }
    // A password in clear (a list of an earlier version, or edited by hand)
    // moves to the store at once; the list is written again without it.
    if (clearPassword && secrets)
        SaveDeviceList(devices, path, secrets, sink);
    return LoadResult::Loaded;
}

bool SaveDeviceList(const DeviceConfigs &devices, const QString &path, SecretStore *secrets, MessageSink *sink)
{
    // The used entries are written one after the other; the position in the
    // file is the base number of the next load, and so the number under which
    // the password is kept.
    DeviceListTable table;
    std::array<QString, MaxBases> passwords;
    for (const DeviceConfig &d : devices) {
        if (!d.Used)
            continue;
        const int number = table.rowCount() + 1;
        passwords[size_t(number - 1)] = d.TAdminPassword;
        DeviceListTable::Row r;
        r[FNumber] = QString::number(number);
        r[FDeviceType] = deviceKindName(d.Kind);
        r[FDeviceNum] = QString::number(d.DeviceNum);
        r[FKKMNum] = QString::number(d.KKMNum);
        r[FComNum] = QString::number(d.ComNum);
        r[FBaudRate] = QString::number(d.BaudRate);
        r[FUserString] = d.UserString;
        r[FIPAddress] = d.IPAddress;
        r[FCE] = boolText(d.CE);
        r[FCE_ReadBase] = boolText(d.CE_ReadBase);
        r[FCE_ReadUchet] = boolText(d.CE_ReadUchet);
        r[FCE_ReadKL] = boolText(d.CE_ReadKL);
        r[FCE_ClearUchet] = boolText(d.CE_ClearUchet);
        r[FCE_ClearKL] = boolText(d.CE_ClearKL);
        r[FCE_WriteBase] = boolText(d.CE_WriteBase);
        r[FNoComma] = boolText(d.NoComma);
        r[FTAdminLogin] = d.TAdminLogin;
        // FTAdminPassword stays empty.
        table.append(std::move(r));
    }

    // Passwords first: a file without them must never be the only copy.
    // Every base number without a password loses any stored one, so that a
    // removed base or a changed kind leaves no secret behind.
    // A password the store did not take keeps the file as it was.
    if (secrets) {
        for (int i = 0; i < MaxBases; ++i) {
            if (!secrets->write(passwordKey(i + 1), passwords[size_t(i)])) {
                if (sink)
                    sink->error(QStringLiteral("Не удается сохранить пароль администратора базы %1").arg(i + 1));
                return false;
            }
        }
    }
    return SaveTableToFile(table, path, sink);
}

DeviceConfig firstStartDevice()
{
    DeviceConfig d;
    d.Used = true;
    d.Kind = NewBaseKind;
    d.DeviceNum = 1;
    d.KKMNum = 1;
    d.ComNum = 1;
    d.BaudRate = 9600;
    return d;
}

} // namespace kvelto

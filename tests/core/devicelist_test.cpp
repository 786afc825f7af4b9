/*
 * Exercises LoadDeviceList and SaveDeviceList on a device list kept as one line per base in code
 * page 1251 with CR LF ends. Each line is a comma-separated series of quoted Name=Value pairs,
 * read into and written from a DeviceConfigs array. A fixture gives each test its own temporary
 * folder and a RecordingSink that catches every message the functions raise. The SecretStore
 * parameter, filled with SpyStore or makeFileSecretStore, keeps administrator passwords out of the
 * list under keys of the form Device.ini/base<n>/TAdminPassword. Tests write raw lines, load them
 * and compare whole configurations. The last tests check the file store itself: its permissions,
 * links planted in its place, and places it cannot read.
 */
#include "core/devicelist.h"

#include "core/codepage.h"
#include "core/devicekinds.h"
#include "core/messages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>

using namespace kvelto;

namespace {

// Records every message and answers Ok, so no load or save waits on a choice.
class RecordingSink : public MessageSink {
public:
    MessageAnswer show(const Message &m) override
    {
        messages.push_back(m);
        return MessageAnswer::Ok;
    }
    std::vector<Message> messages;
};

// Counts the store's traffic and keeps the secrets in memory.
class SpyStore : public SecretStore {
public:
    // Logs every key asked for, found or not, so a test can tell which bases consulted the store.
    QString read(const QString &key) override
    {
        reads.push_back(key);
        const auto it = secrets.find(key);
        return it == secrets.end() ? QString() : it->second;
    }
    bool write(const QString &key, const QString &secret) override
    {
        // An empty secret removes the key, the same removal the tests expect of the file store.
        if (secret.isEmpty())
            secrets.erase(key);
        else
            secrets[key] = secret;
        return true;
    }
    std::map<QString, QString> secrets;
    std::vector<QString> reads;
};

class DeviceListTest : public ::testing::Test {
protected:
    // Every test relies on the temporary folder existing.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path() const { return dir.filePath(QStringLiteral("Device.ini")); }
    // The secrets file sits in a subfolder that does not exist at the start.
    QString secretsPath() const { return dir.filePath(QStringLiteral("secrets/.secrets")); }

    // Writes record lines as the file holds them: code page 1251, CR LF.
    void writeLines(const QStringList &lines) const
    {
        // WriteOnly truncates, so an empty list leaves an empty file.
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString &l : lines)
            f.write(codepage::toCp1251(l) + "\r\n");
    }

    QByteArray rawFile() const
    {
        QFile f(path());
        // An absent or unreadable file reads as empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    RecordingSink sink;
};

// Every field of one base, in file order.
const std::vector<std::pair<QString, QString>> fullRecord = {
    {"Number", "1"}, {"DeviceType", "ДОРК - 51"}, {"DeviceNum", "12"}, {"KKMNum", "34"}, {"ComNum", "3"},
    {"BaudRate", "19200"}, {"UserString", "Склад №2"}, {"IPAddress", "10.0.0.7"}, {"CE", "True"},
    {"CE_ReadBase", "False"}, {"CE_ReadUchet", "True"}, {"CE_ReadKL", "False"}, {"CE_ClearUchet", "True"},
    {"CE_ClearKL", "False"}, {"CE_WriteBase", "True"}, {"NoComma", "True"}, {"TAdminLogin", "admin"},
    {"TAdminPassword", ""},
};

// The file's mode bits as the system keeps them.
unsigned modeOf(const QString &path)
{
    // A failed stat gives ~0u, which never equals a real mode such as 0600. The mask keeps the
    // permission bits and drops the file type.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return ~0u;
    return unsigned(st.st_mode) & 07777u;
}

QString line(const std::vector<std::pair<QString, QString>> &items)
{
    QStringList parts;
    for (const auto &[name, value] : items)
        parts << QStringLiteral("\"%1=%2\"").arg(name, value);
    return parts.join(QLatin1Char(','));
}

DeviceConfig expectedFullRecord()
{
    // What fullRecord must load into: DeviceType ДОРК - 51 is kind 9, and exactly the fields given
    // as True are set.
    DeviceConfig d;
    d.Used = true;
    d.Kind = 9;
    d.DeviceNum = 12;
    d.KKMNum = 34;
    d.ComNum = 3;
    d.BaudRate = 19200;
    d.UserString = QStringLiteral("Склад №2");
    d.IPAddress = QStringLiteral("10.0.0.7");
    d.TAdminLogin = QStringLiteral("admin");
    d.NoComma = true;
    d.CE = true;
    d.CE_ReadUchet = d.CE_ClearUchet = d.CE_WriteBase = true;
    return d;
}

} // namespace

TEST_F(DeviceListTest, FieldOrderNameCaseAndBooleanSpellingDoNotMatter)
{
    // Four spellings of the same record: file order, reversed order, lower-case names with
    // odd-case booleans, and 1/0 booleans.
    auto reversed = fullRecord;
    std::reverse(reversed.begin(), reversed.end());
    auto otherCase = fullRecord;
    for (auto &[name, value] : otherCase) {
        name = name.toLower();
        if (value == "True")
            value = "tRUE";
        else if (value == "False")
            value = "false";
    }
    auto numericBooleans = fullRecord;
    for (auto &[name, value] : numericBooleans) {
        if (value == "True")
            value = "1";
        else if (value == "False")
            value = "0";
    }
    const std::pair<const char *, QString> variants[] = {
        {"file order", line(fullRecord)},
        {"reversed", line(reversed)},
        {"lower-case names", line(otherCase)},
        {"numeric booleans", line(numericBooleans)},
    };
    for (const auto &[what, text] : variants) {
        SCOPED_TRACE(what);
        writeLines({text});
        DeviceConfigs devices{};
        ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), nullptr, &sink));
        EXPECT_EQ(devices[0], expectedFullRecord());
        // A single line configures only the first entry.
        EXPECT_FALSE(devices[1].Used);
    }
    // None of the variants gives rise to a message.
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(DeviceListTest, MissingAndUnknownFieldsAndBadValues)
{
    auto noComma = fullRecord;
    // NoComma is dropped and an unknown field, Colour, is inserted among the others.
    std::erase_if(noComma, [](const auto &item) { return item.first == "NoComma"; });
    noComma.insert(noComma.begin() + 3, {"Colour", "blue"});

    const QString longIp(300, QLatin1Char('1'));
    writeLines({
        line(noComma),
        line({{"Number", "2"}, {"DeviceType", "ДОРК-99"}, {"DeviceNum", "x12"}, {"ComNum", "4"},
              {"BaudRate", "9600"}, {"IPAddress", longIp}, {"CE", "maybe"}}),
        line({{"DeviceType", "ККМ Ранта-Б"}, {"DeviceNum", "99999999"}, {"ComNum", " 7 "},
              {"BaudRate", "99999999999"}}),
    });
    DeviceConfigs devices{};
    // Set beforehand, so the load must reset a field the record omits rather than keep the old
    // value.
    devices[0].NoComma = true;
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), nullptr, &sink));

    DeviceConfig first = expectedFullRecord();
    first.NoComma = false;
    EXPECT_EQ(devices[0], first);

    // An unknown kind name is kind 0, which always runs at 10416 baud.
    EXPECT_TRUE(devices[1].Used);
    EXPECT_EQ(devices[1].Kind, 0);
    // x12 is not a number and reads as 0.
    EXPECT_EQ(devices[1].DeviceNum, 0);
    EXPECT_EQ(devices[1].ComNum, 4);
    EXPECT_EQ(devices[1].BaudRate, 10416);
    // Longer addresses are cut to their first 255 characters.
    EXPECT_EQ(devices[1].IPAddress, longIp.left(255));
    // A boolean in neither accepted spelling reads as false.
    EXPECT_FALSE(devices[1].CE);

    // The third line has no Number field and still fills the third entry; ККМ Ранта-Б is kind 19.
    EXPECT_EQ(devices[2].Kind, 19);
    EXPECT_EQ(devices[2].DeviceNum, 99999999);
    // Spaces around a number are ignored.
    EXPECT_EQ(devices[2].ComNum, 7);
    // A baud rate too large to hold reads as 0, not as a clipped value.
    EXPECT_EQ(devices[2].BaudRate, 0);
}

TEST_F(DeviceListTest, SaveAndLoadKeepEveryField)
{
    DeviceConfigs devices{};
    devices[0] = expectedFullRecord();
    // Quotes, commas, equal signs and a semicolon in free text must survive the quoting of the
    // line.
    devices[0].UserString = QStringLiteral("касса=1, \"зал\",\"2\" ; a=b");
    devices[1] = firstStartDevice();
    devices[1].IPAddress = QStringLiteral("192.168.1.20");
    devices[1].TAdminLogin = QStringLiteral("tech");
    devices[2].Used = true;
    devices[2].Kind = 0;
    devices[2].BaudRate = 9600;
    devices[2].DeviceNum = 5;
    devices[3].Used = true;
    devices[3].Kind = 21;
    devices[3].ComNum = 5000;
    devices[3].IPAddress = QStringLiteral("scale.local");
    ASSERT_TRUE(SaveDeviceList(devices, path(), nullptr, &sink));

    DeviceConfigs loaded{};
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(loaded, path(), nullptr, &sink));
    DeviceConfigs expected = devices;
    expected[2].BaudRate = 10416; // kind 0 runs at 10416 whatever was saved
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(sink.messages.empty());

    // What the file holds: one line per base, every field, "True"/"False".
    const QString text = codepage::fromCp1251(rawFile());
    // SkipEmptyParts drops the empty piece after the final CR LF.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // Fields are written in the same order as fullRecord, starting with Number and ending with the
    // password field.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("\"Number=2\",\"DeviceType=ККТ Тирос-13\",\"DeviceNum=1\",")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\"NoComma=False\",\"TAdminLogin=tech\",\"TAdminPassword=\"")))
        << lines[1].toStdString();
    // The file keeps the 9600 that was saved; kind 0's 10416 is applied only on load.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("\"BaudRate=9600\"")));
}

TEST_F(DeviceListTest, RecordsConfigureTheFirstEntriesOnly)
{
    DeviceConfigs before{};
    // Every entry starts in use with its own UserString, so an entry the file does not touch can
    // be recognised.
    for (int i = 0; i < MaxBases; ++i) {
        before[size_t(i)] = firstStartDevice();
        before[size_t(i)].UserString = QStringLiteral("old %1").arg(i + 1);
    }

    // Line numbers equal positions here, and ДОРК - 50 is kind 3.
    for (const int records : {3, 16, 17}) {
        SCOPED_TRACE(records);
        QStringList lines;
        for (int i = 0; i < records; ++i)
            lines << line({{"Number", QString::number(i + 1)}, {"DeviceType", "ДОРК - 50"},
                           {"DeviceNum", QString::number(100 + i)}, {"UserString", QStringLiteral("new")}});
        writeLines(lines);
        DeviceConfigs devices = before;
        ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), nullptr, &sink));
        for (int i = 0; i < MaxBases; ++i) {
            const DeviceConfig &d = devices[size_t(i)];
            if (i < records) {
                EXPECT_TRUE(d.Used) << i;
                EXPECT_EQ(d.Kind, 3);
                EXPECT_EQ(d.DeviceNum, 100 + i);
                EXPECT_EQ(d.UserString, QStringLiteral("new"));
            } else {
                // Unused, the rest as it was.
                DeviceConfig old = before[size_t(i)];
                old.Used = false;
                EXPECT_EQ(d, old) << i;
            }
        }
    }

    // An empty file leaves no base configured.
    writeLines({});
    DeviceConfigs devices = before;
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), nullptr, &sink));
    for (const DeviceConfig &d : devices)
        EXPECT_FALSE(d.Used);
}

TEST_F(DeviceListTest, MissingFileChangesNothing)
{
    DeviceConfigs devices{};
    devices[0] = firstStartDevice();
    devices[5] = expectedFullRecord();
    const DeviceConfigs before = devices;
    SpyStore store;
    // Missing is its own result: nothing changes, nothing is reported and the store is never read.
    EXPECT_EQ(LoadResult::Missing, LoadDeviceList(devices, path(), &store, &sink));
    EXPECT_EQ(devices, before);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(store.reads.empty());
}

TEST_F(DeviceListTest, UnwritableFileIsReported)
{
    DeviceConfigs devices{};
    devices[0] = firstStartDevice();
    const QString bad = dir.filePath(QStringLiteral("no/such/folder/Device.ini"));
    EXPECT_FALSE(SaveDeviceList(devices, bad, nullptr, &sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    // The message carries the exact path that could not be created.
    EXPECT_EQ(sink.messages[0].text, QStringLiteral("Не удается создать файл ") + bad);
}

TEST_F(DeviceListTest, FirstStartDevice)
{
    // A first start gives one used base of kind 26 at device number 1 on port 1 at 9600 baud, with
    // all text empty and all flags off.
    const DeviceConfig d = firstStartDevice();
    EXPECT_TRUE(d.Used);
    EXPECT_EQ(d.Kind, 26);
    EXPECT_EQ(deviceKindName(d.Kind), QStringLiteral("ККТ Тирос-13"));
    EXPECT_EQ(d.DeviceNum, 1);
    EXPECT_EQ(d.KKMNum, 1);
    EXPECT_EQ(d.ComNum, 1);
    EXPECT_EQ(d.BaudRate, 9600);
    EXPECT_TRUE(d.UserString.isEmpty() && d.IPAddress.isEmpty() && d.TAdminLogin.isEmpty() && d.TAdminPassword.isEmpty());
    EXPECT_FALSE(d.CE || d.NoComma);
}

TEST_F(DeviceListTest, PasswordsLiveInTheStoreNotInTheFile)
{
    // The equal sign, quotes and line break would break the line format if the password were
    // written into the file.
    const QString password = QStringLiteral("Пароль=\"x\",\"y\"\n7");
    const QString password2 = QStringLiteral("s3cret-two");
    auto store = makeFileSecretStore(secretsPath());

    DeviceConfigs devices{};
    devices[0] = firstStartDevice();
    devices[0].IPAddress = QStringLiteral("10.1.1.1");
    devices[0].TAdminLogin = QStringLiteral("tech");
    devices[0].TAdminPassword = password;
    // devices[1] is unused, so devices[2] becomes the second line and its secret goes under base2.
    devices[2] = firstStartDevice(); // entry 2 unused: written as base 2
    devices[2].TAdminPassword = password2;
    ASSERT_TRUE(SaveDeviceList(devices, path(), store.get(), &sink));

    const QByteArray raw = rawFile();
    EXPECT_FALSE(raw.contains(codepage::toCp1251(QStringLiteral("Пароль"))));
    EXPECT_FALSE(raw.contains("s3cret"));
    // Both lines still carry the password field, with an empty value.
    EXPECT_EQ(raw.count("\"TAdminPassword=\""), 2);
    EXPECT_EQ(store->read(QStringLiteral("Device.ini/base1/TAdminPassword")), password);
    EXPECT_EQ(store->read(QStringLiteral("Device.ini/base2/TAdminPassword")), password2);
    // No third base, so no third secret.
    EXPECT_TRUE(store->read(QStringLiteral("Device.ini/base3/TAdminPassword")).isEmpty());

    DeviceConfigs loaded{};
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(loaded, path(), store.get(), &sink));
    EXPECT_EQ(loaded[0], devices[0]);
    // The second line loads into the second entry, not into the position it was saved from.
    EXPECT_EQ(loaded[1], devices[2]);

    // An emptied password leaves no secret behind, nor does a base that is gone.
    loaded[0].TAdminPassword.clear();
    loaded[1].Used = false;
    ASSERT_TRUE(SaveDeviceList(loaded, path(), store.get(), &sink));
    EXPECT_TRUE(store->read(QStringLiteral("Device.ini/base1/TAdminPassword")).isEmpty());
    EXPECT_TRUE(store->read(QStringLiteral("Device.ini/base2/TAdminPassword")).isEmpty());
    QFile secrets(secretsPath());
    ASSERT_TRUE(secrets.open(QIODevice::ReadOnly));
    // Removal rewrites the secrets file rather than leaving the old text in it.
    EXPECT_FALSE(secrets.readAll().contains("s3cret"));
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(DeviceListTest, ClearPasswordOfAnOlderFileMovesToTheStore)
{
    auto fields = fullRecord;
    for (auto &[name, value] : fields) {
        if (name == "DeviceType")
            value = QStringLiteral("ККТ Тирос-13");
        if (name == "TAdminPassword")
            value = QStringLiteral("old-clear-pw");
    }
    writeLines({line(fields)});
    auto store = makeFileSecretStore(secretsPath());
    // A stale secret of the same base loses against the value in the file.
    ASSERT_TRUE(store->write(QStringLiteral("Device.ini/base1/TAdminPassword"), QStringLiteral("stale")));

    DeviceConfigs devices{};
    // The load itself moves the clear password out of the file and into the store.
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), store.get(), &sink));
    EXPECT_EQ(devices[0].TAdminPassword, QStringLiteral("old-clear-pw"));
    // Moved at once, not at some later save of the list.
    EXPECT_FALSE(rawFile().contains("old-clear-pw"));
    EXPECT_TRUE(rawFile().contains("\"TAdminPassword=\""));
    // The value from the file replaced the stale one in the store.
    EXPECT_EQ(store->read(QStringLiteral("Device.ini/base1/TAdminPassword")), QStringLiteral("old-clear-pw"));

    DeviceConfigs again{};
    // A second load, with the field now empty in the file, gets the same password back from the
    // store.
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(again, path(), store.get(), &sink));
    EXPECT_EQ(again[0], devices[0]);
}

TEST_F(DeviceListTest, AClearPasswordTheStoreRefusesStaysInTheFile)
{
    auto fields = fullRecord;
    for (auto &[name, value] : fields)
        if (name == "TAdminPassword")
            value = QStringLiteral("only-copy");
    writeLines({line(fields)});
    // A SpyStore whose every write fails, so the password found in the file has nowhere to go.
    class RefusingStore : public SpyStore {
    public:
        bool write(const QString &, const QString &) override { return false; }
    } store;
    DeviceConfigs devices{};
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), &store, &sink));
    EXPECT_EQ(devices[0].TAdminPassword, QStringLiteral("only-copy"));
    EXPECT_TRUE(rawFile().contains("only-copy"));
    // The failed move is reported, and the later save also fails without dropping the only copy.
    EXPECT_FALSE(sink.messages.empty());
    EXPECT_FALSE(SaveDeviceList(devices, path(), &store, &sink));
    EXPECT_TRUE(rawFile().contains("only-copy"));
}

TEST_F(DeviceListTest, AFileThatIsNoDeviceListChangesNothing)
{
    DeviceConfigs devices{};
    devices[0] = expectedFullRecord();
    const DeviceConfigs before = devices;
    // A NUL byte inside a value, and an INI file with a section header, are both outside the
    // format. Each load is refused with one message and leaves the array untouched.
    for (const QByteArray &bytes : {QByteArrayLiteral("\"Number=1\",\"DeviceType=\0\"\r\n"),
                                    QByteArray("[Общие]\r\nActiveBase=1\r\n")}) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // Cleared so each pass counts only its own message.
        sink.messages.clear();
        EXPECT_EQ(LoadResult::Refused, LoadDeviceList(devices, path(), nullptr, &sink));
        EXPECT_EQ(devices, before);
        EXPECT_EQ(sink.messages.size(), 1u);
    }
    QFile::remove(path());
    // A folder at the file's path exists but cannot be read as a file, which gives Unreadable
    // rather than Missing.
    ASSERT_TRUE(QDir().mkdir(path()));
    EXPECT_EQ(LoadResult::Unreadable, LoadDeviceList(devices, path(), nullptr, &sink));
    EXPECT_EQ(devices, before);
}

TEST_F(DeviceListTest, OnlyKindsWithAdministratorAskTheStore)
{
    writeLines({
        line({{"Number", "1"}, {"DeviceType", "ДОРК - 50"}}),
        line({{"Number", "2"}, {"DeviceType", "ККТ Тирос-13"}}),
        line({{"Number", "3"}, {"DeviceType", "ККМ Ранта-Г"}}),
        line({{"Number", "4"}, {"DeviceType", "ККТ Тирос-13"}, {"TAdminPassword", "in-file"}}),
    });
    SpyStore store;
    // Base 1 is not an administrator kind, so its stored secret must be neither read nor used.
    store.secrets[QStringLiteral("Device.ini/base1/TAdminPassword")] = QStringLiteral("not for a scanner");
    store.secrets[QStringLiteral("Device.ini/base2/TAdminPassword")] = QStringLiteral("pw2");
    DeviceConfigs devices{};
    ASSERT_EQ(LoadResult::Loaded, LoadDeviceList(devices, path(), &store, &sink));
    // Only base 2 asks. Base 3 is not kind 26, and base 4 already has its password in the file.
    EXPECT_EQ(store.reads, std::vector<QString>{QStringLiteral("Device.ini/base2/TAdminPassword")});
    EXPECT_TRUE(devices[0].TAdminPassword.isEmpty());
    EXPECT_EQ(devices[1].TAdminPassword, QStringLiteral("pw2"));
    EXPECT_EQ(devices[3].TAdminPassword, QStringLiteral("in-file"));
}

TEST_F(DeviceListTest, FileStoreKeepsAnyTextInAnOwnerOnlyFile)
{
    const QString file = secretsPath();
    auto store = makeFileSecretStore(file);
    // Reading from a file that does not exist gives an empty string.
    EXPECT_TRUE(store->read(QStringLiteral("a")).isEmpty());
    EXPECT_TRUE(store->write(QStringLiteral("gone"), QString())); // removing from no file
    // Removing a key creates no file.
    EXPECT_FALSE(QFile::exists(file));

    const std::map<QString, QString> values = {
        {QStringLiteral("Device.ini/base1/TAdminPassword"), QStringLiteral("a=b=c")},
        {QStringLiteral("key with = and\nbreak"), QStringLiteral("line1\r\nline2\n")},
        {QStringLiteral("юникод"), QStringLiteral("пароль ✓ %41 \t ")},
    };
    for (const auto &[k, v] : values) {
        ASSERT_TRUE(store->write(k, v));
        EXPECT_EQ(modeOf(file), 0600u); // from the first write on
    }

    // A second store on the same file must find everything the first wrote, so the format keeps
    // equal signs, line breaks and non-ASCII text intact.
    auto reopened = makeFileSecretStore(file);
    for (const auto &[k, v] : values)
        EXPECT_EQ(reopened->read(k), v) << k.toStdString();

    // A file opened up by someone else is tightened again, and keeps working.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Even a read puts the mode back to 0600.
    EXPECT_EQ(reopened->read(QStringLiteral("юникод")), values.at(QStringLiteral("юникод")));
    EXPECT_EQ(modeOf(file), 0600u);

    ASSERT_TRUE(reopened->write(QStringLiteral("юникод"), QString()));
    // The first store sees the removal made through the second, so it does not answer from an
    // earlier copy.
    EXPECT_TRUE(store->read(QStringLiteral("юникод")).isEmpty());
    // Removing one key leaves the other keys in place.
    EXPECT_EQ(store->read(QStringLiteral("Device.ini/base1/TAdminPassword")), QStringLiteral("a=b=c"));
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(DeviceListTest, FileStoreNeverFollowsALinkNorReplacesWhatItCannotRead)
{
    const QString file = secretsPath();
    // The subfolder is made by hand so a link can be placed at the store's path.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    // A link planted in the store's place, to a file of someone else's.
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("k=planted\n");
    }
    ASSERT_TRUE(QFile::link(other, file));
    auto store = makeFileSecretStore(file);
    // The planted link is not followed for reading.
    EXPECT_TRUE(store->read(QStringLiteral("k")).isEmpty());
    ASSERT_TRUE(store->write(QStringLiteral("mine"), QStringLiteral("pw")));
    // Writing replaces the link with a regular owner-only file.
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_EQ(modeOf(file), 0600u);
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("k=planted\n")); // neither read nor written
    EXPECT_EQ(store->read(QStringLiteral("mine")), QStringLiteral("pw"));

    // A store that cannot be read (here a folder) is never written over.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkdir(file));
    // The write reports failure and the folder stays in place.
    EXPECT_FALSE(store->write(QStringLiteral("mine"), QStringLiteral("pw2")));
    EXPECT_TRUE(QFileInfo(file).isDir());
}

// Without an application object there is no event loop for the keyring: the
// file serves.
TEST_F(DeviceListTest, WithoutApplicationTheFileStoreServes)
{
    // A value written through makeSecretStore is read back by a plain file store at the same path,
    // so the file store is the one serving here.
    auto store = makeSecretStore(secretsPath());
    ASSERT_TRUE(store->write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(makeFileSecretStore(secretsPath())->read(QStringLiteral("k")), QStringLiteral("v"));
}

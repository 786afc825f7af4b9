// "ЧПМ Ранта-Е" (kind 24) and "ККМ Ранта-Г" (kind 25): XML files on the
// register's own drive.
#include "drivers/files/filedevices.h"
#include "drivers/files/loadedfiles.h"
#include "drivers/files/rantad.h"
#include "drivers/files/tiros13.h"
#include "drivers/files/xmldoc.h"

#include "core/codepage.h"
#include "exchange/device.h"
#include "exchange/drivers.h"
#include "exchange/recordimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace kvelto::files {

namespace {

// The kinds handled here. Each entry point that tests rantad::Kind passes kind 23 on to that
// driver.
constexpr int kKindE = 24;
constexpr int kKindG = 25;
// Codes passed to failWith: 27 when no drive is found, 26 for a file that does not parse or a
// missing document, 29 for writing the base, 30 for reading a file.
constexpr int kCodeDriveNotFound = 27;
constexpr int kCodeFormat = 26;
constexpr int kCodeWrite = 29;
constexpr int kCodeRead = 30;
// A product file or journal larger than this is not one of the device's.
constexpr qint64 kMaxFileBytes = 256ll * 1024 * 1024;

// Found on the drive through fileOn, so the case of the names there may differ.
const char kGoodsFile[] = "GOODS.XML";
const char kJournalFile[] = "JOURNAL.XML";
// The register number follows this text on the journal's second line.
const char kJournalMark[] = "<journal kkm=\"";

// Per-device state. locateDevice sets drive, and every file operation needs it.
struct DriveState : LoadedFiles {
    QString drive;                      // folder of the drive found last
    // True from the first writeTovar of a base until storeProducts or discardProducts. pending
    // holds the document built so far.
    bool writing = false;
    QByteArray pending;                 // the new GOODS.XML so far
};

// One entry per device, created on first use by stateOf and erased by release.
std::map<const TDevice *, DriveState> &states()
{
    static std::map<const TDevice *, DriveState> s;
    return s;
}

DriveState &stateOf(const TDevice &dev)
{
    return states()[&dev];
}

// A hook set through setVolumeLister replaces the mount search. An empty hook falls back to
// defaultVolumes.
VolumeLister &lister()
{
    static VolumeLister l;
    return l;
}

// "ЧПМ" or "ККМ", as the kind's messages name the device.
QString word(const TDevice &dev)
{
    // Kind 25 is called ККМ, and every other kind here ЧПМ.
    return dev.Kind == kKindG ? QStringLiteral("ККМ") : QStringLiteral("ЧПМ");
}

bool failText(int code, const QString &text)
{
    setExchangeErrorText(code, text);
    return failWith(code);
}

// The file `name` in `folder`, matched without regard to case (the drive's
// file system may keep either); the upper-case path when there is none.
QString fileOn(const QString &folder, const QString &name)
{
    // The exact spelling is tried first, which saves a directory listing.
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact))
        return exact;
    // QDir name filters match without regard to case unless asked otherwise, and hidden files are
    // included.
    const QStringList found = QDir(folder).entryList({name}, QDir::Files | QDir::Hidden);
    return found.isEmpty() ? exact : folder + QLatin1Char('/') + found.first();
}

// Reads a whole file; false when it cannot be read or is implausibly large.
bool readWhole(const QString &path, QByteArray &bytes)
{
    QFile f(path);
    // The size is checked from the file's metadata before anything is read.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes)
        return false;
    bytes = f.readAll();
    // readAll returns whatever it got, and the error state tells a short read from a complete one.
    return f.error() == QFileDevice::NoError;
}

// The register number a journal's second line carries, or -1.
int journalRegisterNumber(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The first line is skipped. Both reads stop after 64 KiB.
    f.readLine(64 * 1024);
    const QByteArray second = f.readLine(64 * 1024);
    const int at = second.indexOf(kJournalMark);
    if (at < 0)
        return -1;
    // Takes the eight characters after the mark's opening quote, so kkm="00012345" gives 12345.
    const QByteArray digits = second.mid(at + int(sizeof kJournalMark) - 1, 8);
    bool ok = false;
    const int n = digits.trimmed().toInt(&ok);
    return ok ? n : -1;
}

QStringList defaultVolumes()
{
    // KVELTO_VOLUMES names the folders to search instead, separated by ':'.
    const QByteArray listed = qgetenv("KVELTO_VOLUMES");
    // Empty parts are skipped, so "a::b" names two folders.
    if (!listed.isEmpty())
        return QString::fromLocal8Bit(listed).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList out;
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // The fields of a mounts line are separated by blanks, and the second field is the mount
        // point.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        // Blanks and the like in mount points are written as octal escapes.
        QByteArray point;
        const QByteArray &raw = parts[1];
        for (int i = 0; i < raw.size(); ++i) {
            // An escape is a backslash and three octal digits: \040 gives 4·8 = 32, a blank. A
            // backslash too near the end is copied as it is.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point += char((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        const QString p = QString::fromUtf8(point);
        // Only mount points under /media/, /run/media/ or /mnt/ are offered as volumes.
        if (p.startsWith(QLatin1String("/media/")) || p.startsWith(QLatin1String("/run/media/"))
            || p.startsWith(QLatin1String("/mnt/")))
            out << p;
    }
    return out;
}

// Writes `bytes` as `path` so that the old file is replaced only by a
// complete new one: a temporary file in the same folder, flushed to the
// medium, renamed over the old one, the folder flushed.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    // Its name is fixed, so a leftover from earlier is truncated.
    const QString temp = info.absolutePath() + QStringLiteral("/GOODS.NEW");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    bool ok = true;
    // write may take less than asked or be interrupted. The loop continues from where it stopped
    // and retries EINTR, but stops on any other error or a zero result.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    // The data must reach the medium before the rename makes it visible under the real name.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failed write, and a failed close also fails the call.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tempName.constData(), QFile::encodeName(path).constData()) == 0;
    // On any failure the temporary file is removed and the old file is left untouched.
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    // Flushing the folder makes the rename itself durable. A failure at this step is ignored and
    // true is still returned.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool needDrive(const TDevice &dev, DriveState *&st)
{
    st = &stateOf(dev);
    // A drive folder that was never found or is no longer present gives 27.
    if (st->drive.isEmpty() || !QFileInfo(st->drive).isDir())
        return failWith(kCodeDriveNotFound);
    return true;
}

// Reads one of the drive's files; the kind's texts of code 30 on failure.
bool readDriveFile(const TDevice &dev, const DriveState &st, const char *name, const QString &missingText,
                   const QString &unreadableText, QByteArray &bytes)
{
    const QString path = fileOn(st.drive, QString::fromLatin1(name));
    if (!QFileInfo::exists(path))
        return failText(kCodeRead, missingText + word(dev) + (name == kGoodsFile ? QStringLiteral(" нет базы товаров")
                                                                                 : QStringLiteral(" нет журнала продаж")));
    if (!readWhole(path, bytes))
        return failText(kCodeRead, unreadableText + word(dev));
    return true;
}

// A rec without a quantity counts as 1. One whose quantity does not parse counts as 0.
Currency quantityOf(const XmlNode *rec)
{
    bool found = false;
    const QString q = childText(rec, "quantity", &found);
    if (!found)
        return Currency::fromUnits(1);
    return decimalOf(q).value_or(Currency());
}

class RantaUsbDriver : public KindDriver, public RecordImageSource {
public:
    // The product file (or the base begun with product 1) is replaced whole.
    bool rewritesWholeBase() const override { return true; }

    // Builds the whole new GOODS.XML in memory, one line per product. Nothing reaches the drive
    // until storeProducts.
    bool writeTovar(DriverContext &ctx) override
    {
        TDevice &dev = ctx.device;
        DriveState &st = stateOf(dev);
        // A new document is begun at product 1, or whenever no write is under way, and any earlier
        // pending one is dropped.
        if (ctx.productNo == 1 || !st.writing) {
            st.pending = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<dataroot>\r\n");
            st.writing = true;
        }
        const TTovar &t = dev.Tovar;
        // CODE carries the product number. The product's own code goes into BARCODE, which is left
        // out when empty.
        QString line = QStringLiteral("<GOODS><CODE>") + QString::number(ctx.productNo) + QStringLiteral("</CODE>");
        if (!t.Code.isEmpty())
            line += QStringLiteral("<BARCODE>") + escapeXmlText(t.Code) + QStringLiteral("</BARCODE>");
        line += QStringLiteral("<PRICE>") + t.Price.toFixed(2, QLatin1Char('.')) + QStringLiteral("</PRICE>");
        line += QStringLiteral("<NAME>") + escapeXmlText(t.Name) + QStringLiteral("</NAME>");
        line += QStringLiteral("<SECTION>") + QString::number(t.Section) + QStringLiteral("</SECTION></GOODS>\r\n");
        // Each line is converted to Windows-1251, as the declaration states.
        st.pending += codepage::toCp1251(line);
        return true;
    }

    bool readTovar(DriverContext &ctx) override
    {
        // Code comes from BARCODE, name from NAME, section from SECTION_ or else SECTION, price
        // from PRICE.
        return stateOf(ctx.device).readTovar(ctx, {"BARCODE", "NAME", "SECTION_", "SECTION", "PRICE"});
    }

    bool readUchet(DriverContext &ctx) override { return stateOf(ctx.device).readUchet(ctx); }
};

} // namespace

void setVolumeLister(VolumeLister l)
{
    lister() = std::move(l);
}

QStringList mountedVolumes()
{
    // The hook, when set, is used instead of the mount search.
    return lister() ? lister()() : defaultVolumes();
}

bool locateDevice(TDevice &dev)
{
    if (dev.Kind == rantad::Kind)
        return rantad::checkVersion(dev);
    DriveState &st = stateOf(dev);
    // Resetting drops any loaded products, journal and pending base along with the drive.
    st = DriveState{}; // each operation starts from its own search
    for (const QString &volume : mountedVolumes()) {
        const QString journal = fileOn(volume, QString::fromLatin1(kJournalFile));
        // Volumes are tried in the order listed. The first one whose JOURNAL.XML carries this
        // device's register number is taken.
        if (QFileInfo(journal).isFile() && journalRegisterNumber(journal) == dev.KKMNum) {
            st.drive = volume;
            return succeedWith0();
        }
    }
    return failWith(kCodeDriveNotFound);
}

bool loadProducts(TDevice &dev, const ProgressProc &progress)
{
    if (dev.Kind == rantad::Kind)
        return rantad::loadProducts(dev, progress);
    DriveState *st = nullptr;
    if (!needDrive(dev, st))
        return false;
    // Cleared before reading, so a failed read leaves no old products to walk.
    st->goods.clear();
    st->cursor = nullptr;
    QByteArray bytes;
    if (!readDriveFile(dev, *st, kGoodsFile, QStringLiteral("В памяти "),
                       QStringLiteral("Не удается прочитать файл базы товаров из "), bytes))
        return false;
    // Unlike kind 23, a document that does not parse is reported here with 26.
    if (!st->goods.parse(bytes))
        return failWith(kCodeFormat);
    return succeedWith0();
}

bool productCount(TDevice &dev, int &count)
{
    if (dev.Kind == rantad::Kind)
        return rantad::productCount(dev, count);
    DriveState &st = stateOf(dev);
    if (!st.goods.loaded())
        return failWith(kCodeFormat);
    count = elementCount(st.goods.root());
    return succeedWith0();
}

bool loadJournal(TDevice &dev, const ProgressProc &progress)
{
    if (dev.Kind == rantad::Kind)
        return rantad::loadJournal(dev, progress);
    DriveState *st = nullptr;
    if (!needDrive(dev, st))
        return false;
    // Not marked loaded until the totals are complete, so readUchet gives 26 after any failure.
    st->journalLoaded = false;
    st->totals.clear();
    QByteArray bytes;
    if (!readDriveFile(dev, *st, kJournalFile, QStringLiteral("В памяти "),
                       QStringLiteral("Не удается прочитать файл журнала продаж из "), bytes))
        return false;
    XmlDocument journal;
    if (!journal.parse(bytes))
        return failWith(kCodeFormat);
    // The last working day whose status is 3 (closed) counts.
    const XmlNode *day = nullptr;
    // Each wday with status 3 replaces the one found before it, so the latest one in the file
    // wins.
    for (XmlNode *d = firstElement(journal.root(), "wday"); d != nullptr; d = nextElement(d, "wday"))
        if (attributeOf(d, "status").trimmed() == QLatin1String("3"))
            day = d;
    for (XmlNode *check = firstElement(day, "check"); check != nullptr; check = nextElement(check, "check")) {
        // The type is read with -1 as its default, and any check whose type falls outside 0 to 2
        // is skipped.
        const int type = integerOr(attributeOf(check, "type"), -1);
        if (type < 0 || type > 2)
            continue;
        for (XmlNode *rec = firstElement(check, "rec"); rec != nullptr; rec = nextElement(rec, "rec")) {
            // Records whose code reads below 1 are skipped, with -1 as the default.
            const int code = integerOr(childText(rec, "code"), -1);
            if (code < 1)
                continue;
            const Currency q = quantityOf(rec);
            Currency &total = st->totals[code];
            // Type 1 subtracts the quantity, while types 0 and 2 add it.
            total = type == 1 ? total - q : total + q;
        }
    }
    st->journalLoaded = true;
    return succeedWith0();
}

bool storeProducts(TDevice &dev)
{
    DriveState *st = nullptr;
    if (!needDrive(dev, st))
        return false;
    // When the replace fails, the pending base is dropped and the message says the shift must be
    // closed first.
    const auto refused = [&] {
        st->writing = false;
        st->pending.clear();
        return failText(kCodeWrite, QStringLiteral("Для записи базы товаров на ") + word(dev)
                                        + QStringLiteral(" необходимо закрыть смену"));
    };
    // With no write under way there is nothing to store. Code 29 is returned without a text of its
    // own.
    if (!st->writing)
        return failWith(kCodeWrite);
    // Closes the root element opened in writeTovar.
    st->pending += QByteArrayLiteral("</dataroot>\r\n");
    if (!replaceFile(fileOn(st->drive, QString::fromLatin1(kGoodsFile)), st->pending))
        return refused();
    st->writing = false;
    st->pending.clear();
    // After a new product file is in place, the drive's index files are removed if present. A
    // failed removal is not reported.
    for (const char *index : {"CODE.IDX", "BARCODE.IDX"}) {
        const QString path = fileOn(st->drive, QString::fromLatin1(index));
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }
    return succeedWith0();
}

bool discardProducts(TDevice &dev)
{
    // Kind 26 has its own discard. For every other kind the pending document is dropped.
    if (dev.Kind == tiros13::Kind)
        return tiros13::discardProducts(dev);
    DriveState &st = stateOf(dev);
    st.writing = false;
    st.pending.clear();
    // Always reports failure 29, with a message saying the old base stays on the device.
    return failText(kCodeWrite, QStringLiteral("Запись базы товаров прервана: в ") + word(dev)
                                    + QStringLiteral(" осталась прежняя база товаров"));
}

void release(TDevice &dev)
{
    // Also clears the kind 23 state for this device, whatever its kind.
    states().erase(&dev);
    rantad::release(dev);
}

void registerFileDrivers()
{
    // One instance serves both kinds, and their states are kept apart by device.
    const auto driver = std::make_shared<RantaUsbDriver>();
    registerDriver(kKindE, driver);
    registerDriver(kKindG, driver);
    rantad::registerDriver();
    tiros13::registerDriver();
}

} // namespace kvelto::files

/*
 * Keeps, per base, a fingerprint of every product record the device is known to hold, so that a
 * write of changed products sends only the records that differ. recordFingerprint hashes the
 * driver's record image, or the whole Tovar and Label records, with SHA-256 mixed with the device
 * kind. ProductFingerprints holds a value and a time for each product number and reads and writes
 * the file. FingerprintRecorder loads that file when an operation starts, erases entries before
 * products are sent, records each product once its block has left the buffer, and saves at the
 * end. planChangedWrite compares the table's current rows with the stored values, and falls back
 * to a full write when the file is missing, unreadable, or belongs to another device identity.
 */
#include "services/fingerprints.h"

#include "core/atomicfile.h"
#include "core/messages.h"
#include "core/workfolder.h"
#include "exchange/device.h"
#include "exchange/recordimage.h"
#include "exchange/serialline.h"
#include "services/basesession.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QUrl>
#include <algorithm>

namespace kvelto {

namespace {

const QByteArray kHeader = QByteArrayLiteral("KveltoFingerprints 1");
const QByteArray kDevice = QByteArrayLiteral("Device=");
constexpr int kTerminalKind = 17;
// The value of a record the kind refuses: no product line holds it (it is
// not a hash value recordFingerprint gives).
constexpr uint64_t kRefused = 1;

// The result is a 64-bit fingerprint: the first eight bytes of a SHA-256 digest over the kind and
// the record image.
uint64_t hashOf(int kind, QByteArrayView image)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The kind's low byte and a zero byte come first, so equal images of different kinds give
    // different values.
    const char k[2] = {char(kind & 0xFF), 0};
    h.addData(QByteArrayView(k, 2));
    h.addData(image);
    const QByteArray d = h.result();
    uint64_t v = 0;
    // The first eight digest bytes are read big-endian; for example, bytes 01 02 03 04 05 06 07 08
    // give 0x0102030405060708.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | uint8_t(d[i]);
    // A raw 0 becomes 2 and a raw 1 becomes 3, so a real fingerprint is never "none" (0) or
    // kRefused (1).
    return v > kRefused ? v : v + 2; // 0 and kRefused keep their meaning
}

// The record as a whole, for a kind whose driver describes no image.
QByteArray wholeRecord(const TDevice &dev)
{
    // QDataStream writes the fields in a fixed order and Currency values as raw integers, so equal
    // records give equal bytes.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    const TTovar &t = dev.Tovar;
    s << t.Code << t.Name << qint64(t.Price.raw()) << t.Section << t.TG << t.Vesi << t.TovarType << t.WorkingLife
      << t.BarCode << t.AlcCode << qint64(t.Volume.raw()) << qint64(t.AlcVolume.raw()) << qint64(t.GroupCode);
    const TLabelRecord &l = dev.Label;
    s << l.PieceFlag << l.GroupCode << l.Code << qint64(l.Price.raw()) << l.Tare << l.ShelfLife << l.Name << l.Name2
      << l.Section;
    // The label's lines are added in order, so a change in any line or in their order changes the
    // fingerprint.
    for (const QString &line : l.Lines)
        s << line;
    return out;
}

// The result is false for text that is not a whole integer, including empty text.
bool parseInt(const QByteArray &v, int64_t &out)
{
    bool ok = false;
    out = v.toLongLong(&ok);
    return ok;
}

// Returns false so that callers can write `return fail(...)`; the reason is stored only when
// `error` is given.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// This is null when the kind's driver does not describe record images; callers then hash the whole
// record.
const RecordImageSource *imageSource(int kind)
{
    return dynamic_cast<const RecordImageSource *>(&driverFor(kind));
}

} // namespace

DeviceIdentity identityOf(const TDevice &dev)
{
    // Without an ini file the port's path stays empty, so the identity then differs from one taken
    // with the ini file.
    const IniFile *ini = dev.environment().ini;
    return {dev.Kind, dev.DeviceNum, dev.KKMNum, dev.Port.ComNum,
            ini ? resolvePortPath(*ini, dev.Port.ComNum) : QString(), dev.IPAddress};
}

uint64_t recordFingerprint(const TDevice &dev)
{
    const RecordImageSource *source = imageSource(dev.Kind);
    // No image source, or a source that gives no image, means the whole record is hashed.
    const std::optional<QByteArray> image = source ? source->recordImage(dev) : std::nullopt;
    // An empty image means the kind refuses the record; kRefused never matches a stored value, so
    // the product is always sent.
    if (image && image->isEmpty())
        return kRefused;
    return hashOf(dev.Kind, image ? *image : wholeRecord(dev));
}

bool writesProductByProduct(const TDevice &dev, bool ceServed)
{
    const RecordImageSource *source = imageSource(dev.Kind);
    // All three conditions must hold: the base is not served by the CE companion, the kind is not
    // the terminal, and the driver does not rewrite the whole base.
    return !ceServed && dev.Kind != kTerminalKind && !(source && source->rewritesWholeBase());
}

// ---------------------------------------------------------------------------
// The file

QString ProductFingerprints::pathFor(const WorkFolder &work, int base)
{
    // For example, base 3 gives "<base folder>/Base3.fpr".
    return work.baseFolder() + QStringLiteral("/Base%1.fpr").arg(base);
}

uint64_t ProductFingerprints::value(int number) const
{
    // Numbers outside 1..MaxNumber read as 0, meaning no fingerprint; index 0 of m_entries is
    // never used.
    return number >= 1 && number <= MaxNumber ? m_entries[size_t(number)].value : 0;
}

int64_t ProductFingerprints::takenAt(int number) const
{
    return number >= 1 && number <= MaxNumber ? m_entries[size_t(number)].taken : 0;
}

void ProductFingerprints::set(int number, uint64_t value, int64_t takenAt)
{
    // A zero value also clears the time, so erase leaves a default entry. Numbers out of range are
    // ignored.
    if (number >= 1 && number <= MaxNumber)
        m_entries[size_t(number)] = {value, value != 0 ? takenAt : 0};
}

int ProductFingerprints::count() const
{
    // Counts every nonzero entry; index 0 is always zero because set refuses number 0.
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.value != 0; }));
}

void ProductFingerprints::reset(const DeviceIdentity &identity)
{
    m_identity = identity;
    std::fill(m_entries.begin(), m_entries.end(), Entry{});
}

QByteArray ProductFingerprints::serialize() const
{
    // The header line comes first, then the device line, with the port path and address
    // percent-encoded so that ';' and line breaks inside them cannot split the fields.
    QByteArray out = kHeader + '\n' + kDevice;
    out += QByteArray::number(m_identity.kind) + ';' + QByteArray::number(m_identity.deviceNum) + ';'
        + QByteArray::number(m_identity.kkmNum) + ';' + QByteArray::number(m_identity.comNum) + ';'
        + QUrl::toPercentEncoding(m_identity.portPath) + ';' + QUrl::toPercentEncoding(m_identity.address) + '\n';
    // The reserve assumes about 36 bytes per product line.
    out.reserve(out.size() + count() * 36);
    for (int n = 1; n <= MaxNumber; ++n) {
        const Entry &e = m_entries[size_t(n)];
        if (e.value == 0)
            continue;
        // Only nonzero entries are written, in rising number order. For example, product 12 with
        // value 0xabc taken at 5 gives "12=0000000000000abc;5".
        out += QByteArray::number(n) + '=' + QByteArray::number(qulonglong(e.value), 16).rightJustified(16, '0') + ';'
            + QByteArray::number(qint64(e.taken)) + '\n';
    }
    return out;
}

bool ProductFingerprints::parse(QByteArrayView data, QString *error)
{
    // The file is parsed into a fresh object, so a failure leaves this one unchanged.
    ProductFingerprints fresh;
    const QList<QByteArray> lines = data.toByteArray().split('\n');
    // The text ends with a line break: the last part is empty.
    if (lines.size() < 3 || lines[0] != kHeader || !lines.back().isEmpty() || !lines[1].startsWith(kDevice))
        return fail(error, QStringLiteral("не файл отпечатков товаров"));
    const QList<QByteArray> id = lines[1].mid(kDevice.size()).split(';');
    int64_t kind = 0, deviceNum = 0, kkmNum = 0, comNum = 0;
    if (id.size() != 6 || !parseInt(id[0], kind) || !parseInt(id[1], deviceNum) || !parseInt(id[2], kkmNum)
        || !parseInt(id[3], comNum))
        return fail(error, QStringLiteral("неверное описание устройства"));
    fresh.m_identity = {int(kind), int(deviceNum), int(kkmNum), int(comNum), QUrl::fromPercentEncoding(id[4]),
                        QUrl::fromPercentEncoding(id[5])};
    int last = 0;
    // The last part, which is empty, is skipped; each line in between must be a product line.
    for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype eq = line.indexOf('=');
        const qsizetype semi = line.indexOf(';');
        int64_t number = 0, taken = 0;
        bool ok = false;
        // The hex field must be exactly 16 characters between '=' and ';'. For
        // "5=0000000000000abc;7", '=' is at 1 and ';' is at 18; a shorter field leaves ok false.
        const uint64_t value = eq > 0 && semi == eq + 17 ? line.mid(eq + 1, 16).toULongLong(&ok, 16) : 0;
        // Numbers must rise strictly and stay at most MaxNumber; because `last` starts at 0, zero,
        // negative and repeated numbers fail. The error gives the 1-based line in the file.
        if (!ok || value <= kRefused || !parseInt(line.left(eq), number) || number <= last || number > MaxNumber
            || !parseInt(line.mid(semi + 1), taken))
            return fail(error, QStringLiteral("неверная строка %1").arg(i + 1));
        last = int(number);
        fresh.m_entries[size_t(number)] = {value, taken};
    }
    *this = std::move(fresh);
    return true;
}

ProductFingerprints::Load ProductFingerprints::load(const QString &path, QString *error)
{
    QFile f(path);
    // Missing only when the file does not exist; any file that exists but cannot be opened counts
    // as unreadable.
    if (!f.exists())
        return Load::Missing;
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, f.errorString());
        return Load::Unreadable;
    }
    // A file of this many products is far smaller; anything larger is no such file.
    constexpr qint64 kMaxSize = 64LL * MaxNumber + 4096;
    if (f.size() > kMaxSize) {
        fail(error, QStringLiteral("не файл отпечатков товаров"));
        return Load::Unreadable;
    }
    const QByteArray data = f.readAll();
    return parse(data, error) ? Load::Loaded : Load::Unreadable;
}

bool ProductFingerprints::save(const QString &path, QString *error) const
{
    // The whole text is written at once through writeFileAtomically, so readers see either the old
    // file or the new one.
    return writeFileAtomically(path, serialize(), error);
}

// ---------------------------------------------------------------------------
// Recording during an operation

FingerprintRecorder::FingerprintRecorder(BaseSession &session, TDevice &dev)
    : m_session(session), m_base(session.activeBase()), m_now(QDateTime::currentSecsSinceEpoch())
{
    const DeviceIdentity identity = identityOf(dev);
    const ProductFingerprints::Load load = m_fp.load(ProductFingerprints::pathFor(session.workFolder(), m_base));
    // When an existing file was unreadable or named another device, m_changed is set so that save
    // replaces it. When the file is missing, nothing is written until a product changes.
    if (load != ProductFingerprints::Load::Loaded || !(m_fp.identity() == identity)) {
        m_fp.reset(identity);
        // Whatever a file held is no longer true.
        m_changed = load != ProductFingerprints::Load::Missing;
    }
}

void forgetFingerprints(const BaseSession &session)
{
    const QString path = ProductFingerprints::pathFor(session.workFolder(), session.activeBase());
    // A failed removal is reported only when the session has a sink; the stale file is then left
    // in place.
    if (QFile::exists(path) && !QFile::remove(path) && session.sink())
        session.sink()->error(QStringLiteral("Не удается удалить файл ") + path);
}

void FingerprintRecorder::beforeWriting(const std::vector<int> &numbers)
{
    bool known = false;
    // Every number is erased, and `known` records whether any of them had a fingerprint.
    for (int n : numbers) {
        known = known || m_fp.has(n);
        m_fp.erase(n);
    }
    // The file is saved at once only if it claimed something about these products; otherwise it
    // already says nothing about them.
    if (known) {
        m_changed = true;
        save();
    }
}

void FingerprintRecorder::record(int number, uint64_t value)
{
    // Every product of one operation gets the same time: the moment the recorder was created.
    m_fp.set(number, value, m_now);
    m_changed = true;
}

void FingerprintRecorder::handed(int number, uint64_t value, int dirtyBlock)
{
    // Until its block leaves the buffer, what the device holds of the
    // product is neither the old record nor yet the new one.
    m_fp.erase(number);
    m_changed = true;
    m_pending.push_back({number, value, dirtyBlock});
    settle(dirtyBlock);
}

void FingerprintRecorder::settle(int dirtyBlock)
{
    std::erase_if(m_pending, [&](const Pending &p) {
        // A dirty block of -1 means the buffer is empty, so every pending product is recorded.
        if (dirtyBlock != -1 && p.block == dirtyBlock)
            return false;
        record(p.number, p.value);
        return true;
    });
}

void FingerprintRecorder::failed(int number)
{
    m_fp.erase(number);
    // A failed write leaves the buffered products unknown as well, so their fingerprints go too
    // and the pending list is cleared.
    for (const Pending &p : m_pending)
        m_fp.erase(p.number);
    m_pending.clear();
    m_changed = true;
}

bool FingerprintRecorder::save()
{
    if (!m_changed)
        return true;
    QString error;
    const QString path = ProductFingerprints::pathFor(m_session.workFolder(), m_base);
    if (!m_fp.save(path, &error)) {
        // The old file is removed so that it cannot claim records the device no longer holds.
        QFile::remove(path);
        if (MessageSink *sink = m_session.sink())
            sink->error(QStringLiteral("Не удается записать файл ") + path + QStringLiteral("\r\n") + error);
        return false;
    }
    m_changed = false;
    // m_session.configs() is indexed from 0 and m_session.Devices from 1; every other used base
    // whose device has the same identity loses its file.
    for (int n = 1; n <= MaxBases; ++n)
        if (n != m_base && m_session.configs()[size_t(n - 1)].Used && identityOf(m_session.Devices[size_t(n)]) == m_fp.identity())
            QFile::remove(ProductFingerprints::pathFor(m_session.workFolder(), n));
    return true;
}

// ---------------------------------------------------------------------------
// The plan of a write of changed products

QString ChangedWritePlan::text() const
{
    switch (mode) {
    case Mode::Changed: {
        QString text = QStringLiteral("Будет записано измененных товаров: %1 из %2.").arg(toSend).arg(total);
        // oldest is valid only when at least one product matched its stored fingerprint.
        if (oldest.isValid())
            text += QStringLiteral("\r\nСодержимое устройства известно на %1; товары, измененные на самом "
                                   "устройстве после этого, не видны.")
                        .arg(oldest.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        return text;
    }
    case Mode::NoFingerprints:
        return QStringLiteral("Нет сведений о том, что хранит устройство: будет выполнена полная запись (%1 товаров).")
            .arg(total);
    case Mode::OtherDevice:
        return QStringLiteral("Сведения о товарах сняты с другого устройства (изменились тип, номер, порт или "
                              "адрес): будет выполнена полная запись (%1 товаров).")
            .arg(total);
    case Mode::Unreadable:
        return QStringLiteral("Файл сведений о товарах устройства не читается (%1): будет выполнена полная запись "
                              "(%2 товаров).")
            .arg(unreadable)
            .arg(total);
    case Mode::WholeBase:
        return QStringLiteral("Устройство принимает базу только целиком: будет выполнена полная запись (%1 товаров).")
            .arg(total);
    }
    // Reached only for a mode value outside the enum.
    return {};
}

ChangedWritePlan planChangedWrite(BaseSession &session, bool ceServed, std::vector<int> *numbers)
{
    ChangedWritePlan plan;
    TDevice &dev = session.activeDevice();
    const BaseTable &table = session.table();
    const int first = session.RangeBegin;
    int last = session.RangeEnd;
    // Trailing numbers without a table row are dropped. For example, with a range of 1..100 and
    // rows only up to 80, last is 80 and total is 80.
    while (last >= first && table.rowOfNumber(last) < 0)
        --last;
    plan.total = std::max(0, last - first + 1);
    // Marks a full write: every number of the trimmed range is sent, and toSend equals total.
    auto all = [&](ChangedWritePlan::Mode mode) {
        plan.mode = mode;
        plan.toSend = plan.total;
        if (numbers) {
            numbers->clear();
            for (int i = first; i <= last; ++i)
                numbers->push_back(i);
        }
        return plan;
    };
    if (!writesProductByProduct(dev, ceServed))
        return all(ChangedWritePlan::Mode::WholeBase);
    ProductFingerprints fp;
    // When the file cannot be read, plan.unreadable receives the reason that text() shows.
    switch (fp.load(ProductFingerprints::pathFor(session.workFolder(), session.activeBase()), &plan.unreadable)) {
    case ProductFingerprints::Load::Missing:
        return all(ChangedWritePlan::Mode::NoFingerprints);
    case ProductFingerprints::Load::Unreadable:
        return all(ChangedWritePlan::Mode::Unreadable);
    case ProductFingerprints::Load::Loaded:
        break;
    }
    if (!(fp.identity() == identityOf(dev)))
        return all(ChangedWritePlan::Mode::OtherDevice);
    // A file with the right identity but no products gives no basis for comparing, so everything
    // is written.
    if (fp.count() == 0)
        return all(ChangedWritePlan::Mode::NoFingerprints);

    plan.mode = ChangedWritePlan::Mode::Changed;
    if (numbers)
        numbers->clear();
    // The device object's records are scratch between operations; they are
    // put back all the same.
    const TTovar tovar = dev.Tovar;
    const TLabelRecord label = dev.Label;
    int64_t oldest = 0;
    for (int i = first; i <= last; ++i) {
        // The row is turned into the device's records, so the fingerprint is taken exactly as the
        // driver would write it.
        RowToRecord(table.row(table.rowOfNumber(i)), dev.Kind, dev.Tovar, dev.Label);
        // A stored 0 never equals a fingerprint, which is never 0, so products without one are
        // always sent.
        if (fp.value(i) == recordFingerprint(dev)) {
            const int64_t t = fp.takenAt(i);
            // Keeps the earliest time among the matched products, since the plan relies on all of
            // them.
            oldest = oldest == 0 ? t : std::min(oldest, t);
            continue;
        }
        ++plan.toSend;
        if (numbers)
            numbers->push_back(i);
    }
    dev.Tovar = tovar;
    dev.Label = label;
    if (oldest != 0)
        plan.oldest = QDateTime::fromSecsSinceEpoch(oldest, Qt::UTC);
    return plan;
}

} // namespace kvelto

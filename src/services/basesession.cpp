/*
 * Keeps the session's configuration, device list, active base, range and product table in step
 * with the files of the work folder. The constructor only reads "Kvelto.ini" and the device list.
 * activate() then runs the start-up steps in a fixed order: leftover temporaries removed, mirror
 * files made or deleted, the active base settled, its mirror loaded and the range restored.
 * holdBase and releaseBase keep one file lock, so a base is exchanged by one program at a time.
 * Writes wrapped in counted() add to failedWrites(), and failed writes of "Kvelto.ini" are also
 * shown through the sink.
 */
#include "services/basesession.h"

#include "core/atomicfile.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/filelock.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kvelto {

namespace {

// The content of a new mirror file: rows 1..25000 as the table starts, but
// weighed goods with shelf life "0" and both volumes 0.
BaseTable newMirrorTable()
{
    // BaseTable's own construction supplies the rows. Only these fields are overwritten, and both
    // volumes are marked not null so that the zero counts as a stored value.
    BaseTable t;
    for (ProductRow &r : t.rows()) {
        r.TovarType = kWeighed;
        r.WorkingLife = QStringLiteral("0");
        r.Volume = Currency();
        r.AlcVolume = Currency();
        r.setNull(BaseField::Volume, false);
        r.setNull(BaseField::AlcVolume, false);
    }
    return t;
}

} // namespace

BaseSession::BaseSession(const QString &workFolder, MessageSink *sink, DeviceEnvironment &env)
    : m_work(workFolder), m_ini(m_work.iniPath()), m_sink(sink), m_env(&env)
{
    // Done before the early returns below, so the device objects have the environment even when
    // the start fails.
    for (TDevice &device : Devices)
        device.setEnvironment(env);
    // An unreadable configuration ends the start here. m_activeBase stays 0, so activeBaseValid()
    // is false.
    if (m_ini.unreadable()) {
        m_startFailed = true;
        if (m_sink)
            m_sink->error(QStringLiteral("Не удается открыть файл ") + m_ini.path());
        return;
    }
    m_ceMode = cfg::get(m_ini, cfg::KveltoCE);
    readCardMode();

    m_secrets = makeSecretStore(m_work.secretsPath());
    const LoadResult devices = LoadDevices();
    // Only an unreadable or refused list stops the start. Any other result goes on, and an empty
    // list gets its first-start base in establishActiveBase().
    if (devices == LoadResult::Unreadable || devices == LoadResult::Refused) {
        m_startFailed = true;
        return;
    }
    // Checked against the device list when the session is activated.
    m_activeBase = qBound(0, cfg::get(m_ini, cfg::ActiveBase), MaxBases);

    // The "CE" subfolder is where the companion's "From*" data files are looked for.
    if (m_ceMode)
        QDir().mkpath(m_work.file(QStringLiteral("CE")));
}

BaseSession::~BaseSession() = default;

bool BaseSession::holdBase(int base)
{
    // Asking again for the held base keeps the existing lock instead of releasing it and taking it
    // again.
    if (base == m_heldBase)
        return true;
    // A lock on another base is given back first, so at most one base is held. If the new lock is
    // then refused, no base is held at all.
    releaseBase();
    QDir().mkpath(m_work.baseFolder());
    auto lock = std::make_unique<FileLock>(lockPathFor(m_work.baseFolder() + QStringLiteral("/Base%1").arg(base)));
    // tryLock does not wait. busy() tells a lock held by another program apart from a lock file
    // that could not be made.
    if (!lock->tryLock()) {
        if (lock->busy())
            return false;
        // A folder where no lock file can be made (read-only): nothing to
        // share it with, and the work goes on as before.
        lock.reset();
    }
    // m_baseLock is null here in the read-only case, yet the base still counts as held.
    m_baseLock = std::move(lock);
    m_heldBase = base;
    return true;
}

void BaseSession::releaseBase()
{
    m_baseLock.reset();
    // Bases are numbered from 1, so 0 marks that none is held.
    m_heldBase = 0;
}

QString BaseSession::baseBusyText(int base)
{
    return QStringLiteral("База %1 уже используется другой копией программы. Повторите операцию позже.").arg(base);
}

bool BaseSession::counted(bool ok)
{
    // The result passes through unchanged, so any write call can be wrapped in counted().
    if (!ok)
        ++m_failedWrites;
    return ok;
}

LoadResult BaseSession::LoadDevices()
{
    const LoadResult loaded = LoadDeviceList(m_configs, m_work.deviceListPath(), m_secrets.get(), m_sink);
    // Runs whatever the load result was. Base n takes m_configs[n-1], because configs start at
    // index 0 while Devices[0] stays unused.
    for (int base = 1; base <= MaxBases; ++base)
        Devices[size_t(base)].applyConfig(m_configs[size_t(base - 1)]);
    return loaded;
}

bool BaseSession::SaveDevices()
{
    return counted(SaveDeviceList(m_configs, m_work.deviceListPath(), m_secrets.get(), m_sink));
}

int BaseSession::activeKind() const
{
    return activeBaseValid() ? m_configs[size_t(m_activeBase - 1)].Kind : 0;
}

const DeviceConfig &BaseSession::activeConfig() const
{
    // Clamped so a reference always exists. With m_activeBase 0 this returns base 1's entry, and
    // above MaxBases it returns the last base's entry.
    return m_configs[size_t(qBound(1, m_activeBase, MaxBases) - 1)];
}

TDevice &BaseSession::activeDevice()
{
    return Devices[size_t(qBound(1, m_activeBase, MaxBases))];
}

bool BaseSession::mirrorsOn() const
{
    return cfg::get(m_ini, cfg::MirrorFiles);
}

void BaseSession::showStatus(const QString &text) const
{
    if (statusText)
        statusText(text);
}

bool BaseSession::activate()
{
    // The order matters: mirror files must exist before loadActiveMirror reads the active base's
    // file, and restoreRange needs the active base's kind.
    removeStaleTemporaries(m_work.root());
    removeStaleTemporaries(m_work.baseFolder());
    prepareMirrorFiles();
    const bool first = establishActiveBase();
    loadActiveMirror();
    restoreRange();
    return first;
}

void BaseSession::prepareMirrorFiles()
{
    QDir().mkpath(m_work.baseFolder());
    const bool on = mirrorsOn();
    // Mirror files go only when the option was switched off; a lost or
    // unreadable configuration names no option and costs no mirror.
    const bool switchedOff = !on && m_ini.hasKey(QString::fromUtf8(cfg::MirrorFiles.section),
                                                 QString::fromUtf8(cfg::MirrorFiles.key));
    std::unique_ptr<BaseTable> fresh; // built once, for the first missing file
    bool removed = false;
    for (int n = 1; n <= MaxBases; ++n) {
        const QString path = m_work.mirrorPath(n);
        const bool exists = QFile::exists(path);
        // With mirrors on, only missing files are made; existing ones are left as they are.
        if (on && !exists) {
            showStatus(QStringLiteral("Создание файла базы %1 ...").arg(n));
            if (!fresh)
                fresh = std::make_unique<BaseTable>(newMirrorTable());
            // The lock is held through the second check and the save, so two programs starting
            // together write the file only once.
            const FileLockGuard guard(path);
            if (!QFile::exists(path)) // not made meanwhile by another program
                counted(SaveTableToFile(*fresh, path, m_sink));
        } else if (switchedOff && exists) {
            // remove() is evaluated before `removed`, so every file is attempted. `removed` ends
            // true when any deletion succeeded.
            removed = QFile::remove(path) || removed;
        }
    }
    if (removed)
        syncFolder(m_work.baseFolder());
    showStatus(QString());
}

bool BaseSession::establishActiveBase()
{
    // Any used entry means a device list exists, and it is kept as loaded.
    const bool anyBase = std::any_of(m_configs.begin(), m_configs.end(), [](const DeviceConfig &d) { return d.Used; });
    if (!anyBase) {
        // No device list at all: the one base of the first start.
        m_configs = DeviceConfigs{};
        m_configs[0] = firstStartDevice();
        SaveDevices();
        for (int base = 1; base <= MaxBases; ++base)
            Devices[size_t(base)].applyConfig(m_configs[size_t(base - 1)]);
    }
    const QString section = QString::fromUtf8(cfg::ActiveBase.section);
    const QString key = QString::fromUtf8(cfg::ActiveBase.key);
    // A missing key yields 0, as does a stored 0; both count as the first start. A present key is
    // read with -1 as its default.
    const int named = m_ini.hasKey(section, key) ? m_ini.readInteger(section, key, -1) : 0;
    if (named == 0) {
        m_activeBase = 1;
        return true;
    }
    // Example: ActiveBase=3 with base 3 used keeps 3. ActiveBase=3 with base 3 unused, or
    // ActiveBase=40, falls back to base 1 and shows the stored text.
    if (named >= 1 && named <= MaxBases && m_configs[size_t(named - 1)].Used) {
        m_activeBase = named;
        return false;
    }
    m_activeBase = 1;
    if (m_sink)
        m_sink->info(QStringLiteral("База \"%1\" не настроена. Активной стала база 1.")
                         .arg(m_ini.readString(section, key)));
    return false;
}

void BaseSession::loadActiveMirror()
{
    if (!mirrorsOn() || !activeBaseValid())
        return;
    const QString path = m_work.mirrorPath(m_activeBase);
    if (!QFile::exists(path))
        return;
    showStatus(QStringLiteral("Подгрузка файла базы ..."));
    // BaseModified is cleared only when the load succeeds, but tableReloaded is called either way.
    if (LoadTableFromFile(m_table, path, m_sink))
        BaseModified = false; // the table is the file again
    if (tableReloaded)
        tableReloaded();
    showStatus(QString());
}

void BaseSession::restoreRange()
{
    RangeBegin = cfg::get(m_ini, cfg::RangeBegin);
    RangeEnd = cfg::get(m_ini, cfg::RangeEnd);
    // A negative base size marks the kind whose size follows its label format. The stored range is
    // then replaced by 1..that size.
    if (deviceKind(activeKind()).baseSize < 0) { // the label scale: its label format decides
        RangeBegin = 1;
        RangeEnd = cfg::labelScaleBaseSize(m_ini);
    }
}

bool BaseSession::SaveMirror()
{
    // Having nothing to save counts as success, so callers see false only for a write that failed.
    if (!mirrorsOn() || !activeBaseValid() || m_table.rowCount() == 0)
        return true;
    // Called before BaseModified is tested, so an edit still open in the owner takes part in the
    // decision.
    if (postPendingEdit)
        postPendingEdit();
    if (!BaseModified)
        return true;
    // The mark stays set when the file could not be written, so the next
    // save tries again instead of losing the edits silently.
    const QString path = m_work.mirrorPath(m_activeBase);
    const FileLockGuard guard(path); // one writer of a mirror at a time
    if (!counted(SaveTableToFile(m_table, path, m_sink)))
        return false;
    BaseModified = false;
    return true;
}

void BaseSession::SelectBase()
{
    loadActiveMirror();
    const Range r = fitRangeToKind(Range{RangeBegin, RangeEnd}, activeKind(), cfg::labelScaleBaseSize(m_ini));
    setRange(r.first, r.last);
}

void BaseSession::switchBase(int base)
{
    if (base < 1 || base > MaxBases)
        return;
    // The result is not checked, so the switch happens even when writing the old mirror fails.
    SaveMirror();
    m_activeBase = base;
    SelectBase();
}

bool BaseSession::saveState()
{
    // The three keys go into one batch, and endBatch's result decides success for all of them.
    m_ini.beginBatch();
    cfg::set(m_ini, cfg::ActiveBase, m_activeBase);
    cfg::set(m_ini, cfg::RangeBegin, RangeBegin);
    cfg::set(m_ini, cfg::RangeEnd, RangeEnd);
    return iniWritten(m_ini.endBatch());
}

bool BaseSession::saveActiveBase()
{
    // The key check keeps a missing key from passing just because the value get() returns for it
    // equals m_activeBase.
    if (m_ini.hasKey(QString::fromUtf8(cfg::ActiveBase.section), QString::fromUtf8(cfg::ActiveBase.key))
        && cfg::get(m_ini, cfg::ActiveBase) == m_activeBase)
        return true;
    return iniWritten(cfg::set(m_ini, cfg::ActiveBase, m_activeBase));
}

bool BaseSession::iniWritten(bool ok)
{
    if (!ok && m_sink)
        m_sink->error(QStringLiteral("Не удается создать файл ") + m_ini.path());
    return counted(ok);
}

void BaseSession::readCardMode()
{
    m_cardMode = cfg::get(m_ini, cfg::PosZT01CardMode);
}

} // namespace kvelto

#include "services/basesession.h"

#include "core/config.h"
#include "core/devicekinds.h"
#include "core/recordline.h"

#include <QDir>
#include <QFile>

namespace kvelto {

namespace {

// The content of a new mirror file: rows 1..25000 as the table starts, but
// weighed goods with shelf life "0" and both volumes 0.
BaseTable newMirrorTable()
{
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
    for (TDevice &device : Devices)
        device.setEnvironment(env);
    m_ceMode = cfg::get(m_ini, cfg::KveltoCE);
    m_cardMode = cfg::get(m_ini, cfg::PosZT01CardMode);

    m_secrets = makeSecretStore(m_work.secretsPath());
    LoadDevices();
    m_activeBase = cfg::get(m_ini, cfg::ActiveBase);
    if (m_activeBase < 0 || m_activeBase > MaxBases)
        m_activeBase = 1; // a number no base has: take the first rather than start afresh

    if (m_ceMode)
        QDir().mkpath(m_work.file(QStringLiteral("CE")));
}

BaseSession::~BaseSession() = default;

bool BaseSession::LoadDevices()
{
    const bool loaded = LoadDeviceList(m_configs, m_work.deviceListPath(), m_secrets.get(), m_sink);
    for (int base = 1; base <= MaxBases; ++base)
        Devices[size_t(base)].applyConfig(m_configs[size_t(base - 1)]);
    return loaded;
}

bool BaseSession::SaveDevices()
{
    return SaveDeviceList(m_configs, m_work.deviceListPath(), m_secrets.get(), m_sink);
}

int BaseSession::activeKind() const
{
    return activeBaseValid() ? m_configs[size_t(m_activeBase - 1)].Kind : 0;
}

const DeviceConfig &BaseSession::activeConfig() const
{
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
    prepareMirrorFiles();
    const bool first = configureFirstStart();
    loadActiveMirror();
    restoreRange();
    return first;
}

void BaseSession::prepareMirrorFiles()
{
    QDir().mkpath(m_work.baseFolder());
    const bool on = mirrorsOn();
    std::unique_ptr<BaseTable> fresh; // built once, for the first missing file
    for (int n = 1; n <= MaxBases; ++n) {
        const QString path = m_work.mirrorPath(n);
        const bool exists = QFile::exists(path);
        if (on && !exists) {
            showStatus(QStringLiteral("Создание файла базы %1 ...").arg(n));
            if (!fresh)
                fresh = std::make_unique<BaseTable>(newMirrorTable());
            SaveTableToFile(*fresh, path, m_sink);
        } else if (!on && exists) {
            QFile::remove(path);
        }
    }
    showStatus(QString());
}

bool BaseSession::configureFirstStart()
{
    if (m_activeBase != 0)
        return false;
    m_configs = DeviceConfigs{};
    m_configs[0] = firstStartDevice();
    m_activeBase = 1;
    SaveDevices();
    for (int base = 1; base <= MaxBases; ++base)
        Devices[size_t(base)].applyConfig(m_configs[size_t(base - 1)]);
    return true;
}

void BaseSession::loadActiveMirror()
{
    if (!mirrorsOn() || !activeBaseValid())
        return;
    const QString path = m_work.mirrorPath(m_activeBase);
    if (!QFile::exists(path))
        return;
    showStatus(QStringLiteral("Подгрузка файла базы ..."));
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
    if (deviceKind(activeKind()).baseSize < 0) { // the label scale: its label format decides
        RangeBegin = 1;
        RangeEnd = cfg::labelScaleBaseSize(m_ini);
    }
}

void BaseSession::SaveMirror()
{
    if (!mirrorsOn() || !activeBaseValid() || m_table.rowCount() == 0)
        return;
    if (postPendingEdit)
        postPendingEdit();
    if (!BaseModified)
        return;
    // The mark stays set when the file could not be written, so the next
    // save tries again instead of losing the edits silently.
    if (SaveTableToFile(m_table, m_work.mirrorPath(m_activeBase), m_sink))
        BaseModified = false;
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
    SaveMirror();
    m_activeBase = base;
    SelectBase();
}

void BaseSession::saveState()
{
    cfg::set(m_ini, cfg::ActiveBase, m_activeBase);
    cfg::set(m_ini, cfg::RangeBegin, RangeBegin);
    cfg::set(m_ini, cfg::RangeEnd, RangeEnd);
}

} // namespace kvelto

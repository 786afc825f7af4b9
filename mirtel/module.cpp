/*
 * Holds the module-wide state: the program folder, the Mirtel.ini settings file, the single
 * terminal link, the newest Offline object and a count of live objects. The constructor picks the
 * folder first, then builds the link with a factory that opens a serial line through Kvelto.ini in
 * that folder. It then connects the link's event pump and progress hooks and loads the saved
 * settings into the link. module() hands out one instance, built on its first call.
 */
#include "mirtel/module.h"

#include "exchange/clock.h"
#include "exchange/serialline.h"
#include "mirtel/offline.h"

#include <QCoreApplication>
#include <QDir>

namespace mirtel {

namespace {

const QString kSection = QStringLiteral("ПараметрыСвязи");
const QString kPort = QStringLiteral("Порт");
const QString kNet = QStringLiteral("Номер");
const QString kBaud = QStringLiteral("Скорость");
// The stored "Скорость" value is an index into this table, so reordering it changes what existing
// Mirtel.ini files mean.
constexpr int kRates[] = {9600, 19200, 38400, 57600, 115200};

// Order of precedence: KVELTO_HOME, then the executable's folder, then the working directory when
// no application object exists yet.
QString programFolder()
{
    const QString home = qEnvironmentVariable("KVELTO_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

} // namespace

// Any index outside 0..4, for example -1 or 7 from a damaged file, yields 9600, so the link always
// gets a usable rate.
int Module::baudOfIndex(int index) { return index >= 0 && index < int(std::size(kRates)) ? kRates[index] : 9600; }

int Module::indexOfBaud(int baud)
{
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (kRates[i] == baud)
            return i;
    return -1;
}

// m_ini is built from m_host, which works only because m_host is declared before m_ini in the
// class.
Module::Module() : m_host(programFolder()), m_ini(m_host + QStringLiteral("/Mirtel.ini"))
{
    // The factory keeps its own copy of the folder and reads Kvelto.ini anew on every call, so
    // port-map edits apply to the next line it makes.
    const QString host = m_host;
    m_link = std::make_unique<TMiniPos>(
        [host](int port, int baud) {
            const kvelto::IniFile kvelto(host + QStringLiteral("/Kvelto.ini"));
            return kvelto::makeSerialLine(kvelto, port, baud, kvelto::RealClock::instance());
        },
        kvelto::RealClock::instance());
    // Events are pumped only when an application object exists, so the link also runs in processes
    // without one.
    m_link->processEvents = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
    // Progress reaches only the newest Offline object; with none alive it is dropped.
    m_link->progress = [this](int32_t owner, int32_t total, int32_t done) {
        if (m_newest)
            m_newest->reportProgress(owner, total, done);
    };
    readSettings();
}

Module::~Module() = default;

void Module::readSettings()
{
    m_ini.reloadIfChanged();
    m_link->PortNum = m_ini.readInteger(kSection, kPort, 1);
    m_link->NetNum = m_ini.readInteger(kSection, kNet, 1);
    // The rate is stored as an index and turned into a baud rate here.
    m_link->BaudRate = baudOfIndex(m_ini.readInteger(kSection, kBaud, 0));
}

bool Module::writePort(int port) { return m_ini.writeInteger(kSection, kPort, port); }

bool Module::writeNet(int net) { return m_ini.writeInteger(kSection, kNet, net); }

bool Module::writeBaud(int baud)
{
    const int index = indexOfBaud(baud);
    return index < 0 || m_ini.writeInteger(kSection, kBaud, index); // another rate keeps the stored index
}

void Module::added(Offline *o)
{
    // The latest object replaces the previous newest; removing it clears m_newest rather than
    // falling back to an older object.
    m_newest = o;
    ++m_objects;
}

void Module::removed(Offline *o)
{
    if (m_newest == o)
        m_newest = nullptr;
    --m_objects;
}

Module &module()
{
    // Function-local static: built on first use and destroyed at program or module exit.
    static Module m;
    return m;
}

} // namespace mirtel

#pragma once
// The product base the program works on: the work folder and "Kvelto.ini",
// the device list with the 16 device objects, the active base with its range,
// the product table and its mirror files. The window and the command line
// each hold one; the operations work on it.

#include "core/basetable.h"
#include "core/devicelist.h"
#include "core/ini.h"
#include "core/workfolder.h"
#include "exchange/device.h"

#include <array>
#include <functional>
#include <memory>

namespace kvelto {

class FileLock;
class MessageSink;

class BaseSession {
public:
    // `workFolder` is the resolved work folder; record-line and device-list
    // errors go to `sink` (may be null). The device objects use `env`.
    // Loads the device list and takes the active base from "Kvelto.ini".
    // Changes no file; a "Kvelto.ini" or "Device.ini" that exists but cannot
    // be read (or is no device list) is shown through `sink` and marks the
    // start failed.
    BaseSession(const QString &workFolder, MessageSink *sink,
                DeviceEnvironment &env = DeviceEnvironment::shared());
    BaseSession(const BaseSession &) = delete;
    BaseSession &operator=(const BaseSession &) = delete;
    ~BaseSession();

    // A configuration file could not be read: the program must not go on,
    // since whatever it wrote would replace what it could not see.
    bool startFailed() const { return m_startFailed; }
    // How many file writes failed since the session was made (each one
    // already shown through the sink).
    int failedWrites() const { return m_failedWrites; }

    // ---- What the session shows through its owner ----
    // Status text while files are made or loaded; an empty text hides it.
    std::function<void(const QString &)> statusText;
    // Posts a row the operator left in edit state (before a mirror is written).
    std::function<void()> postPendingEdit;
    // The table was emptied and refilled from a file.
    std::function<void()> tableReloaded;

    // ---- Files ----
    const WorkFolder &workFolder() const { return m_work; }
    IniFile &ini() { return m_ini; }
    const IniFile &ini() const { return m_ini; }
    MessageSink *sink() const { return m_sink; }
    SecretStore *secrets() const { return m_secrets.get(); }
    DeviceEnvironment &environment() const { return *m_env; }

    // ---- Device list and device objects ----
    DeviceConfigs &configs() { return m_configs; }
    const DeviceConfigs &configs() const { return m_configs; }
    // Reads "Device.ini" again and refills the device objects from it.
    LoadResult LoadDevices();
    bool SaveDevices();
    // Index = base number 1..16 (index 0 is no base and stays unused).
    std::array<TDevice, MaxBases + 1> Devices;

    // ---- The base in use ----
    // A program exchanging with a base holds its lock ("Base/.Base<N>.lock"),
    // so that a second program on the same work folder (a window, a command
    // line) is refused that base meanwhile; different bases go side by side.
    // holdBase takes the lock of `base` (giving back one held for another
    // base) without waiting: false when another holder has it. True at once
    // when this session holds it already, and without a lock where no lock
    // file can be made (a read-only folder).
    bool holdBase(int base);
    void releaseBase();
    int heldBase() const { return m_heldBase; }
    // "База N уже используется ...": the message of a refused base.
    static QString baseBusyText(int base);

    // ---- Active base and range ----
    int activeBase() const { return m_activeBase; }
    void setActiveBase(int base) { m_activeBase = base; }
    bool activeBaseValid() const { return m_activeBase >= 1 && m_activeBase <= MaxBases; }
    int activeKind() const;
    const DeviceConfig &activeConfig() const;   // base 1 when none is valid
    TDevice &activeDevice();                    // base 1 when none is valid
    int RangeBegin = 1;
    int RangeEnd = 100;
    void setRange(int first, int last) { RangeBegin = first; RangeEnd = last; }

    // ---- Table and mirrors ----
    BaseTable &table() { return m_table; }
    const BaseTable &table() const { return m_table; }
    // The table differs from the active base's mirror file.
    bool BaseModified = false;
    bool mirrorsOn() const;
    bool ceMode() const { return m_ceMode; }      // "Общие"/"KveltoCE", read once
    bool cardMode() const { return m_cardMode; }  // "Терминал ZT-01"/"PosZT01CardMode"
    void readCardMode(); // after the settings changed

    // First activation without its widgets: the temporary files of
    // interrupted writes removed; the "Base" folder with a mirror file per
    // base (made when mirrors are on, deleted when they were switched off);
    // the active base established; its mirror loaded; the range from
    // "Kvelto.ini" (the label scale: 1..its base size). Returns true on the
    // first start.
    bool activate();
    void prepareMirrorFiles();
    // The active base: on the first start (no "ActiveBase") base 1, keeping
    // a device list that exists; without any device list the single base of
    // the first start is made and "Device.ini" written. A number that names
    // no configured base falls back to base 1 with a message. Returns true
    // on the first start.
    bool establishActiveBase();
    void loadActiveMirror();      // with mirrors on and the file present
    void restoreRange();

    // Writes the table to the active base's mirror file when mirrors are on,
    // the base is valid, the table is not empty and BaseModified is set. The
    // mark is cleared only when the file was written.
    // False when the file could not be written.
    bool SaveMirror();
    // Re-applies the active base: its mirror file loaded, the range fitted
    // to its kind.
    void SelectBase();
    // The choice of a base from the base menu: the mirror of the old base
    // saved, the new one applied.
    void switchBase(int base);
    // "ActiveBase" and the range into "Kvelto.ini".
    bool saveState();
    // "ActiveBase" alone, when the file says another.
    bool saveActiveBase();

private:
    void showStatus(const QString &text) const;
    // Counts a failed write; returns `ok`.
    bool counted(bool ok);
    // The same for a write of "Kvelto.ini", which is also shown.
    bool iniWritten(bool ok);

    WorkFolder m_work;
    IniFile m_ini;
    MessageSink *m_sink;
    DeviceEnvironment *m_env;
    std::unique_ptr<SecretStore> m_secrets;
    DeviceConfigs m_configs{};
    int m_activeBase = 0;
    BaseTable m_table;
    bool m_ceMode = false;
    bool m_cardMode = false;
    bool m_startFailed = false;
    int m_failedWrites = 0;
    std::unique_ptr<FileLock> m_baseLock;
    int m_heldBase = 0;
};

} // namespace kvelto

#pragma once
// What the terminal module holds for its whole life: the folder of the
// program that loaded it, "Mirtel.ini" there (section "ПараметрыСвязи":
// "Порт", "Номер", "Скорость" as an index of 9600, 19200, 38400, 57600,
// 115200), the one terminal link every Offline object works on, and the
// objects alive.
//
// The program's folder is $KVELTO_HOME when set (the work folder of the
// program that loaded the module), else the folder of the program file.
// COM port n is found through the "Ports" map of "Kvelto.ini" in that
// folder, as the program itself finds it.

#include "core/ini.h"
#include "mirtel/minipos.h"

namespace mirtel {

class Offline;

class Module {
public:
    Module();
    ~Module();

    TMiniPos &link() { return *m_link; }
    const QString &hostFolder() const { return m_host; }

    // Link settings from "Mirtel.ini" into the link.
    void readSettings();
    // The link's settings into "Mirtel.ini"; false when the file could not
    // be written.
    bool writePort(int port);
    bool writeNet(int net);
    bool writeBaud(int baud);

    // Objects alive; the newest Offline object receives the progress.
    void added(Offline *o);
    void removed(Offline *o);
    void addedInfo() { ++m_objects; }
    void removedInfo() { --m_objects; }
    int objects() const { return m_objects; }

    static int baudOfIndex(int index);
    static int indexOfBaud(int baud); // -1 for a rate outside the five

private:
    QString m_host;
    kvelto::IniFile m_ini;
    std::unique_ptr<TMiniPos> m_link;
    Offline *m_newest = nullptr;
    int m_objects = 0;
};

// The module's state, made when the module is first used and released when
// it is unloaded.
Module &module();

} // namespace mirtel

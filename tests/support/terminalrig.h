#pragma once
// The POS terminal in virtual time for the tests of the program's side: the
// terminal emulator on an emulated line, the module's Offline object over
// its own link, bound as the program binds it, and a kind 17 device object.
// The module's own files ("Mirtel.ini") go to a folder of the test run.

#include "drivers/terminal/offlineobject.h"
#include "exchange/device.h"
#include "exchange/simline.h"
#include "mirtel/minipos.h"
#include "mirtel/offline.h"
#include "sim/borrowedline.h"
#include "sim/terminal/zt01model.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kvelto::testsupport {

inline const QString &moduleHome()
{
    static QTemporaryDir home;
    static const QString path = [] {
        qputenv("KVELTO_HOME", home.path().toUtf8());
        return home.path();
    }();
    return path;
}

struct TerminalRig {
    QString home = moduleHome();
    QTemporaryDir dir;
    VirtualClock clock;
    SimLine line{clock};
    sim::Zt01Model term{{0x01}};
    mirtel::TMiniPos link{[this](int, int) { return std::make_unique<BorrowedLine>(line); }, clock};
    DeviceEnvironment env;
    std::unique_ptr<TerminalObject> object;
    TDevice dev{env};

    TerminalRig()
    {
        line.attach(term);
        env.clock = &clock;
        object = bindTerminalObject(std::make_unique<mirtel::Offline>(link));
        env.terminal = object.get();
        dev.Kind = 17;
        dev.DeviceNum = 1;
        dev.Port.ComNum = 1;
        dev.Port.BaudRate = 9600;
    }
    QString card(const QString &name) const { return term.cardFolder() + QLatin1Char('/') + name; }
    static void put(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

} // namespace kvelto::testsupport

// The terminal module loaded by name as a client loads it: its registration,
// its objects' members against the terminal emulated by kvelto-sim, the
// progress procedure, "Mirtel.ini" across loads, and the properties dialog.

#include "exchange/outsideobject.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "mirtel/minipos.h"
#include "mirtel/module.h"
#include "mirtel/propertiesdialog.h"
#include "support/programs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace kvelto;

namespace {

// Owns the temporary directory every test in this file shares, and points KVELTO_HOME and the
// class registry file into it, so the settings files, the registry and the emulator's files all
// land in one place that is removed at exit.
struct Folder {
    QTemporaryDir dir;
    Folder()
    {
        qputenv("KVELTO_HOME", dir.path().toUtf8());
        qputenv("KVELTO_CLASS_REGISTRY", dir.filePath(QStringLiteral("classes.txt")).toUtf8());
    }
};

// The function-local static makes the directory and sets the variables on the first call only;
// each test calls it before loading or creating the module, so the environment is in place before
// the module reads it, and later tests see the files earlier ones left.
Folder &folder()
{
    static Folder f;
    return f;
}

// A property that cannot be read fails the test without stopping it and yields an empty QVariant,
// which reads as 0 or an empty string in the checks that follow.
QVariant get(OutsideObject &o, const char *name)
{
    QVariant v;
    EXPECT_TRUE(o.property(QLatin1String(name), v)) << name;
    return v;
}

// Members answer through the result value, 1 for success and 0 for failure as the checks below
// expect; a refused call is reported by name and also reads as 0.
int run(OutsideObject &o, const char *member, QVariantList args = {})
{
    QVariant result;
    EXPECT_TRUE(o.call(QLatin1String(member), args, result)) << member;
    return result.toInt();
}

// Every (owner, total, done) triple the module reports is appended here; the procedure takes plain
// 32-bit arguments, and its address is handed to the module as a number, and the vector is cleared
// before each transfer whose progress is counted.
std::vector<std::array<int32_t, 3>> g_progress;
void progressProcedure(int32_t owner, int32_t total, int32_t done) { g_progress.push_back({owner, total, done}); }

TEST(Offline, RegisteredObjectsWorkTheTerminal)
{
    const QString home = folder().dir.path();
    const QString socket = folder().dir.filePath(QStringLiteral("line.sock"));
    IniFile kvelto(home + QStringLiteral("/Kvelto.ini"));
    // COM3 is routed to the emulator's socket through the "sim:" prefix, so a PortNum of 3 below
    // reaches the emulated terminal.
    kvelto.writeString(QStringLiteral("Ports"), QStringLiteral("COM3"), QStringLiteral("sim:") + socket);
    testsupport::SimProgram sim;
    ASSERT_TRUE(sim.start(QStringLiteral(KVELTO_SIM_PROGRAM), folder().dir.filePath(QStringLiteral("sim")), socket,
                          {QStringLiteral("zt01:05")}));

    QLibrary lib(QStringLiteral(KVELTO_MIRTEL_MODULE));
    // Registration goes through the exported entry point with the module's own path and must
    // return 0; after it the class names resolve through createOutsideObject.
    auto reg = reinterpret_cast<int (*)(const char *)>(lib.resolve("kvelto_register_server"));
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg(KVELTO_MIRTEL_MODULE), 0);

    std::unique_ptr<OutsideObject> info = createOutsideObject(QStringLiteral("ZtMiniPos.ModuleInfo"));
    ASSERT_TRUE(info);
    // Description stays empty until GetDescription has been called.
    EXPECT_EQ(get(*info, "Description").toString(), QString());
    QVariantList none;
    QVariant result;
    ASSERT_TRUE(info->call(QStringLiteral("GetDescription"), none, result));
    EXPECT_EQ(get(*info, "Description").toString(), QStringLiteral("Терминал POS-ZT01. Offline режим."));

    std::unique_ptr<OutsideObject> pos = createOutsideObject(QStringLiteral("ZtMiniPos.Offline"));
    ASSERT_TRUE(pos);
    EXPECT_EQ(get(*pos, "PortNum").toInt(), 1); // no "Mirtel.ini" yet: the defaults
    EXPECT_EQ(get(*pos, "BaudRate").toInt(), 9600);
    EXPECT_TRUE(pos->setProperty(QStringLiteral("PortNum"), 3));
    EXPECT_TRUE(pos->setProperty(QStringLiteral("NetNum"), 5));
    // Each setter writes through to Mirtel.ini at once: 38400 is stored as speed index 2 and the
    // port as 3, as read back below, while writing the read-only ErrorCode or a non-numeric
    // SlotNum is refused.
    EXPECT_TRUE(pos->setProperty(QStringLiteral("BaudRate"), 38400));
    EXPECT_FALSE(pos->setProperty(QStringLiteral("ErrorCode"), 0)); // read-only
    EXPECT_FALSE(pos->setProperty(QStringLiteral("SlotNum"), QStringLiteral("five")));
    IniFile mirtel(home + QStringLiteral("/Mirtel.ini"));
    EXPECT_EQ(mirtel.readInteger(QStringLiteral("ПараметрыСвязи"), QStringLiteral("Скорость"), -1), 2);
    EXPECT_EQ(mirtel.readInteger(QStringLiteral("ПараметрыСвязи"), QStringLiteral("Порт"), -1), 3);

    // The emulated terminal runs at 9600: the stored rate goes back there.
    EXPECT_TRUE(pos->setProperty(QStringLiteral("BaudRate"), 9600));
    EXPECT_EQ(run(*pos, "Connect"), 1) << get(*pos, "ErrorMsg").toString().toStdString();
    EXPECT_EQ(get(*pos, "ErrorMsg").toString(), QStringLiteral("Операция завершена успешно"));
    EXPECT_EQ(get(*pos, "ProtVersion").toInt(), 1);
    EXPECT_EQ(get(*pos, "FileAttr").toInt(), 0);

    // A card file both ways, the progress reaching the client's procedure.
    const QString src = folder().dir.filePath(QStringLiteral("src.txt"));
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(450, 'q'));
    }
    EXPECT_EQ(run(*pos, "SetOnProgress", {QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(&progressProcedure))}), 1);
    pos->setProperty(QStringLiteral("SourceFileName"), src);
    pos->setProperty(QStringLiteral("DestFileName"), QStringLiteral("SRC.TXT"));
    EXPECT_EQ(run(*pos, "WriteFileToSMCard"), 1);
    // Writing the 450-byte file reports progress four times; reading it back reports three steps
    // with a total of 3, done counting 1 to 3 and owner 0.
    EXPECT_EQ(g_progress.size(), 4u);
    pos->setProperty(QStringLiteral("FileName"), QStringLiteral("SRC.TXT"));
    EXPECT_EQ(run(*pos, "CloseFileOnSMCard"), 1);
    g_progress.clear();
    pos->setProperty(QStringLiteral("SourceFileName"), QStringLiteral("SRC.TXT"));
    pos->setProperty(QStringLiteral("DestFileName"), folder().dir.filePath(QStringLiteral("back.txt")));
    EXPECT_EQ(run(*pos, "ReadFileFromSMCard"), 1);
    EXPECT_EQ(g_progress, (std::vector<std::array<int32_t, 3>>{{0, 3, 1}, {0, 3, 2}, {0, 3, 3}}));
    EXPECT_EQ(QFileInfo(folder().dir.filePath(QStringLiteral("back.txt"))).size(), 450);

    // A newer object takes the progress; when it is gone nobody gets it.
    {
        // While a second object exists, transfers on the first no longer reach the procedure, nor
        // after it is destroyed; the port settings are shared, so the new object already sees
        // NetNum 5.
        std::unique_ptr<OutsideObject> other = createOutsideObject(QStringLiteral("ZtMiniPos.Offline"));
        g_progress.clear();
        EXPECT_EQ(run(*pos, "ReadFileFromSMCard"), 1);
        EXPECT_TRUE(g_progress.empty());
        EXPECT_EQ(get(*other, "NetNum").toInt(), 5); // one link for all objects
    }
    EXPECT_EQ(run(*pos, "ReadFileFromSMCard"), 1);
    EXPECT_TRUE(g_progress.empty());

    // Failures: a value of 0 and the code.
    pos->setProperty(QStringLiteral("FileName"), QStringLiteral("NONE.TXT"));
    // A failed member returns 0 and leaves the cause in ErrorCode and ErrorMsg, here 1 and a
    // file-not-found message.
    EXPECT_EQ(run(*pos, "GetFileSize"), 0);
    EXPECT_EQ(get(*pos, "ErrorCode").toInt(), 1);
    EXPECT_EQ(get(*pos, "ErrorMsg").toString(), QStringLiteral("Файл не найден"));
    EXPECT_EQ(run(*pos, "Disconnect"), 1);
    // No window system here: the dialog is refused by the automation layer.
    EXPECT_FALSE(pos->call(QStringLiteral("ShowProperties"), none, result));
}

TEST(Offline, SettingsAreReadWhenTheModuleLoads)
{
    // Another copy of the module is another load with its own state.
    const QString copy = folder().dir.filePath(QStringLiteral("libMirtelCopy.so"));
    // Each round writes the speed index into Mirtel.ini and then loads a fresh copy of the module,
    // so the rate is the one just written when it loads: index 2 gives 38400, 4 gives 115200, and
    // 9 reads as 9600.
    auto load = [&](int speedIndex) {
        IniFile ini(folder().dir.filePath(QStringLiteral("Mirtel.ini")));
        ini.writeInteger(QStringLiteral("ПараметрыСвязи"), QStringLiteral("Скорость"), speedIndex);
        // QFile::copy does not overwrite an existing file, so the previous round's copy is removed
        // first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KVELTO_MIRTEL_MODULE), copy));
        QLibrary lib(copy);
        auto create = reinterpret_cast<OutsideObject *(*)(const char *)>(lib.resolve("kvelto_create_object"));
        EXPECT_TRUE(create);
        std::unique_ptr<OutsideObject> o(create("Offline"));
        const int baud = get(*o, "BaudRate").toInt();
        o.reset();
        auto canUnload = reinterpret_cast<int (*)()>(lib.resolve("kvelto_can_unload_now"));
        // With its only object released the module is expected to answer 0, and unloading it lets
        // the next round map the new copy instead of reusing this load.
        EXPECT_EQ(canUnload(), 0);
        lib.unload();
        return baud;
    };
    EXPECT_EQ(load(2), 38400);
    EXPECT_EQ(load(9), 9600);
    EXPECT_EQ(load(4), 115200);
}

TEST(Offline, PropertiesDialogTestsTheConnectionAndCancelRestores)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    // The properties dialog is a widget, so this test needs a QApplication of its own.
    QApplication app(argc, argv);
    const QString home = folder().dir.path(); // before the module is made
    mirtel::Module &module = mirtel::module();
    IniFile kvelto(folder().dir.filePath(QStringLiteral("Kvelto.ini")));
    // COM7 points at a path that does not exist, so testing the connection on port 7 cannot open
    // the port.
    kvelto.writeString(QStringLiteral("Ports"), QStringLiteral("COM7"), folder().dir.filePath(QStringLiteral("no-tty")));
    module.writePort(2);
    module.writeBaud(19200);
    // Port and rate are written to Mirtel.ini and read back into the shared link, which the dialog
    // shows on opening.
    module.readSettings();
    mirtel::PropertiesDialog dialog(module.link(), module);
    EXPECT_EQ(dialog.portBox()->value(), 2);
    EXPECT_EQ(dialog.baudBox()->currentText(), QStringLiteral("19200"));
    QStringList shown;
    // Failures are collected as caption and text pairs so the test can check them.
    dialog.showFailure = [&](const QString &caption, const QString &text) { shown << caption << text; };
    dialog.portBox()->setValue(7);
    dialog.testConnection();
    EXPECT_EQ(dialog.statusLabel()->text(), QStringLiteral("Связь не установлена"));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Проверка связи"), QStringLiteral("Не удается открыть COM-порт")}));
    EXPECT_EQ(module.link().PortNum, 7); // tried with the dialog's values
    // Rejecting puts the link back to the saved settings that the connection test had changed.
    dialog.reject();
    EXPECT_EQ(module.link().PortNum, 2); // the saved settings again

    mirtel::PropertiesDialog again(module.link(), module);
    again.portBox()->setValue(4);
    again.baudBox()->setCurrentIndex(4);
    // Accepting saves the dialog's port and baud index to Mirtel.ini.
    again.accept();
    IniFile ini(folder().dir.filePath(QStringLiteral("Mirtel.ini")));
    EXPECT_EQ(ini.readInteger(QStringLiteral("ПараметрыСвязи"), QStringLiteral("Порт"), -1), 4);
    EXPECT_EQ(ini.readInteger(QStringLiteral("ПараметрыСвязи"), QStringLiteral("Скорость"), -1), 4);
}

} // namespace

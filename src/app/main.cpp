#include "app/basetablemodel.h"
#include "app/devicefunctionsui.h"
#include "app/guimessages.h"
#include "app/mainwindow.h"
#include "app/productgrid.h"
#include "app/qttranslations.h"
#include "automation/automationbus.h"
#include "automation/automationserver.h"
#include "automation/registration.h"
#include "core/workfolder.h"
#include "doc/kvelto_help.h"
#include "drivers/alldrivers.h"
#include "services/basesession.h"
#include "services/programenvironment.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace {

QStringList programArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// "--regserver" and "--unregserver": the activation file of the session bus
// written or removed, nothing else started.
int registration(int argc, char **argv, kvelto::RegistrationSwitch which)
{
    QCoreApplication app(argc, argv);
    const QStringList args = programArguments(argc, argv);
    QString error;
    bool ok = false;
    if (which == kvelto::RegistrationSwitch::Register) {
        // A work folder named here is the one the started server uses.
        bool named = false;
        const QString home = kvelto::resolveWorkFolder(args, &named);
        if (named && home.isEmpty()) {
            std::fputs("kvelto: --home takes a folder\n", stderr);
            return 64;
        }
        ok = kvelto::registerServer(QCoreApplication::applicationFilePath(),
                                    named ? QStringList{QStringLiteral("--home"), home} : QStringList(), &error);
    } else {
        ok = kvelto::unregisterServer(&error);
    }
    if (!ok)
        std::fprintf(stderr, "kvelto: %s\n", error.toLocal8Bit().constData());
    return ok ? 0 : 74;
}

// The window's side of the automation server's changes.
void showServerChanges(kvelto::AutomationServer &server, kvelto::TMainForm &window)
{
    auto gridAttached = std::make_shared<bool>(true);
    kvelto::AutomationView &view = server.view;
    view.rangeApplied = [&window] { window.SetRange(window.rangeBegin(), window.rangeEnd()); };
    view.baseSelected = [&window] { window.activeBaseApplied(); };
    view.setWindowVisible = [&window](bool show) {
        if (show)
            window.TrayIconDblClick();
        else
            window.TryButtonClick();
    };
    view.setGridAttached = [&window, gridAttached](bool on) {
        *gridAttached = on;
        if (on)
            window.tableModel()->resetTable();
        window.productGrid()->setUpdatesEnabled(on);
        window.productGrid()->setEnabled(on);
    };
    view.rowPosted = [&window, gridAttached](int row) {
        if (*gridAttached)
            window.tableModel()->sourceRowChanged(row);
    };
    view.hotKeys = [&window] { return window.deviceFunctions().hotKeys()->rows(); };
    view.setHotKeys = [&window](const std::vector<kvelto::HotKeyRow> &rows) {
        window.deviceFunctions().hotKeys()->setRows(rows);
    };
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = programArguments(argc, argv);
    // Before anything that needs a display.
    if (args.contains(QLatin1String("--help"))) {
        std::fputs(kveltoHelp, stdout);
        return 0;
    }
    if (const kvelto::RegistrationSwitch which = kvelto::registrationSwitch(args);
        which != kvelto::RegistrationSwitch::None)
        return registration(argc, argv, which);
    // Started by the session bus for a client: no window until a client
    // asks for it, and the end with the last object released.
    const bool byBus = kvelto::automationStart(args);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kvelto"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kvelto.Kvelto"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kvelto.png")));
    kvelto::installQtTranslations(app); // without the catalogue Qt's dialogs stay English

    kvelto::GuiMessageSink messages;
    // The work folder is made when missing, as on a first start; a name that
    // is empty or names something other than a folder stops the program.
    const QString home = kvelto::resolveWorkFolder(QApplication::arguments());
    const kvelto::WorkFolderState folder = home.isEmpty() ? kvelto::WorkFolderState::NotAFolder
                                                          : kvelto::prepareWorkFolder(home, true);
    if (folder == kvelto::WorkFolderState::NotAFolder) {
        messages.error(QStringLiteral("Рабочая папка \"%1\" не является папкой").arg(home));
        return 64;
    }
    if (folder == kvelto::WorkFolderState::CannotCreate) {
        messages.error(QStringLiteral("Не удается создать папку ") + home);
        return 74;
    }

    kvelto::registerAllDrivers();
    kvelto::TMainForm window(home, &messages);
    if (window.session().startFailed())
        return 74; // the file that could not be read was named; nothing was changed
    kvelto::installProgramEnvironment(kvelto::DeviceEnvironment::shared(), window.session().ini());
    messages.setParent(&window);

    kvelto::AutomationServer server(window.operations(), window.tapeOperations(), *window.klInfoTable(),
                                    *window.klTable(), *window.freeSumTable());
    server.setCeParts(window.ceParts());
    showServerChanges(server, window);
    kvelto::AutomationBus bus(server, QDBusConnection::sessionBus());
    QString busError;
    if (!bus.start(&busError) && byBus) {
        // Started for a client it cannot serve.
        std::fprintf(stderr, "kvelto: %s\n", busError.toLocal8Bit().constData());
        return 69;
    }
    window.automationClientCount = [&bus] { return bus.objectCount(); };
    bus.lastRelease = [&window, byBus] {
        // LastSevrerRelease: a program the bus started ends with its last
        // client; one the operator started keeps running.
        if (!byBus)
            return;
        window.SavePosition();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    };

    if (byBus)
        window.FormActivate(); // the first activation, without showing the window
    else
        window.show();
    return app.exec();
}

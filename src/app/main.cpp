#include "app/guimessages.h"
#include "app/mainwindow.h"
#include "app/qttranslations.h"
#include "core/workfolder.h"
#include "drivers/alldrivers.h"
#include "services/basesession.h"
#include "services/programenvironment.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kvelto"));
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
    window.show();
    return app.exec();
}

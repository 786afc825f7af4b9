#include "app/guimessages.h"
#include "app/mainwindow.h"
#include "app/qttranslations.h"
#include "core/workfolder.h"
#include "drivers/alldrivers.h"
#include "services/programenvironment.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kvelto"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kvelto.png")));
    kvelto::installQtTranslations(app); // without the catalogue Qt's dialogs stay English

    kvelto::registerAllDrivers();
    const QString home = kvelto::resolveWorkFolder(QApplication::arguments());
    kvelto::GuiMessageSink messages;
    kvelto::TMainForm window(home, &messages);
    kvelto::installProgramEnvironment(kvelto::DeviceEnvironment::shared(), window.session().ini());
    messages.setParent(&window);
    window.show();
    return app.exec();
}

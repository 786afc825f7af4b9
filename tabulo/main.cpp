// Tabulo: the dBASE table viewer; an optional argument names the table to
// open at start.
#include "tabulo/tabulowindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tabulo::TabuloWindow w(QCoreApplication::applicationDirPath());
    const QStringList args = QCoreApplication::arguments();
    w.show();
    if (args.size() > 1)
        w.openArgument(args[1]);
    return app.exec();
}

#pragma once
// The about box: the program's icon, its name and the version of this build.

#include <QDialog>
#include <QString>

namespace kvelto {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // "Менеджер удаленных баз товаров\r\n\r\nKvelto"
    static QString programText();
    // "Версия " + major.minor.patch of this build.
    static QString versionText();
};

} // namespace kvelto

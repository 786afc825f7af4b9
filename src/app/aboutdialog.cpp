/*
 * Builds a fixed-size about box showing the icon, the program name in bold and the version line,
 * with one centred OK button that accepts the dialog.
 */
#include "app/aboutdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvelto {

QString AboutDialog::programText()
{
    return QStringLiteral("Менеджер удаленных баз товаров\r\n\r\nKvelto");
}

QString AboutDialog::versionText()
{
    // The three parts come from the KVELTO_VERSION_* macros; 1, 4 and 2 give "Версия 1.4.2".
    return QStringLiteral("Версия %1.%2.%3")
        .arg(KVELTO_VERSION_MAJOR).arg(KVELTO_VERSION_MINOR).arg(KVELTO_VERSION_PATCH);
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    // Removes the context-help button from the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/kvelto.png")).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);

    // programText uses CRLF. Removing the CRs leaves plain line breaks, with an empty line between
    // the two names.
    auto *program = new QLabel(programText().remove(QLatin1Char('\r')), this);
    program->setObjectName(QStringLiteral("ProgramLabel"));
    QFont bold = program->font();
    bold.setBold(true);
    program->setFont(bold);
    auto *version = new QLabel(versionText(), this);
    version->setObjectName(QStringLiteral("VersionLabel"));

    auto *texts = new QVBoxLayout;
    texts->addWidget(program);
    texts->addWidget(version);
    texts->addStretch();

    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(texts, 1);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace kvelto

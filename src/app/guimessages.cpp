/*
 * Shows each kvelto::Message as a modal QMessageBox and turns the button pressed into a
 * MessageAnswer. boxIcon picks the box icon. show converts CR LF to '\n', builds a plain-text box
 * on the sink's parent widget, adds either a "Да"/"Нет" pair or a single OK button, runs it and
 * reports which button closed it.
 */
#include "app/guimessages.h"

#include <QMessageBox>
#include <QPushButton>

namespace kvelto {

namespace {

// Each MessageIcon value has its own case; NoIcon is returned only for a value outside them.
QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageAnswer GuiMessageSink::show(const Message &m)
{
    // Texts carry CR LF line breaks; the box wants plain '\n'.
    QString text = m.text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    QMessageBox box(boxIcon(m.icon), m.caption, text, QMessageBox::NoButton, m_parent);
    box.setTextFormat(Qt::PlainText);
    if (m.buttons == MessageButtons::YesNo) {
        QPushButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        // Escape is bound to "Нет", so any way of closing a Yes/No box other than "Да" gives No.
        return box.clickedButton() == yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return MessageAnswer::Ok;
}

} // namespace kvelto

#pragma once
// Message boxes of the window: every kvelto::Message shown as a modal
// QMessageBox with its caption, text, icon and buttons ("Да"/"Нет" or "OK").

#include "core/messages.h"

class QWidget;

namespace kvelto {

class GuiMessageSink : public MessageSink {
public:
    explicit GuiMessageSink(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    MessageAnswer show(const Message &m) override;

private:
    QWidget *m_parent;
};

} // namespace kvelto

#pragma once
// What the window and dialog tests share: the offscreen application and a
// message sink that records every box and answers as told (Yes unless a
// queued answer says otherwise).

#include "core/messages.h"

#include <QApplication>

#include <deque>
#include <vector>

namespace kvelto::testsupport {

inline QApplication &app()
{
    static int argc = 1;
    static char name[] = "kvelto_gui_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

class RecordingSink : public MessageSink {
public:
    MessageAnswer show(const Message &m) override
    {
        shown.push_back(m);
        if (m.buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        if (answers.empty())
            return MessageAnswer::Yes;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const Message &m : shown)
            out.push_back(m.text);
        return out;
    }
    std::vector<Message> shown;
    std::deque<MessageAnswer> answers;
};

} // namespace kvelto::testsupport

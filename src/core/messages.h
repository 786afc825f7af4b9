#pragma once
// Every message box of the program goes through a MessageSink: the window
// shows it, the command line prints it, tests record it.

#include <QString>

namespace kvelto {

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct Message {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
};

namespace captions {
inline const QString Information = QStringLiteral("Информация");
inline const QString Confirmation = QStringLiteral("Подтверждение");
inline const QString Error = QStringLiteral("Ошибка");
inline const QString Program = QStringLiteral("Kvelto");
} // namespace captions

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual MessageAnswer show(const Message &m) = 0;

    void error(const QString &text) { show({captions::Error, text, MessageIcon::Error, MessageButtons::Ok}); }
    void info(const QString &text) { show({captions::Information, text, MessageIcon::Information, MessageButtons::Ok}); }
};

} // namespace kvelto

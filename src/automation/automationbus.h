#pragma once
// The automation server on the session bus: the name "Pelk.Server", the
// object "/Pelk/Server" (interface "Pelk.Server") whose CreateObject gives
// each client its own object "/Pelk/Server/<n>" (interface "Pelk.IServer"),
// and the count of live objects. An object ends with its Release or when the
// client that created it leaves the bus. Nothing listens anywhere but on the
// session bus.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QDBusServiceWatcher;

namespace kvelto {

class AutomationServer;
class TServer;

inline const QString ServerName = QStringLiteral("Pelk.Server");
inline const QString ServerPath = QStringLiteral("/Pelk/Server");
inline const QString ServerInterface = QStringLiteral("Pelk.IServer");

class AutomationBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Pelk.Server")
public:
    // `server` must outlive the bus object.
    AutomationBus(AutomationServer &server, QDBusConnection connection, QObject *parent = nullptr);
    ~AutomationBus() override;

    // Registers "/Pelk/Server" and takes the name; false (with `error`) when
    // the bus is not there or another program holds the name.
    bool start(QString *error = nullptr);

    // Objects the clients hold.
    int objectCount() const { return int(m_objects.size()); }
    // Called when the last object was released.
    std::function<void()> lastRelease;

public slots:
    // A new object for the calling client; its path.
    QDBusObjectPath CreateObject();

private:
    struct Entry {
        TServer *object;
        QString client;
    };
    void release(TServer *object);
    void clientLeft(const QString &client);

    AutomationServer &m_server;
    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher;
    std::map<QString, Entry> m_objects; // by path
    int m_next = 1;
};

} // namespace kvelto

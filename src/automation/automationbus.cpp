/*
 * Exports the automation server on a D-Bus connection and gives each client its own TServer
 * object. start registers the fixed server object and claims the service name without queuing.
 * CreateObject then registers a numbered child object for each call and records, in m_objects, the
 * bus name of the client that asked. A service watcher reports clients that leave; clientLeft ends
 * their objects through Release, which calls back into release. release unregisters the path,
 * schedules deletion, stops watching a client that holds nothing more, and calls lastRelease once
 * no object is left.
 */
#include "automation/automationbus.h"

#include "automation/tserver.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

namespace kvelto {

AutomationBus::AutomationBus(AutomationServer &server, QDBusConnection connection, QObject *parent)
    : QObject(parent), m_server(server), m_connection(connection),
      m_watcher(new QDBusServiceWatcher(this))
{
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &AutomationBus::clientLeft);
}

AutomationBus::~AutomationBus()
{
    // Objects still held at destruction are unregistered and deleted here directly, not through
    // release, so lastRelease is not called.
    for (auto &[path, entry] : m_objects) {
        m_connection.unregisterObject(path);
        delete entry.object;
    }
    if (m_connection.isConnected()) {
        m_connection.unregisterObject(ServerPath);
        m_connection.unregisterService(ServerName);
    }
}

bool AutomationBus::start(QString *error)
{
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_connection.isConnected())
        return failed(m_connection.lastError().message());
    // ExportAllSlots exports the public slots, and the header declares CreateObject as the only
    // public slot of this class.
    if (!m_connection.registerObject(ServerPath, this, QDBusConnection::ExportAllSlots))
        return failed(QStringLiteral("the object %1 is taken").arg(ServerPath));
    QDBusConnectionInterface *bus = m_connection.interface();
    // DontQueueService with DontAllowReplacement makes the request fail at once when another
    // connection owns the name, instead of waiting in line, and keeps later programs from taking
    // the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus->registerService(ServerName, QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Undoes the object registration, so a failed start leaves nothing registered on the
        // connection.
        m_connection.unregisterObject(ServerPath);
        return failed(reply.isValid() ? QStringLiteral("another program serves %1").arg(ServerName)
                                      : reply.error().message());
    }
    return true;
}

QDBusObjectPath AutomationBus::CreateObject()
{
    // An in-process call has no calling service; its objects get an empty client and are never
    // watched.
    const QString client = calledFromDBus() ? message().service() : QString();
    // Paths are numbered from m_next, which only grows, so a path is not reused: /Pelk/Server/1,
    // /Pelk/Server/2 and so on.
    const QString path = ServerPath + QLatin1Char('/') + QString::number(m_next++);
    // The callback lets the TServer hand itself back to release when it is released.
    auto *object = new TServer(m_server, [this](TServer *o) { release(o); });
    if (!m_connection.registerObject(path, object,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        delete object;
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot register %1").arg(path));
        return {};
    }
    m_objects[path] = {object, client};
    if (!client.isEmpty()) {
        // A client holding several objects is added to the watcher once per object; release
        // removes it only when its last object is gone.
        m_watcher->addWatchedService(client);
        // A client gone before the watch began is never reported.
        if (!m_connection.interface()->isServiceRegistered(client).value())
            QMetaObject::invokeMethod(this, [this, client] { clientLeft(client); }, Qt::QueuedConnection);
    }
    return QDBusObjectPath(path);
}

void AutomationBus::release(TServer *object)
{
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        if (it->second.object != object)
            continue;
        const QString client = it->second.client;
        m_connection.unregisterObject(it->first);
        m_objects.erase(it);
        object->deleteLater(); // it may be answering the call that released it
        // The entry has already been erased, so this finds only the client's other objects.
        const bool clientHoldsMore = std::any_of(m_objects.begin(), m_objects.end(),
                                                 [&](const auto &e) { return e.second.client == client; });
        if (!clientHoldsMore && !client.isEmpty())
            m_watcher->removeWatchedService(client);
        if (m_objects.empty() && lastRelease)
            lastRelease();
        return;
    }
}

void AutomationBus::clientLeft(const QString &client)
{
    // Objects are collected first because Release leads to release, which erases from m_objects;
    // calling it while iterating the map would invalidate the iterator.
    std::vector<TServer *> gone;
    for (const auto &[path, entry] : m_objects)
        if (entry.client == client)
            gone.push_back(entry.object);
    for (TServer *object : gone)
        object->Release();
}

} // namespace kvelto

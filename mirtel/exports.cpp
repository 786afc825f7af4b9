// The four exports of the terminal module: the object maker, the
// registration pair of the class registry, and whether the module may be
// unloaded.

#include "mirtel/module.h"
#include "mirtel/offline.h"

extern "C" {

Q_DECL_EXPORT kvelto::OutsideObject *kvelto_create_object(const char *className)
{
    const QByteArray name(className ? className : "");
    if (name == "Offline")
        return new mirtel::Offline(mirtel::module().link());
    if (name == "ModuleInfo")
        return new mirtel::ModuleInfo();
    return nullptr;
}

Q_DECL_EXPORT int kvelto_register_server(const char *libraryPath)
{
    const QString lib = QString::fromUtf8(libraryPath ? libraryPath : "");
    if (lib.isEmpty())
        return 1;
    using kvelto::classregistry::Entry;
    const bool ok = kvelto::classregistry::put(QLatin1String(mirtel::identity::OfflineProgId), Entry{lib, QStringLiteral("Offline")})
        && kvelto::classregistry::put(QLatin1String(mirtel::identity::ModuleInfoProgId), Entry{lib, QStringLiteral("ModuleInfo")});
    return ok ? 0 : 1;
}

Q_DECL_EXPORT int kvelto_unregister_server()
{
    const bool ok = kvelto::classregistry::put(QLatin1String(mirtel::identity::OfflineProgId), std::nullopt)
        && kvelto::classregistry::put(QLatin1String(mirtel::identity::ModuleInfoProgId), std::nullopt);
    return ok ? 0 : 1;
}

// 0 when no object of the module lives and it may be unloaded.
Q_DECL_EXPORT int kvelto_can_unload_now() { return mirtel::module().objects() == 0 ? 0 : 1; }

} // extern "C"

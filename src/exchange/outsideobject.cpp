#include "exchange/outsideobject.h"

#include <QLibrary>
#include <map>

namespace kvelto {

namespace {

using CreateFn = OutsideObject *(*)(const char *);

// A loaded library stays loaded for the rest of the run: objects it made
// may still be alive when their creator is gone. Its handle is never
// destroyed either: at exit Qt's own library store may be gone before a
// static handle would let go of it, which strands the handle's data.
QLibrary *loadOnce(const QString &path, QString *error)
{
    static auto &loaded = *new std::map<QString, std::unique_ptr<QLibrary>>;
    auto it = loaded.find(path);
    if (it != loaded.end())
        return it->second.get();
    auto lib = std::make_unique<QLibrary>(path);
    if (!lib->load()) {
        if (error)
            *error = lib->errorString();
        return nullptr;
    }
    return loaded.emplace(path, std::move(lib)).first->second.get();
}

// The registry installed with the programs, beside the libraries it names:
// KVELTO_INSTALLED_CLASSES is its path relative to the running program's
// folder.
std::optional<classregistry::Entry> findInstalled(const QString &name)
{
    if (qEnvironmentVariableIsSet("KVELTO_CLASS_REGISTRY"))
        return std::nullopt;
    const QFileInfo program(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    const QString file = QDir(program.absolutePath()).absoluteFilePath(QStringLiteral(KVELTO_INSTALLED_CLASSES));
    std::optional<classregistry::Entry> entry = classregistry::find(name, file);
    if (entry)
        entry->library = QFileInfo(file).dir().absoluteFilePath(entry->library);
    return entry;
}

} // namespace

std::unique_ptr<OutsideObject> createOutsideObject(const QString &name, QString *error)
{
    auto say = [error](const QString &text) {
        if (error)
            *error = text;
        return nullptr;
    };
    auto entry = classregistry::find(name);
    if (!entry)
        entry = findInstalled(name);
    if (!entry)
        return say(QStringLiteral("class not registered: ") + name);
    QLibrary *lib = loadOnce(entry->library, error);
    if (!lib)
        return nullptr;
    const auto create = reinterpret_cast<CreateFn>(lib->resolve("kvelto_create_object"));
    if (!create)
        return say(QStringLiteral("not an object library: ") + entry->library);
    OutsideObject *object = create(entry->className.toUtf8().constData());
    if (!object)
        return say(QStringLiteral("class refused by its library: ") + entry->className);
    return std::unique_ptr<OutsideObject>(object);
}

} // namespace kvelto

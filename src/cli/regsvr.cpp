// kvelto-regsvr: writes (or with -u removes) the class registry lines of an
// object library, by calling its own registration export, so that programs
// can create its objects by name.
//
//   kvelto-regsvr [-u] LIBRARY

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool unregister = !args.isEmpty() && args.front() == QLatin1String("-u");
    if (unregister)
        args.removeFirst();
    if (args.size() != 1) {
        std::fputs("usage: kvelto-regsvr [-u] LIBRARY\n", stderr);
        return 64;
    }
    const QString path = QFileInfo(args.front()).absoluteFilePath();
    QLibrary lib(path);
    if (!lib.load()) {
        std::fprintf(stderr, "kvelto-regsvr: %s\n", qPrintable(lib.errorString()));
        return 1;
    }
    int result = 1;
    if (unregister) {
        if (auto fn = reinterpret_cast<int (*)()>(lib.resolve("kvelto_unregister_server")))
            result = fn();
    } else if (auto fn = reinterpret_cast<int (*)(const char *)>(lib.resolve("kvelto_register_server"))) {
        result = fn(path.toUtf8().constData());
    } else {
        std::fprintf(stderr, "kvelto-regsvr: %s has no registration export\n", qPrintable(path));
        return 1;
    }
    if (result != 0)
        std::fprintf(stderr, "kvelto-regsvr: the library refused (%d)\n", result);
    return result == 0 ? 0 : 1;
}

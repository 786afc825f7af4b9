// Arbitrary bytes as the XML files of the file-exchange registers: as the
// product file and the journal on a register's drive (kinds 24, 25), read
// through the device object, and as the base file and the tagged journal
// the receipt printer (kind 23) sends. Nothing may crash; every product of
// a loaded file must read.
#include "drivers/files/filedevices.h"
#include "drivers/files/rantad.h"
#include "drivers/files/xmldoc.h"
#include "exchange/device.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace kvelto;
    static QTemporaryDir dir(QFile::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/xmlfiles_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/xmlfiles_fuzz-XXXXXX"));
    static const bool registered = [] {
        files::registerFileDrivers();
        files::setVolumeLister([] { return QStringList{dir.path()}; });
        return true;
    }();
    (void)registered;
    if (!dir.isValid())
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    put(dir.filePath(QStringLiteral("GOODS.XML")), bytes);
    put(dir.filePath(QStringLiteral("JOURNAL.XML")),
        QByteArrayLiteral("<?xml version=\"1.0\"?>\r\n<journal kkm=\"00000001\">") + bytes);
    static DeviceEnvironment env;
    TDevice dev(env);
    dev.Kind = 24;
    dev.KKMNum = 1;
    if (!files::locateDevice(dev))
        std::abort();
    int count = 0;
    if (files::loadProducts(dev) && files::productCount(dev, count)) {
        for (int n = 1; n <= std::min(count, 200); ++n) {
            dev.ProductNo = n;
            if (!dev.ReadTovar())
                std::abort();
        }
    }
    if (files::loadJournal(dev)) {
        for (int n = 1; n <= 20; ++n) {
            dev.ProductNo = n;
            if (!dev.ReadUchet())
                std::abort();
        }
    }
    files::release(dev);

    files::XmlDocument doc;
    if (files::rantad::parseBaseFile(bytes, doc))
        (void)files::elementCount(doc.root());
    std::unordered_map<int64_t, Currency> totals;
    (void)files::rantad::parseJournalFile(bytes, totals);
    return 0;
}

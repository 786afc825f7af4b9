#pragma once
// A work folder holding the fake CE companion library (as "KveltoCE.dll")
// and a file named "Cedrol.dll", and a handheld folder behind the fake.

#include "sim/ce/handheld.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kvelto::testsupport {

namespace handheld = kvelto::sim::handheld;

class CeFolders {
public:
    CeFolders()
    {
        QDir(work.path()).mkpath(QStringLiteral("CE"));
        qputenv("KVELTO_FAKE_CE_HANDHELD", hand.path().toLocal8Bit());
        qunsetenv("KVELTO_FAKE_CE_FAIL");
    }
    ~CeFolders()
    {
        qunsetenv("KVELTO_FAKE_CE_HANDHELD");
        qunsetenv("KVELTO_FAKE_CE_FAIL");
    }

    // A fresh copy per fixture: each copy is a library of its own, so its
    // state starts empty.
    bool installCompanion(const char *library = KVELTO_FAKE_KVELTOCE, bool withFileActions = true)
    {
        if (!QFile::copy(QString::fromLocal8Bit(library), workFile("KveltoCE.dll")))
            return false;
        return !withFileActions || touch(workFile("Cedrol.dll"));
    }
    static bool touch(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }

    QString workFile(const char *name) const { return QDir(work.path()).filePath(QString::fromUtf8(name)); }
    QString ceFile(const QString &name) const { return QDir(work.path()).filePath(QStringLiteral("CE/") + name); }
    std::filesystem::path handheldPath() const { return hand.path().toStdString(); }

    // A data file waiting on the handheld for device type/number.
    void putOnHandheld(int type, int number, const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        const auto folder = handheld::deviceFolder(handheldPath(), type, number);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(handheld::writeFile(folder / name, bytes));
    }
    void listDevices(const std::vector<std::array<uint8_t, handheld::DeviceSize>> &list) const
    {
        ASSERT_TRUE(handheld::writeDevices(handheldPath(), list));
    }
    static void failing(const char *failures) { qputenv("KVELTO_FAKE_CE_FAIL", failures); }

    QTemporaryDir work;
    QTemporaryDir hand;
};

} // namespace kvelto::testsupport

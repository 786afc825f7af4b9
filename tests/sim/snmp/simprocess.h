#pragma once
// kvelto-sim run as a program serving emulated network scanners on loopback
// UDP ports it chooses; the tests learn the ports from its listing.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kvelto::test {

class SnmpSimProcess {
public:
    // `kinds`: "dork53", "dork55"; one agent each.
    explicit SnmpSimProcess(const QStringList &kinds)
    {
        QStringList args{QStringLiteral("--dir"), m_dir.path()};
        for (const QString &k : kinds)
            args << QStringLiteral("--snmp") << QStringLiteral("0") << QStringLiteral("--model") << k;
        m_process.setProgram(QStringLiteral(KVELTO_SIM_PROGRAM));
        m_process.setArguments(args);
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted());
        QByteArray out;
        while (out.count('\n') < kinds.size() + 1 && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() >= 2 && f[1].startsWith("udp:"))
                addresses << QString::fromLatin1(f[1].mid(4));
        }
        EXPECT_EQ(addresses.size(), kinds.size()) << out.constData();
    }
    ~SnmpSimProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    QStringList addresses; // "127.0.0.1:PORT", in the order of the kinds

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace kvelto::test

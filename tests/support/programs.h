#pragma once
// The programs themselves in tests: kvelto-sim serving emulators on a socket
// line, and a program run to its end with its exit status and output.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace kvelto::testsupport {

// kvelto-sim with the given models ("dork50:01") on one socket line.
class SimProgram {
public:
    ~SimProgram() { stop(); }

    // Starts it and waits until the socket is there.
    bool start(const QString &program, const QString &stateFolder, const QString &socket, const QStringList &models)
    {
        QStringList args{QStringLiteral("--dir"), stateFolder, QStringLiteral("--socket"), socket};
        for (const QString &m : models)
            args << QStringLiteral("--model") << m;
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QThread::msleep(50);
        return QFile::exists(socket);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

struct ProgramRun {
    int exitCode = -1; // -1: it did not end normally
    QString err, out;
};

// Runs the program to its end; with stopAfterMs >= 0 it gets SIGINT after
// that long.
inline ProgramRun runProgram(const QString &program, const QStringList &args, int stopAfterMs = -1)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted());
    if (stopAfterMs >= 0) {
        p.waitForFinished(stopAfterMs);
        ::kill(pid_t(p.processId()), SIGINT);
    }
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError()),
            QString::fromLocal8Bit(p.readAllStandardOutput())};
}

} // namespace kvelto::testsupport

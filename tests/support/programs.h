#pragma once
// The programs themselves in tests: kvelto-sim serving emulators on a socket
// line, and a program run to its end with its exit status and output.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <utility>
#include <vector>

namespace kvelto::testsupport {

// kvelto-sim with the given models ("dork50:01") on one socket line.
class SimProgram {
public:
    ~SimProgram() { stop(); }

    // Starts it and waits until the socket is there.
    bool start(const QString &program, const QString &stateFolder, const QString &socket, const QStringList &models)
    {
        return start(program, stateFolder, {{socket, models}});
    }
    // Several socket lines, each with its models.
    bool start(const QString &program, const QString &stateFolder,
               const std::vector<std::pair<QString, QStringList>> &lines)
    {
        QStringList args{QStringLiteral("--dir"), stateFolder};
        for (const auto &[socket, models] : lines) {
            args << QStringLiteral("--socket") << socket;
            for (const QString &m : models)
                args << QStringLiteral("--model") << m;
        }
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        const auto ready = [&] {
            return std::all_of(lines.begin(), lines.end(), [](const auto &l) { return QFile::exists(l.first); });
        };
        for (int i = 0; i < 100 && !ready(); ++i)
            QThread::msleep(50);
        return ready();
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
// that long. `inChild` runs in the child before the program starts.
inline ProgramRun runProgram(const QString &program, const QStringList &args, int stopAfterMs = -1,
                             const std::function<void()> &inChild = {})
{
    QProcess p;
    if (inChild)
        p.setChildProcessModifier(inChild);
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

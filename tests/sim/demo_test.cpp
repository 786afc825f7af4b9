// The demo as a new user starts it: kvelto-sim --demo sets up a work folder
// for each set of kinds, fills every base, and kvelto-cli reads every base
// back (side by side: each base has a line of its own).

#include "core/basetable.h"
#include "core/devicekinds.h"
#include "core/recordline.h"
#include "sim/demo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace kvelto;

namespace {

QString q(const char *s) { return QString::fromUtf8(s); }

class Demo : public ::testing::Test {
protected:
    void readBack(const QString &set, const std::function<bool(int kind)> &read);

    void TearDown() override
    {
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.terminate();
            EXPECT_TRUE(m_sim.waitForFinished(10000));
            EXPECT_EQ(m_sim.exitCode(), 0);
        }
    }

    // Starts the demo in `home` and waits until its bases are filled; the
    // program's output so far.
    QString start(const QString &home, const QString &set)
    {
        m_sim.setProgram(QStringLiteral(KVELTO_SIM_PROGRAM));
        m_sim.setArguments({QStringLiteral("--demo"), home, QStringLiteral("--set"), set});
        m_sim.setProcessChannelMode(QProcess::MergedChannels);
        m_sim.start();
        EXPECT_TRUE(m_sim.waitForStarted());
        QString out;
        while (!out.contains(QStringLiteral("kvelto-sim: demo ready")) && m_sim.waitForReadyRead(240000))
            out += QString::fromLocal8Bit(m_sim.readAll());
        return out;
    }

    // The environment demo.env gives the programs.
    static QStringList demoEnvironment(const QString &home)
    {
        QFile f(home + QStringLiteral("/demo.env"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList env = QProcess::systemEnvironment();
        for (const QString &line : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString item = line.mid(line.indexOf(QLatin1Char(' ')) + 1);
            env << item.remove(QLatin1Char('\''));
        }
        return env;
    }

    QProcess m_sim;
};

// Starts demo `set` and reads back every base whose kind `read` takes.
void Demo::readBack(const QString &set, const std::function<bool(int kind)> &read)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString out = start(home, set);
    ASSERT_TRUE(out.contains(QStringLiteral("kvelto-sim: demo ready\n"))) << out.toStdString();

    const auto bases = demo::demoSet(set);
    const QStringList env = demoEnvironment(home);
    // Four reads at a time: the emulated lines run in real time.
    std::vector<std::unique_ptr<QProcess>> reads(bases.size());
    const auto startRead = [&](size_t i) {
        if (i >= bases.size() || !read(bases[i].kind))
            return;
        auto p = std::make_unique<QProcess>();
        p->setEnvironment(env);
        p->start(QStringLiteral(KVELTO_CLI_PROGRAM),
                 {QStringLiteral("--home"), home, QStringLiteral("--base"), QString::number(i + 1),
                  QStringLiteral("--range"), QStringLiteral("%1..%2").arg(bases[i].first).arg(bases[i].last),
                  QStringLiteral("read-base"), QStringLiteral("--out"), dir.filePath(QStringLiteral("%1.bsd").arg(i + 1))});
        reads[i] = std::move(p);
    };
    constexpr size_t AtOnce = 4;
    for (size_t i = 0; i < AtOnce; ++i)
        startRead(i);
    for (size_t i = 0; i < bases.size(); ++i) {
        startRead(i + AtOnce);
        if (!reads[i])
            continue;
        QProcess &p = *reads[i];
        const demo::DemoBase &b = bases[i];
        const std::string what = deviceKindName(b.kind).toStdString();
        ASSERT_TRUE(p.waitForFinished(240000)) << what;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (b.kind == 12) { // listed, but has no exchange
            EXPECT_EQ(p.exitCode(), 4) << what << err.toStdString();
            EXPECT_TRUE(err.contains(q("Не верный тип прибора"))) << err.toStdString();
            continue;
        }
        ASSERT_EQ(p.exitCode(), 0) << what << ": " << err.toStdString();

        BaseTable expected, read;
        const QString expectedPath = dir.filePath(QStringLiteral("expected.bsd"));
        QFile e(expectedPath);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        e.write(demo::assortment(b.kind, b.first, b.last));
        e.close();
        ASSERT_EQ(loadRecordFile(expected, expectedPath, nullptr), LoadResult::Loaded);
        ASSERT_EQ(loadRecordFile(read, dir.filePath(QStringLiteral("%1.bsd").arg(i + 1)), nullptr), LoadResult::Loaded)
            << what;
        const auto &hidden = deviceKind(b.kind).hiddenProductColumns;
        const auto shown = [&](const char *field) {
            return std::none_of(hidden.begin(), hidden.end(), [&](const char *h) { return qstrcmp(h, field) == 0; });
        };
        for (int n = b.first; n <= b.last; ++n) {
            const ProductRow &want = expected.row(n - 1), &got = read.row(n - 1);
            SCOPED_TRACE(what + " product " + std::to_string(n));
            if (shown("Name")) {
                EXPECT_EQ(got.Name.trimmed(), want.Name);
            }
            if (shown("Price")) {
                EXPECT_EQ(got.Price, want.Price);
            }
            EXPECT_EQ(got.Code, want.Code);
        }
    }
}

constexpr int LabelScale = 7;

TEST_F(Demo, SetAReadsBackEveryBase)
{
    readBack(QStringLiteral("A"), [](int) { return true; });
}

TEST_F(Demo, SetBReadsBackEveryBaseButTheLabelScale)
{
    readBack(QStringLiteral("B"), [](int kind) { return kind != LabelScale; });
}

// The label scale reads its whole base whatever the range (102 labels of 12
// lines, two minutes at its 9600 baud): a test of its own, which runs beside
// the others.
TEST_F(Demo, SetBLabelScaleReadsItsWholeBase)
{
    readBack(QStringLiteral("B"), [](int kind) { return kind == LabelScale; });
}

TEST(DemoFolder, KeepsItsSetAndRefusesAForeignDeviceList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral(KVELTO_SIM_PROGRAM), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return std::pair{p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
    };
    QDir().mkpath(dir.filePath(QStringLiteral("own")));
    QFile list(dir.filePath(QStringLiteral("own/Device.ini")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    const QByteArray own("\"Number=1\",\"DeviceType=x\"\r\n");
    list.write(own);
    list.close();
    const auto [code, err] = run({QStringLiteral("--demo"), dir.filePath(QStringLiteral("own"))});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("has a device list of its own"))) << err.toStdString();
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), own);

    QDir().mkpath(dir.filePath(QStringLiteral("b/sim")));
    QFile mark(dir.filePath(QStringLiteral("b/sim/demo-set")));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.write("B\n");
    mark.close();
    const auto [code2, err2] = run({QStringLiteral("--demo"), dir.filePath(QStringLiteral("b")), QStringLiteral("--set"),
                                    QStringLiteral("a")});
    EXPECT_EQ(code2, 1);
    EXPECT_TRUE(err2.contains(QStringLiteral("holds demo set B"))) << err2.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("b/Device.ini"))));

    const auto [code3, err3] = run({QStringLiteral("--demo"), dir.filePath(QStringLiteral("c")), QStringLiteral("--set"),
                                    QStringLiteral("C")});
    EXPECT_EQ(code3, 2);
}

} // namespace

// The demo as a new user starts it: kvelto-sim --demo sets up a work folder
// for each set of kinds, fills every base, and kvelto-cli reads every base
// back (side by side: each base has a line of its own).

#include "core/basetable.h"
#include "core/devicekinds.h"
#include "core/recordline.h"
#include "sim/demo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <numeric>

using namespace kvelto;

namespace {

// q turns the UTF-8 literals into QStrings for comparison with the Cyrillic messages.
QString q(const char *s) { return QString::fromUtf8(s); }

// 7 is the kind number readBack treats as the label scale and starts first.
constexpr int LabelScale = 7;

// The fixture owns one kvelto-sim process for the test; it keeps serving the reads after
// announcing readiness, so TearDown has to end it.
class Demo : public ::testing::Test {
protected:
    void readBack(const QString &set);

    void TearDown() override
    {
        // The simulator is terminated and must exit with code 0 within 10 s; if it is already
        // stopped, nothing is checked.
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
        // Channels are merged so the ready line is found whether the simulator prints it to stdout
        // or to stderr.
        m_sim.setProcessChannelMode(QProcess::MergedChannels);
        m_sim.start();
        EXPECT_TRUE(m_sim.waitForStarted());
        QString out;
        // Each wait can last up to 240 s and restarts whenever output arrives; if none comes, the
        // text so far is returned and the caller's check fails, printing it.
        while (!out.contains(QStringLiteral("kvelto-sim: demo ready")) && m_sim.waitForReadyRead(240000))
            out += QString::fromLocal8Bit(m_sim.readAll());
        return out;
    }

    // The environment demo.env gives the programs.
    static QStringList demoEnvironment(const QString &home)
    {
        // Each line of demo.env holds a leading word, a space and then a setting; the text after
        // the first space has its single quotes removed, so w X='1' becomes X=1.
        QFile f(home + QStringLiteral("/demo.env"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // The settings are appended after the system environment, so the programs still get
        // everything else from it.
        QStringList env = QProcess::systemEnvironment();
        for (const QString &line : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString item = line.mid(line.indexOf(QLatin1Char(' ')) + 1);
            env << item.remove(QLatin1Char('\''));
        }
        return env;
    }

    QProcess m_sim;
};

// Starts demo `set` and reads back every base.
void Demo::readBack(const QString &set)
{
    // The temporary folder, with the demo's home inside it, is deleted when readBack returns.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString out = start(home, set);
    ASSERT_TRUE(out.contains(QStringLiteral("kvelto-sim: demo ready\n"))) << out.toStdString();

    // Each base has a kind and a range first..last; its index i + 1 is the base number passed to
    // kvelto-cli and used in its output file name.
    const auto bases = demo::demoSet(set);
    const QStringList env = demoEnvironment(home);
    // Three reads at a time (the emulated lines run in real time), the
    // longest first: the label scale reads its whole base whatever the range,
    // 102 labels of 12 lines, two minutes at its 9600 baud.
    std::vector<size_t> order(bases.size());
    std::iota(order.begin(), order.end(), 0);
    const auto length = [&](size_t i) { return bases[i].kind == LabelScale ? 1000 : bases[i].last - bases[i].first; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length(a) > length(b); });
    // reads is indexed by base, not by start order, so the results line up with bases in the
    // checks below.
    std::vector<std::unique_ptr<QProcess>> reads(bases.size());
    std::vector<size_t> running;
    // Each pass either starts another read, while fewer than three run and some remain, or waits
    // up to 20 ms on each running read and drops those that have finished; the loop ends once
    // every read has started and none is still running.
    for (size_t next = 0; next < order.size() || !running.empty();) {
        if (running.size() < 3 && next < order.size()) {
            const size_t i = order[next++];
            reads[i] = std::make_unique<QProcess>();
            reads[i]->setEnvironment(env);
            reads[i]->start(QStringLiteral(KVELTO_CLI_PROGRAM),
                            {QStringLiteral("--home"), home, QStringLiteral("--base"), QString::number(i + 1),
                             QStringLiteral("--range"), QStringLiteral("%1..%2").arg(bases[i].first).arg(bases[i].last),
                             QStringLiteral("read-base"), QStringLiteral("--out"),
                             dir.filePath(QStringLiteral("%1.bsd").arg(i + 1))});
            ASSERT_TRUE(reads[i]->waitForStarted());
            running.push_back(i);
            continue;
        }
        std::erase_if(running, [&](size_t i) {
            // The state check comes first, so a read that has already finished is dropped without
            // waiting.
            return reads[i]->state() == QProcess::NotRunning || reads[i]->waitForFinished(20);
        });
    }
    for (size_t i = 0; i < bases.size(); ++i) {
        const demo::DemoBase &b = bases[i];
        const std::string what = deviceKindName(b.kind).toStdString();
        const QString err = QString::fromLocal8Bit(reads[i]->readAllStandardError());
        QProcess &p = *reads[i];
        // The base of kind 12 is expected to fail with exit code 4 and its message instead of
        // producing a file.
        if (b.kind == 12) { // listed, but has no exchange
            EXPECT_EQ(p.exitCode(), 4) << what << err.toStdString();
            EXPECT_TRUE(err.contains(q("Не верный тип прибора"))) << err.toStdString();
            continue;
        }
        ASSERT_EQ(p.exitCode(), 0) << what << ": " << err.toStdString();

        // The expected table is built from the same assortment the demo filled and loaded through
        // loadRecordFile, so both sides are parsed the same way.
        BaseTable expected, read;
        // expected.bsd is overwritten for every base.
        const QString expectedPath = dir.filePath(QStringLiteral("expected.bsd"));
        QFile e(expectedPath);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        e.write(demo::assortment(b.kind, b.first, b.last));
        e.close();
        ASSERT_EQ(loadRecordFile(expected, expectedPath, nullptr), LoadResult::Loaded);
        ASSERT_EQ(loadRecordFile(read, dir.filePath(QStringLiteral("%1.bsd").arg(i + 1)), nullptr), LoadResult::Loaded)
            << what;
        // Columns the kind hides are left out of the comparison; Code is compared for every kind.
        const auto &hidden = deviceKind(b.kind).hiddenProductColumns;
        const auto shown = [&](const char *field) {
            return std::none_of(hidden.begin(), hidden.end(), [&](const char *h) { return qstrcmp(h, field) == 0; });
        };
        // Row n - 1 holds product n in both tables.
        for (int n = b.first; n <= b.last; ++n) {
            const ProductRow &want = expected.row(n - 1), &got = read.row(n - 1);
            SCOPED_TRACE(what + " product " + std::to_string(n));
            if (shown("Name")) {
                // Only the read name is trimmed; the expected one is compared as it is.
                EXPECT_EQ(got.Name.trimmed(), want.Name);
            }
            if (shown("Price")) {
                EXPECT_EQ(got.Price, want.Price);
            }
            EXPECT_EQ(got.Code, want.Code);
        }
    }
}

TEST_F(Demo, SetAReadsBackEveryBase)
{
    readBack(QStringLiteral("A"));
}

TEST_F(Demo, SetBReadsBackEveryBase)
{
    readBack(QStringLiteral("B"));
}

// A folder the demo may not take is refused with a message and left as it is.
TEST(DemoFolder, RefusesAForeignDeviceListAnotherSetAndAnUnknownOne)
{
    // A null deviceList or marker means no file is written; a non-null empty array would still
    // write an empty file.
    struct Case {
        const char *name;
        QByteArray deviceList, marker; // null: no file
        const char *set;
        int exitCode;
        const char *message;
    };
    const Case cases[] = {
        {"own list", "\"Number=1\",\"DeviceType=x\"\r\n", {}, "A", 1, "has a device list of its own"},
        {"other set", {}, "B\n", "a", 1, "holds demo set B"},
        {"binary marker", {}, QByteArray("\x01\xFF" "B\0\x90", 5), "A", 1, "names no demo set"},
        {"unknown set", {}, {}, "C", 2, "no demo set \"C\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const auto put = [&](const QString &name, const QByteArray &bytes) {
            // The parent folder is created first, because sim/demo-set lives in a subfolder.
            QDir().mkpath(QFileInfo(dir.filePath(name)).path());
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        if (!c.deviceList.isNull())
            put(QStringLiteral("Device.ini"), c.deviceList);
        if (!c.marker.isNull())
            put(QStringLiteral("sim/demo-set"), c.marker);
        QProcess p;
        p.start(QStringLiteral(KVELTO_SIM_PROGRAM),
                {QStringLiteral("--demo"), dir.path(), QStringLiteral("--set"), QString::fromLatin1(c.set)});
        // The simulator must refuse and exit on its own within 30 s.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QString::fromLatin1(c.message))) << err.toStdString();
        QFile list(dir.filePath(QStringLiteral("Device.ini")));
        // Device.ini must come out byte for byte as written; when none was written it must still
        // be missing, which gives an empty array equal to the null deviceList.
        EXPECT_EQ(list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray(), c.deviceList);
        // In no case does the refused run create Kvelto.ini.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Kvelto.ini"))));
    }
}

} // namespace

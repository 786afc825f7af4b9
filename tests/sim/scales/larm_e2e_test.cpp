// "Весы Pirn Larm (TCP)" end to end: the device object, the kind 21 driver
// and the scale maker's object, here its stand-in library, bound by name
// through a class registry file of the test's own.

#include "drivers/scales/larm.h"
#include "exchange/clock.h"
#include "exchange/device.h"
#include "exchange/exchangeerror.h"
#include "exchange/outsideobject.h"

#include <QLibrary>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvelto;

namespace {

// Dereferences the parse result unchecked; only fixed parseable literals are passed.
Currency money(const char *text) { return *Currency::parse(QString::fromLatin1(text)); }

class LarmE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Set before registration, so the registration export and every later class lookup use
        // this test's own file inside the temporary folder.
        qputenv("KVELTO_CLASS_REGISTRY", folder.filePath(QStringLiteral("classes.txt")).toUtf8());
        // KVELTO_LARM_DOUBLE is both the library loaded here and the path handed to its
        // registration export.
        QLibrary lib(QStringLiteral(KVELTO_LARM_DOUBLE));
        auto reg = reinterpret_cast<int (*)(const char *)>(lib.resolve("kvelto_register_server"));
        ASSERT_NE(reg, nullptr) << lib.errorString().toStdString();
        ASSERT_EQ(reg(KVELTO_LARM_DOUBLE), 0);
        // The object can only be created once registration has written larm::ClassName into the
        // registry file.
        control = createOutsideObject(QString::fromLatin1(larm::ClassName));
        ASSERT_NE(control, nullptr);
        call(QStringLiteral("DoubleReset"));

        registerLarmDriver();
        env.clock = &clock;
        dev.Kind = 21;
        dev.IPAddress = QStringLiteral("192.0.2.10");
        dev.Port.ComNum = 5001;
        ASSERT_TRUE(dev.Port.Open());
    }
    void TearDown() override
    {
        // Each test ends disconnected, whether or not it connected.
        larm::disconnect();
        registerDriver(21, nullptr);
        qunsetenv("KVELTO_CLASS_REGISTRY");
    }

    // A failed call records a test failure naming the member but still returns the empty result,
    // so the test goes on.
    QVariant call(const QString &member, QVariantList args = {})
    {
        QVariant result;
        EXPECT_TRUE(control->call(member, args, result)) << member.toStdString();
        return result;
    }

    QTemporaryDir folder;
    std::unique_ptr<OutsideObject> control;
    VirtualClock clock;
    DeviceEnvironment env;
    TDevice dev{env};
};

TEST_F(LarmE2E, WritesAndReadsAProductThroughTheObject)
{
    ASSERT_TRUE(larm::connect(dev));
    ASSERT_TRUE(larm::beginExchange());
    TLabelRecord &l = dev.Label;
    // The tab and the CR LF are sent as spaces: "Хлеб ржаной" and "нарезка" followed by two spaces
    // in the stored fields.
    l.Name = QStringLiteral("Хлеб\tржаной");
    l.Name2 = QStringLiteral("нарезка\r\n");
    l.Price = money("45.678");
    l.ShelfLife = QStringLiteral("3");
    l.Tare = 0.0125;
    l.Code = QStringLiteral("205");
    l.GroupCode = 7;
    l.PieceFlag = 1;
    for (int i = 0; i < 12; ++i)
        l.Lines[size_t(i)] = QStringLiteral("строка %1").arg(i + 1);
    dev.ProductNo = 42;
    ASSERT_TRUE(dev.WriteTovar()) << ExchangeError;
    EXPECT_EQ(larm::lastAutomationCode(), 0);
    const QStringList stored = call(QStringLiteral("DoublePlu"), {42}).toString().split(u'\t');
    ASSERT_EQ(stored.size(), 23);
    // 45.678 is stored as 4568 kopecks, and tare 0.0125 kg as 13 g (12.5 rounded up).
    EXPECT_EQ(stored.mid(0, 13),
              (QStringList{"42", "Хлеб ржаной", "нарезка  ", "4568", "3", "13", "3", "205", "7", "0", "0", "1", "2"}));
    EXPECT_EQ(stored[22], "строка 10");

    dev.Label = TLabelRecord();
    dev.ProductNo = 42;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_EQ(dev.Label.Name, "Хлеб ржаной");
    // The read-back values are the rounded stored ones, 45.68 and 0.013, not the values written.
    EXPECT_EQ(dev.Label.Price, money("45.68"));
    EXPECT_EQ(dev.Label.ShelfLife, "3");
    EXPECT_DOUBLE_EQ(dev.Label.Tare, 0.013);
    EXPECT_EQ(dev.Label.Code, "205");
    EXPECT_EQ(dev.Label.GroupCode, 7);
    EXPECT_EQ(dev.Label.PieceFlag, 1);
    EXPECT_EQ(dev.Label.Lines[9], "строка 10");
    EXPECT_TRUE(dev.Label.Lines[10].isEmpty());

    // An unknown PLU reads as an empty product.
    dev.ProductNo = 43;
    ASSERT_TRUE(dev.ReadTovar());
    EXPECT_TRUE(dev.Label.Name.isEmpty());
    // An unknown PLU reads back with code "0", not an empty code.
    EXPECT_EQ(dev.Label.Code, "0");

    larm::stopExchange();
    larm::disconnect();
    const QStringList calls = call(QStringLiteral("DoubleCalls")).toStringList();
    EXPECT_EQ(calls.first(), "Connect");
    EXPECT_TRUE(calls.contains(QStringLiteral("BeginExchange")));
    // The log must end with StopExchange then DisConnect, in that order.
    EXPECT_EQ(calls.mid(calls.size() - 2), (QStringList{"StopExchange", "DisConnect"}));
}

TEST_F(LarmE2E, LoadResultsBecomeErrorCodes)
{
    ASSERT_TRUE(larm::connect(dev));
    struct Row { QVariantList script; int error; int automation; int64_t pausedMs; };
    // Each script lists the load results for successive attempts. A 2 or 7 is tried again 1000
    // virtual ms later: three 2s give 2000 ms, then error 20; 7 then 1 succeeds after 1000 ms.
    // Each nonzero error comes with an automation code 9 higher, e.g. 20 and 29; results 0 and 4
    // both give 19.
    const Row rows[] = {
        {{2, 2, 2}, 20, 29, 2000}, {{7, 7, 7}, 24, 33, 2000}, {{7, 1}, 0, 0, 1000},
        {{3}, 21, 30, 0},          {{0}, 19, 28, 0},          {{4}, 19, 28, 0},
        {{5}, 22, 31, 0},          {{6}, 23, 32, 0},
    };
    for (const Row &r : rows) {
        call(QStringLiteral("DoubleScriptLoad"), {r.script});
        dev.ProductNo = 1;
        // On the virtual clock the pause is measured exactly, not approximately.
        const int64_t start = clock.nowMs();
        EXPECT_EQ(dev.WriteTovar(), r.error == 0);
        EXPECT_EQ(ExchangeError, r.error);
        EXPECT_EQ(larm::lastAutomationCode(), r.automation);
        EXPECT_EQ(clock.nowMs() - start, r.pausedMs);
    }
}

TEST_F(LarmE2E, AnUnreachableScaleIsNotConnectedAfter3000Ms)
{
    call(QStringLiteral("DoubleSetReachable"), {false});
    const int64_t start = clock.nowMs();
    EXPECT_FALSE(larm::connect(dev));
    EXPECT_EQ(ExchangeError, 22);
    // The connect attempt waits at least 3000 ms but less than 3200 ms before failing with 22.
    EXPECT_GE(clock.nowMs() - start, 3000);
    EXPECT_LT(clock.nowMs() - start, 3200);
    larm::disconnect();
    dev.ProductNo = 1;
    // A failed connect leaves later exchanges failing with 22.
    EXPECT_FALSE(dev.ReadTovar());
    EXPECT_EQ(ExchangeError, 22);
}

TEST_F(LarmE2E, AnUnregisteredObjectIsError18AndDisconnectingIsSafe)
{
    // The file named here was never written, so the class lookup fails; TearDown unsets the
    // variable.
    qputenv("KVELTO_CLASS_REGISTRY", folder.filePath(QStringLiteral("none.txt")).toUtf8());
    EXPECT_FALSE(larm::connect(dev));
    EXPECT_EQ(ExchangeError, 18);
    larm::disconnect();
    larm::stopExchange();
    dev.ProductNo = 1;
    EXPECT_FALSE(dev.WriteTovar());
    // After the failed connect, the write reports 22, not the lookup's 18.
    EXPECT_EQ(ExchangeError, 22);
}

TEST_F(LarmE2E, TheRegisterExportsKeepTheRegistryFile)
{
    const auto entry = classregistry::find(QString::fromLatin1(larm::ClassName));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->className, "clsLarmTcp");
    QLibrary lib(QStringLiteral(KVELTO_LARM_DOUBLE));
    auto unreg = reinterpret_cast<int (*)()>(lib.resolve("kvelto_unregister_server"));
    ASSERT_NE(unreg, nullptr);
    // Unregistering removes the entry from the registry file, after which creation fails and fills
    // in the error text.
    EXPECT_EQ(unreg(), 0);
    EXPECT_FALSE(classregistry::find(QString::fromLatin1(larm::ClassName)));
    QString error;
    EXPECT_EQ(createOutsideObject(QString::fromLatin1(larm::ClassName), &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

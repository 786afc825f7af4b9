// The emulated agent against an independent SNMP peer: the net-snmp
// command-line tools, talking to kvelto-sim over loopback UDP.

#include "sim/snmp/simprocess.h"

#include <QStandardPaths>

using kvelto::test::SnmpSimProcess;

namespace {

// Prefix of every object the tests ask for; callers append the rest, so kSub + "1.1" is
// 1.3.6.1.4.1.32473.20.3.1.1, which the tools print with a leading dot because of -On.
const QString kSub = QStringLiteral("1.3.6.1.4.1.32473.20.3.");

// Result of one tool call: its exit code and its output, which the assertions search with
// contains().
struct ToolRun {
    int exitCode = -1;
    QString out;
};

// Runs one net-snmp command to its end, with fixed options placed before the caller's arguments,
// so each call differs only in community, output format, agent and objects.
ToolRun tool(const QString &name, const QStringList &args)
{
    QProcess p;
    // Merged so error texts such as "Timeout", "badValue" or "noSuchName" land in the same string
    // as the values, whichever channel the tool writes them to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // No MIBs: the output names objects by number.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty MIBS list and a nonexistent MIBDIRS keep the tools from loading any MIB, so the
    // expected strings do not depend on what is installed on the machine.
    env.insert(QStringLiteral("MIBS"), QString());
    env.insert(QStringLiteral("MIBDIRS"), QStringLiteral("/nonexistent"));
    p.setProcessEnvironment(env);
    // SNMPv1, numeric object names, no retries and a one-second timeout: an agent that drops a
    // request makes the tool give up after about a second with "Timeout", which the community
    // checks rely on.
    p.start(name, QStringList{QStringLiteral("-v1"), QStringLiteral("-On"), QStringLiteral("-r0"), QStringLiteral("-t1")} + args);
    // A hung tool fails the test after twenty seconds, but the function still returns whatever was
    // read.
    EXPECT_TRUE(p.waitForFinished(20000));
    // Long values wrap over lines: compare with single blanks.
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll()).simplified()};
}

class NetSnmpTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only snmpget is probed; snmpset is expected to come from the same package.
        if (QStandardPaths::findExecutable(QStringLiteral("snmpget")).isEmpty())
            GTEST_SKIP() << "the net-snmp tools (package snmp) are not installed";
    }
};

TEST_F(NetSnmpTools, GetAndSetOfTheProductsAndTheTape)
{
    // One emulator process with two agents; addresses follow the order of the kinds, so index 0 is
    // dork55 and index 1 is dork53.
    SnmpSimProcess sim({QStringLiteral("dork55"), QStringLiteral("dork53")});
    ASSERT_EQ(sim.addresses.size(), 2);
    const QString dork55 = sim.addresses[0], dork53 = sim.addresses[1];

    // The demo's product 1: code 4600700001, piece price 89.90 in kopecks, "MILK".
    ToolRun get = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"), dork55,
                                              kSub + QStringLiteral("1.1"), kSub + QStringLiteral("6")});
    // Stops the test here, so the later checks do not run against an agent that never answered.
    ASSERT_EQ(get.exitCode, 0) << get.out.toStdString();
    // With -Ox the tool prints octet strings as hex bytes, so the expected text is the value the
    // agent holds, byte for byte.
    EXPECT_TRUE(get.out.contains(QStringLiteral(".1.3.6.1.4.1.32473.20.3.1.1 = Hex-STRING: 30 30 34 36 30 30 37 30 30 30 30 31 01 00 "
                                                "00 00 23 1E 4D 49 4C 4B")))
        << get.out.toStdString();
    EXPECT_TRUE(get.out.contains(QStringLiteral(".1.3.6.1.4.1.32473.20.3.6 = Hex-STRING: 30 30 34 36 30 30 37 30 30 30 30 31")))
        << get.out.toStdString();

    // A SetRequest of a new image, read back.
    const QString image = QStringLiteral("303030303030303030313233") + QStringLiteral("0207000000FF") +
                          QStringLiteral("4B4F4C42415341202020202020202020") + QStringLiteral("20");
    // The type letter "x" sends the value as a hex octet string; the write goes to index 5000
    // under the community the set calls use.
    ToolRun set = tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), dork55,
                                              kSub + QStringLiteral("8.5000"), QStringLiteral("x"), image});
    ASSERT_EQ(set.exitCode, 0) << set.out.toStdString();
    ToolRun back = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"), dork55,
                                               kSub + QStringLiteral("8.5000")});
    EXPECT_TRUE(back.out.contains(QStringLiteral("30 30 30 30 30 30 30 30 30 31 32 33 02 07 00 00 00 FF 4B 4F 4C 42 41 53 41")))
        << back.out.toStdString();

    // All or nothing: a good image with a bad one leaves both untouched.
    ToolRun mixed = tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), dork55,
                                                kSub + QStringLiteral("1.2"), QStringLiteral("x"), image,
                                                kSub + QStringLiteral("1.3"), QStringLiteral("x"), QStringLiteral("0102")});
    // The second image is two bytes long, so the agent refuses the request and the tool exits
    // non-zero.
    EXPECT_NE(mixed.exitCode, 0);
    EXPECT_TRUE(mixed.out.contains(QStringLiteral("badValue"))) << mixed.out.toStdString();
    ToolRun untouched = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"),
                                                    dork55, kSub + QStringLiteral("1.2")});
    // Object 1.2 still holds its earlier bytes, so the good image sent in the same request was not
    // applied.
    EXPECT_TRUE(untouched.out.contains(QStringLiteral("30 30 34 36 30 30 37 30 30 30 30 32"))) << untouched.out.toStdString();

    // Clearing free sums and the tape of "ДОРК - 55", the tape of "ДОРК - 53".
    EXPECT_EQ(tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), dork55,
                                               kSub + QStringLiteral("5.1"), QStringLiteral("i"), QStringLiteral("0")})
                  .exitCode,
              0);
    ToolRun sums = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"), dork55,
                                               kSub + QStringLiteral("5.1"), kSub + QStringLiteral("5.3")});
    // After the clear, 5.1 reads as zeros while 5.3 keeps its nonzero bytes, so the clear touched
    // only the sum that was written.
    EXPECT_TRUE(sums.out.contains(QStringLiteral("5.1 = Hex-STRING: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")))
        << sums.out.toStdString();
    EXPECT_TRUE(sums.out.contains(QStringLiteral("5.3 = Hex-STRING: 98 3A 00 00 00 00 00 00 DC 05"))) << sums.out.toStdString();
    ToolRun tape = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"), dork53,
                                               kSub + QStringLiteral("3.1"), kSub + QStringLiteral("4.2")});
    EXPECT_TRUE(tape.out.contains(QStringLiteral("3.1 = Hex-STRING: 29 00 04 11 24 02 00"))) << tape.out.toStdString();
    EXPECT_TRUE(tape.out.contains(QStringLiteral("4.2 = Hex-STRING: 00 01 00 10 00"))) << tape.out.toStdString();
    // A single zero byte written to 4.1 clears the tape of the second agent; the read below shows
    // 3.1 changed from the value checked above.
    EXPECT_EQ(tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), dork53,
                                               kSub + QStringLiteral("4.1"), QStringLiteral("x"), QStringLiteral("00")})
                  .exitCode,
              0);
    ToolRun cleared = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"),
                                                  dork53, kSub + QStringLiteral("3.1")});
    EXPECT_TRUE(cleared.out.contains(QStringLiteral("3.1 = Hex-STRING: FF 00 00 00 00 00 00"))) << cleared.out.toStdString();
}

TEST_F(NetSnmpTools, WrongCommunityUnknownObjectsAndReadOnlyCommunity)
{
    SnmpSimProcess sim({QStringLiteral("dork53")});
    ASSERT_EQ(sim.addresses.size(), 1);
    const QString dork53 = sim.addresses[0];

    // The agent does not answer the community "public", so the tool reports Timeout after its
    // one-second wait rather than getting an error reply.
    ToolRun wrong = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("public"), dork53, kSub + QStringLiteral("2.1")});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_TRUE(wrong.out.contains(QStringLiteral("Timeout"))) << wrong.out.toStdString();

    // Setting with the read community: no answer either.
    ToolRun readOnly = tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("mivolt"), dork53,
                                                   kSub + QStringLiteral("1.1"), QStringLiteral("i"), QStringLiteral("0")});
    // Only the output text is checked here, not the exit code.
    EXPECT_TRUE(readOnly.out.contains(QStringLiteral("Timeout"))) << readOnly.out.toStdString();

    // One known and one unknown object in the same request: SNMPv1 fails the whole request with
    // noSuchName, and the tool names the object at fault, hence the check for 2.12289.
    ToolRun unknown = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), dork53,
                                                  kSub + QStringLiteral("2.1"), kSub + QStringLiteral("2.12289")});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_TRUE(unknown.out.contains(QStringLiteral("noSuchName"))) << unknown.out.toStdString();
    EXPECT_TRUE(unknown.out.contains(QStringLiteral("2.12289"))) << unknown.out.toStdString();

    // The accounting of "ДОРК - 53" is cleared with INTEGER 0.
    ToolRun clear = tool(QStringLiteral("snmpset"), {QStringLiteral("-c"), QStringLiteral("qorvex"), dork53,
                                                kSub + QStringLiteral("1.1"), QStringLiteral("i"), QStringLiteral("0")});
    EXPECT_EQ(clear.exitCode, 0) << clear.out.toStdString();
    ToolRun after = tool(QStringLiteral("snmpget"), {QStringLiteral("-c"), QStringLiteral("mivolt"), QStringLiteral("-Ox"), dork53,
                                                kSub + QStringLiteral("1.1")});
    // After the INTEGER 0 set, object 1.1 reads back as four zero bytes.
    EXPECT_TRUE(after.out.contains(QStringLiteral("1.1 = Hex-STRING: 00 00 00 00"))) << after.out.toStdString();
}

} // namespace

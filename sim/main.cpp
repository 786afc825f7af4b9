// kvelto-sim: runs device emulators out of process, so the program can be
// used with no hardware attached.
//
//   kvelto-sim [--dir DIR] LINE [LINE...]
//   kvelto-sim --demo DIR [--set A|B]
//   LINE:   (--socket PATH | --pty) --model DEVICE [--model DEVICE...]
//           | --snmp [IPV4:]PORT --model NETKIND
//   DEVICE:   KIND:ADDRESS[,baud=N][,plain]
//
// Prints one line per device (name, where it listens, its state folder,
// separated by tabs) after a first line "kvelto-sim: <n> devices", then
// serves until SIGINT or SIGTERM.

#include "sim/demo.h"
#include "sim/simserver.h"
#include "sim/snmp/snmpudp.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

namespace {

// The model kinds and SNMP kinds are listed at run time from their tables.
void usage(std::FILE *to)
{
    std::fprintf(to,
                 "usage: kvelto-sim [--dir DIR] LINE [LINE...]\n"
                 "       kvelto-sim --demo DIR [--set A|B]\n"
                 "  LINE: (--socket PATH | --pty) --model DEVICE [--model DEVICE...]\n"
                 "        | --snmp [IPV4:]PORT --model NETKIND\n"
                 "  DEVICE: KIND:ADDRESS[,baud=N][,plain]\n"
                 "    KIND     %s\n"
                 "    ADDRESS  hexadecimal, two digits per address byte (12, 000C, 12345678)\n"
                 "    baud=N   the device's rate (9600 unless given)\n"
                 "    plain    no ninth bit: the address travels inside the frames\n"
                 "             (always so on a pseudo-terminal)\n"
                 "  --socket PATH  a line on a Unix socket; port map value sim:PATH\n"
                 "  --pty          a line on a pseudo-terminal; its path is printed\n"
                 "  --snmp [IPV4:]PORT  a network scanner answering SNMP on UDP (127.0.0.1\n"
                 "                 unless given; port 0: any free one), one NETKIND: %s;\n"
                 "                 its address for IPAddress follows \"udp:\" in the listing\n"
                 "  --dir DIR      where the devices keep their state\n"
                 "                 (default: $XDG_DATA_HOME/kvelto-sim)\n"
                 "  --demo DIR     makes DIR a work folder with one base of each device kind\n"
                 "                 of the set (Device.ini, the [Ports] map of Kvelto.ini) and\n"
                 "                 serves them all: emulators, an FTP server, folders standing\n"
                 "                 for drives and a handheld, stand-ins of the outside objects.\n"
                 "                 New bases get the demo assortment, written by kvelto-cli\n"
                 "                 (stored directly in the register with an open shift, the\n"
                 "                 label scale and the handheld). Prints \"kvelto-sim: demo\n"
                 "                 ready\" when done; the environment the programs need\n"
                 "                 goes to DIR/demo.env. A folder stays with its set.\n"
                 "  --set A|B      A (default): the 16 kinds on serial lines (scanners, data\n"
                 "                 terminal, registers, receipt printer); B: the other 11\n"
                 "                 (network scanners, scales, POS terminal, file registers)\n"
                 "                 and a scanner behind a handheld, in CE mode\n",
                 qPrintable(kvelto::deviceModelKinds().join(QStringLiteral(", "))),
                 qPrintable(kvelto::snmpsim::agentKinds().join(QStringLiteral(", "))));
}

// Run-time failures exit with status 1; argument errors exit with 2.
int fail(const QString &why)
{
    std::fprintf(stderr, "kvelto-sim: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QString dir, demoDir, demoSet = QStringLiteral("A");
    // One line from the command line: a pseudo-terminal, a Unix socket path, or, with snmp set, a
    // UDP address in path. models collects the --model values given after it.
    struct LineArg {
        bool pty = false;
        QString path;
        QStringList models;
        bool snmp = false; // path: the UDP address
    };
    std::vector<LineArg> lines;
    // Arguments are taken in order, so --help ends the run only when no earlier argument was
    // rejected.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // An option that needs a value but comes last falls through to the unexpected-argument
        // error.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage(stdout);
            return 0;
        }
        if (a == QLatin1String("--pty")) {
            lines.push_back({true, QString(), {}});
        } else if (a == QLatin1String("--socket") && hasValue) {
            lines.push_back({false, args[++i], {}});
        } else if (a == QLatin1String("--snmp") && hasValue) {
            lines.push_back({false, args[++i], {}, true});
        } else if (a == QLatin1String("--model") && hasValue) {
            // Each --model joins the most recently opened line, so one given before any line is an
            // error.
            if (lines.empty()) {
                std::fprintf(stderr, "kvelto-sim: --model before any --socket or --pty\n");
                usage(stderr);
                return 2;
            }
            lines.back().models << args[++i];
        } else if (a == QLatin1String("--dir") && hasValue) {
            dir = args[++i];
        } else if (a == QLatin1String("--demo") && hasValue) {
            demoDir = args[++i];
        } else if (a == QLatin1String("--set") && hasValue) {
            demoSet = args[++i];
        } else {
            std::fprintf(stderr, "kvelto-sim: unexpected argument \"%s\"\n", qPrintable(a));
            usage(stderr);
            return 2;
        }
    }
    // Demo mode excludes lines and --dir. An unknown set name is rejected before anything starts.
    if (!demoDir.isEmpty()) {
        if (!lines.empty() || !dir.isEmpty()) {
            std::fprintf(stderr, "kvelto-sim: --demo takes no lines and no --dir\n");
            return 2;
        }
        if (kvelto::demo::demoSet(demoSet).empty()) {
            std::fprintf(stderr, "kvelto-sim: no demo set \"%s\"\n", qPrintable(demoSet));
            return 2;
        }
        // Only the demo path constructs the application object in this function.
        QCoreApplication app(argc, argv);
        return kvelto::demo::runDemo(demoDir, demoSet);
    }
    if (lines.empty()) {
        usage(stderr);
        return 2;
    }
    // Every line is checked before anything is built. An SNMP line needs exactly one model, so one
    // with none fails here with that message; other lines need at least one.
    for (const LineArg &l : lines) {
        if (l.snmp && l.models.size() != 1) {
            std::fprintf(stderr, "kvelto-sim: --snmp %s needs exactly one --model\n", qPrintable(l.path));
            return 2;
        }
        if (l.models.isEmpty()) {
            std::fprintf(stderr, "kvelto-sim: %s has no --model\n",
                         l.pty ? "--pty" : qPrintable(QStringLiteral("--socket ") + l.path));
            return 2;
        }
    }
    // Without --dir, state goes to kvelto-sim under the generic data location, on Linux
    // $XDG_DATA_HOME or ~/.local/share.
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kvelto-sim");
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot make the folder \"%1\"").arg(dir));

    kvelto::SimServer server(QDir(dir).absolutePath());
    // Lines are set up in command-line order, each serial line opened before its models are added.
    // The first failure ends the run with status 1.
    for (const LineArg &l : lines) {
        QString why;
        if (l.snmp) {
            // An SNMP line adds one agent with its single model and opens no serial line.
            if (!server.addSnmpAgent(l.path, l.models.front(), &why))
                return fail(why);
            continue;
        }
        if (!(l.pty ? server.addPtyLine(&why) : server.addSocketLine(l.path, &why)))
            return fail(why);
        for (const QString &m : l.models)
            if (!server.addModel(m, &why))
                return fail(why);
    }

    // Prints the count line, then one tab-separated line per device. stdout is flushed because it
    // is block-buffered when piped and the serving call below does not return until a signal.
    const auto listing = server.listing();
    std::printf("kvelto-sim: %zu devices\n", listing.size());
    for (const auto &d : listing)
        std::printf("%s\t%s\t%s\n", qPrintable(d.device), qPrintable(d.where), qPrintable(d.folder));
    std::fflush(stdout);

    QString why;
    // A false result exits with status 1 and its reason.
    const bool ok = server.runUntilSignalled(&why);
    return ok ? 0 : fail(why);
}

#pragma once
// Emulated devices served out of process, in real time, so the program can
// be used with no hardware:
//  - a Unix-socket line carries every character with its ninth bit and rate
//    (records as described in exchange/socketline.h); the program reaches it
//    through the port map value "sim:<socket>". It serves one connection at
//    a time; a second one is closed at once, as a port in use.
//  - a pseudo-terminal line carries plain bytes (no ninth bit, no rate: every
//    byte counts as sent at the rate of the line's first device), for the
//    links without parity addressing. The program reaches it by its slave
//    path like any serial port.
// Characters take their wire time both ways, as on a real line.

#include "sim/devicemodel.h"

#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

namespace kvelto {

namespace snmpsim {
class UdpAgentEndpoint;
}

// Builds an emulator from its description "KIND:ADDRESS[,OPTION...]":
// KIND one of deviceModelKinds(); ADDRESS hexadecimal digits, two per
// address byte ("12", "000C"); OPTION "baud=N" (9600 unless given) or
// "plain" (no ninth bit: the address travels inside the frames). On a line
// without ninth bit (`ninthBitLine` false) every emulator is plain.
std::unique_ptr<DeviceModel> makeDeviceModel(const QString &deviceText, bool ninthBitLine, QString *error);
QStringList deviceModelKinds();

class SimServer {
public:
    struct Listing {
        QString device; // "echo:12"
        QString where;  // "sim:/run/x.sock", or the pseudo-terminal's slave path
        QString folder; // the device's state folder
    };

    // Each device keeps its state in a folder under `stateRoot`, named
    // "<kind>-<address>" (a second device of the same name gets "-2", ...).
    explicit SimServer(QString stateRoot);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // A stale socket file at `path` is replaced; a live one is an error.
    bool addSocketLine(const QString &path, QString *error);
    bool addPtyLine(QString *error);
    // Adds a device to the line added last, creates its state folder and
    // loads its state.
    bool addModel(const QString &deviceText, QString *error);

    // An emulated network scanner on UDP: `where` "[IPV4:]PORT" (127.0.0.1
    // unless given, port 0: any free one), `deviceText` one of
    // snmpsim::agentKinds(). Its state is kept in memory only.
    bool addSnmpAgent(const QString &where, const QString &deviceText, QString *error);
    snmpsim::UdpAgentEndpoint *snmpAgent(int index) const;

    std::vector<Listing> listing() const;
    int lineCount() const { return static_cast<int>(m_lines.size()); }
    int modelCount(int line) const;
    DeviceModel *model(int line, int index) const;

    // Serves until stop(); false when the machinery fails.
    bool run(QString *error);
    // Serves until stop() or SIGINT or SIGTERM (a program's main loop).
    bool runUntilSignalled(QString *error);
    // May be called from a signal handler or another thread.
    void stop();

private:
    class Line;
    class SocketServedLine;
    class PtyServedLine;

    QString m_root;
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<std::unique_ptr<snmpsim::UdpAgentEndpoint>> m_agents;
    QSet<QString> m_folders;
    int m_stopPipe[2] = {-1, -1};
};

} // namespace kvelto

#pragma once
// The demo: a work folder whose device list names one base of each device
// kind, every base served by its emulator (or a real FTP server, a folder
// standing for a drive, a test double of an outside object), and filled with
// the demo assortment by kvelto-cli, as an operator would fill it.
//
// A work folder holds at most 16 bases and there are 27 kinds, so the kinds
// come in two sets: "A" the 16 kinds on serial lines (scanners, the data
// terminal, the registers and the receipt printer on a line), "B" the other
// 11 (network scanners, scales, the POS terminal, the registers exchanging
// files) and a scanner read and written through a handheld running the CE
// companion (set B works in CE mode). Each set is its own work
// folder; a folder set up for one set is refused for the other.
//
// The emulators serve from one process: kvelto-sim --demo DIR [--set A|B].

#include "core/basetable.h"

#include <QString>
#include <QStringList>
#include <span>

namespace kvelto::demo {

// How a demo base is reached.
enum class Reach {
    Line,     // an emulator on a socket line of its own ("sim:" port)
    Silent,   // a socket line with nothing on it (a kind without exchange)
    Snmp,     // an emulated network scanner on UDP
    Ftp,      // the register's FTP server on loopback
    Drive,    // a folder standing for the register's drive
    Larm,     // the network scale maker's object (its test double)
    Terminal, // the POS terminal emulator, reached through the terminal module
    Ce,       // a handheld behind the CE companion (its fake), a folder
};

struct DemoBase {
    int kind;
    Reach reach;
    const char *model;       // emulator ("dork50:01"), SNMP kind, or nullptr
    int deviceNum;
    int kkmNum;
    int baud;
    const char *description; // UTF-8
    int first, last;         // the product range filled
    // The demo stores the assortment in the emulator directly, on every
    // start: the register's shift is open (it takes no base from the
    // program), or the label scale's base would take minutes to write.
    bool seeded = false;
};

// The bases of set "A" or "B" in base order; empty for another name.
std::span<const DemoBase> demoSet(const QString &set);
QStringList demoSetNames();

// The demo assortment for `kind`, product numbers first..last, as a base
// mirror file (record lines, code page 1251). Codes are valid EAN-13 except
// for the scales, whose codes are short numbers.
QByteArray assortment(int kind, int first, int last);
ProductRow assortmentRow(int kind, int number);

// Sets up the work folder `dir` for `set`, serves every base, fills the bases
// whose devices are new, prints "kvelto-sim: demo ready" and serves until
// SIGINT or SIGTERM. The environment the programs need to reach the drives
// and the outside objects is written to DIR/demo.env (lines
// "export NAME='value'") and printed. Returns the exit status.
int runDemo(const QString &dir, const QString &set);

} // namespace kvelto::demo

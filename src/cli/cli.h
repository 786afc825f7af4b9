#pragma once
// kvelto-cli: the base operations of the window for scripts.
//
//   kvelto-cli [--home DIR] [--base N|N,N,...|all] [--range FIRST..LAST] COMMAND
//     bases                  list the configured bases
//     read-base [--out FILE] read the active base's range into the table
//     write-base [--in FILE] write the range (from FILE when given)
//     read-uchet [--out FILE]
//     clear-uchet
//     clear-table
//     read-kl-info           read the control-tape block directory
//     read-kl [--block N] [--out FILE]
//                            read a tape: block N of the directory (the
//                            directory is read first; default: its last
//                            block, the current tape), or the running tape
//     clear-kl
//     read-free-sums [--out FILE]
//     clear-free-sums
//     read-keys [--out FILE], write-keys [--in FILE], weight, barcode, lock,
//     unlock                 the small device functions (cli/devicecommands.h)
//     import FILE            the product file into the range (from its first
//                            number on), the mirror written
//     export FILE            the range into a product file
//     export-kl-info FILE    the block directory read, then saved
//     export-kl [--block N] FILE
//     export-free-sums FILE
//
// The exchange commands take the format from FILE's extension (.csv, .kvt,
// .dbf; the tape tables .csv or .dbf) and the options and mapping files of
// "Импорт/Экспорт"; read-base --out and write-base --in take .csv, .kvt and
// .dbf files the same way, any other name as a mirror file.
//
// FILE is a record-line file in the mirror format for the base commands; the
// tables of the tape commands are CSV (';' between cells, a header line with
// the field names, the tables' column order, UTF-8), on standard output when
// no FILE is given. Messages are the window's
// texts on standard error; progress goes there too when it is a terminal.
// The exit status is the operation's result code (0 success, 2 for a link
// failure, ...); 64 for a usage error; 65 for an input file that is not a
// record-line file of the table; 66 for a work folder or input file that
// does not exist; 74 when a file could not be read or written (a mirror,
// "Device.ini", "Kvelto.ini", --out); 75 when another program (a window,
// another kvelto-cli) works on the base; 130 when stopped by Ctrl+C (the
// rows done so far are kept and written to --out).
//
// --base with several bases ("1,3,5" or "all") runs the command on each of
// them, side by side where they are on different lines (cli/multibase.h);
// the exit status is then that of the base that failed first.
//
// --home names an existing folder; without it the work folder of the
// environment is used, and made when missing. The active base the command
// line establishes on a first start is recorded in "Kvelto.ini".
//
// A FILE given to write-base rewrites, in the table, the rows it names by
// their numbers; the others keep their values (the active base's mirror
// when mirror files are on).

#include <QStringList>
#include <atomic>
#include <cstdio>

namespace kvelto::cli {

constexpr int ExitUsage = 64;
constexpr int ExitDataError = 65;
constexpr int ExitNoInput = 66;
constexpr int ExitIoError = 74;
constexpr int ExitBusy = 75;
constexpr int ExitStopped = 130;

// Every command the command line takes (the manual page and --help list
// them too).
QStringList commandNames();

// Runs one command line (without the program name). `stop` is the Ctrl+C
// flag; `err` receives messages and progress (progress only when
// `progressOnErr`); `out` receives listings.
int run(const QStringList &args, std::atomic_bool &stop, FILE *out, FILE *err, bool progressOnErr);

} // namespace kvelto::cli

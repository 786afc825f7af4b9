#!/usr/bin/python3
"""FTP server of the "ККТ Тирос-13" register, for the tests.

The register keeps its product table as /base/goods.dbf on its own FTP
server, with its index files /base/goodBARCODE.idx and /base/goodCODE.idx
beside it. This server serves a folder standing for the register's storage
on loopback and behaves as the register does: it answers 521 when asked to
delete a file that is not there.

Failures are injected per command, by --inject or by lines of the control
file (read again before every command, so a test can switch between calls):

    COMMAND CODE      answer COMMAND with CODE instead of serving it
    COMMAND silent    never answer COMMAND (the connection stays open)
    GREETING CODE     greet with CODE and close
    GREETING silent   accept the connection and never greet
    DELE-MISSING CODE the answer to deleting a missing file (521)

The password comes from the environment variable KVELTO_FTP_PASSWORD so that
it shows on no command line. Every command received is appended to the
command log, the argument of PASS masked. The port the server listens on is
written to --port-file once it listens.
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class TirosHandler(FTPHandler):
    injected = {}
    control_path = None
    log_path = None

    def _rules(self):
        rules = dict(self.injected)
        if self.control_path and os.path.exists(self.control_path):
            with open(self.control_path, encoding="ascii", errors="replace") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2:
                        rules[parts[0].upper()] = parts[1].lower()
        return rules

    def _log(self, text):
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
                f.write(text + "\n")

    def handle(self):
        rule = self._rules().get("GREETING")
        if rule == "silent":
            self._log("(connected)")
            return
        if rule:
            self.respond("%s Service not available" % rule)
            self.close_when_done()
            return
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        self._log("PASS ****" if cmd == "PASS" else line)
        rule = self._rules().get(cmd)
        if rule == "silent":
            return
        if rule:
            self.respond("%s %s refused by the register." % (rule, cmd))
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_DELE(self, path):
        if not self.fs.lexists(path):
            code = self._rules().get("DELE-MISSING", "521")
            self.respond("%s File not found." % code)
            return None
        return super().ftp_DELE(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", required=True, help="folder standing for the register's storage")
    ap.add_argument("--user", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--control", help="file of injected replies")
    ap.add_argument("--log", help="command log")
    ap.add_argument("--inject", action="append", default=[], metavar="COMMAND=REPLY")
    args = ap.parse_args()

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("KVELTO_FTP_PASSWORD", ""), args.root, perm="elradfmwMT")

    TirosHandler.authorizer = authorizer
    TirosHandler.banner = "Tiros-13 FTP ready."
    TirosHandler.auth_failed_timeout = 0.1
    TirosHandler.control_path = args.control
    TirosHandler.log_path = args.log
    for item in args.inject:
        command, _, reply = item.partition("=")
        TirosHandler.injected[command.upper()] = reply.lower()

    server = FTPServer(("127.0.0.1", 0), TirosHandler)
    port = server.socket.getsockname()[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(temp, args.port_file)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()

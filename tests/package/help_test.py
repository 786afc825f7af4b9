#!/usr/bin/env python3
"""The programs' --help, their manual pages and the shell completion name
the same commands and options, and kvelto-cli takes every command its
manual names.

  help_test.py KVELTO KVELTO_CLI KVELTO_SIM MAN_DIR COMPLETION
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

KVELTO, CLI, SIM, MAN, COMPLETION = (sys.argv.pop(1) for _ in range(5)) if len(sys.argv) > 5 else (None,) * 5


def help_terms(program, section):
    """The first word of each entry of SECTION ("Commands", "Options") of --help."""
    r = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    assert r.returncode == 0, r.stderr
    terms, inside = [], False
    for line in r.stdout.split("\n"):
        if re.match(r"^\S.*:$", line):
            inside = line == section + ":"
        elif inside and re.match(r"^  \S", line):
            terms.append(line.split()[0])
    return terms


def man_terms(page, section):
    """The first word of each tagged paragraph of SECTION of a manual page."""
    lines = read_page(page).split("\n")
    terms, inside = [], False
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            inside = line[4:].strip('"') == section
        elif inside and line == ".TP":
            term = re.sub(r"\\f[BIR]", "", lines[i + 1]).replace("\\-", "-")
            terms.append(term.split()[0])
    return terms


def read_page(page):
    with gzip.open(os.path.join(MAN, page + ".gz"), "rt", encoding="utf-8") as f:
        return f.read()


class HelpAndManual(unittest.TestCase):
    def test_kvelto_cli_help_and_manual_agree(self):
        for help_section, man_section in (("Commands", "COMMANDS"), ("Options", "OPTIONS"),
                                          ("Exit status", "EXIT STATUS")):
            with self.subTest(section=man_section):
                listed = help_terms(CLI, help_section)
                self.assertGreater(len(listed), 0)
                self.assertEqual(listed, man_terms("kvelto-cli.1", man_section))

    def test_kvelto_help_and_manual_agree(self):
        self.assertEqual(help_terms(KVELTO, "Options"), man_terms("kvelto.1", "OPTIONS"))
        self.assertIn("--regserver", help_terms(KVELTO, "Options"))

    def test_the_emulators_manual_names_every_option_of_their_help(self):
        r = subprocess.run([SIM, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        helped = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", r.stdout)) | {"--help"}
        self.assertLessEqual(helped, set(man_terms("kvelto-sim.1", "OPTIONS")))

    def test_the_completion_offers_what_the_manual_names(self):
        text = open(COMPLETION, encoding="utf-8").read()
        commands = re.search(r'local commands="([^"]*)"', text).group(1).split()
        options = re.search(r'local options="([^"]*)"', text).group(1).split()
        self.assertEqual(commands, man_terms("kvelto-cli.1", "COMMANDS"))
        self.assertEqual(options, man_terms("kvelto-cli.1", "OPTIONS"))

    def test_the_completion_completes(self):
        with tempfile.TemporaryDirectory() as home:
            with open(os.path.join(home, "Device.ini"), "wb") as f:
                f.write('"Number=1","DeviceType=ДОРК - 50"\r\n"Number=3","DeviceType=ДОРК - 10"\r\n'.encode("cp1251"))
            cases = [(["re"], ["read-base", "read-uchet", "read-kl-info", "read-kl", "read-free-sums", "read-keys",
                               "report"]),
                     (["--home", home, "--base", ""], ["1", "3"]),
                     (["--base", "2", "report", ""], ["base", "labels", "kl", "free-sums"]),
                     (["bases", "--ba"], ["--base"]),
                     (["--home", home, "export", "Dev"], ["Device.ini"])]
            for words, expected in cases:
                with self.subTest(words=words):
                    script = ('source "$1"; shift; cd "$1"; shift; COMP_WORDS=(kvelto-cli "$@"); '
                              'COMP_CWORD=$#; _kvelto_cli; printf "%s\\n" "${COMPREPLY[@]}"')
                    r = subprocess.run(["bash", "-c", script, "bash", COMPLETION, home] + words,
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.split(), expected)

    def test_kvelto_cli_takes_every_command_its_manual_names(self):
        # Each command in its shortest form, and the global options, on a
        # work folder that does not exist: a command line the program takes
        # gets as far as the folder (66); one it does not is a usage error.
        placeholders = {"FILE": "x.csv", "N": "1", "KIND": "base"}
        missing = os.path.join(tempfile.gettempdir(), "kvelto-no-such-folder-%d" % os.getpid())
        page = read_page("kvelto-cli.1").split("\n")
        lines = []
        inside = False
        for i, line in enumerate(page):
            if line.startswith(".SH "):
                inside = line == ".SH COMMANDS"
            elif inside and line == ".TP":
                term = re.sub(r"\\f[BIR]", "", page[i + 1]).replace("\\-", "-")
                term = re.sub(r"\[[^\]]*\]", "", term)
                lines.append([placeholders.get(w, w) for w in term.split()])
        self.assertGreater(len(lines), 20)
        lines += [["--base", "1", "--range", "1..2", "bases"], ["--ce-delete", "--ce-file", "01.01 10:00", "bases"],
                  ["read-kl", "--block", "2", "--out", "x.csv"], ["write-base", "--in", "x.csv", "--changed"],
                  ["report", "labels", "--in", "x.csv", "--out", "x.pdf"]]
        for args in lines:
            with self.subTest(args=" ".join(args)):
                r = subprocess.run([CLI, "--home", missing] + args, capture_output=True, text=True, timeout=60,
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
                self.assertEqual(r.returncode, 66, r.stderr)
                self.assertNotIn("usage:", r.stderr)

    def test_a_usage_error_shows_the_synopsis_and_fails(self):
        r = subprocess.run([CLI, "no-such-command"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 64)
        self.assertIn("unknown argument no-such-command", r.stderr)
        self.assertIn("usage: kvelto-cli", r.stderr)
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)

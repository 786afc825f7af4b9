#!/usr/bin/env python3
"""Renders a program's manual source (doc/<program>.1.txt) as a manual page
(roff), as the program's --help text (a C++ header), or lists its terms.

  mkdoc.py man  SOURCE OUT.1[.gz] VERSION  (.gz: compressed, reproducibly)
  mkdoc.py help SOURCE OUT.h NAME   (NAME: the C++ name of the text)
  mkdoc.py list SOURCE SECTION      (the first word of each term, one a line)

The source: a first line "program(section) -- summary", lines
":synopsis TEXT", then sections "# TITLE". A section holds blocks separated
by blank lines: a block of unindented lines is a paragraph; an unindented
first line followed by indented lines is a term and its description (the
description's first sentence is its summary in --help); a block of indented
lines only is shown as it is (examples). `text` is set in bold.
"""

import gzip
import re
import sys

HELP_SECTIONS = ("OPTIONS", "COMMANDS", "EXIT STATUS")
TERM_WIDTH = 28


class Page:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        head = re.match(r"^(\S+)\((\d)\) -- (.+)$", lines[0])
        if not head:
            raise SystemExit("%s:1: expected \"program(section) -- summary\"" % path)
        self.name, self.section, self.summary = head.groups()
        self.synopsis = []
        self.sections = []  # (title, [block]); block: ("para", text) | ("item", term, text) | ("pre", lines)
        current = None
        block = []

        def close():
            if not block:
                return
            if current is None:
                raise SystemExit("%s: text before the first section" % path)
            indented = [l.startswith("    ") for l in block]
            if all(indented):
                current[1].append(("pre", [l[4:] for l in block]))
            elif not indented[0] and all(indented[1:]) and len(block) > 1:
                current[1].append(("item", block[0].strip(), " ".join(l.strip() for l in block[1:])))
            elif not any(indented):
                current[1].append(("para", " ".join(l.strip() for l in block)))
            else:
                raise SystemExit("%s: a block mixes indented and unindented lines: %r" % (path, block[0]))
            block.clear()

        for line in lines[1:]:
            if line.startswith(":synopsis "):
                self.synopsis.append(line[len(":synopsis "):].strip())
            elif line.startswith("# "):
                close()
                current = (line[2:].strip(), [])
                self.sections.append(current)
            elif not line.strip():
                close()
            else:
                block.append(line.rstrip())
        close()

    def blocks(self, title):
        for t, blocks in self.sections:
            if t == title:
                return blocks
        return []


def first_sentence(text):
    m = re.match(r"^(.*?\.)(\s|$)", text)
    return m.group(1) if m else text


def plain(text):
    return text.replace("`", "")


# roff ---------------------------------------------------------------------

def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def roff_inline(text):
    parts = text.split("`")
    out = []
    for i, part in enumerate(parts):
        part = roff_escape(part)
        out.append("\\fB%s\\fR" % part if i % 2 else part)
    line = "".join(out)
    return "\\&" + line if line.startswith((".", "'")) else line


def roff_term(term):
    """Options and command names bold, placeholders (upper case) italic."""
    out = []
    for word in re.split(r"(\s+|[\[\]|()])", term):
        if not word or word.isspace() or word in "[]|()":
            out.append(roff_escape(word))
        elif re.match(r"^[A-Z][A-Z0-9_.]*$", word) and not re.match(r"^\d", word):
            out.append("\\fI%s\\fR" % roff_escape(word))
        else:
            out.append("\\fB%s\\fR" % roff_escape(word.replace("`", "")))
    return "".join(out)


def render_man(page, version):
    out = ['.TH "%s" "%s" "" "Kvelto %s" "Kvelto Manual"' % (page.name.upper(), page.section, version),
           ".SH NAME", "%s \\- %s" % (roff_escape(page.name), roff_inline(page.summary)), ".SH SYNOPSIS"]
    for i, s in enumerate(page.synopsis):
        if i:
            out.append(".br")
        out.append(roff_term(s))
    for title, blocks in page.sections:
        out.append(".SH %s" % title)
        for b in blocks:
            if b[0] == "para":
                out += [".PP", roff_inline(b[1])]
            elif b[0] == "item":
                out += [".TP", roff_term(b[1]), roff_inline(b[2])]
            else:
                out += [".PP", ".RS 4", ".nf"] + [roff_inline(l) if l else "" for l in b[1]] + [".fi", ".RE"]
    return "\n".join(out) + "\n"


# --help -------------------------------------------------------------------

def render_help(page):
    lines = []
    for i, s in enumerate(page.synopsis):
        lines.append(("usage: " if i == 0 else "   or: ") + s)
    for title in HELP_SECTIONS:
        items = [b for b in page.blocks(title) if b[0] == "item"]
        if not items:
            continue
        lines.append("")
        lines.append(title.capitalize() + ":")
        for _, term, text in items:
            summary = plain(first_sentence(text))
            if len(term) + 2 < TERM_WIDTH:
                lines.append("  " + term.ljust(TERM_WIDTH - 2) + summary)
            else:
                lines.append("  " + term)
                lines.append(" " * TERM_WIDTH + summary)
    lines.append("")
    lines.append("The manual page %s(%s) tells the details." % (page.name, page.section))
    return "\n".join(lines) + "\n"


def cxx_string(text):
    body = []
    for line in text.split("\n")[:-1]:
        escaped = line.replace("\\", "\\\\").replace('"', '\\"')
        body.append('    "%s\\n"' % escaped)
    return "\n".join(body)


def render_help_header(page, name):
    return ("// Made by doc/mkdoc.py from doc/%s.%s.txt: edit that file, not this one.\n"
            "#pragma once\n\n"
            "inline constexpr char %s[] =\n%s;\n" % (page.name, page.section, name, cxx_string(render_help(page))))


def write(path, text):
    """Writes `text` unless the file holds it already (so that what depends
    on it is not made again); a path ending in .gz is compressed."""
    packed = path.endswith(".gz")
    try:
        with (gzip.open(path, "rt", encoding="utf-8") if packed else open(path, encoding="utf-8")) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    if packed:
        with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as f:
            f.write(text.encode("utf-8"))
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main(argv):
    if len(argv) < 4 or argv[1] not in ("man", "help", "list"):
        sys.stderr.write(__doc__)
        return 64
    page = Page(argv[2])
    if argv[1] == "man":
        if len(argv) != 5:
            sys.stderr.write(__doc__)
            return 64
        write(argv[3], render_man(page, argv[4]))
    elif argv[1] == "help":
        if len(argv) != 5:
            sys.stderr.write(__doc__)
            return 64
        write(argv[3], render_help_header(page, argv[4]))
    else:
        for b in page.blocks(argv[3]):
            if b[0] == "item":
                print(b[1].split()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

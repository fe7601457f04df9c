"""Checks that the manual page lists every command and flag that --help shows.

Usage: manual_vs_help.py PAGE BINARY. Walks the tree through `BINARY <words> --help`
(the "Available Commands:" and "Flags:" sections) and compares it with the
page's .SS headings and the flags under each. Prints each difference; exit 1 on any.
"""
import re
import subprocess
import sys

page_path, binary = sys.argv[1], sys.argv[2]


def help_of(words):
    out = subprocess.run([binary, *words, "--help"], capture_output=True, text=True, check=True,
                         env={"PATH": "/usr/bin:/bin"}).stdout
    sections, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            current = line[:-1]
            sections[current] = []
        elif current and line.strip():
            sections[current].append(line.strip())
    commands = [l.split()[0] for l in sections.get("Available Commands", [])]
    flags = {m for l in sections.get("Flags", []) for m in re.findall(r"--([a-z][a-z0-9-]*)", l.split("  ")[0])}
    return commands, flags - {"help", "config"}


def walk(words, found):
    commands, flags = help_of(words)
    if words:
        found[" ".join(words)] = flags
    for c in commands:
        walk(words + [c], found)


def manual(path):
    text = open(path, encoding="utf-8").read().replace("\\-", "-")
    found, current = {}, None
    for line in text.splitlines():
        if line.startswith(".SS "):
            words = [w for w in line[4:].split() if not w.startswith(("<", "["))]
            current = " ".join(words[1:])
            found[current] = set()
        elif line.startswith(".SH "):
            current = None
        elif current is not None:
            found[current] |= set(re.findall(r"\\fB--([a-z][a-z0-9-]*)\\fR", line))
    return found


helped, documented = {}, manual(page_path)
walk([], helped)
problems = []
for cmd in sorted(set(helped) | set(documented)):
    if cmd not in documented:
        problems.append(f"--help lists \"{cmd}\", the manual does not")
    elif cmd not in helped:
        problems.append(f"the manual lists \"{cmd}\", --help does not")
    elif helped[cmd] != documented[cmd]:
        problems.append(f"{cmd}: flags in --help {sorted(helped[cmd])}, in the manual {sorted(documented[cmd])}")
for p in problems:
    print(p)
if not helped:
    print("--help listed no commands")
    problems.append("empty")
sys.exit(1 if problems else 0)

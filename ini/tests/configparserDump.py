#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes every key and value that Python's configparser reads from an INI file, for comparison with lumo_iniParser.

Usage: configparserDump.py INPUT OUTPUT. Each record is section, key and value separated by 0x1F and ended by 0x1E,
in configparser's order. Lines above the first header are read as the section "global", as lumo_iniParser does.
"""
import configparser
import sys


def main() -> int:
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8", newline="") as f:
        text = f.read()
    parser = configparser.ConfigParser(
        interpolation=None,
        strict=False,
        comment_prefixes=("#", ";"),
        allow_no_value=True,
        # No section of the files is configparser's DEFAULT, whose values would show up in every other section.
        default_section="\x00no default section",
    )
    parser.optionxform = str  # keys keep their case
    # configparser needs a header before the first key; an explicit [global] merges with it (strict=False).
    parser.read_string("[global]\n" + text, source)
    records = []
    for section in parser.sections():
        for key, value in parser.items(section, raw=True):
            records.append(f"{section}\x1f{key}\x1f{'' if value is None else value}\x1e")
    with open(target, "w", encoding="utf-8", newline="") as f:
        f.write("".join(records))
    return 0


if __name__ == "__main__":
    sys.exit(main())

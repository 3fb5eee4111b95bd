#!/usr/bin/env python3
"""Prints the deb-src line for a Debian source package, made from the
machine's own apt sources, so that whatever mirror the machine uses also
serves the sources.

Reads etc/apt/sources.list (one-line format) and etc/apt/sources.list.d/*.list
and *.sources (deb822 format) under --root, in the order apt reads them, and
takes the first `deb` source of the release's main suite (the codename from
etc/os-release, or --codename) whose components hold the wanted one; its URI,
suite and signed-by/trusted options go into the line. A suite of that release
with a suffix (-updates, -security, ...) is used only when the main suite is
not configured at all. Exits 1 with a message when nothing fits.

    apt_deb_src.py [--root /] [--codename NAME] [--component main] [--key-file PATH]

A Signed-By field holding the key itself (not a path) is written to --key-file
and named there; without --key-file such a source is taken without it.
"""
import argparse
import glob
import os
import re
import sys


class Source:
    def __init__(self, types, uris, suites, components, options, origin):
        self.types = types
        self.uris = uris
        self.suites = suites
        self.components = components
        self.options = options  # lower-case option name -> value
        self.origin = origin


def parse_one_line(text, origin):
    """Sources of the one-line format: `deb [opt=value ...] uri suite [component...]`."""
    sources = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        options = {}
        m = re.match(r"^(\S+)\s+\[([^\]]*)\]\s*(.*)$", line)
        if m:
            kind, option_text, rest = m.groups()
            for word in option_text.split():
                if "=" in word:
                    name, value = word.split("=", 1)
                    options[name.lower()] = value
        else:
            kind, _, rest = line.partition(" ")
        words = rest.split()
        if len(words) < 2:
            continue
        sources.append(Source([kind], [words[0]], [words[1]], words[2:], options, f"{origin}:{number}"))
    return sources


def parse_deb822(text, origin):
    """Sources of the deb822 format: stanzas of `Field: value` separated by
    blank lines; a line starting with white space continues the field."""
    sources = []
    stanzas, fields, name = [], {}, None
    for raw in text.splitlines() + [""]:
        if raw.startswith("#"):
            continue
        if not raw.strip():
            if fields:
                stanzas.append(fields)
            fields, name = {}, None
            continue
        if raw[0] in " \t" and name is not None:
            fields[name] += "\n" + raw.strip()
            continue
        if ":" not in raw:
            continue
        name, value = raw.split(":", 1)
        name = name.strip().lower()
        fields[name] = value.strip()
    for number, f in enumerate(stanzas, 1):
        if f.get("enabled", "yes").strip().lower() == "no":
            continue
        options = {}
        if f.get("signed-by"):
            options["signed-by"] = f["signed-by"].strip()
        if f.get("trusted"):
            options["trusted"] = f["trusted"].strip()
        sources.append(Source(f.get("types", "").split(), f.get("uris", "").split(), f.get("suites", "").split(),
                              f.get("components", "").split(), options, f"{origin} stanza {number}"))
    return sources


def read_sources(root):
    """Every source apt would read, in its order: sources.list, then the
    parts folder's files by name."""
    sources = []
    main_list = os.path.join(root, "etc/apt/sources.list")
    if os.path.isfile(main_list):
        with open(main_list, encoding="utf-8", errors="replace") as f:
            sources += parse_one_line(f.read(), main_list)
    for path in sorted(glob.glob(os.path.join(root, "etc/apt/sources.list.d/*"))):
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path.endswith(".list"):
            sources += parse_one_line(text, path)
        elif path.endswith(".sources"):
            sources += parse_deb822(text, path)
    return sources


def release_codename(root):
    try:
        with open(os.path.join(root, "etc/os-release"), encoding="utf-8") as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                if name == "VERSION_CODENAME":
                    return value.strip().strip('"')
    except OSError:
        pass
    return ""


def choose(sources, codename, component):
    """(uri, suite, options) of the first fitting source, or None."""
    candidates = [(uri, suite, s.options) for s in sources if "deb" in s.types and component in s.components
                  for uri in s.uris for suite in s.suites]
    if codename:
        for wanted in (lambda suite: suite == codename, lambda suite: suite.startswith(codename + "-")):
            for uri, suite, options in candidates:
                if wanted(suite):
                    return uri, suite, options
        return None
    # No codename known: a suite without a suffix, else the first one.
    for uri, suite, options in candidates:
        if "-" not in suite and "/" not in suite:
            return uri, suite, options
    return candidates[0] if candidates else None


def deb_src_line(uri, suite, options, component, key_file=None):
    words = []
    signed_by = options.get("signed-by", "")
    if "\n" in signed_by or signed_by.startswith("-----BEGIN"):
        # The key itself: apt reads an armored key from a file named .asc.
        if key_file:
            with open(key_file, "w", encoding="utf-8") as f:
                f.write("\n".join("" if line == "." else line for line in signed_by.splitlines()) + "\n")
            words.append(f"signed-by={key_file}")
    elif signed_by:
        # deb822 may list several keyrings separated by commas or spaces.
        words.append("signed-by=" + ",".join(signed_by.replace(",", " ").split()))
    if options.get("trusted"):
        words.append(f"trusted={options['trusted']}")
    bracket = f"[{' '.join(words)}] " if words else ""
    return f"deb-src {bracket}{uri} {suite} {component}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default="/")
    ap.add_argument("--codename")
    ap.add_argument("--component", default="main")
    ap.add_argument("--key-file")
    args = ap.parse_args()
    codename = args.codename if args.codename is not None else release_codename(args.root)
    chosen = choose(read_sources(args.root), codename, args.component)
    if chosen is None:
        where = os.path.join(args.root, "etc/apt")
        print(f"apt_deb_src: no deb source of {codename or 'this release'} with component {args.component} "
              f"in {where}/sources.list or sources.list.d", file=sys.stderr)
        return 1
    print(deb_src_line(*chosen, args.component, args.key_file))
    return 0


if __name__ == "__main__":
    sys.exit(main())

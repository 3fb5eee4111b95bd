#!/usr/bin/env python3
"""The shared library exports exactly the checked-in list of C functions.

  check_exports.py nm <nm> <libzylapi.so> <list>
  check_exports.py objdump <objdump> <zylapi.dll> <list>

Linux: `nm -D --defined-only` lists the names and nothing C++ (_Z...).
Windows: `objdump -p` shows the same exports, and every imported DLL is one
of Windows' own (the runtime is linked in statically)."""
import re
import subprocess
import sys

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll",
                "ws2_32.dll", "advapi32.dll", "bcrypt.dll", "winmm.dll", "mswsock.dll", "ntdll.dll"}


def main():
    mode, tool, library, list_file = sys.argv[1:5]
    with open(list_file) as f:
        expected = [line.strip() for line in f if line.strip()]
    if expected != sorted(expected) or len(expected) != 43:
        print(f"{list_file}: not a sorted list of 43 names")
        return 1
    out = subprocess.run([tool] + (["-D", "--defined-only"] if mode == "nm" else ["-p"]) + [library],
                         check=True, capture_output=True, text=True).stdout
    failures = []
    if mode == "nm":
        names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
        failures += [f"C++ symbol exported: {n}" for n in names if n.startswith("_Z")]
    else:
        table = out.split("[Ordinal/Name Pointer] Table", 1)
        names = sorted(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1], re.M)) if len(table) == 2 else []
        imports = re.findall(r"DLL Name:\s*(\S+)", out)
        if not imports:
            failures.append("no imports found")
        failures += [f"imports {d}, not a Windows DLL" for d in imports if d.lower() not in WINDOWS_DLLS]
        print("imports: " + " ".join(imports))
    if names != expected:
        failures.append(f"exports differ: extra {sorted(set(names) - set(expected))}, "
                        f"missing {sorted(set(expected) - set(names))}")
    for failure in failures:
        print(failure)
    print(f"{len(names)} exports" + ("" if failures else ", as listed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

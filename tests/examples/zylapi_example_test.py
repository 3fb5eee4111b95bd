#!/usr/bin/env python3
"""The README's zylapi example, built and run as the README says: the compile
and run lines of the README's block for the target are taken as written and
run by sh from the repository root with B set to this build folder. A
stand-in intermediary (zylpeer) sends the example a list of one repeater at
its routing port (base port + 4); the example must read that repeater.

With --late-callback (Linux) the example's callback registration is held back
until the context has filed the repeater (late_callback.c, preloaded): the
example must still read it, though its "added" event came before any callback.

    zylapi_example_test.py [--late-callback] linux|windows README BUILD_DIR ZYLPEER [EMULATOR]
"""
import os
import re
import subprocess
import sys
import tempfile

COMPILERS = {"linux": "gcc ", "windows": "x86_64-w64-mingw32-gcc "}


def readme_lines(readme, target):
    """The compile line and the run line that follows it in the README."""
    lines = [l.strip() for l in open(readme, encoding="utf-8")]
    for i, line in enumerate(lines):
        if line.startswith(COMPILERS[target]) and "examples/zylapi_example.c" in line:
            return line, lines[i + 1]
    raise SystemExit(f"no '{COMPILERS[target]}... examples/zylapi_example.c' line in {readme}")


def run(line, env, root, log):
    """One README line by sh, its output through a file (wine's helpers may
    hold a pipe open after the program ends)."""
    with open(log, "w+") as out:
        code = subprocess.run(["sh", "-c", line], cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT,
                              timeout=120).returncode
        out.seek(0)
        return code, out.read()


def main():
    args = sys.argv[1:]
    late_callback = "--late-callback" in args
    if late_callback:
        args.remove("--late-callback")
    target, readme, build, zylpeer = args[0:4]
    emulator = args[4:5]
    root = os.path.dirname(os.path.abspath(readme))
    compile_line, run_line = readme_lines(readme, target)
    source = open(os.path.join(root, "examples", "zylapi_example.c")).read()
    base = int(re.search(r'"base_port",\s*(\d+)', source).group(1))
    env = dict(os.environ, B=os.path.abspath(build))
    if target == "linux" and os.path.exists(os.path.join(build, "CMakeCache.txt")):
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        if re.search(r"^ORX_SANITIZE:BOOL=ON", cache, re.M):
            # The library of a sanitized build needs its runtime loaded first.
            asan = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True, text=True).stdout.strip()
            env["LD_PRELOAD"] = asan
            env["ASAN_OPTIONS"] = "detect_leaks=1"
    with tempfile.TemporaryDirectory() as scratch:
        if late_callback:
            shim = os.path.join(scratch, "late_callback.so")
            shim_source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "late_callback.c")
            built = subprocess.run(["gcc", "-std=c99", "-Wall", "-shared", "-fPIC", "-I" + root, shim_source, "-o", shim,
                                    "-ldl"], capture_output=True, text=True)
            if built.returncode != 0:
                print(built.stdout + built.stderr)
                return 1
            env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), shim]))
        # The stand-in intermediary starts first and keeps sending for a
        # minute, so that a slow start of either side loses nothing.
        script = os.path.join(scratch, "peer.txt")
        with open(script, "w") as f:
            f.write(f"def r id=1/0/1/0 type=0 ip=127.0.0.1 base=62000 status=1\n"
                    f"0 list op=3 src=1/0/1/0 rows=r to=127.0.0.1:{base + 4} every=200 count=300\n")
        peer_log = open(os.path.join(scratch, "peer.log"), "w")
        peer = subprocess.Popen([*emulator, zylpeer, "run", script], stdout=peer_log, stderr=subprocess.STDOUT)
        try:
            print("$ " + compile_line)
            code, text = run(compile_line, {k: v for k, v in env.items() if k != "LD_PRELOAD"}, root,
                             os.path.join(scratch, "compile.log"))
            if code != 0:
                print(text)
                return 1
            print("$ " + run_line)
            code, text = run(run_line, env, root, os.path.join(scratch, "run.log"))
        finally:
            peer.kill()
            peer.wait()
            peer_log.close()
        print(text)
        want = "device 32784: type 0, address 0x7f000019, ZYL port 62000"
        if code != 0 or want not in text:
            print(f"FAILED: exit status {code}; wanted the line '{want}'")
            print("the stand-in intermediary's output:\n" + open(os.path.join(scratch, "peer.log")).read())
            return 1
    print("the README's example built, ran and read the repeater")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The fuzz corpus's datagrams of the PDU classes: each pdu-*.txt under seeds/
is the member text of one datagram, and corpus/<same name> holds the octets
that orx_pdutool encodes from it. Checks that every file is what the encoder
makes, that the codec decodes it as valid with the class and opcode the text
names, that openssl (and dumpasn1 where installed) read it as one whole BER
value, and that the corpus holds a valid datagram of every opcode the
receive path dispatches.

    check_seeds.py PDUTOOL SEEDS CORPUS [--write]

--write (re)makes the corpus files from the texts instead of comparing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Every opcode of the receive path's dispatch table, and its class.
DISPATCHED = {2: "DevicePropertyTablePDU", 3: "PropertyTableListPDU", 4: "PropertyTableListPDU",
              5: "PropertyTableListPDU", 6: "RoleAssignmentPDU", 7: "RoleNotificationPDU",
              8: "ConnectedClientsListPDU", 9: "PropertyTableListPDU", 106: "AlarmStatusPDU",
              502: "VUZConnectionRequestPDU", 503: "VUZConnectionResponsePDU"}


def decoded_class(pdutool, path):
    out = subprocess.run([pdutool, "decode", "-f", path], capture_output=True, text=True)
    first = out.stdout.splitlines()[0] if out.stdout else ""
    m = re.fullmatch(r"valid (\w+) opcode (\d+)", first)
    return (m.group(1), int(m.group(2))) if out.returncode == 0 and m else None


def independent_readers(path):
    """Problems that openssl and dumpasn1 find: both must read one BER value
    that spans the whole file."""
    problems = []
    size = os.path.getsize(path)
    out = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", path], capture_output=True, text=True)
    m = re.match(r"\s*0:d=0\s+hl=(\d+)\s+l=\s*(\d+)\s+cons:", out.stdout)
    if out.returncode != 0 or not m:
        problems.append(f"openssl asn1parse does not read it: {out.stderr.strip() or out.stdout[:200]}")
    elif int(m.group(1)) + int(m.group(2)) != size:
        problems.append(f"openssl asn1parse reads {int(m.group(1)) + int(m.group(2))} of its {size} octets")
    if shutil.which("dumpasn1"):
        # dumpasn1 writes its dump to standard output and its verdict to standard error.
        out = subprocess.run(["dumpasn1", "-z", path], capture_output=True, text=True)
        if out.returncode != 0 or "0 warnings, 0 errors." not in out.stderr:
            problems.append(f"dumpasn1 reports: {out.stderr.strip() or out.stdout[-200:]}")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pdutool")
    ap.add_argument("seeds")
    ap.add_argument("corpus")
    ap.add_argument("--write", action="store_true")
    args = ap.parse_args()
    problems = []
    texts = sorted(f for f in os.listdir(args.seeds) if f.endswith(".txt"))
    with tempfile.TemporaryDirectory() as scratch:
        for text in texts:
            name = text[:-4]
            lines = open(os.path.join(args.seeds, text)).read().splitlines()
            opcode = next((int(l.split("=")[1]) for l in lines if l.startswith("m_descriptor.m_opcode")), None)
            made = os.path.join(scratch, name)
            with open(os.path.join(args.seeds, text)) as f:
                out = subprocess.run([args.pdutool, "encode", "-o", made], stdin=f, capture_output=True, text=True)
            if out.returncode != 0:
                problems.append(f"{text}: orx_pdutool cannot encode it: {out.stderr.strip()}")
                continue
            kept = os.path.join(args.corpus, name)
            if args.write:
                shutil.copyfile(made, kept)
            elif not os.path.exists(kept) or open(made, "rb").read() != open(kept, "rb").read():
                problems.append(f"corpus/{name} is not what orx_pdutool encodes from seeds/{text}")
                continue
            if decoded_class(args.pdutool, kept) != (lines[0].strip(), opcode):
                problems.append(f"corpus/{name}: the codec does not decode it as a valid {lines[0].strip()} "
                                f"of opcode {opcode}")
            problems += [f"corpus/{name}: {p}" for p in independent_readers(kept)]
    covered = {}
    # The datagrams made for the purpose name an opcode first; other inputs
    # that happen to decode count too.
    for name in sorted(os.listdir(args.corpus), key=lambda n: (not n.startswith("pdu-"), n)):
        got = decoded_class(args.pdutool, os.path.join(args.corpus, name))
        if got and DISPATCHED.get(got[1]) == got[0]:
            covered.setdefault(got[1], name)
    for opcode, pdu_class in sorted(DISPATCHED.items()):
        if opcode not in covered:
            problems.append(f"the corpus holds no valid {pdu_class} of opcode {opcode}")
    for opcode, name in sorted(covered.items()):
        print(f"opcode {opcode:3} {DISPATCHED[opcode]:24} {name}")
    for p in problems:
        print("FAILED " + p)
    print(f"{len(texts)} seed texts, {len(covered)} of {len(DISPATCHED)} opcodes covered")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

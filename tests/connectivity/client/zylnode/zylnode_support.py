"""Drives orx_zylnode and builds connectivity datagrams with openssl.

Datagrams are written by `openssl asn1parse -genconf` from configuration
text made here: an encoder independent of the library under test. Every
datagram goes to 127.0.0.1 (the tests run inside a private network on
Linux, on the host's loopback under wine)."""
import os
import queue
import random
import socket
import subprocess
import tempfile
import threading
import time

LOOPBACK = "127.0.0.1"
VERSION = 0x2070000
PATIENCE = 20.0  # seconds; reaching it fails the test


def device_id(site, server, peer, redundancy):
    return ((site & 0x3FF) << 15) | ((server & 0x3F) << 9) | ((peer & 0x1F) << 4) | (redundancy & 1)


def dotted(address):
    return ".".join(str((address >> shift) & 255) for shift in (24, 16, 8, 0))


def address_of(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


# ---------------------------------------------------------------- datagrams

def der(cnf_text):
    with tempfile.TemporaryDirectory() as folder:
        cnf = os.path.join(folder, "unit.cnf")
        out = os.path.join(folder, "unit.der")
        with open(cnf, "w") as f:
            f.write(cnf_text)
        subprocess.run(["openssl", "asn1parse", "-genconf", cnf, "-noout", "-out", out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def descriptor_lines(section, opcode, source, destination=0):
    return [f"[{section}]", "protocol=IMP:0,INTEGER:1", f"opcode=IMP:1,ENUMERATED:{opcode}",
            f"src=IMP:2,INTEGER:{source}", f"dest=IMP:3,INTEGER:{destination}", "seq=IMP:4,INTEGER:0",
            "frag=IMP:5,INTEGER:0", f"version=IMP:6,INTEGER:{VERSION:#x}", "time=IMP:7,INTEGER:0"]


def bits(values):
    return "FORMAT:BITLIST,BITSTRING:" + ",".join(str(b) for b in sorted(values)) if values else "BITSTRING:"


def boolean(value):
    # The library writes a true BOOLEAN as 01; a peer's FF reads true as well.
    return "FORMAT:HEX,OCTETSTRING:01" if value else "BOOLEAN:false"


class Row:
    """One device row; vaht and orx are dicts of the record's members or None."""

    def __init__(self, id, type=1, ip="127.0.0.1", port=50000, status=1, system=0, model=0, version=VERSION,
                 serial="", static=(), dynamic=(), vaht=None, orx=None, static_length=None):
        self.id, self.type, self.ip, self.port, self.status = id, type, ip, port, status
        self.system, self.model, self.version, self.serial = system, model, version, serial
        self.static, self.dynamic, self.vaht, self.orx = set(static), set(dynamic), vaht, orx

    def lines(self, name):
        out = [f"[{name}]", f"d=IMP:0,SEQUENCE:{name}_d", f"p=IMP:1,SEQUENCE:{name}_p"]
        out += descriptor_lines(f"{name}_d", 2, self.id)
        out += [f"[{name}_p]", f"type=IMP:1,ENUMERATED:{self.type}", f"model=IMP:2,ENUMERATED:{self.model}",
                f"version=IMP:3,INTEGER:{self.version:#x}", f"ip=IMP:4,INTEGER:{address_of(self.ip):#x}",
                f"port=IMP:5,INTEGER:{self.port}", f"system=IMP:6,INTEGER:{self.system}",
                f"status=IMP:8,ENUMERATED:{self.status}", f"serial=IMP:9,UTF8:{self.serial}",
                f"static=IMP:10,{bits(self.static)}", f"dynamic=IMP:11,{bits(self.dynamic)}"]
        extra = []
        if self.vaht is not None:
            v = self.vaht
            out.append(f"vaht=IMP:12,SEQUENCE:{name}_vaht")
            extra += [f"[{name}_vaht]", f"a=SET:{name}_vaht0", f"[{name}_vaht0]",
                      f"gw=IMP:1,UTF8:{v['gateway_version']}", f"radio=IMP:2,INTEGER:{v['radio_id']}",
                      f"s1=IMP:3,{boolean(v['slot1'])}", f"s2=IMP:4,{boolean(v['slot2'])}",
                      f"tunnel=IMP:5,{boolean(v['tunnel'])}", f"reg=IMP:6,{boolean(v['reg'])}",
                      f"talk=IMP:7,INTEGER:{v['talkpaths']}", f"sel=IMP:8,{boolean(v['selectable'])}",
                      f"act=IMP:9,{boolean(v['active'])}"]
        if self.orx is not None:
            o = self.orx
            out.append(f"orx=IMP:13,SEQUENCE:{name}_orx")
            extra += [f"[{name}_orx]", f"a=SET:{name}_orx0", f"[{name}_orx0]",
                      f"kyx=IMP:1,{boolean(o['kyx'])}", f"jov=IMP:2,{boolean(o['jov'])}",
                      f"auth=IMP:3,{boolean(o['auth'])}", f"qz=IMP:7,{boolean(o['qz'])}",
                      f"op=IMP:8,{boolean(o['operational'])}"]
        return out + extra


def row_unit(row):
    """An opcode-2 datagram of the row."""
    return der("\n".join(["asn1=SEQUENCE:row"] + row.lines("row")) + "\n")


def table_list(opcode, source, rows):
    """A property-table list (opcode 3 from a site, 4 system-wide)."""
    lines = ["asn1=SEQUENCE:list", "[list]", "d=IMP:0,SEQUENCE:list_d", "rows=IMP:1,SEQUENCE:rows"]
    lines += descriptor_lines("list_d", opcode, source)
    lines += ["[rows]"] + [f"r{i}=SEQUENCE:row{i}" for i in range(len(rows))]
    for i, row in enumerate(rows):
        lines += row.lines(f"row{i}")
    return der("\n".join(lines) + "\n")


def vuz_request(source, destination, ip, port):
    lines = ["asn1=SEQUENCE:pdu", "[pdu]", "d=IMP:0,SEQUENCE:pdu_d", "p=IMP:1,SEQUENCE:pdu_p"]
    lines += descriptor_lines("pdu_d", 502, source, destination)
    lines += ["[pdu_p]", f"ip=IMP:1,INTEGER:{ip:#x}", f"port=IMP:2,INTEGER:{port}"]
    return der("\n".join(lines) + "\n")


def vuz_response(source, code):
    lines = ["asn1=SEQUENCE:pdu", "[pdu]", "d=IMP:0,SEQUENCE:pdu_d", "p=IMP:1,SEQUENCE:pdu_p"]
    lines += descriptor_lines("pdu_d", 503, source)
    lines += ["[pdu_p]", f"code=IMP:1,INTEGER:{code}"]
    return der("\n".join(lines) + "\n")


def role_assignment(source, role, action):
    lines = ["asn1=SEQUENCE:pdu", "[pdu]", "d=IMP:0,SEQUENCE:pdu_d", "p=IMP:1,SEQUENCE:pdu_p"]
    lines += descriptor_lines("pdu_d", 6, source)
    lines += ["[pdu_p]", f"action=IMP:0,ENUMERATED:{action}", f"role=IMP:1,ENUMERATED:{role}",
              "options=IMP:2,BITSTRING:"]
    return der("\n".join(lines) + "\n")


def send(port, data, host=LOOPBACK):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(data, (host, port))


def send_from(address, port, data):
    """Sends to the node's port from an address of the sender's own."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((address, 0))
        s.sendto(data, (LOOPBACK, port))


class Refresher:
    """Sends lists()'s datagrams from an address to a port once every that
    many seconds until stopped, spread evenly over the period: sent as one
    burst, lists of hundreds of rows overran a loaded node's receive buffer,
    and the same lists were lost period after period."""

    def __init__(self, address, port, lists, every):
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(address, port, lists, every), daemon=True)
        self._thread.start()

    def _run(self, address, port, lists, every):
        while not self._stop.is_set():
            batch = lists()
            if not batch:
                self._stop.wait(every)
            for data in batch:
                if self._stop.wait(every / len(batch)):
                    return
                send_from(address, port, data)

    def stop(self):
        self._stop.set()
        self._thread.join()


def port_bases(low, high):
    """A source of base ports 100 apart, from a random start in [low, high):
    suites run side by side then seldom meet."""
    last = [random.randrange(low, high, 100)]

    def next_base():
        last[0] += 100
        return last[0]
    return next_base


class Listener:
    """A UDP socket on loopback that keeps what arrives, with arrival times."""

    def __init__(self, port, host=LOOPBACK):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((host, port))

    def receive(self, timeout):
        self.socket.settimeout(timeout)
        try:
            data, source = self.socket.recvfrom(65536)
            return data, source, time.monotonic()
        except socket.timeout:
            return None

    def close(self):
        self.socket.close()


# ---------------------------------------------------------------- the node

class Node:
    """orx_zylnode as a process; its lines are read on a thread of their own."""

    def __init__(self, command, parameters):
        # Standard error joins the node's lines: a process that the launcher
        # leaves behind (wine's services) then holds the test's pipe, never the
        # test runner's.
        self.process = subprocess.Popen(command + [f"{k}={v}" for k, v in parameters.items()],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, bufsize=1)
        self.lines = []
        self.pending = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.startup = self.until("ready")

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\r\n")
            self.lines.append(line)
            self.pending.put(line)
        self.pending.put(None)

    def until(self, prefix, timeout=PATIENCE):
        """Lines up to and including the first that starts with prefix."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.pending.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no line starting {prefix!r} in {timeout} s; saw {seen}")
            if line is None:
                raise AssertionError(f"node ended before {prefix!r}; saw {seen}")
            seen.append(line)
            if line.startswith(prefix):
                return seen

    def run(self, command, prefix=None):
        """Sends a command; its result line (the first starting with prefix, by
        default the command's first word)."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.until(prefix or command.split()[0])[-1]

    def lines_through(self, prefix, timeout=PATIENCE):
        """Every line so far, once one starting with prefix has come: a check
        that a line is absent reads them only after a line that the node
        writes later (its last line, "bye", after a quit)."""
        wait_for(lambda: any(line.startswith(prefix) for line in self.lines), f"the node's line {prefix!r}", timeout)
        return list(self.lines)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except (OSError, ValueError):
                pass
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=5)
        self.process.stdin.close()
        self.process.stdout.close()
        return self.process.returncode


def wait_for(check, what, timeout=PATIENCE):
    """check()'s first true result, asked every 0.1 s; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError(f"not reached in {timeout} s: {what}")
        time.sleep(0.1)


def site_of(id):
    return (id >> 15) & 0x3FF


def ids_of(node):
    """The ids the node's routing service holds."""
    return [int(i) for i in node.run("iterate").split()[2:-1]]


def warnings(node, text):
    return [line for line in node.lines if line.startswith("Warning") and text in line]


def ber_members(data):
    """The (tag, content) members of one BER constructed value's content."""
    out, at = [], 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        out.append((tag, data[at:at + length]))
        at += length
    return out


def list_opcode(datagram):
    """The opcode of a property-table list datagram."""
    (_, body), = ber_members(datagram)
    return int.from_bytes(dict(ber_members(dict(ber_members(body))[0xA0]))[0x81], "big")


def list_ids(datagram):
    """The ids of a property-table list's rows."""
    (_, body), = ber_members(datagram)
    rows = dict(ber_members(body)).get(0xA1, b"")
    return [int.from_bytes(dict(ber_members(dict(ber_members(row))[0xA0]))[0x82], "big")
            for _, row in ber_members(rows)]


def fields(line):
    """name=value pairs of a result line."""
    out = {}
    for word in line.split()[1:]:
        if "=" in word:
            name, value = word.split("=", 1)
            out[name] = value.strip('"')
    return out

#!/usr/bin/env python3
"""zylflood.py <orx_zylnode> <kind> [seconds=60] [rate=100] [addresses=1]

Starts one orx_zylnode on loopback and floods it for the given time with one
kind of valid but hostile datagram, sent at a steady rate (non-blocking, paced
by the monotonic clock, every datagram built before the flood starts). Prints
the rate reached, the node's peak memory (VmHWM), its Warnings, and whether a
probe got its answer during the flood and after it.

Kinds:
  clients  opcode-8 client lists of 32 KiB, each from a new 32-bit source
  rows     32 KiB lists of minimal device rows from every site table (refused)
  vaht     rows with thousands of attribute records (refused)
  bounded  the largest lists within the bounds, one per site table
  sites    lists of made-up sites, each as many rows as a list carries
  devices  rows of new devices at an intermediary, all from one address
  agents   lists of made-up sites at an intermediary, each with its agent
           row, from one address (or as many as given: 127.0.9.1, ...)

The flood leaves alone site 0, the node's own site 1, site 2 (a known site)
and the probes' sites 1022 and 1023. The node's probe: a bridge takes a
one-row list of site 1023 and reports the row's device (onDeviceStatusChanged),
the next probe's empty list reports it gone, so a site the flood locks out
shows as unanswered; an intermediary answers a device's row, sent from an
address of its own (127.0.0.2), with its opcode-4 list; to made-up sites it
answers a genuine new site's list, sent from 127.0.0.2 with the agent's row
at that address, at the next address (127.0.0.3), each probe a site of its
own (1000 to 1021, which the flood leaves alone). A bridge also holds,
from before the flood, a system list, its own site's list and the known
site's, each sent every refresh period and grown halfway through the flood:
how many of their rows it holds at the end is printed (an intermediary
flooded with sites: how many sites it holds). After the flood a new site
(1022) sends its list of 8 rows every refresh period, as a genuine site
would, until it is reported, for at most five periods (the intermediary's
probe device or site likewise): how long that took is printed.

Run it only inside a private network namespace:
  unshare -rn sh -c 'ip link set lo up; python3 zylflood.py build/tools/zylnode/orx_zylnode rows'
"""
import os
import socket
import subprocess
import sys
import threading
import time

BASE = 61500
LO = "127.0.0.1"
PROBE_ADDRESS = "127.0.0.2"  # a device of the intermediary's probe sends from here
ANSWER_BASE = 60000  # the base port every flooded device gives
PROBE_BASE = 60100  # and the probing one
OWN_SITE, KNOWN_SITE, PROBE_SITE, NEW_SITE = 1, 2, 1023, 1022
FLOODED_SITES = [s for s in range(1024) if s not in (0, OWN_SITE, KNOWN_SITE, PROBE_SITE, NEW_SITE)]
PROBE_AGENT_SITES = range(1000, 1022)  # an intermediary's probes, each a new site
FLOODED_AGENT_SITES = range(3, PROBE_AGENT_SITES[0])
FLOOD_ADDRESS = "127.0.9.{}"  # the agents kind's sources, from 1 on
REFRESH = 5.0  # seconds: a genuine site's list comes once a period


def length(n):
    if n < 128:
        return bytes([n])
    if n < 256:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 255])


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(tag, v, width=None):
    b = v.to_bytes(width or max(1, (v.bit_length() + 8) // 8), "big")
    return bytes([tag]) + length(len(b)) + b


def descriptor(opcode, src, version=1):
    # The source always takes five octets, so a prebuilt datagram can take a
    # new source in place.
    return tlv(0xA0, integer(0x81, opcode) + integer(0x82, src, 5) + integer(0x83, 0) + integer(0x84, version))


def device_id(site, server, peer, red=0):
    return (site << 15) | (server << 9) | (peer << 4) | red


def row(dev, records=b"", device_type=None, base_port=None):
    fields = integer(0x81, device_type if device_type is not None else 0)
    if base_port is not None:
        fields += integer(0x85, base_port, 3)
    if records:
        fields += tlv(0xAC, records)
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, fields))


def dotted_int(address):
    a, b, c, d = (int(x) for x in address.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def agent_row(site, address, base_port):
    """The row of the site's agent: role bit 1, the agent's address and base port."""
    dev = device_id(site, 1, 1)
    fields = (integer(0x81, 0) + integer(0x84, dotted_int(address)) + integer(0x85, base_port, 3) +
              tlv(0x8B, bytes([3, 0x40, 0])))
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, fields))


def agent_list(site, address, base_port):
    """An opcode-3 list of the site holding its agent's row alone."""
    return row_list(3, device_id(site, 1, 1), [agent_row(site, address, base_port)])


def row_list(opcode, src, rows):
    return tlv(0x30, descriptor(opcode, src) + tlv(0xA1, b"".join(rows)))


def named_row(dev, address, base_port=None):
    """A minimal row with the agent bit that names its device's address: what
    a site's list carries for the node that sends it from there."""
    fields = integer(0x81, 0) + integer(0x84, dotted_int(address))
    if base_port is not None:
        fields += integer(0x85, base_port, 3)
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, fields + tlv(0x8B, bytes([3, 0x40, 0]))))


def site_list(site, count, first=0, address=None):
    """An opcode-3 list of the site with count minimal rows of its own
    devices; given the address it is sent from, its first row is an agent row
    naming it (a node takes a site's list only from an address the list or
    the site's last lists give)."""
    rows = [row(device_id(site, 1 + n // 32, n % 32)) for n in range(first, first + count)]
    if address is not None and rows:
        rows[0] = named_row(device_id(site, 1 + first // 32, first % 32), address)
    return row_list(3, device_id(site, 1, 1), rows)


def site_rows_list(site, salt):
    rows, size, n = [], 0, 0
    while size < 32000:
        r = row(device_id(site, 1 + n // 32 % 63, n % 32, salt))
        rows.append(r)
        size += len(r)
        n += 1
    return row_list(3, device_id(site, 1, 1), rows)


def build(kind, addresses=1):
    """(port, datagrams, source offset or None): the flood, prebuilt."""
    if kind == "clients":
        data = tlv(0x30, descriptor(8, 0x10000000) + tlv(0xA1, b"\x31\x00" * 16000))
        return BASE + 4, [data], data.index(bytes([0x82, 5, 0, 0x10, 0, 0, 0])) + 2
    if kind == "rows":
        return BASE + 4, [site_rows_list(s, n) for n, s in enumerate(FLOODED_SITES + FLOODED_SITES[:1])], None
    if kind == "vaht":
        return BASE + 4, [row_list(3, device_id(s, 1, 1), [row(device_id(s, 1, 1), b"\x31\x00" * 15900)])
                          for s in FLOODED_SITES], None
    if kind == "bounded":
        # What decodes to the most: 8 rows a site with long names and 4
        # attribute records of each kind, as much as a list written out again
        # may hold (the 32 KiB a node receives).
        lists = []
        for s in FLOODED_SITES:
            rows = [tlv(0x30, descriptor(2, device_id(s, 1 + n, 1)) +
                        tlv(0xA1, integer(0x81, 0) + tlv(0x89, b"N" * 3620) + tlv(0xAC, b"\x31\x00" * 4) +
                            tlv(0xAD, b"\x31\x00" * 4))) for n in range(8)]
            lists.append(row_list(3, device_id(s, 1, 1), rows))
        assert len(lists[0]) <= 32768
        return BASE + 4, lists, None
    if kind == "sites":
        # Made-up sites of up to 300 minimal rows (what a list written out
        # again carries is about 590): the large ones fill the rows the sites
        # share within 30 lists, the small ones every gap left.
        # Each names the address they come from (the flood's socket is not
        # bound: 127.0.0.1), so that the node takes them as a new site's.
        return BASE + 4, [site_list(s, 1 + s * 37 % 300, address=LO) for s in FLOODED_SITES], None
    if kind == "agents":
        # A site always from the same source, its agent's address.
        return BASE + 1, [agent_list(s, FLOOD_ADDRESS.format(1 + n % addresses), ANSWER_BASE)
                          for n, s in enumerate(FLOODED_AGENT_SITES)], None
    if kind == "devices":
        data = row(device_id(1, 1, 1), device_type=5, base_port=ANSWER_BASE)
        return BASE + 1, [data], data.index(bytes([0x82, 5])) + 2
    raise SystemExit("unknown kind " + kind)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    node, kind = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    rate = float(sys.argv[4]) if len(sys.argv) > 4 else 100.0
    addresses = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    port, datagrams, source_at = build(kind, addresses)
    agents = kind == "agents"
    intermediary = kind in ("devices", "agents")
    params = dict(site_id=OWN_SITE, server_id=2, peer_id=5, redundancy_group=1, device_type=10, base_port=BASE, ip=LO,
                  intermediary_ip=LO, intermediary_port=BASE + 50)
    if intermediary:
        params.update(device_type=7, device_model=2, primary_intermediary=1, server_id=1, site_id=0, peer_id=0)
    proc = subprocess.Popen([node] + [f"{k}={v}" for k, v in params.items()], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    probe_dev = device_id(PROBE_SITE, 50, 3)
    events, warnings, lines, iterated, new_events = [], [], [0], [], []
    tx_failures = [0]

    def read_node():
        for line in proc.stdout:
            lines[0] += 1
            if "Warning" in line:
                warnings.append(line.strip()[:160])
            if "tx failed" in line:
                tx_failures[0] += 1
            if line.startswith("iterate "):
                iterated.append(line)
            if line.startswith("onDeviceStatusChanged") and f"device_id={probe_dev} " in line + " ":
                events.append(time.monotonic())
            if line.startswith("onDeviceStatusChanged") and "change=0" in line:
                new_events.append(line)
    threading.Thread(target=read_node, daemon=True).start()

    answers, probe_answers = [], []
    answer_socks = []
    # An agent's list is answered at the address after the agent's.
    probe_answer_address = "127.0.0.3" if agents else PROBE_ADDRESS
    for address, answer_port, into in ((LO, ANSWER_BASE + 1, answers),
                                       (probe_answer_address, PROBE_BASE + 1, probe_answers)):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, answer_port))
        answer_socks.append(s)

        def read_answers(s=s, into=into):
            while True:
                try:
                    s.recvfrom(70000)
                except OSError:
                    return
                into.append(time.monotonic())
        threading.Thread(target=read_answers, daemon=True).start()

    time.sleep(1.0)
    proc.stdin.write("unregister onVahtClientListChanged\n")
    proc.stdin.flush()
    rss_peak = [0]

    def status(field):
        with open(f"/proc/{proc.pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
        return 0

    socks = []
    for n in range(addresses if agents else 1):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if agents:
            sock.bind((FLOOD_ADDRESS.format(1 + n), 0))
        sock.setblocking(False)
        socks.append(sock)
    probe_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe_sock.bind((PROBE_ADDRESS, 0))
    # The probe device, a second one, comes and goes: each probe should be
    # reported (bridge) or answered (intermediary).
    probe_rows = [row_list(3, device_id(PROBE_SITE, 50, 1), [named_row(probe_dev, PROBE_ADDRESS)]),
                  row_list(3, device_id(PROBE_SITE, 50, 1), [])]
    probe_row = row(device_id(2, 60, 1), device_type=5, base_port=PROBE_BASE)
    # What a bridge holds from before the flood, and each grows halfway: the
    # system list (site 0's devices), the own site's list and a known site's.
    held_rows = {"system": 0, "own_site": OWN_SITE, "known_site": KNOWN_SITE}
    held_lists = [{"system": row_list(4, device_id(0, 1, 0), [row(device_id(0, 3 + n // 32, n % 32)) for n in range(count)]),
                   "own_site": site_list(OWN_SITE, count, 100, address=PROBE_ADDRESS),
                   "known_site": site_list(KNOWN_SITE, count, address=PROBE_ADDRESS)}
                  for count in (8, 16)]
    # The system list from the intermediary the node follows (127.0.0.1).
    intermediary_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    intermediary_sock.bind((LO, 0))

    def send_held(grown):
        if intermediary:
            return
        for name, data in held_lists[grown].items():
            (intermediary_sock if name == "system" else probe_sock).sendto(data, (LO, BASE + 4))

    def held_counts():
        if kind == "devices":
            return {}
        proc.stdin.write("iterate\n")
        proc.stdin.flush()
        deadline = time.monotonic() + 5
        while not iterated and time.monotonic() < deadline:
            time.sleep(0.05)
        ids = [int(w) for w in iterated.pop().split()[2:-1]] if iterated else []
        sites = [(i >> 15) & 0x3FF for i in ids]
        if agents:
            return {"flooded_sites": len({s for s in sites if s in FLOODED_AGENT_SITES})}
        return {name: sites.count(site) for name, site in held_rows.items()}

    def probe(seq):
        before = (len(events), len(probe_answers))
        if agents:
            probe_sock.sendto(agent_list(seq, PROBE_ADDRESS, PROBE_BASE), (LO, BASE + 1))
        elif intermediary:
            probe_sock.sendto(probe_row, (LO, BASE + 1))
        else:
            probe_sock.sendto(probe_rows[seq % 2], (LO, BASE + 4))
        return time.monotonic(), before

    def answered(sent_at, before, within=1.5):
        deadline = sent_at + within
        while True:
            if intermediary and len(probe_answers) > before[1]:
                return True
            if not intermediary and len(events) > before[0]:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)

    send_held(0)
    time.sleep(0.5)
    probe_results = []
    pending = None
    start = time.monotonic()
    sent = dropped = 0
    last_probe = last_held = start
    grown = 0
    worst_lag = 0.0
    flood_source = 0x10000000
    buffers = [bytearray(d) for d in datagrams] if source_at is not None else datagrams
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        if now - last_held >= REFRESH or (not grown and now - start >= seconds / 2):
            grown = 1 if now - start >= seconds / 2 else 0
            send_held(grown)
            last_held = now
        due = start + sent / rate
        if now < due:
            time.sleep(min(due - now, 0.005))
            continue
        worst_lag = max(worst_lag, now - due)
        data = buffers[sent % len(buffers)]
        if source_at is not None:
            flood_source += 1
            src = flood_source if kind == "clients" else device_id(1 + sent // 600 % 1000, 1 + sent // 32 % 60, sent % 32)
            data[source_at:source_at + 5] = src.to_bytes(5, "big")
        try:
            socks[sent % len(datagrams) % len(socks)].sendto(data, (LO, port))
        except BlockingIOError:
            dropped += 1
        sent += 1
        if sent % 100 == 0:
            rss_peak[0] = max(rss_peak[0], status("VmRSS"))
        if pending is not None and now - pending[0] >= 1.5:
            probe_results.append(answered(*pending, within=0))
            pending = None
        if now - last_probe >= 3.0 and pending is None:
            pending = probe(PROBE_AGENT_SITES[len(probe_results) % len(PROBE_AGENT_SITES)] if agents
                            else len(probe_results))
            last_probe = now
        if pending is not None and (len(events) > pending[1][0] or
                                    (intermediary and len(probe_answers) > pending[1][1])):
            probe_results.append(True)
            pending = None
    stopped = time.monotonic()
    elapsed = stopped - start
    if pending is not None:
        probe_results.append(answered(*pending))
    held = held_counts()
    # As a genuine new site or device would: once a refresh period, until answered.
    new_site = site_list(NEW_SITE, 8, address=PROBE_ADDRESS)
    new_dev = device_id(NEW_SITE, 1, 0)
    admitted_after = None
    for seq in range(5):
        send_held(grown)  # the genuine sources go on as before
        if intermediary:
            sent_at, before = probe(NEW_SITE if agents else 0)
            ok = answered(sent_at, before, within=REFRESH)
        else:
            probe_sock.sendto(new_site, (LO, BASE + 4))
            deadline = time.monotonic() + REFRESH
            while not (ok := any(f"device_id={new_dev} " in e for e in new_events)) and time.monotonic() < deadline:
                time.sleep(0.01)
        if ok:
            admitted_after = time.monotonic() - stopped
            break
    hwm = status("VmHWM")
    proc.stdin.write("version\n")
    proc.stdin.flush()
    time.sleep(0.3)
    held_text = " ".join(f"{name}={count}" + ("" if agents else "/16") for name, count in held.items())
    after_text = f"{admitted_after:.1f}s" if admitted_after is not None else f"never ({5 * REFRESH:.0f} s)"
    print(f"kind={kind} sent={sent} in {elapsed:.1f}s rate={sent / elapsed:.1f}/s worst_lag={worst_lag * 1000:.0f}ms "
          f"dropped={dropped} size={len(datagrams[0])} VmHWM={hwm}kB peakRSS={rss_peak[0]}kB "
          f"probes_during={sum(probe_results)}/{len(probe_results)} admitted_after={after_text} "
          f"{held_text + ' ' if held_text else ''}"
          f"answers={len(answers)} warnings={len(warnings)} tx_failures={tx_failures[0]} lines={lines[0]}")
    for w in warnings[:3]:
        print("  ", w)
    proc.stdin.write("quit\n")
    proc.stdin.flush()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    for s in answer_socks:
        s.close()


if __name__ == "__main__":
    main()

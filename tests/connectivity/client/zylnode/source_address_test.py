#!/usr/bin/env python3
"""What a node on a host with several addresses sends from. The node runs in
a network namespace of its own whose one interface (eth0, on a bridge of the
test's namespace) holds two addresses of 25.0.0.0/8: a primary one, which
the host's routing picks for every destination on the network, and a
second one, the node's configured address. Listeners of the test's
namespace (the intermediary's address 25.9.0.1 and the site broadcast
25.255.255.255, at the ZYL port) take what the node sends there and where
recvfrom says it came from; tshark on the node's loopback sees its sends to
its own routing service.

  - a bridge started with the second address sends from it;
  - a repeater started with its site's address sends from the address its
    site's plan gives it, the second one, to the intermediary and to the
    site broadcast;
  - both send to their routing service on loopback from 127.0.0.1, and the
    routing service takes it;
  - once the host no longer has the address, the node's datagrams leave
    from the primary one, with one Warning.

  source_address_test.py <orx_zylnode> [unittest arguments]
Linux, inside the test's own user and network namespace."""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_test import Host, sh
from zylnode_support import Node, fields, ids_of, wait_for

NODE = []

BASE = 50000
ZYL = BASE + 1
ROUTING = BASE + 4
INTERMEDIARY = "25.9.0.1"
BROADCAST = "25.255.255.255"
PERIOD = 5.0
PATIENCE = 4 * PERIOD  # a refresh, with room for a loaded machine


class Listener:
    """A UDP socket of the test's namespace bound to one address at the ZYL
    port: every datagram with the source recvfrom gives."""

    def __init__(self, address):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, ZYL))
        self.socket.settimeout(0.2)
        self.sources = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopped.is_set():
            try:
                _, (source, _) = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            self.sources.append(source)

    def close(self):
        self.stopped.set()
        self.thread.join(5)
        self.socket.close()


class LoopbackCapture:
    """tshark on a host's loopback: every UDP datagram as (source,
    destination, destination port)."""

    def __init__(self, host):
        self.datagrams, self.errors = [], []
        self.process = subprocess.Popen(
            host.prefix + ["tshark", "-i", "lo", "-l", "-n", "-f", "udp", "-T", "fields", "-e", "ip.src", "-e",
                           "ip.dst", "-e", "udp.dstport"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        started = threading.Event()
        self.threads = [threading.Thread(target=self._errors, args=(started,), daemon=True),
                        threading.Thread(target=self._read, daemon=True)]
        for thread in self.threads:
            thread.start()
        if not started.wait(30):
            raise AssertionError(f"tshark did not start capturing on lo: {self.errors}")

    def _errors(self, started):
        for line in self.process.stderr:
            self.errors.append(line.rstrip())
            if line.startswith("Capturing on"):
                started.set()

    def _read(self):
        for line in self.process.stdout:
            parts = line.split()
            if len(parts) == 3:
                self.datagrams.append((parts[0], parts[1], int(parts[2])))

    def close(self):
        self.process.terminate()
        self.process.wait()
        for thread in self.threads:
            thread.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


class SourceAddressTest(unittest.TestCase):
    # (case, launcher parameters, the host's primary address, its second
    # address: the one the node must send from, the listeners it reaches,
    # whether it sends to its routing service by itself: a repeater sends
    # its site's list there every period, a bridge only what its
    # intermediary sends it)
    CASES = {
        "bridge": (dict(device_type=10, server_id=2, peer_id=10, ip="25.9.0.20"), "25.9.0.10", "25.9.0.20",
                   (INTERMEDIARY,), False),
        "repeater": (dict(device_type=0, site_id=1, server_id=1, peer_id=1, ip="25.9.1.1"), "25.9.1.9", "25.9.1.25", (INTERMEDIARY, BROADCAST), True),
    }

    def setUp(self):
        sh("ip", "link", "set", "lo", "up")
        sh("ip", "link", "add", "br0", "type", "bridge")
        self.addCleanup(sh, "ip", "link", "del", "br0")
        sh("ip", "link", "set", "br0", "up")
        sh("ip", "addr", "add", f"{INTERMEDIARY}/8", "broadcast", BROADCAST, "dev", "br0")
        self.listeners = {address: Listener(address) for address in (INTERMEDIARY, BROADCAST)}
        for listener in self.listeners.values():
            self.addCleanup(listener.close)

    def start(self, case):
        parameters, primary, second, reached, _ = self.CASES[case]
        host = Host(case, primary, "br0")
        self.addCleanup(host.close)
        host.run("ip", "addr", "add", f"{second}/8", "broadcast", BROADCAST, "dev", "eth0")
        capture = None
        if self.CASES[case][-1]:
            capture = LoopbackCapture(host)
            self.addCleanup(capture.close)
        node = Node(host.prefix + NODE, dict(base_port=BASE, intermediary_ip=INTERMEDIARY, intermediary_port=BASE,
                                             **parameters))
        self.addCleanup(node.close)
        self.assertIn("start 1", node.startup, f"{case} did not start: {node.startup}")
        return host, capture, node, primary, second, reached

    def sources(self, listener, host_addresses):
        """What the listener took from the node's host, by source."""
        return [s for s in self.listeners[listener].sources if s in host_addresses]

    def check_sources(self, case):
        """Two datagrams at each listener the node reaches, all from its
        configured address; its sends to its routing service from
        127.0.0.1, and taken there (its own row); no Warning."""
        _, capture, node, primary, second, reached = self.start(case)
        for listener in reached:
            wait_for(lambda: len(self.sources(listener, (primary, second))) >= 2, f"two datagrams at {listener}",
                     PATIENCE)
            self.assertEqual(set(self.sources(listener, (primary, second))), {second}, f"to {listener}")
        if self.CASES[case][-1]:
            def to_routing():
                return [d for d in capture.datagrams if d[1:] == ("127.0.0.1", ROUTING)]
            wait_for(to_routing, "a datagram to its routing service", PATIENCE)
            self.assertEqual({d[0] for d in to_routing()}, {"127.0.0.1"})
            local = int(fields(node.run("local"))["device_id"])
            wait_for(lambda: local in ids_of(node), "its own row at its routing service", PATIENCE)
        node.run("version", "zyl_version")
        self.assertEqual([line for line in node.lines if line.startswith("Warning")], [])

    def test_a_bridge_sends_from_its_configured_address(self):
        self.check_sources("bridge")

    def test_a_repeater_sends_from_its_plan_address(self):
        self.check_sources("repeater")

    def test_a_node_whose_address_goes_away_sends_from_the_routed_one_with_one_warning(self):
        host, _, node, primary, second, _ = self.start("bridge")
        wait_for(lambda: self.sources(INTERMEDIARY, (second,)), "a datagram from the configured address", PATIENCE)
        host.run("ip", "addr", "del", f"{second}/8", "dev", "eth0")
        # Two refreshes from the primary: the Warning of the first is written
        # before the second is sent (one thread sends both), and the node's
        # answer to a command comes after both.
        wait_for(lambda: len(self.sources(INTERMEDIARY, (primary,))) >= 2, "two datagrams from the primary address",
                 2 * PATIENCE)
        node.run("version", "zyl_version")
        warnings = [line for line in node.lines if line.startswith("Warning")]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn(f"the system refuses to send from {second}", warnings[0])


def main():
    NODE[:] = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()

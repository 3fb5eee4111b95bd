#!/usr/bin/env python3
"""A small radio network of orx_zylnode processes, every node genuine: the
primary and the alternate intermediary, two sites of one repeater each, a
bridge and a gateway, with zylpeer standing in for the role functions of
the intermediaries and repeaters. It comes up, survives the primary's stop
(the alternate takes over), its return (the alternate hands back) and a
bridge's restart, and no node writes a single Warning: a rule that refuses
genuine traffic is a fault too. Linux, in a private network.

  network_test.py <orx_zylnode> <zylpeer> [unittest arguments]"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import Node, device_id, ids_of, port_bases, wait_for

NODE = []
PEER = []
next_base = port_bases(20000, 38000)
TAKE_OVER = 40.0  # seconds: three silent periods of 5 s, with room for a loaded machine


class RoleFunctions:
    """A device's role functions (zylpeer role-function) while it runs."""

    def __init__(self, base, device):
        self.process = subprocess.Popen(PEER + ["role-function", "--base-port", str(base), "--device-id", str(device)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        line = self.process.stdout.readline()
        assert line.startswith("ready"), line

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class NetworkTest(unittest.TestCase):
    def setUp(self):
        first = next_base()
        self.bases = {name: first + 1000 * n for n, name in
                      enumerate(("primary", "alternate", "site10", "site11", "bridge", "gateway"))}
        self.ids = {"primary": device_id(0, 1, 0, 0), "alternate": device_id(0, 2, 0, 0),
                    "site10": device_id(10, 1, 1, 0), "site11": device_id(11, 1, 1, 0),
                    "bridge": device_id(1, 2, 5, 0), "gateway": device_id(0, 3, 2, 0)}
        self.nodes, self.roles, self.ended = {}, {}, []
        for name in self.bases:
            self.start(name)

    def tearDown(self):
        for name in list(self.nodes):
            self.stop(name)
        for node in self.ended:
            self.assertEqual(node.process.returncode, 0)

    def parameters(self, name):
        base = self.bases[name]
        common = dict(ip="127.0.0.1", base_port=base, intermediary_ip="127.0.0.1",
                      intermediary_port=self.bases["primary"])
        alternate = f"2/127.0.0.1/{self.bases['alternate']}"
        kinds = {
            "primary": dict(device_type=7, device_model=2, primary_intermediary=1, server_id=1,
                            redundant_intermediary=alternate),
            "alternate": dict(device_type=7, device_model=2, alternate_intermediary=1, server_id=2),
            "site10": dict(device_type=0, site_id=10, server_id=1, peer_id=1, pov_capable=1, tc_capable=1,
                           gux_capable=1, redundant_intermediary=alternate),
            "site11": dict(device_type=0, site_id=11, server_id=1, peer_id=1, pov_capable=1, tc_capable=1,
                           gux_capable=1, redundant_intermediary=alternate),
            "bridge": dict(device_type=10, site_id=1, server_id=2, peer_id=5, redundant_intermediary=alternate),
            "gateway": dict(device_type=3, server_id=3, peer_id=2, redundant_intermediary=alternate),
        }
        return {**common, **kinds[name]}

    def start(self, name):
        if name in ("primary", "alternate", "site10", "site11"):
            self.roles[name] = RoleFunctions(self.bases[name], self.ids[name])
        self.nodes[name] = Node(NODE, self.parameters(name))
        self.assertIn("start 1", self.nodes[name].startup)

    def stop(self, name):
        node = self.nodes.pop(name)
        node.close()
        self.ended.append(node)
        if name in self.roles:
            self.roles.pop(name).stop()

    def warnings(self):
        every = list(self.nodes.values()) + self.ended
        return [line for node in every for line in node.lines if line.startswith("Warning")]

    def view(self, name="bridge"):
        return set(ids_of(self.nodes[name]))

    def intermediary_state(self, name):
        line = self.nodes["bridge"].run(f"snapshot {self.ids[name]}")
        words = dict(w.split("=", 1) for w in line.split()[2:] if "=" in w)
        return words.get("device_status"), words.get("active_intermediary")

    def activate_gateway(self):
        """The gateway's application confirms each activation it is asked for."""
        gateway = self.nodes["gateway"]
        asked = sum(line == "onRoleAssignment role_type=7 action=0" for line in gateway.lines)
        if asked > getattr(self, "confirmed", 0):
            self.confirmed = asked
            gateway.run("confirm 7 2")
        return self.ids["gateway"] in self.view()

    def test_the_network_comes_up_hands_over_and_back_without_a_warning(self):
        sites = {self.ids["site10"], self.ids["site11"]}
        system = {self.ids[n] for n in ("primary", "alternate", "bridge")}
        # Up: both sites' agents reach the intermediary; the bridge hears of
        # the intermediaries and of the gateway, once it is active.
        wait_for(lambda: sites <= self.view("primary"), "both sites at the intermediary", timeout=60)
        wait_for(lambda: system <= self.view() and self.activate_gateway(), "the system in the bridge's view",
                 timeout=60)
        self.assertEqual(self.warnings(), [])
        # The primary stops: the alternate takes over, the sites report to it
        # and the bridge follows it.
        self.stop("primary")
        wait_for(lambda: self.intermediary_state("alternate") == ("1", "1"), "the take over", timeout=TAKE_OVER)
        wait_for(lambda: sites <= self.view("alternate"), "both sites at the alternate", timeout=30)
        wait_for(self.activate_gateway, "the gateway under the alternate", timeout=30)
        self.assertEqual(self.warnings(), [])
        # The primary returns: the alternate hands back.
        self.start("primary")
        wait_for(lambda: self.intermediary_state("alternate") != ("1", "1"), "the hand back", timeout=30)
        wait_for(lambda: sites <= self.view("primary"), "both sites at the returned primary", timeout=30)
        # The bridge restarts and hears of the system again.
        self.stop("bridge")
        self.start("bridge")
        wait_for(lambda: system <= self.view() and self.activate_gateway(), "the system in the restarted bridge's view",
                 timeout=60)
        # A later period of every node: still no Warning anywhere.
        time.sleep(6.0)
        self.assertEqual(self.warnings(), [])


def main():
    NODE[:] = [sys.argv[1]]
    PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The deployed network of network_test.py (one network namespace per node,
each with its own address, on one bridge; site 1 of three repeaters, site 2
of one, the primary and the alternate intermediary, a bridge, a gateway
whose application confirms) against a peer at 25.9.0.66 that sends a plain
device row (opcode 2, a gateway's type, naming itself) under the id of a
repeater of site 1: the site's agent, or a repeater that is not its agent.
It sends it every 0.5 s to the active intermediary's ZYL port, in steady
state or after the failover, while the genuine repeaters refresh as they
do. Where a repeater speaks from is its site's plan: no node takes its id
at another address, and no node refuses what the genuine repeaters send.
Linux, inside the test's own user and network namespace.

  hostile_site_rows_test.py <orx_zylnode> <zylpeer> [unittest arguments]"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network_test as net
from zylnode_support import wait_for

ATTACKER = net.ATTACKER
ATTACK_FOR = 3 * net.PERIOD


class SiteRowsTest(net.SharedSegmentTest):
    ATTACK = True
    maxDiff = None

    def network_up(self):
        agent1 = self.wait_for_one_agent(1, "one agent in site 1")
        agent2 = self.wait_for_one_agent(2, "site 2's repeater its agent")
        self.wait_for_view(["primary"], {self.ids[agent1], self.ids[agent2]}, "both agents listed by the primary")
        self.wait_for_holder("primary", "gateway", "the gateway active at the primary")
        self.wait_for_view(["gateway"], {self.ids[n] for n in ("r1p1", "r1p2", "r1p3")}, "site 1 at the gateway")

    def fail_over(self):
        self.stop("primary")
        wait_for(lambda: self.intermediary_state("alternate", "alternate") == ("1", "1"), "the alternate's take over",
                 net.TAKE_OVER)
        self.wait_for_view(["alternate"], {self.ids[self.agent_of(1)], self.ids[self.agent_of(2)]},
                           "both agents at the alternate")
        self.wait_for_holder("alternate", "gateway", "the gateway active at the alternate")

    def attack(self, victim):
        """Rows under the victim's id naming the attacker, every 0.5 s to the
        active intermediary's ZYL port, while every node is sampled."""
        self.hosts["attacker"] = net.Host("attacker", ATTACKER, "br0")
        active = self.address[self.active_intermediary()]
        script = os.path.join(self.folder, "attacker.txt")
        with open(script, "w") as f:
            f.write(f"0 row id={self.ids[victim]} type=3 ip={ATTACKER} base={net.BASE} status=1 "
                    f"to={active}:{net.ZYL} every=500 count={int(2 * ATTACK_FOR)}\n")
        self.lines_before = {node: len(node.lines) for node in self.nodes.values()}
        attacker = net.Peer(self.hosts["attacker"], ["run", script], ready=None)
        watched = [n for n in ("primary", "alternate", "bridge", "gateway", "r1p1", "r1p2", "r1p3", "r2p1")
                   if n in self.nodes and n != victim]
        taken = {}
        deadline = time.monotonic() + ATTACK_FOR
        while time.monotonic() < deadline:
            for at in watched:
                shot = net.snapshot(self.nodes[at], self.ids[victim])
                if shot is not None and shot["ip"] != self.address[victim]:
                    taken.setdefault(at, set()).add(shot["ip"])
            time.sleep(0.5)
        attacker.stop()
        return taken

    def refusals_of_genuine_senders(self):
        """The Warnings since the attack about a genuine node's datagrams,
        once a period has passed after it (each node's answer to a command
        after that marks its lines read)."""
        now = time.time()
        wait_for(lambda: self.capture.latest() > now + net.PERIOD + 1.0, "a period after the attack", 3 * net.PERIOD)
        found = []
        for node in self.nodes.values():
            node.run("local")
            for line in node.lines[self.lines_before[node]:]:
                # What the attacker sent, and answers withheld from it, are its own.
                about_attacker = net.sender(line) == ATTACKER or (net.sender(line) is None and ATTACKER in line)
                if line.startswith("Warning") and not about_attacker:
                    found.append(f"{node.name}: {line}")
        return found

    CASES = {
        # case: (the repeater whose id the attacker sends under, a failover first)
        "agent_steady": ("agent", False),
        "repeater_steady": ("repeater", False),
        "agent_after_failover": ("agent", True),
        "repeater_after_failover": ("repeater", True),
    }

    def run_case(self, case):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())
        which, failover = self.CASES[case]
        self.network_up()
        if failover:
            self.fail_over()
        agent = self.agent_of(1)
        victim = agent if which == "agent" else next(n for n in ("r1p1", "r1p2", "r1p3") if n != agent)
        taken = self.attack(victim)
        refused = self.refusals_of_genuine_senders()
        problems = [f"{at} holds {victim}'s id at {sorted(ips)}" for at, ips in sorted(taken.items())]
        problems += [f"refused: {line}" for line in refused]
        # The genuine repeater is still where its plan puts it, at the active
        # intermediary and at its site's agent.
        holders = [at for at in (self.active_intermediary(), agent) if at != victim]
        problems += [f"{at} does not hold {victim} at {self.address[victim]}"
                     for at in holders if not self.holds_genuinely(at, victim)]
        self.assertEqual(problems, [], f"rows under {victim}'s id from {ATTACKER}")


for _case in SiteRowsTest.CASES:
    setattr(SiteRowsTest, f"test_{_case}", lambda self, case=_case: self.run_case(case))


def main():
    net.NODE[:] = [sys.argv[1]]
    net.PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()

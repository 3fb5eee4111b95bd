#!/usr/bin/env python3
"""orx_zylnode as a bridge whose device table a flood has filled: who keeps
room and who gets it. A flood of made-up sites from one address fills the
rows the sites share and keeps them fresh; a genuine site from an address of
its own refreshes beside it. Linux, in a private network (every datagram
stays on 127.0.0.0/8).

  hostile_device_table_test.py <orx_zylnode> [unittest arguments]

The datagrams are written by the flood tool's BER helpers: the shortest forms
a peer may write."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "zylnode"))
from zylnode_support import (Node, Refresher, device_id, ids_of, port_bases, send_from, site_of,  # noqa: E402
                             wait_for, warnings)
from zylflood import named_row, row, row_list, site_list  # noqa: E402

NODE = []
REFRESH = 5.0  # seconds: a site's list comes once a period
SILENT_AFTER = 2.2 * REFRESH  # a site silent longer gives its rows back
SHARED_ROWS = 8192
FLOOD_SITES = range(10, 37)  # 27 made-up sites of 300 rows: 8,100 of the shared rows
FLOOD_ROWS = 300
# A loaded node takes 8,192 rows slowly: waits for what the flood leaves it
# to do are longer than the suite's.
PATIENCE = 60.0
next_base = port_bases(20000, 40000)


def source_of(site):
    return device_id(site, 1, 1, 0)


def first_row_of(site):
    return device_id(site, 1, 0, 0)


class HostileDeviceTableTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.routing = self.base + 4
        self.node = Node(NODE, dict(site_id=1, server_id=2, peer_id=5, device_type=10, base_port=self.base,
                                    ip="127.0.0.1", intermediary_ip="127.0.0.1", intermediary_port=self.base + 50))
        self.refreshers = []

    def tearDown(self):
        for refresher in self.refreshers:
            refresher.stop()
        self.assertEqual(self.node.run("version", "zyl_version"), "zyl_version 1")
        self.assertEqual(self.node.close(), 0)

    def rows_of(self, site):
        return [i for i in ids_of(self.node) if site_of(i) == site]

    def assertFloodHeld(self):
        """What the test's checks stand on: every made-up site kept its rows."""
        given_back = [line for line in warnings(self.node, "are given back")
                      if any(f"rows of site {site} " in line for site in FLOOD_SITES)]
        self.assertFalse(given_back, "the flood was not kept fresh: a made-up site gave its rows back")

    def taken_or_refused(self, site):
        return (any(line.startswith(f"onDeviceStatusChanged device_id={first_row_of(site)} ") for line in self.node.lines)
                or warnings(self.node, f"list of {source_of(site)} is refused"))

    def send_until(self, address, data, check, what):
        """Sends the list again every 3 s until check() holds: a loaded node's
        socket buffer may drop one of a burst. Gives the time of the first
        send and the time check() held: the node last heard the list between
        the two, and on a loaded machine its line may come long after."""
        deadline = time.monotonic() + PATIENCE
        first = time.monotonic()
        while True:
            send_from(address, self.routing, data)
            try:
                wait_for(check, what, timeout=min(3.0, max(0.1, deadline - time.monotonic())))
                return first, time.monotonic()
            except AssertionError:
                if time.monotonic() >= deadline:
                    raise

    def refresh(self, address, lists, every):
        """Sends lists()'s lists from the address every that many seconds
        until the test ends."""
        self.refreshers.append(Refresher(address, self.routing, lists, every))

    def flood(self, address, genuine):
        """The made-up sites, then the genuine sites (address, site, rows) in
        the rows left, all kept fresh: every shared row held by a site heard
        within a period."""
        made_up = [site_list(site, FLOOD_ROWS, address=address) for site in FLOOD_SITES]
        taken = [0]
        # Every 3 s: a made-up site gives its rows back only when three lists
        # in a row are lost. More often, a sanitizer build's node on a loaded
        # machine falls behind the flood.
        self.refresh(address, lambda: made_up[:taken[0]], 3.0)
        for n, site in enumerate(FLOOD_SITES):
            self.send_until(address, made_up[n], lambda: self.taken_or_refused(site), f"site {site} taken")
            taken[0] = n + 1
        self.assertFalse(warnings(self.node, "is refused"))
        seen = []
        for sender, site, rows in genuine:
            seen.append(self.send_until(sender, site_list(site, rows, address=sender), lambda: self.taken_or_refused(site),
                                        f"site {site} taken"))
        self.assertFalse(warnings(self.node, "is refused"))
        self.assertEqual(len(FLOOD_SITES) * FLOOD_ROWS + sum(rows for _, _, rows in genuine), SHARED_ROWS)
        return seen

    def test_a_site_whose_grown_list_is_refused_keeps_its_rows(self):
        # Site 2 came last: its grown list finds no room, and it sends it every 4 s.
        _, taken = self.flood("127.0.13.1", [("127.0.13.2", 2, 92)])[0]
        grown = site_list(2, 100, address="127.0.13.2")
        self.send_until("127.0.13.2", grown, lambda: warnings(self.node, f"list of {source_of(2)} is refused"),
                        "the grown list refused")
        self.refresh("127.0.13.2", lambda: [grown], 4.0)
        # More than the silence after its last list taken: a made-up site's one row.
        time.sleep(max(0.0, taken + SILENT_AFTER + 1.0 - time.monotonic()))
        self.send_until("127.0.13.1", site_list(60, 1, address="127.0.13.1"), lambda: self.taken_or_refused(60), "site 60 taken or refused")
        self.assertFloodHeld()
        self.assertTrue(warnings(self.node, f"list of {source_of(60)} is refused"))
        self.assertEqual(len(self.rows_of(2)), 92)
        self.assertEqual(self.rows_of(60), [])

    def test_one_lost_list_does_not_cost_a_site_its_rows(self):
        self.flood("127.0.14.1", [("127.0.14.2", 2, 92)])
        # Site 2's list, one of its rows changed: when the node took it shows.
        changed = row_list(3, source_of(2), [named_row(first_row_of(2), "127.0.14.2")] +
                           [row(device_id(2, 1 + n // 32, n % 32, 0), device_type=int(n == 1)) for n in range(1, 92)])
        sent, _ = self.send_until("127.0.14.2", changed, lambda: any(
            line.startswith(f"onDeviceStatusChanged device_id={device_id(2, 1, 1, 0)} change=2") for line in self.node.lines),
            "the change taken")
        # Its next list is lost; a made-up site's comes just past two periods
        # after the last, before the one after it. Timed from the send, not
        # from the line: the site was heard no earlier than that.
        time.sleep(max(0.0, sent + 2 * REFRESH + 0.05 - time.monotonic()))
        send_from("127.0.14.1", self.routing, site_list(60, 1, address="127.0.14.1"))
        send_from("127.0.14.2", self.routing, changed)
        self.send_until("127.0.14.1", site_list(60, 1, address="127.0.14.1"), lambda: self.taken_or_refused(60), "site 60 taken or refused")
        self.refresh("127.0.14.2", lambda: [changed], REFRESH)
        self.assertFloodHeld()
        self.assertTrue(warnings(self.node, f"list of {source_of(60)} is refused"))
        self.assertEqual(len(self.rows_of(2)), 92)
        self.assertFalse(warnings(self.node, "rows of site 2 are given back"))

    def test_each_site_that_gives_its_rows_back_is_named(self):
        # Site 3 came last; its grown list is refused (a Warning about site
        # 3), then it falls silent while site 2 refreshes.
        self.flood("127.0.15.1", [("127.0.15.2", 2, 46), ("127.0.15.3", 3, 46)])
        self.refresh("127.0.15.2", lambda: [site_list(2, 46, address="127.0.15.2")], 4.0)
        _, refused = self.send_until("127.0.15.3", site_list(3, 47, address="127.0.15.3"),
                                  lambda: warnings(self.node, f"list of {source_of(3)} is refused"), "the grown list refused")
        time.sleep(max(0.0, refused + SILENT_AFTER + 1.0 - time.monotonic()))
        # A new site from an address of its own takes site 3's rows, within the minute of its refusal.
        self.send_until("127.0.15.4", site_list(61, 40, address="127.0.15.4"), lambda: self.taken_or_refused(61), "site 61 taken")
        wait_for(lambda: warnings(self.node, f"rows of site 3 are given back to the opcode-3 list of {source_of(61)}"),
                 "the give-back named")
        self.assertFloodHeld()
        self.assertEqual(len(self.rows_of(61)), 40)
        self.assertEqual(self.rows_of(3), [])
        self.assertEqual(len(self.rows_of(2)), 46)


def main():
    global NODE
    NODE = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()

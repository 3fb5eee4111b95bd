#!/usr/bin/env python3
"""orx_zylnode started where it cannot work: a port of its plan held by
another socket, a base port whose plan passes 65535, a serial number too long
for its own row to be sent. Each start answers 0 with an Error line naming
what stands in the way, and a genuine node started beside it answers a list.

  hostile_service_test.py <orx_zylnode> [unittest arguments]

Every datagram goes to 127.0.0.1, inside the test's private network."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import LOOPBACK, Node, Row, device_id, port_bases, send, table_list

COMMAND = []
next_base = port_bases(40000, 60000)
ERROR = "Error: the context is not started: "


def bridge(base, **more):
    return Node(COMMAND, dict(device_type=10, ip=LOOPBACK, base_port=base, intermediary_ip=LOOPBACK,
                              intermediary_port=base + 50, **more))


class RefusedStartTest(unittest.TestCase):
    def assert_refused(self, reason, base=None, held=None, **more):
        """The node's start answers 0 with the reason; a genuine node beside it
        starts and files a site's list."""
        base = base if base is not None else next_base()
        holder = None
        if held is not None:
            holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            holder.bind(("", base + held))
        try:
            node = bridge(base, **more)
            try:
                self.assertIn("start 0", node.startup)
                errors = [line for line in node.startup if line.startswith("Error:")]
                self.assertEqual(errors, [ERROR + reason])
                self.assertEqual(node.run("start"), "start 0")
            finally:
                self.assertEqual(node.close(), 0)
            self.assertEqual([line for line in node.lines_through("bye") if "tx failed" in line], [])
        finally:
            if holder is not None:
                holder.close()
        genuine_base = next_base()
        genuine = bridge(genuine_base)
        try:
            self.assertIn("start 1", genuine.startup)
            site = device_id(7, 0, 1, 0)
            send(genuine_base + 4, table_list(3, site, [Row(site, type=0)]))
            genuine.until(f"onDeviceStatusChanged device_id={site}")
        finally:
            self.assertEqual(genuine.close(), 0)

    def test_routing_port_held(self):
        base = next_base()
        self.assert_refused(f"its routing service cannot receive on port {base + 4}", base=base, held=4)

    def test_zyl_port_held(self):
        base = next_base()
        self.assert_refused(f"its ZYL port {base + 1} cannot be bound", base=base, held=1)

    def test_base_port_past_the_plan(self):
        self.assert_refused("base_port 65535 puts the port plan past 65535 (its last port is base_port + 14)",
                            base=65535)

    def test_serial_number_too_long_to_send(self):
        reason = "serial_number of 70000 characters makes the device's own row "
        base = next_base()
        node = bridge(base, serial_number="S" * 70000)
        try:
            self.assertIn("start 0", node.startup)
            errors = [line for line in node.startup if line.startswith("Error:")]
            self.assertEqual(len(errors), 1, errors)
            self.assertTrue(errors[0].startswith(ERROR + reason), errors[0])
            self.assertTrue(errors[0].endswith("octets, more than the 8192 an intermediary admits from one address"),
                            errors[0])
        finally:
            self.assertEqual(node.close(), 0)
        self.assertEqual([line for line in node.lines_through("bye") if "tx failed" in line], [])


def main():
    global COMMAND
    COMMAND = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()

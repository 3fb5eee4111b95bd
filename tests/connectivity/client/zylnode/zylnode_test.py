#!/usr/bin/env python3
"""orx_zylnode on the shared zylapi library, end to end.

  zylnode_test.py <node> [--launcher <program>] [unittest arguments]
  (the launcher runs the node, e.g. scripts/wine-run.sh for the Windows build)

Lists and protocol units are sent to the node's ports on 127.0.0.1; what the
node sends is received there by stand-ins of the other nodes."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import (LOOPBACK, Listener, Node, Row, address_of, der, device_id, dotted, fields, port_bases,
                             role_assignment, send, send_from, table_list, vuz_request, vuz_response)

COMMAND = []
# Each test takes its own base ports (wine shares the host's loopback).
next_base = port_bases(62000, 63400)


def start(**parameters):
    return Node(COMMAND, parameters)


class InterfaceTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.node = start(site_id=1, server_id=2, peer_id=5, redundancy_group=1, device_type=10,
                          base_port=self.base, ip="127.0.0.1", intermediary_ip="127.0.0.1",
                          intermediary_port=self.base + 50)

    def tearDown(self):
        self.assertEqual(self.node.close(), 0)

    def test_start_and_queries(self):
        lines = self.node.startup
        self.assertEqual(lines[0], "zyl_version 1")
        local = [l for l in lines if l.startswith("local ")][0]
        # The application port before the start ...
        self.assertEqual(fields(local), {"device_id": str(device_id(1, 2, 5, 1)),
                                         "application_port": str(self.base + 2)})
        for name in ("onDeviceStatusChanged", "onTrunkedControllerStatusChanged", "onVahtClientListChanged",
                     "onRoleAssignment", "onVUZConnectionResponse", "onFESKDestinationsChanged"):
            self.assertIn(f"register {name} 1", lines)
        self.assertIn("start 1", lines)
        # ... and after it; a second start changes nothing.
        self.assertEqual(fields(self.node.run("local"))["application_port"], str(self.base + 2))
        self.assertEqual(self.node.run("start"), "start 0")
        self.assertEqual(self.node.run("version", "zyl_version"), "zyl_version 1")
        for id, want in ((99409, "site=3 server=2 receiver_site=2 peer=5 redundancy=1"),
                         (0x1FFFFFF, "site=1023 server=63 receiver_site=63 peer=31 redundancy=1"),
                         (0, "site=0 server=0 receiver_site=0 peer=0 redundancy=0")):
            self.assertEqual(self.node.run(f"id {id}"), f"id {id} {want}")

    def test_register_table(self):
        cases = [("register ondevicestatuschanged", 0), ("register onRoleAssignment", 0),
                 ("unregister onRoleAssignment", 1), ("unregister onRoleAssignment", 0),
                 ("register onRoleAssignment null", 1), ("register onRoleAssignment", 0),
                 ("unregister onRoleAssignment", 1), ("register onRoleAssignment", 1),
                 ("register onSomethingElse", 0), ("unregister onSomethingElse", 0),
                 ("unregister onVUZConnectionResponse", 1), ("register onVUZConnectionResponse null", 1),
                 ("unregister onVUZConnectionResponse", 1), ("unregister onDeviceStatusChanged", 1),
                 ("register onDeviceStatusChanged", 1)]
        for command, want in cases:
            with self.subTest(command):
                self.assertEqual(self.node.run(command), f"{' '.join(command.split()[:2])} {want}")
        # Unregistered, and registered without a function, event 5 is silent;
        # registered again, it is heard. A role assignment behind the silent
        # responses shows they were handled (one thread, one socket, in order).
        zyl = self.base + 1
        # The responding device's site list, from its own address: its Vuz
        # service, and the responses' source, is at the repeater address.
        responder = device_id(1, 0, 3, 0)
        send_from("127.0.1.0", self.base + 4, table_list(3, responder, [Row(responder, type=0, ip="127.0.1.0")]))
        self.node.until("onDeviceStatusChanged")
        at = "127.0.1.30"  # 127.0.1.0 + 3 * 3 + 21
        send_from(at, zyl, vuz_response(responder, 7))
        self.assertEqual(self.node.run("register onVUZConnectionResponse null"),
                         "register onVUZConnectionResponse 1")
        send_from(at, zyl, vuz_response(responder, 6))
        send(zyl, role_assignment(device_id(0, 1, 0, 0), 4, 0))
        self.assertEqual(self.node.until("onRoleAssignment")[-1], "onRoleAssignment role_type=4 action=0")
        self.assertEqual(self.node.run("unregister onVUZConnectionResponse"), "unregister onVUZConnectionResponse 1")
        self.assertEqual(self.node.run("register onVUZConnectionResponse"), "register onVUZConnectionResponse 1")
        # From elsewhere than the device's Vuz service, a response is refused.
        send(zyl, vuz_response(responder, 8))
        send_from(at, zyl, vuz_response(responder, 9))
        line = self.node.until("onVUZConnectionResponse")[-1]
        self.assertEqual(line, f"onVUZConnectionResponse source_device_id={device_id(1, 0, 3, 0)} response_code=9")
        self.assertNotIn("response_code=7", "\n".join(self.node.lines))
        self.assertNotIn("response_code=6", "\n".join(self.node.lines))
        self.assertNotIn("response_code=8", "\n".join(self.node.lines))

    def test_vuz_requests(self):
        routing = self.base + 4
        local = device_id(1, 2, 5, 1)
        repeater = device_id(1, 0, 5, 1)
        repeater_base = self.base + 60
        listener = Listener(repeater_base + 14, host="127.0.0.37")  # 127.0.0.0 + 1 + 3 * 5 + 21
        try:
            self.assertEqual(self.node.run(f"vuz {repeater} 5000"), f"vuz {repeater} 5000 0")  # unknown
            # From the repeater's address, as its site list names it.
            send_from("127.0.0.37", routing, table_list(3, repeater, [Row(repeater, type=0, ip="127.0.0.0",
                                                                         port=repeater_base)]))
            self.node.until("onDeviceStatusChanged")
            # The local device is in no table yet: no local address.
            self.assertEqual(self.node.run(f"vuz {repeater} 5000"), f"vuz {repeater} 5000 0")
            # The node's own row reaches its routing service from its manager,
            # with the intermediary's list.
            send(self.base + 1, table_list(4, device_id(0, 1, 0, 0), [Row(local, type=10, ip="127.0.0.1",
                                                                         port=self.base)]))
            self.node.until("onDeviceStatusChanged")
            for port in (0, 70000, -1, 65536):
                self.assertEqual(self.node.run(f"vuz {repeater} {port}"), f"vuz {repeater} {port} 0")
            self.assertIsNone(listener.receive(0.5))
            self.assertEqual(self.node.run(f"vuz {repeater} 4464"), f"vuz {repeater} 4464 1")
            arrival = listener.receive(10)
            self.assertIsNotNone(arrival)
            self.assertEqual(arrival[0], vuz_request(local, repeater, address_of("127.0.0.1"), 4464))
            self.assertEqual(arrival[1][1], self.base + 1)
        finally:
            listener.close()

    def test_delete_refused_from_each_threads_callback(self):
        refusal = "zyl_context_delete: called from a callback of this context; refused"
        routing, zyl = self.base + 4, self.base + 1
        self.assertEqual(self.node.run("delete-from onDeviceStatusChanged", "armed"), "armed onDeviceStatusChanged")
        send(routing, table_list(3, device_id(1, 0, 1, 0), [Row(device_id(1, 0, 1, 0), type=0)]))
        seen = self.node.until("onDeviceStatusChanged delete returned")
        self.assertIn(refusal, seen)
        self.assertEqual(fields(self.node.run("local"))["application_port"], str(self.base + 2))
        self.assertEqual(self.node.run("delete-from onVUZConnectionResponse", "armed"), "armed onVUZConnectionResponse")
        send_from("127.0.0.25", zyl, vuz_response(device_id(1, 0, 1, 0), 1))  # its repeater address
        seen = self.node.until("onVUZConnectionResponse delete returned")
        self.assertIn(refusal, seen)
        # Still usable: the table and the manager answer.
        self.assertTrue(self.node.run(f"snapshot {device_id(1, 0, 1, 0)}").startswith(
            f"snapshot {device_id(1, 0, 1, 0)} ip="))
        self.assertEqual(self.node.run(f"vuz {device_id(1, 0, 1, 0)} 70000"),
                         f"vuz {device_id(1, 0, 1, 0)} 70000 0")

    def test_no_callback_after_delete_returns(self):
        routing = self.base + 4
        lists = [table_list(3, device_id(1, 0, 1, 0), [Row(device_id(1, 0, 1, 0), type=0, port=p)])
                 for p in (50000, 50001)]
        stop = threading.Event()

        def flood():
            n = 0
            while not stop.is_set():
                send(routing, lists[n % 2])
                n += 1
                time.sleep(0.002)

        flooding = threading.Thread(target=flood)
        flooding.start()
        try:
            self.node.until("onDeviceStatusChanged")
            self.node.run("delete", "deleted")
            time.sleep(0.5)
        finally:
            stop.set()
            flooding.join()
        after = self.node.lines[self.node.lines.index("deleted") + 1:]
        self.assertFalse([l for l in after if l.startswith("on")], after)
        self.assertEqual(self.node.run("local"), "local no context")


class TakenPortTest(unittest.TestCase):
    def test_a_start_on_a_taken_zyl_port_fails_and_a_later_one_succeeds(self):
        base = next_base()
        taken = Listener(base + 1, host="0.0.0.0")
        try:
            node = start(device_type=10, base_port=base, intermediary_ip="127.0.0.1", intermediary_port=base + 50)
        finally:
            taken.close()
        try:
            self.assertIn("start 0", node.startup)
            self.assertEqual(fields(node.run("local"))["application_port"], str(base + 2))
            self.assertEqual(node.run("start"), "start 1")
            self.assertEqual(node.run("start"), "start 0")
        finally:
            self.assertEqual(node.close(), 0)


REPEATER = device_id(1, 0, 5, 1)
GATEWAY = device_id(1, 0, 6, 0)
BRIDGE = device_id(0, 3, 2, 0)
APPLICATION = device_id(0, 4, 1, 0)


def snapshot_rows():
    repeater = Row(REPEATER, type=0, ip="127.0.2.0", port=50000, status=1, system=7, model=3, serial="R-5",
                   static={2}, dynamic={0, 4, 6, 9, 12})
    gateway = Row(GATEWAY, type=3, ip="127.0.2.0", port=50100, status=0, serial="GW-6", dynamic={1, 7, 10, 11},
                  vaht=dict(gateway_version="gw-2.1", radio_id=4000000000, slot1=True, slot2=False,
                            tunnel=True, reg=False, talkpaths=12, selectable=True, active=False))
    bridge = Row(BRIDGE, type=10, ip="10.9.0.1", port=49101, status=1, dynamic={2},
                 orx=dict(kyx=True, jov=False, auth=True, qz=False, operational=True))
    application = Row(APPLICATION, type=1, ip="10.9.0.2", port=50000, status=2, static={2})
    return repeater, gateway, bridge, application


def expected_snapshot(row):
    """Every attribute, computed here from the row."""
    d = row.dynamic
    vaht = row.vaht or {}
    orx = row.orx or {}
    b = row.port
    ip = address_of(row.ip)
    if row.type == 0:
        ip += (row.id & 1) + 3 * ((row.id >> 4) & 0x1F) + 21
    values = {"ip": dotted(ip)}
    for name, bit in (("active_intermediary", 0), ("active_intermediary_agent", 1), ("active_sys_trnk_ctrl", 2),
                      ("active_pov", 4), ("active_gux_s1", 6), ("active_gux_s2", 7), ("slot1_site_trnk", 9),
                      ("slot1_sys_trnk", 10), ("slot2_site_trnk", 11), ("slot2_sys_trnk", 12)):
        values[name] = int(bit in d)
    values["active_dwel"] = int(2 in row.static and row.status == 1)
    for name, key in (("vaht_csbk_loc_report_requested_slot_1", "slot1"),
                      ("vaht_csbk_loc_report_requested_slot_2", "slot2"), ("vaht_data_gw_tunnel_status", "tunnel"),
                      ("vaht_data_gw_radio_id_reg_status", "reg"), ("vaht_selectable_replicator", "selectable"),
                      ("vaht_active_replicator", "active")):
        values[name] = int(bool(vaht.get(key)))
    for name, key in (("orx_operational_status", "operational"), ("kyx_connection_status", "kyx"),
                      ("jov_connection_status", "jov"), ("kyx_auth_failure", "auth"),
                      ("qz_connection_status", "qz")):
        values[name] = int(bool(orx.get(key)))
    repeater = row.type == 0
    ports = {"pov_port": b + 2 if repeater and 4 in d else 0, "tc_port": 0, "gux_port_1": 0, "gux_port_2": 0,
             "snmp_port_1": 161 if repeater else 0, "snmp_port_2": 162 if repeater else 0,
             "application_port": b + 2 if row.type not in (0, 7) else 0}
    if repeater:
        ports.update(tc_port=b + 3 if 3 in d else 0, gux_port_1=b + 8 if 6 in d else 0,
                     gux_port_2=b + 9 if 7 in d else 0)
    elif row.type == 7:
        ports["tc_port"] = b + 3 if 2 in d else 0
    values.update({"device_type": row.type, "device_model": row.model, "device_version": row.version,
                   "device_status": row.status, "system_id": row.system, "zyl_port": b, "alt_interm_port": 0,
                   "yorb_port_1": 0, "yorb_port_2": 0, "repeater_wireline_port": 0, "digital_voting_port": 0,
                   "hyq_port": 0, "routing_service_port": 0, "vaht_radio_id": vaht.get("radio_id", 0),
                   "vaht_talkpaths": vaht.get("talkpaths", 0)})
    values.update(ports)
    values["serial_number"] = row.serial
    values["vaht_gateway_version"] = vaht.get("gateway_version", "")
    return {k: str(v) for k, v in values.items()}


class SnapshotTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.routing = self.base + 4
        self.node = start(site_id=1, server_id=2, peer_id=9, device_type=10, base_port=self.base,
                          ip="127.0.0.1", intermediary_ip="127.0.0.1", intermediary_port=self.base + 50)
        self.senders = {}

    def tearDown(self):
        self.assertEqual(self.node.close(), 0)

    def apply(self, opcode, source, rows, events):
        """The list from the address that speaks for it: a site's from the
        address its source's row names (then still that address), the system
        list from the intermediary (127.0.0.1)."""
        if opcode == 3:
            named = [r.ip for r in rows if r.id == source]
            sender = self.senders.setdefault(source >> 15, named[0] if named else LOOPBACK)
        else:
            sender = LOOPBACK
        send_from(sender, self.routing, table_list(opcode, source, rows))
        for _ in range(events):
            self.node.until("onDeviceStatusChanged")

    def test_every_attribute(self):
        repeater, gateway, bridge, application = snapshot_rows()
        self.apply(3, REPEATER, [repeater, gateway], 2)
        self.apply(4, device_id(0, 1, 0, 0), [bridge, application], 2)
        for row in (repeater, gateway, bridge, application):
            with self.subTest(type=row.type):
                line = self.node.run(f"snapshot {row.id}")
                self.assertEqual(fields(line), expected_snapshot(row))
        # The repeater's example numbers: repeater address, POV and GUX ports, SNMP.
        got = fields(self.node.run(f"snapshot {REPEATER}"))
        self.assertEqual((got["ip"], got["pov_port"], got["gux_port_1"], got["snmp_port_2"]),
                         ("127.0.2.37", "50002", "50008", "162"))
        self.assertEqual(self.node.run("snapshot 12345"), "snapshot 12345 null")

    def test_bits_beyond_the_received_length_are_false(self):
        short = Row(REPEATER, type=0, dynamic={0}, static=set())  # one octet each, nothing past bit 7
        self.apply(3, REPEATER, [short], 1)
        got = fields(self.node.run(f"snapshot {REPEATER}"))
        for name in ("slot1_site_trnk", "slot1_sys_trnk", "slot2_site_trnk", "slot2_sys_trnk", "active_dwel",
                     "active_gux_s2"):
            self.assertEqual(got[name], "0", name)
        self.assertEqual(got["active_intermediary"], "1")

    def test_unknown_names_per_getter(self):
        _, gateway, _, _ = snapshot_rows()
        self.apply(3, GATEWAY, [gateway], 1)
        cases = [("bool", "device_type", "0"), ("bool", "vaht_data_gw_tunnel_status", "1"),
                 ("uint", "serial_number", "0"), ("int", "active_pov", "0"), ("string", "active_pov", "null"),
                 ("string", "Serial_Number", "null"), ("uint", "vaht_radio_id", "4000000000"),
                 ("int", "vaht_radio_id", str(4000000000 - 2 ** 32)), ("string", "serial_number", '"GW-6"'),
                 ("bool", "no_such_name", "0")]
        for kind, name, want in cases:
            with self.subTest(kind=kind, name=name):
                self.assertEqual(self.node.run(f"get {kind} {GATEWAY} {name}"), f"get {kind} {GATEWAY} {name} {want}")

    def test_iterator_order_and_ids_kept(self):
        self.assertEqual(self.node.run("iterate"), "iterate 0 end=0")
        site2 = [Row(device_id(2, 0, p, 0), type=0) for p in (4, 1)]
        site1 = [Row(device_id(1, 0, p, 0), type=0) for p in (7, 3)]
        both = device_id(1, 0, 3, 0)
        system = [Row(device_id(0, 5, 1, 0), type=1), Row(both, type=0)]
        self.apply(3, site2[0].id, site2, 2)
        self.apply(3, site1[0].id, site1, 2)
        self.apply(4, device_id(0, 1, 0, 0), system, 2)
        want = sorted(r.id for r in site1) + sorted(r.id for r in site2) + sorted(r.id for r in system)
        self.assertEqual(want.count(both), 2)
        self.assertEqual(self.node.run("iterate"), f"iterate {len(want)} {' '.join(map(str, want))} end=0")
        self.assertEqual(self.node.run("iterator"), "iterator made")
        self.apply(3, site1[0].id, [], 2)  # site 1 empties
        now = sorted(r.id for r in site2) + sorted(r.id for r in system)
        self.assertEqual(self.node.run("iterate"), f"iterate {len(now)} {' '.join(map(str, now))} end=0")
        kept = [self.node.run("next") for _ in range(len(want) + 1)]
        self.assertEqual(kept, [f"next 1 {id}" for id in want] + ["next 0 0"])

    def test_trunk_controller_queries(self):
        self.assertEqual(self.node.run("tc"), "tc device_id=0 found=0 address=0.0.0.0 port=0")
        site_tc = device_id(1, 0, 2, 0)
        self.apply(3, site_tc, [Row(site_tc, type=0, ip="127.0.3.1", port=50000, dynamic={3})], 1)
        self.assertEqual(self.node.run("tc"), f"tc device_id={site_tc} found=1 address=127.0.3.4 port=50003")
        system_tc = device_id(0, 6, 0, 0)
        self.apply(4, device_id(0, 1, 0, 0), [Row(system_tc, type=7, ip="10.0.0.9", port=51000, dynamic={2})], 1)
        # The site's holder names the device; the system holder routes.
        self.assertEqual(self.node.run("tc"), f"tc device_id={site_tc} found=1 address=10.0.0.9 port=51003")
        self.apply(3, site_tc, [], 1)
        self.assertEqual(self.node.run("tc"), f"tc device_id={system_tc} found=1 address=10.0.0.9 port=51003")


BRIDGE_ROW_CNF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "datagrams", "bridge_row.cnf")


def bridge_row(status=1, kyx=False, port=49101):
    """The advisor's row as openssl writes it from the checked-in reference."""
    with open(BRIDGE_ROW_CNF) as f:
        text = f.read()
    if port != 49101:
        text = text.replace("port=IMP:5,INTEGER:49101", f"port=IMP:5,INTEGER:{port}")
    if status != 1:
        text = text.replace("status=IMP:8,ENUMERATED:1", f"status=IMP:8,ENUMERATED:{status}")
    if kyx:
        text = text.replace("kyx=IMP:1,BOOLEAN:false", "kyx=IMP:1,FORMAT:HEX,OCTETSTRING:01")
    return der(text)


class AdvisorUseTest(unittest.TestCase):
    """The sixteen parameters the system advisor sets, in its order, against a
    stand-in intermediary."""

    def test_rows_updates_and_role_confirmations_reach_the_intermediary(self):
        intermediary_port = next_base()
        intermediary = Listener(intermediary_port + 1)
        # The advisor's base port 49101 is in the ephemeral range, where wine's
        # shared loopback may have handed it out: the same layout 60 above.
        base = intermediary_port + 60
        parameters = {"ip": "127.0.0.1", "base_port": base + 1, "intermediary_ip": "127.0.0.1",
                      "intermediary_port": intermediary_port, "device_type": 10, "device_version": 0,
                      "system_id": 0, "site_id": 0, "server_id": 0, "receiver_site_id": 1, "peer_id": 10,
                      "redundancy_group": 0, "vaht_radio_id": 0, "vaht_csbk_loc_report_requested_slot_1": 0,
                      "vaht_csbk_loc_report_requested_slot_2": 0, "vaht_talkpaths": 0}
        node = start(**parameters)
        try:
            self.assertIn("start 1", node.startup)
            arrivals = []
            for _ in range(2):
                arrival = intermediary.receive(8)
                self.assertIsNotNone(arrival)
                self.assertEqual(arrival[0], bridge_row(port=base + 1))
                self.assertEqual(arrival[1], (LOOPBACK, base + 2))
                arrivals.append(arrival[2])
            self.assertAlmostEqual(arrivals[1] - arrivals[0], 5.0, delta=0.5)
            # Role 7 withdrawn: announced at once; other types send nothing.
            node.run("confirm 7 3")
            arrival = intermediary.receive(1.5)
            self.assertIsNotNone(arrival)
            self.assertEqual(arrival[0], bridge_row(status=0, port=base + 1))
            node.run("confirm 7 4")
            node.run("confirm 4 4")
            self.assertIsNone(intermediary.receive(1.5))
            # A status update goes out with the next refresh.
            node.run("update kyx_connection_status 1")
            arrival = intermediary.receive(5.5)
            self.assertIsNotNone(arrival)
            self.assertEqual(arrival[0], bridge_row(status=0, kyx=True, port=base + 1))
            node.run("confirm 7 2")
            arrival = intermediary.receive(1.5)
            self.assertIsNotNone(arrival)
            self.assertEqual(arrival[0], bridge_row(status=1, kyx=True, port=base + 1))
        finally:
            self.assertEqual(node.close(), 0)
            intermediary.close()


def main():
    global COMMAND
    rest = sys.argv[2:]
    COMMAND = [sys.argv[1]]
    if rest[:1] == ["--launcher"]:
        COMMAND = [rest[1]] + COMMAND
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()

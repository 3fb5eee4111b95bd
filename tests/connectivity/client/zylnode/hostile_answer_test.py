#!/usr/bin/env python3
"""orx_zylnode as intermediary under hostile peers aimed at its answer, the
opcode-4 list it sends every device and every site's agent: lists that name
another address to turn the node into an amplifier, and a full answer that a
flood would take from a genuine device that lost one row. Each case runs a
genuine peer refreshing beside the attack, from an address the attack does
not use. Linux, in a private network (every datagram stays on 127.0.0.0/8).

  hostile_answer_test.py <orx_zylnode> [unittest arguments]"""
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "zylnode"))
from zylnode_support import (PATIENCE, Listener, Node, device_id, port_bases, send_from,  # noqa: E402
                             wait_for, warnings)
from zylflood import agent_list, descriptor, integer, row, tlv  # noqa: E402

NODE = []
REFRESH = 5.0  # seconds: a genuine node sends once a period
SILENT_AFTER = 11.0  # two periods and a fifth: one lost row and the period's drift
next_base = port_bases(20000, 40000)


def device_row(dev, device_type, base_port, serial):
    """A device's own row with a serial number of that many octets."""
    fields = integer(0x81, device_type) + integer(0x85, base_port, 3) + tlv(0x89, b"S" * serial)
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, fields))


def opcode_of(data):
    """The descriptor's opcode ([1] of the descriptor, [0] of the unit)."""
    def header(at):
        length, at = data[at + 1], at + 2
        if length & 0x80:
            count = length & 0x7F
            length, at = int.from_bytes(data[at:at + count], "big"), at + count
        return length, at
    _, at = header(0)  # the unit
    end, at = header(at)  # the descriptor
    end += at
    while at < end:
        tag = data[at]
        length, value = header(at)
        if tag == 0x81:
            return int.from_bytes(data[value:value + length], "big")
        at = value + length
    return None


def receive_all(listener, seconds):
    """What arrives at the listener within the time, with arrival times."""
    got, deadline = [], time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return got
        answer = listener.receive(left)
        if answer is not None:
            got.append(answer)


class Refresher:
    """A genuine peer: sends its datagram every period on a thread of its own,
    skipping the sends the test names, until stopped."""

    def __init__(self, address, port, data, skip=()):
        self.sent = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(address, port, data, set(skip)), daemon=True)
        self._thread.start()

    def _run(self, address, port, data, skip):
        n = 0
        while not self._stop.is_set():
            if n not in skip:
                send_from(address, port, data)
                self.sent.append(time.monotonic())
            n += 1
            self._stop.wait(REFRESH)

    def stop(self):
        self._stop.set()
        self._thread.join()


class HostileAnswerTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.answer_base = self.base + 60  # the base port every device of the case gives
        self.nodes, self.listeners, self.refreshers = [], [], []

    def tearDown(self):
        for refresher in self.refreshers:
            refresher.stop()
        for listener in self.listeners:
            listener.close()
        for node in self.nodes:
            self.assertEqual(node.run("version", "zyl_version"), "zyl_version 1")
            self.assertEqual(node.close(), 0)

    def intermediary(self):
        node = Node(NODE, dict(device_type=7, device_model=2, primary_intermediary=1, server_id=1,
                               base_port=self.base, ip="127.0.0.1", intermediary_ip="127.0.0.1",
                               intermediary_port=self.base + 50))
        self.nodes.append(node)
        return node

    def listen(self, address):
        listener = Listener(self.answer_base + 1, address)
        self.listeners.append(listener)
        return listener

    def refresh(self, address, data, skip=()):
        refresher = Refresher(address, self.base + 1, data, skip)
        self.refreshers.append(refresher)
        return refresher

    def fill(self, count, serial, first_address):
        """WOV applications with long rows, each from an address of its own
        (127.0.x.1, ...): every agent's answer carries their rows. Returns
        when the last one is answered."""
        net = first_address.rsplit(".", 1)[0]
        last = self.listen(f"{net}.{count}")
        for n in range(count):
            send_from(f"{net}.{n + 1}", self.base + 1,
                      device_row(device_id(0, 2 + n // 30, 1 + n % 30, 0), 1, self.answer_base, serial))
        self.assertIsNotNone(last.receive(PATIENCE))

    def test_a_list_naming_another_address_reaches_it_at_most_once_a_period(self):
        node = self.intermediary()
        self.fill(25, 800, "127.0.20.1")
        # A genuine agent, answered at the address it sends from, once per list.
        genuine = self.listen("127.0.21.10")
        agent = self.refresh("127.0.21.10", agent_list(500, "127.0.21.10", self.answer_base))
        # The attack names 127.0.22.10 from its agent's repeater address
        # (127.0.22.34 for peer 1): the answers go back to 127.0.22.34, never
        # to the address after the one named (127.0.22.11), which sent
        # nothing; a row forged with that source is answered there at most
        # once a period.
        victim = self.listen("127.0.22.11")
        sender = self.listen("127.0.22.34")
        attack = [agent_list(site, "127.0.22.10", self.answer_base) for site in range(600, 610)]
        forged = device_row(device_id(0, 40, 1, 0), 5, self.answer_base, 10)
        stop = threading.Event()

        def flood():
            n = 0
            while not stop.wait(0.05):
                send_from("127.0.22.34", self.base + 1, attack[n % len(attack)])
                send_from("127.0.22.11", self.base + 1, forged)
                n += 1
        flooding = threading.Thread(target=flood, daemon=True)
        flooding.start()
        try:
            reflected = receive_all(victim, 2 * REFRESH + 1)
        finally:
            stop.set()
            flooding.join()
        self.assertLessEqual(len(receive_all(sender, 0.5)), 3)
        wait_for(lambda: warnings(node, "to one address at most once per refresh period"), "the bound's warning")
        # An answer is the opcode-4 list, and the agents list beside it.
        answers = [r for r in reflected if opcode_of(r[0]) == 4]
        self.assertLessEqual(len(reflected) - len(answers), len(answers))
        self.assertGreaterEqual(len(answers), 1)
        self.assertLessEqual(len(answers), 3)
        times = [t for _, _, t in answers]
        self.assertTrue(all(b - a > REFRESH * 0.75 for a, b in zip(times, times[1:])), times)
        # The genuine agent got an answer for every list it sent.
        agent.stop()
        lists, got = len(agent.sent), []
        deadline = time.monotonic() + PATIENCE
        while len(got) < lists and time.monotonic() < deadline:
            answer = genuine.receive(0.5)
            if answer is not None:
                got.append(answer)
        self.assertEqual(len(got), lists)
        self.assertTrue(all(len(data) > 8 * len(attack[0]) for data, _, _ in got))

    def full_answer_under_flood(self, genuine_rows):
        """A full answer: devices of 1,000-octet rows from five addresses,
        each refreshed every 3 s, and a new device every 0.1 s asking for
        room, after the genuine rows given (address, row) were sent once.
        Returns the event that stops the flood."""
        for address, data in genuine_rows:
            send_from(address, self.base + 1, data)
        filled = [(f"127.0.30.{1 + n // 7}", device_row(device_id(0, 10 + n // 7, 1 + n % 7, 0), 5,
                                                        self.answer_base, 1000)) for n in range(35)]
        stop = threading.Event()

        def flood():
            n, last_refresh = 0, 0.0
            while not stop.wait(0.1):
                if time.monotonic() - last_refresh >= 3.0:
                    last_refresh = time.monotonic()
                    for address, data in filled:
                        send_from(address, self.base + 1, data)
                send_from("127.0.30.9", self.base + 1,
                          device_row(device_id(0, 20 + n // 30 % 30, 1 + n % 30, 0), 5, self.answer_base, 1000))
                n += 1
        flooding = threading.Thread(target=flood, daemon=True)
        flooding.start()
        self.addCleanup(flooding.join)
        self.addCleanup(stop.set)
        return stop

    def test_one_lost_row_costs_a_device_no_room_in_a_full_answer(self):
        node = self.intermediary()
        # The genuine device's periods run 3% long; its second row is lost.
        data = device_row(device_id(0, 50, 1, 0), 5, self.answer_base, 1000)
        genuine = self.listen("127.0.31.1")
        self.full_answer_under_flood([("127.0.31.1", data)])
        start = time.monotonic()
        self.assertIsNotNone(genuine.receive(PATIENCE))
        wait_for(lambda: warnings(node, "list would grow past what a peer receives"), "the full answer")
        time.sleep(max(0.0, start + 2 * 1.03 * REFRESH - time.monotonic()))
        send_from("127.0.31.1", self.base + 1, data)
        self.assertIsNotNone(genuine.receive(PATIENCE), "the genuine device lost its room")
        # The node's answer to a command comes after every line it wrote
        # before it, the give-back's Warning too, had there been one.
        self.assertEqual(node.run("version", "zyl_version"), "zyl_version 1")
        self.assertFalse(warnings(node, f"device {device_id(0, 50, 1, 0)}, not heard"))

    def test_a_silent_device_giving_its_room_back_is_named_after_a_refusal(self):
        node = self.intermediary()
        silent = device_id(0, 51, 1, 0)
        too_many_records = row(silent, b"\x31\x00" * 5, device_type=5, base_port=self.answer_base)
        listener = self.listen("127.0.32.1")
        self.full_answer_under_flood([("127.0.32.1", device_row(silent, 5, self.answer_base, 1000)),
                                      ("127.0.32.1", too_many_records)])
        self.assertIsNotNone(listener.receive(PATIENCE))
        wait_for(lambda: warnings(node, f"row of device {silent} is refused"), "the refusal")
        wait_for(lambda: warnings(node, f"device {silent}, not heard for more than 11 s, gives its room"),
                 "the give-back's warning", timeout=SILENT_AFTER + PATIENCE)


    def test_a_refreshing_device_keeps_its_address_whatever_another_sends(self):
        node = self.intermediary()
        dev = device_id(0, 52, 1, 0)
        data = device_row(dev, 5, self.answer_base, 10)
        genuine, attacker = self.listen("127.0.33.1"), self.listen("127.0.33.9")
        self.refresh("127.0.33.1", data)
        self.assertIsNotNone(genuine.receive(PATIENCE))
        # The device's row from another address, twice a second: each would
        # move the device there, and the whole answer with it.
        stop = threading.Event()

        def flood():
            while not stop.wait(0.5):
                send_from("127.0.33.9", self.base + 1, data)
        flooding = threading.Thread(target=flood, daemon=True)
        flooding.start()
        try:
            answered = receive_all(genuine, REFRESH + 1)
        finally:
            stop.set()
            flooding.join()
        wait_for(lambda: warnings(node, f"row of device {dev} from 127.0.33.9 is refused: the device is heard "
                                        "from 127.0.33.1"), "the refusal's warning")
        self.assertGreaterEqual(len(answered), 1, "the genuine device's refresh went unanswered")
        self.assertIsNone(attacker.receive(0.1), "the answer went to the address that only sent the row")

def main():
    global NODE
    NODE = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()

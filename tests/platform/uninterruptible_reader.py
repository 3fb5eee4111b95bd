#!/usr/bin/env python3
"""A process stuck in uninterruptible I/O, as one on a hung disk or network
file system is: in a mount namespace of its own it mounts a FUSE file system
whose server (a child process) takes the first request and never answers it,
then reads a file there. A SIGKILL leaves it waiting until the server ends,
which the server does by itself after LIFETIME seconds (or when killed).

    uninterruptible_reader.py FOLDER LIFETIME

Writes FOLDER/server.pid once the request waits; FOLDER/unavailable with the
reason (and exits 3) where the system lets it mount no FUSE file system."""
import ctypes
import os
import struct
import sys
import time

FOLDER = sys.argv[1]
LIFETIME = float(sys.argv[2])

CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_REC, MS_PRIVATE = 0x2, 0x4, 0x4000, 0x40000
FUSE_INIT_OUT = struct.Struct("<IIIIHHIIHHI28x")  # protocol 7.31
FUSE_OUT_HEADER = struct.Struct("<IiQ")
FUSE_IN_HEADER = struct.Struct("<IIQ")  # length, opcode, unique (then more)

libc = ctypes.CDLL(None, use_errno=True)


def write_file(name, text):
    path = os.path.join(FOLDER, name)
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def unavailable(what):
    write_file("unavailable", "%s: %s\n" % (what, os.strerror(ctypes.get_errno())))
    sys.exit(3)


if libc.unshare(CLONE_NEWNS) != 0:
    unavailable("unshare(CLONE_NEWNS)")
# Nothing mounted here reaches the machine's other mount namespaces.
if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
    unavailable("mount --make-rprivate /")
mount_point = os.path.join(FOLDER, "mnt")
os.makedirs(mount_point, exist_ok=True)
try:
    device = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
except OSError as e:
    ctypes.set_errno(e.errno)
    unavailable("open /dev/fuse")
options = "fd=%d,rootmode=40000,user_id=0,group_id=0" % device
if libc.mount(b"orx-hung", mount_point.encode(), b"fuse", MS_NOSUID | MS_NODEV, options.encode()) != 0:
    unavailable("mount fuse")

ready_read, ready_write = os.pipe()
server = os.fork()
if server == 0:
    # The server: answers INIT, takes the next request and keeps it. Ending
    # (by itself or killed) closes the device, which fails the request.
    os.close(ready_read)
    deadline = time.monotonic() + LIFETIME
    request = os.read(device, 1 << 20)
    _, opcode, unique = FUSE_IN_HEADER.unpack_from(request)
    reply = FUSE_INIT_OUT.pack(7, 31, 0, 0, 1, 1, 4096, 1, 1, 0, 0)
    os.write(device, FUSE_OUT_HEADER.pack(FUSE_OUT_HEADER.size + len(reply), 0, unique) + reply)
    os.write(ready_write, b"i")
    os.read(device, 1 << 20)
    write_file("server.pid", str(os.getpid()))
    time.sleep(max(0.0, deadline - time.monotonic()))
    os._exit(0)

# The reader must not hold the device itself, or nothing could ever end it.
os.close(device)
os.close(ready_write)
os.read(ready_read, 1)
os.open(os.path.join(mount_point, "file"), os.O_RDONLY)

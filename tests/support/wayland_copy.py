#!/usr/bin/python3
# A native Wayland client that copies a text, as an editor or a password manager does: it puts
# the text on the session's clipboard through the compositor's data-control protocol (no window
# or focus needed) and hands it to whoever reads it. With --secret it also offers the
# x-kde-passwordManagerHint type ("secret"), as a password manager marks a copied password. With
# --image it offers TEXT as a PNG picture only, as an image viewer's copy does: no text type.
# Prints "copied" once the compositor has taken the selection; serves until another copy replaces
# it (or 60 s). With --size N the text is TEXT repeated to N bytes, handed over in one write as
# Qt's wayland plugin does (a blocking pipe takes it all as the reader drains it).
# Usage: wayland_copy.py TEXT [--secret | --image] [--size N]
import array
import os
import select
import socket
import struct
import sys
import time

text = sys.argv[1].encode()
secret = "--secret" in sys.argv[2:]
if "--size" in sys.argv[2:]:
    size = int(sys.argv[sys.argv.index("--size") + 1])
    text = (text * (size // len(text) + 1))[:size]
types = ["text/plain;charset=utf-8", "text/plain", "UTF8_STRING"] + (["x-kde-passwordManagerHint"] if secret else [])
if "--image" in sys.argv[2:]:
    types = ["image/png"]

display = os.environ["WAYLAND_DISPLAY"]
path = display if display.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(path)


def uint(value):
    return struct.pack("=I", value)


def string(value):
    data = value.encode() + b"\0"
    return uint(len(data)) + data + b"\0" * (-len(data) % 4)


def request(obj, opcode, payload=b""):
    sock.sendall(struct.pack("=II", obj, ((8 + len(payload)) << 16) | opcode) + payload)


buffer = b""
fds = []


def events():
    """Yields (object, opcode, arguments) as they arrive, keeping the descriptors sent beside them."""
    global buffer
    deadline = time.monotonic() + 60
    while True:
        while len(buffer) >= 8:
            obj, word = struct.unpack_from("=II", buffer)
            size = word >> 16
            if len(buffer) < size:
                break
            arguments, buffer = buffer[8:size], buffer[size:]
            yield obj, word & 0xFFFF, arguments
        if not select.select([sock], [], [], max(0, deadline - time.monotonic()))[0]:
            sys.exit("no copy replaced this one within 60 s")
        data, ancillary, _, _ = sock.recvmsg(4096, socket.CMSG_LEN(16 * 4))
        if not data:
            sys.exit("the compositor closed the connection")
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                received = array.array("i")
                received.frombytes(payload[: len(payload) - len(payload) % 4])
                fds.extend(received)
        buffer += data


def read_string(arguments, offset=0):
    length = struct.unpack_from("=I", arguments, offset)[0]
    return arguments[offset + 4 : offset + 3 + length].decode(), offset + 4 + length + (-length % 4)


REGISTRY, ROUND_TRIP, SEAT, MANAGER, SOURCE, DEVICE, SECOND_ROUND_TRIP = 2, 3, 4, 5, 6, 7, 8
request(1, 1, uint(REGISTRY))  # wl_display.get_registry
request(1, 0, uint(ROUND_TRIP))  # wl_display.sync
globals_ = {}
stream = events()
for obj, opcode, arguments in stream:
    if obj == 1 and opcode == 0:
        sys.exit("wl_display.error: %r" % arguments)
    if obj == REGISTRY and opcode == 0:
        name = struct.unpack_from("=I", arguments)[0]
        interface, offset = read_string(arguments, 4)
        globals_.setdefault(interface, (name, struct.unpack_from("=I", arguments, offset)[0]))
    if obj == ROUND_TRIP:
        break
if "zwlr_data_control_manager_v1" not in globals_:
    sys.exit("the compositor offers no data-control protocol")
seat_name, _ = globals_["wl_seat"]
manager_name, manager_version = globals_["zwlr_data_control_manager_v1"]
request(REGISTRY, 0, uint(seat_name) + string("wl_seat") + uint(1) + uint(SEAT))
request(REGISTRY, 0, uint(manager_name) + string("zwlr_data_control_manager_v1") + uint(min(manager_version, 2)) + uint(MANAGER))
request(MANAGER, 0, uint(SOURCE))  # create_data_source
for mime in types:
    request(SOURCE, 0, string(mime))  # offer
request(MANAGER, 1, uint(DEVICE) + uint(SEAT))  # get_data_device
request(DEVICE, 0, uint(SOURCE))  # set_selection
request(1, 0, uint(SECOND_ROUND_TRIP))
for obj, opcode, arguments in stream:
    if obj == 1 and opcode == 0:
        sys.exit("wl_display.error: %r" % arguments)
    if obj == SECOND_ROUND_TRIP:
        print("copied", flush=True)
    elif obj == SOURCE and opcode == 0:  # send(mime_type, fd)
        mime, _ = read_string(arguments)
        fd = fds.pop(0)
        os.write(fd, b"secret" if mime == "x-kde-passwordManagerHint" else text)
        os.close(fd)
    elif obj == SOURCE and opcode == 1:  # cancelled: another copy replaced this one
        break

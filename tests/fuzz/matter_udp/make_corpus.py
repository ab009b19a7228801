#!/usr/bin/env python3
"""Writes the seed corpus of tests/fuzz/matter_udp (run from anywhere; the files are committed, this
is how they were made). Layout: matter_udp_fuzz.cpp's header comment."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, flags, *ops):
    d = os.path.join(HERE, "corpus")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes([flags]) + b"".join(ops))


def op(code, arg=0, data=b""):
    return struct.pack("<BBH", code, arg, len(data)) + data


def raw(peer, data):
    return op(0, peer, data)


def request(peer):
    return op(2, peer)


def report(peer):
    return op(3, peer)


def ack(peer):
    return op(4, peer)


def wait(twenty_ms):
    return op(5, 0, b"") if twenty_ms == 0 else op(5, twenty_ms)


def window(open_):
    return op(6, 2 if open_ else 0)


def peer_message(peer, opcode, payload=b"", reliable=True, acking=False, extension=0):
    return op(1, peer | (2 if reliable else 0) | (4 if acking else 0) | (extension << 4), bytes([opcode]) + payload)


def header(flags=0x04, session=0, security=0, counter=7, source=0x99, dest=None, extension=None):
    h = struct.pack("<BHBI", flags, session, security, counter)
    if flags & 4:
        h += struct.pack("<Q", source)
    if flags & 3 == 1:
        h += struct.pack("<Q", dest or 0)
    if extension is not None:
        h += struct.pack("<H", len(extension)) + extension
    return h


def proto(xflags=0x05, opcode=0x30, exchange=0x7000, protocol=0, vendor=None, acked=None, extension=None):
    p = struct.pack("<BBH", xflags | (0x10 if vendor is not None else 0) | (0x02 if acked is not None else 0)
                    | (0x08 if extension is not None else 0), opcode, exchange)
    if vendor is not None:
        p += struct.pack("<H", vendor)
    p += struct.pack("<H", protocol)
    if acked is not None:
        p += struct.pack("<I", acked)
    if extension is not None:
        p += struct.pack("<H", len(extension)) + extension
    return p


def padded(total, **kw):
    m = header(**kw) + proto()
    return m + bytes(total - len(m))


# Attempts: Busy for the other peer, the attempt's end by its peer's StatusReport, then a response
# for the other; retransmissions of an unacknowledged response, stopped by the acknowledgement.
put("busy_then_ended_then_answered", 1, request(0), request(1), report(0), request(1), wait(255), ack(1),
    wait(100))
put("window_closed_and_opened", 0, request(0), window(True), request(0), window(False), request(1), window(True),
    request(1), request(0))
# The datagram's length at the server's limit, one past it, and the most one frame carries.
put("datagram_lengths", 1, raw(0, padded(1232)), raw(0, padded(1233)), raw(1, padded(1452)), raw(0, b""),
    raw(1, header()[:7]), raw(0, header()), raw(0, header() + proto()[:5]))
# Message headers the device takes and those it does not, each once.
bad = [header(flags=0x14), header(flags=0x06, dest=1), header(flags=0x07, dest=1), header(security=0x80),
       header(security=0x40), header(security=0x01), header(security=0x02)]
good = [header(flags=0x05, dest=0x1234) + proto(), header(flags=0x00) + proto(),
        header(flags=0x0C) + proto(), header(security=0x20, extension=b"x" * 40) + proto(),
        header(session=0x1234) + bytes(30)]
put("message_headers", 1, *[raw(i % 2, m) for i, m in enumerate(bad + good)])
# An extension whose length is exactly what remains, and one byte more.
ext = header(security=0x20, extension=b"") [:-2]
put("extension_edges", 1, raw(0, ext + struct.pack("<H", 6) + bytes(6)), raw(0, ext + struct.pack("<H", 7) + bytes(6)),
    raw(1, header() + proto(extension=b"")[:-2] + struct.pack("<H", 3) + b"abc"),
    raw(1, header() + proto(extension=b"")[:-2] + struct.pack("<H", 4) + b"abc"))
# Protocol headers: another vendor, another protocol, an acknowledgement cut short, not reliable.
put("protocol_headers", 1, raw(0, header() + proto(vendor=0xFFF1)), raw(1, header() + proto(protocol=1)),
    raw(0, header() + proto(acked=5)[:-1]), raw(1, header() + proto(xflags=0x01)),
    raw(0, header() + proto(opcode=0x10)), raw(1, header() + proto(opcode=0x20)),
    raw(0, header() + proto(opcode=0x20, xflags=0x04) + b"\x15\x18"))
# The peers' own messages, with message extensions that move the protocol header.
put("peer_messages", 1, peer_message(0, 0x30), peer_message(1, 0x30, reliable=False),
    peer_message(0, 0x10, acking=True), peer_message(1, 0x40, b"\x00" * 8, extension=15),
    peer_message(0, 0x20, b"\x15\x18", extension=3), peer_message(1, 0x22, bytes(70)))
# A stranger's datagrams during an attempt leave it as it was; the attempt's own peer ending it with
# an unexpected message leaves the other answered.
put("stranger_during_attempt", 1, request(0), raw(1, header() + proto(opcode=0x22)),
    peer_message(1, 0x40, bytes(8)), raw(1, b"garbage"), peer_message(0, 0x22, bytes(10)), request(1))

#!/usr/bin/env python3
"""Writes the seed corpora and reproducers of the harnesses of tests/fuzz for the decoders of outside
bytes added with the shell codec's (mainctl's shell view, ...). Run from anywhere; the files are
committed, this is how they were made. Layouts: see each harness's header comment."""
import os
import struct

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def put(harness, kind, name, data):
    d = os.path.join(TOP, harness, kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- mainctl's shell view: the shell's output as the firmware draws it ----
ESC = b"\x1b"
put("shell_codec", "corpus", "prompt", b"\r\n917>: ")
put("shell_codec", "corpus", "output_then_prompt", b"Free: 1\r\nTotal: 2\r\nRET: 0\r\n\r\n917>: ")
put("shell_codec", "corpus", "line_editing",
    b"917>: upt" + ESC + b"[1G917>: up" + ESC + b"[0K" + ESC + b"[9G" + b"\b\b" + ESC + b"[2C" + ESC + b"[1D")
put("shell_codec", "corpus", "notification_over_prompt",
    b"\r\ncrypto_test>: " + ESC + b"[1G" + ESC + b"[96m[crypto_test]" + ESC + b"[0m Wi-Fi APSTA interface init"
    + ESC + b"[0m" + ESC + b"[0K\r\n" + ESC + b"[1Gcrypto_test>: " + ESC + b"[0K" + ESC + b"[15G")
put("shell_codec", "corpus", "top",
    ESC + b"[2J" + ESC + b"[H" + b"Threads\r\n  Name            State  Prio  Stack  CPU\r\n  shell           run    10    812    3%\r\n"
    + ESC + b"[K  idle            ready  0     120    97%\r\n")
put("shell_codec", "corpus", "wifi_scan",
    b"SSID                             BSSID              CH  RSSI  SEC\r\n"
    b"home                             02:00:00:00:00:01  6   -41   WPA2\r\n"
    b"caf\xc3\xa9                             02:00:00:00:00:02  36  -70   OPEN\r\n\r\n917>: ")
put("shell_codec", "corpus", "frame_spawn", b"\x00")
put("shell_codec", "corpus", "frame_disconnect", b"\x40")
put("shell_codec", "corpus", "frame_data_cut", b"\xbfab")
put("shell_codec", "corpus", "message_of_63", b"x" * 63 + b"y")
put("shell_codec", "corpus", "cursor_at_the_bound", ESC + b"[1024Gx" + ESC + b"[1CX" + ESC + b"[K\r\n")
put("shell_codec", "corpus", "unended_escape", b"a" + ESC + b"[" + b"1" * 40 + b"b\r\n")
# The cursor moves that made lines of a million characters, gigabytes, and bad_alloc.
put("shell_codec", "reproducers", "cursor_a_million_on", ESC + b"[1000000Gx")
put("shell_codec", "reproducers", "cursor_a_hundred_million_on", ESC + b"[100000000Gx")
put("shell_codec", "reproducers", "cursor_past_any_integer", ESC + b"[99999999999Cx")


# ---- mainctl's socket transport: a piece size, then the board's messages ----
def wire(type_, payload, stamp=0, length=None):
    n = len(payload) if length is None else length
    return struct.pack("<BHQ", type_, n, stamp) + payload


DATA, SYNC, CTS, NOTICE = 0x01, 0x02, 0x03, 0x7F
put("socket_link", "corpus", "notice_then_close", b"\x00" + wire(NOTICE, b"board: another peer holds the link"))
put("socket_link", "corpus", "handshake_bytes",
    b"\x00" + wire(DATA, b"\x55", 1000000) + wire(DATA, b"\xaa", 3000000) + wire(SYNC, b"\x00", 3500000)
    + wire(SYNC, b"\x01", 3510000))
put("socket_link", "corpus", "frame_in_pieces",
    b"\x05" + wire(DATA, b"\x55", 1000000) + wire(DATA, b"\xaa", 3000000)
    + wire(DATA, bytes([1, 3, 0]) + b"abc" + b"\x00" * 1016 + b"\x00\x00", 6000000))
put("socket_link", "corpus", "cut_message", b"\x00" + wire(NOTICE, b"first") + wire(NOTICE, b"second", length=40))
put("socket_link", "corpus", "largest_data", b"\x00" + wire(DATA, b"\x55" * 4096, 5))
put("socket_link", "corpus", "one_past_largest_data", b"\x00" + wire(DATA, b"\x55" * 4097, 5))
put("socket_link", "corpus", "unknown_kinds", b"\x01" + wire(0x42, b"?", 9) + wire(CTS, b"\x00", 10) + wire(SYNC, b"\x00\x01", 11))


# ---- mainctl's Wi-Fi client and data path: operations ----
def later(ch, payload):
    return struct.pack("<BBH", 0, ch, len(payload)) + payload


def now(ch, payload):
    return struct.pack("<BBH", 1, ch, len(payload)) + payload


def request(type_):
    return bytes([2, type_])


def to_air(n):
    return struct.pack("<BH", 3, n)


def response(type_, status=0, fill=b""):
    body = bytes([type_, status, 0, 0]) + fill
    return body + b"\x00" * (1016 - len(body))


INIT, DEINIT, SCAN, CONNECT, DISCONNECT, GETINFO = range(6)
ipv6 = bytes(12) + b"\x86\xdd" + bytes([0x60, 0, 0, 0]) + struct.pack(">H", 1200) + bytes([17, 64]) + bytes(32)
put("mainctl_wifi", "corpus", "init_answered", later(1, response(INIT, 0, b"\x02\x00\x00\x00\x00\x01")) + request(INIT))
put("mainctl_wifi", "corpus", "stale_answers_skipped",
    now(1, response(SCAN)) + later(1, response(GETINFO)) + later(1, b"short") + later(1, response(SCAN, 1))
    + request(SCAN) + request(SCAN))
put("mainctl_wifi", "corpus", "connect_times_out", later(3, b"x") + request(CONNECT))
put("mainctl_wifi", "corpus", "frames_from_the_air",
    now(2, b"\xff" * 12 + b"\x08\x06" + bytes(28)) + now(2, ipv6 + bytes(1019 - len(ipv6)))
    + later(2, bytes(1240 - 1019 + 14 + 40 - 14)) + request(DISCONNECT))
put("mainctl_wifi", "corpus", "frames_to_the_air", to_air(0) + to_air(1019) + to_air(1020) + to_air(60))
put("mainctl_wifi", "corpus", "answer_of_1015_and_1017",
    later(1, response(GETINFO)[:1015]) + later(1, response(GETINFO) + b"\x00") + later(1, response(GETINFO, 7))
    + request(GETINFO))


# ---- Frames from the air into the Wi-Fi service's network side ----
STATION = bytes([0x02, 0x54, 0x56, 0x00, 0x00, 0x01])
PEER = bytes([0x02, 0x99, 0x00, 0x00, 0x00, 0x07])


def eth(dst, src, type_, length):
    head = dst + src + struct.pack(">H", type_)
    return head + bytes((i * 7 + 3) & 0xFF for i in range(length - 14))


def air(frame, header_length=None, stale=0):
    n = len(frame) if header_length is None else header_length
    return struct.pack("<BHBH", 0, n, stale, len(frame)) + frame


def from_controller(frame):
    return struct.pack("<BH", 1, len(frame)) + frame


def ping6(src_mac, dst_mac):
    src_ip = bytes.fromhex("fe800000000000000099000000000007")
    dst_ip = bytes.fromhex("fe800000000000000054560000000001")
    icmp = bytes([128, 0, 0, 0, 0, 1, 0, 1]) + b"ping"
    ip = bytes([0x60, 0, 0, 0]) + struct.pack(">H", len(icmp)) + bytes([58, 64]) + src_ip + dst_ip
    return dst_mac + src_mac + b"\x86\xdd" + ip + icmp


put("wifi_air", "corpus", "arp_padded_over_stale", air(eth(STATION, PEER, 0x0806, 42), stale=200))
put("wifi_air", "corpus", "ipv4_full_and_vlan", air(eth(STATION, PEER, 0x0800, 1514)) + air(eth(STATION, PEER, 0x8100, 1518)))
put("wifi_air", "corpus", "length_limits",
    air(eth(STATION, PEER, 0x0800, 100), 13) + air(eth(STATION, PEER, 0x0800, 100), 14)
    + air(eth(STATION, PEER, 0x0800, 1519), 1519) + air(eth(STATION, PEER, 0x0800, 1519), 1518)
    + air(eth(STATION, PEER, 0x0800, 1019)) + air(eth(STATION, PEER, 0x0800, 1020)))
put("wifi_air", "corpus", "header_past_the_buffer", air(eth(STATION, PEER, 0x0800, 100), 150, 49)
    + air(eth(STATION, PEER, 0x0800, 100), 150, 50) + air(b"", 0, 13) + air(b"", 14, 14))
put("wifi_air", "corpus", "ipv6_ping_to_the_stack", air(ping6(PEER, STATION)) + from_controller(eth(PEER, STATION, 0x0800, 60)))
put("wifi_air", "corpus", "controller_to_the_air",
    from_controller(eth(PEER, STATION, 0x0800, 1019)) + from_controller(b"\x01") + from_controller(eth(PEER, PEER, 0x86DD, 80)))


# ---- The BLE service: channel-5 frames and a central ----
def ble_frame(type_, command, service=0, data=b"", reserved=0, data_size=None):
    n = len(data) if data_size is None else data_size
    return bytes([type_, command, service, reserved]) + struct.pack("<I", n) + data


def mc(frame):
    return struct.pack("<BH", 0, len(frame)) + frame


REQ, RSP = 0, 1
ENABLE, DISABLE, GET_STATUS, SERVICE_INIT = 0, 1, 2, 3
put("ble_service", "corpus", "radio_commands",
    mc(ble_frame(REQ, GET_STATUS, 3, reserved=0x5A)) + mc(ble_frame(REQ, ENABLE, 2, bytes(range(10)), 0x77))
    + mc(ble_frame(RSP, GET_STATUS)) + mc(ble_frame(REQ, DISABLE, 1)))
put("ble_service", "corpus", "status_after_a_long_frame",
    mc(ble_frame(REQ, ENABLE, 0, b"\xab" * 40)) + mc(ble_frame(REQ, GET_STATUS)))
put("ble_service", "corpus", "refused_frames",
    mc(ble_frame(REQ, GET_STATUS, data=b"\x00" * 495)) + mc(ble_frame(REQ, GET_STATUS, data=b"\x00" * 496))
    + mc(ble_frame(REQ, GET_STATUS, data_size=1)) + mc(b"\x00\x02\x00") + mc(ble_frame(REQ, GET_STATUS)))
put("ble_service", "corpus", "central_connects_and_writes",
    mc(ble_frame(REQ, GET_STATUS)) + mc(ble_frame(REQ, SERVICE_INIT, 2, bytes([1, 0, 4]) + b"uart"))
    + bytes([1]) + bytes([3, 20, 1, 3]) + b"abc" + bytes([4, 20]) + bytes([3, 21, 0, 2]) + b"hi" + bytes([2]))
# Found by the seeds above: the status frame's reserved bytes carried bytes of the frame before (the
# mailbox is not cleared between frames).
put("ble_service", "reproducers", "status_after_a_long_frame",
    mc(ble_frame(REQ, ENABLE, 0, b"\xab" * 40)) + mc(ble_frame(REQ, GET_STATUS)))

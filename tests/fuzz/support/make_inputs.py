#!/usr/bin/env python3
"""Writes the seed corpora and the reproducers of tests/fuzz (run from anywhere; the files are
committed, this is how they were made). Layouts: see each harness's header comment."""
import os
import struct
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def put(harness, kind, name, data):
    d = os.path.join(TOP, harness, kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- The link's frame ----
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x0007) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def frame(channel, payload, size=None, check=None):
    size = len(payload) if size is None else size
    raw = bytearray(1024)
    raw[0] = channel
    raw[1:3] = struct.pack("<H", size)
    raw[3:3 + len(payload)] = payload
    c = crc16(raw[:size + 3]) if check is None and size <= 1019 else (check or 0)
    raw[1022:1024] = struct.pack("<H", c)
    return bytes(raw)


frames = {
    "empty_data": frame(1, b""),
    "wifi_request": frame(1, bytes([5]) + bytes(219)),
    "full_data": frame(15, bytes((i * 7) & 0xFF for i in range(1019))),
    "bad_check": frame(2, b"abc", check=0x1234),
    "size_1020": frame(3, b"", size=1020, check=0),
    "short": b"\x01\x02",
}
for harness in ("intercom_frame", "mainctl_frame"):
    for name, data in frames.items():
        put(harness, "corpus", name, data)

# ---- The key store ----
MAGIC = 0x5A415652


def record(type_, id_, data, flags=0, reserved=0x0000):
    head = struct.pack("<IHHIIII", MAGIC, reserved, len(data), type_, flags, id_, 0xFFFFFFFF)
    crc = zlib.crc32(head + data + bytes(996 - len(data)))
    return head + struct.pack("<I", crc) + data


def area(main=(), user=()):
    img = bytearray(b"\xff" * 0x5000)
    at = 0
    for r in main:
        img[at:at + len(r)] = r
        at += len(r)
    at = 0x4000
    for r in user:
        img[at:at + len(r)] = r
        at += len(r)
    return bytes(img[:0x5000]).rstrip(b"\xff")


def command(type_, id_, write=0, flags=0, size=0, write_type=0):
    return struct.pack("<IIBBHI", type_, id_, write, flags, size, write_type)


def pattern(n, seed=1):
    return bytes((i * 13 + seed) & 0xFF for i in range(n))


put("keystore", "corpus", "erased", command(0, 1))
put("keystore", "corpus", "one_each",
    command(2, 7) + area([record(2, 7, pattern(32))], [record(13, 1, pattern(200))]))
put("keystore", "corpus", "torn_then_whole",
    command(4, 3) + area([record(1, 1, pattern(24))[:40], record(4, 3, pattern(64), reserved=0xFFFF)]))
put("keystore", "corpus", "plain_write", command(0, 9, write=1, size=16))
put("keystore", "corpus", "wrapped_write_user", command(0, 9, write=3, flags=1, size=16)
    + area([], [record(8, 2, pattern(32))]))
full = [record(3, i, pattern(996, i)) for i in range(3)]
# 1: a user record near the area's end whose data would pass 0x4FFF.
put("keystore", "reproducers", "user_record_past_area_end",
    command(5, 99) + area([], full + [record(3, 3, pattern(500)), record(5, 99, pattern(996))]))
# 2: a main record whose data run into the user partition.
put("keystore", "reproducers", "main_record_into_user_partition",
    command(5, 98) + area([record(3, i, pattern(996, i)) for i in range(15)]
                          + [record(3, 15, pattern(500)), record(5, 98, pattern(996))],
                          [record(13, 1, pattern(100))]))
# 3: a stored type outside the key types.
put("keystore", "reproducers", "unknown_type", command(0x1234, 1) + area([record(0x1234, 1, pattern(16))]))
# 4: a wrapped record of 0 bytes (what "crypto write 0 0 1 1 0" asks for).
put("keystore", "reproducers", "wrapped_zero_bytes", command(0, 0, write=1, flags=1, size=0, write_type=0))

# ---- The Wi-Fi service ----
INIT, DEINIT, SCAN, CONNECT, DISCONNECT, GET_INFO = range(6)
REQUEST_SIZE = 168  # sizeof(WifiRequest): type, 3 reserved, credentials (34 + 64 + 1), reserved, ip (64)


def wifi_request(type_, ssid=b"", passphrase=b"", security=0, mgmt=0, ip_type=0):
    r = bytearray(REQUEST_SIZE)
    r[0] = type_
    r[4:4 + len(ssid)] = ssid
    r[38:38 + len(passphrase)] = passphrase
    r[102] = security
    r[104] = mgmt
    r[105] = ip_type
    return bytes(r)


def wifi_input(*requests):
    out = b""
    for delay, r in requests:
        out += struct.pack("<BH", delay, len(r)) + r
    return out


put("wifi", "corpus", "init_info", wifi_input((0, wifi_request(INIT)), (200, wifi_request(GET_INFO))))
put("wifi", "corpus", "connect_open", wifi_input((0, wifi_request(INIT)), (200, wifi_request(CONNECT, b"Cafe"))))
put("wifi", "corpus", "bad_connect", wifi_input((0, wifi_request(CONNECT, b"Home", b"x", security=11, mgmt=2))))
put("wifi", "corpus", "short_and_unknown", wifi_input((0, b"\x05\x00"), (100, wifi_request(9))))
put("wifi", "corpus", "disconnect_deinit", wifi_input((0, wifi_request(DISCONNECT)), (200, wifi_request(DEINIT))))
# 5: requests dropped while a Connect is handled, each to be answered with its own type.
put("wifi", "reproducers", "dropped_during_connect",
    wifi_input((0, wifi_request(INIT)), (200, wifi_request(CONNECT, b"Home", b"correct horse", security=2)),
               (15, wifi_request(GET_INFO)), (0, wifi_request(SCAN)), (0, wifi_request(DISCONNECT)),
               (200, wifi_request(DISCONNECT))))
# 6: a scan, whose end comes through the kit's scan callback.
put("wifi", "reproducers", "scan", wifi_input((0, wifi_request(INIT)), (200, wifi_request(SCAN))))

# ---- The BLE service's receiver ----
def ble_frame(type_, command, service=0, data=b"", data_size=None, reserved=0):
    n = len(data) if data_size is None else data_size
    return bytes([type_, command, service, reserved]) + struct.pack("<I", n) + data


put("ble", "corpus", "get_status", ble_frame(0, 3))
put("ble", "corpus", "service_init", ble_frame(0, 4, 1, bytes([1, 0, 2, 0x11, 0x22])))
put("ble", "corpus", "largest", ble_frame(0, 5, 2, pattern(495)))
put("ble", "corpus", "too_large", ble_frame(0, 5, 2, pattern(496)))
put("ble", "corpus", "size_past_frame", ble_frame(0, 5, 2, b"ab", data_size=0xFFFFFFFF))
put("ble", "corpus", "short_header", b"\x00\x03\x00")

# A write of a type outside the key types: refused before the type is taken as one (clang's enum check).
put("keystore", "reproducers", "write_unknown_type", command(0, 5, write=1, flags=1, size=8, write_type=90))

# ---- The main controller's channel-2 reassembly ----
def ipv4(total, fill=1):
    eth = bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00"
    ip = bytes([0x45, 0]) + struct.pack(">H", total) + bytes(16)
    body = eth + ip
    return body + pattern(14 + total - len(body), fill)


def link_frames(*parts):
    return b"".join(struct.pack("<H", len(p)) + p for p in parts)


big = ipv4(1500)
put("mainctl_eth", "corpus", "small", link_frames(ipv4(60)))
put("mainctl_eth", "corpus", "joined", link_frames(big[:1019], big[1019:]))
put("mainctl_eth", "corpus", "lost_continuation", link_frames(big[:1019], ipv4(80)))
put("mainctl_eth", "corpus", "arp", link_frames(bytes(12) + b"\x08\x06" + pattern(28)))

# ---- The main controller's decoders ----
scan = bytearray(1016)
scan[0], scan[1] = SCAN, 0
scan[4:4 + 37] = b"Home".ljust(34, b"\0") + bytes([2, 40]) + b""
scan[4 + 28 * 36] = 1
put("mainctl_codecs", "corpus", "wifi_scan", b"\x00" + bytes(scan[:1016]))
info = bytearray(1016)
info[0] = GET_INFO
info[4:4 + 34] = b"x" * 34  # no terminator
info[4 + 34 + 2 + 64] = 2
put("mainctl_codecs", "corpus", "wifi_info_unterminated", b"\x00" + bytes(info))
put("mainctl_codecs", "corpus", "wifi_short", b"\x00" + bytes(100))
put("mainctl_codecs", "corpus", "ble_status", b"\x01" + ble_frame(1, 2, 0, bytes([3, 0, 0, 0])))
put("mainctl_codecs", "corpus", "ble_write_value", b"\x01" + ble_frame(2, 5, 2, bytes([1, 3]) + b"abc"))
put("mainctl_codecs", "corpus", "ble_size_past", b"\x01" + ble_frame(1, 3, 0, b"", data_size=9))
put("mainctl_codecs", "corpus", "keys_read", b"\x02" + struct.pack("<III", 0, 0x200, 512) + pattern(512))
put("mainctl_codecs", "corpus", "keys_size_past", b"\x02" + struct.pack("<III", 0, 0, 513) + bytes(512))

# ---- The status lights' commands ----
put("status_lights", "corpus", "rainbow", bytes([3, 0x10, 0x20, 0x30]))
put("status_lights", "corpus", "off", bytes([0, 0, 0, 0]))
put("status_lights", "corpus", "unknown_preset", bytes([4, 0, 0, 0]))
put("status_lights", "corpus", "long", bytes([1, 0, 0, 0, 0]))

# ---- The input service's debounce: {pins, ticks - 1} pairs ----
put("input", "corpus", "press_release", bytes([0x01, 31, 0x00, 31]))
put("input", "corpus", "three_buttons_bounce", bytes([0x07, 5, 0x05, 0, 0x07, 11, 0x00, 31]))
put("input", "corpus", "switch_positions", bytes([0x08, 31, 0x10, 3, 0x10, 31, 0x20, 31, 0x00, 31]))
put("input", "corpus", "earlier_pin_holds_back", bytes([0x01, 8, 0x81, 31, 0x80, 2, 0x00, 31]))

# ---- The key-backup server: {size u16 LE, request} ----
def backup_request(cmd, address=0, data=b"", data_size=None):
    body = struct.pack("<III", cmd, address, len(data) if data_size is None else data_size) + data
    return struct.pack("<H", len(body)) + body


put("crypto_backup", "corpus", "short", struct.pack("<H", 5) + bytes(5))
put("crypto_backup", "corpus", "init_read_deinit", backup_request(2) + backup_request(0) + backup_request(3))
put("crypto_backup", "corpus", "init_write_wipe",
    backup_request(2) + backup_request(1, 0x200, pattern(512)) + backup_request(4) + backup_request(3))
put("crypto_backup", "corpus", "write_past_area",
    backup_request(2) + backup_request(1, 0x4F00, pattern(512)) + backup_request(3))
put("crypto_backup", "corpus", "write_more_than_carried",
    backup_request(2) + backup_request(1, 0, pattern(16), data_size=17) + backup_request(3))
put("crypto_backup", "corpus", "write_down_unknown", backup_request(1, 0, pattern(8)) + backup_request(9))

# ---- The remote shell: {size u8, message} ----
def shell(*messages):
    return b"".join(bytes([len(m)]) + m for m in messages)


def data(text):
    return bytes([0x80 | len(text)]) + text


put("cli_intercom", "corpus", "spawn_type_disconnect", shell(b"\x00", data(b"hel"), data(b"p"), b"\x40"))
put("cli_intercom", "corpus", "data_before_spawn", shell(data(b"abc"), b"\x40", b"\x00", b"\x40"))
put("cli_intercom", "corpus", "spawn_while_open", shell(b"\x00", data(b"xy"), b"\x00", b"\x40", b"\x40"))
put("cli_intercom", "corpus", "refused", shell(b"\x01", b"\x41", b"\xc0", b"\x82a", b"\x00x", b"\x80", data(b"q")))
put("cli_intercom", "corpus", "long_data", shell(b"\x00", data(bytes(range(65, 65 + 63))), b"\xbf" + bytes(70)))

# ---- The access-point file: text, also read as one MAC address ----
put("ap_file", "corpus", "mac", b"02:00:00:00:01:0A")
put("ap_file", "corpus", "two_networks",
    b"# two\nssid=Home bssid=02:00:00:00:01:01 channel=6 rssi=-40 security=wpa2 passphrase=secret echo=1\n"
    b"ssid=\"Cafe \\\"Latte\\\"\" channel=11\n")
put("ap_file", "corpus", "bad_line", b"ssid=ok\nssid=x channel=99\n")
put("ap_file", "corpus", "escapes", b"ssid=\"a\\x01b\\\\c\" security=wpa3 passphrase=\"p w\\r\"\n")
# A signed number read as a pair: -1 was taken for ff.
put("ap_file", "reproducers", "mac_minus_one", b"-1:-1:-1:-1:-1:-1")
put("ap_file", "reproducers", "mac_plus_signs", b"+1:+2:+3:+4:+5:+6")
# An SSID with a tab was printed bare and did not read back.
put("ap_file", "reproducers", "ssid_tab", b"ssid=\"tab\\there\"\n")

# ---- The main controller's key-backup messages: {cmd u32, address u32, data} ----
put("mainctl_keys", "corpus", "write", struct.pack("<II", 1, 0x4E00) + pattern(512))
put("mainctl_keys", "corpus", "read_request", struct.pack("<II", 0, 0))
put("mainctl_keys", "corpus", "high_address", struct.pack("<II", 6, 0xFFFFFFFF) + b"abc")
# A refused Write at 0x200 was reported "at 0x512": the address printed in decimal behind "0x".
put("mainctl_keys", "reproducers", "write_at_0x200", struct.pack("<II", 1, 0x200) + pattern(16))

# ---- tools/board's request words, 0-separated ----
put("board_words", "corpus", "press", b"button\0press\0ok")
put("board_words", "corpus", "encoder", b"encoder\0turn\0-3")
put("board_words", "corpus", "tab", b"ap\0add\0ssid=a\tb")
# A word holding a newline was sent as two requests.
put("board_words", "reproducers", "newline_in_word", b"status\nbutton\0press\0ok")

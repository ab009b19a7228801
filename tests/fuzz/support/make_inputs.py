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

# The receive path: a whole frame on every kind of channel slot, runs of broken frames.
put("intercom_frame", "corpus", "channels_0_6_16",
    frame(0, b"in") + frame(6, bytes(12)) + frame(16, b"nowhere"))
put("intercom_frame", "corpus", "broken_run_then_whole",
    frame(4, b"a", check=1) + frame(4, b"", size=1021, check=0) + frame(4, b"\x00shell"))
# A size of 1020, one past the most a frame holds, with the check a reader taking 1020 data bytes
# would compute: over 1023 bytes, the check's own first byte among them (a value found by search).
def frame_1020():
    for seed in range(256):
        raw = bytearray(frame(1, bytes((i + seed) & 0xFF for i in range(1019)), size=1019))
        raw[1:3] = struct.pack("<H", 1020)
        for check in range(0x10000):
            raw[1022] = check & 0xFF
            if crc16(raw[:1023]) == check:
                raw[1023] = check >> 8
                return bytes(raw)
    raise RuntimeError("no 1020-byte frame")


put("intercom_frame", "corpus", "size_1020_matching_check", frame_1020())
put("intercom_frame", "corpus", "size_1019_channel_255", frame(255, bytes(1019)) + frame(1, bytes(range(256)) * 3))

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
# A scan of the harness's air (one network more than an answer holds): its answer full, then a
# GetInfo, whose answer must carry none of the scan's bytes.
put("wifi", "corpus", "scan_full",
    wifi_input((0, wifi_request(INIT)), (0, wifi_request(SCAN)), (200, wifi_request(GET_INFO))))
# 6: a scan, whose end comes through the kit's scan callback.
# SSIDs and passphrases at their limits (32 bytes is the kit's SSID; the record's 34 and 64 bytes
# unterminated), static addresses of both kinds.
def with_addresses(r):
    r = bytearray(r)
    r[108:168] = bytes((i * 5 + 1) & 0xFF for i in range(60))
    return bytes(r)


put("wifi", "corpus", "connect_limits",
    wifi_input((0, wifi_request(INIT)), (200, wifi_request(CONNECT, b"S" * 32, b"p" * 64, security=2)),
               (200, wifi_request(DISCONNECT)), (200, wifi_request(CONNECT, b"T" * 34, b"q" * 63, security=7))))
put("wifi", "corpus", "connect_home_static",
    wifi_input((0, wifi_request(INIT)),
               (200, with_addresses(wifi_request(CONNECT, b"Home", b"correct horse", security=2, mgmt=0, ip_type=1))),
               (200, wifi_request(DISCONNECT)),
               (200, with_addresses(wifi_request(CONNECT, b"Cafe", b"unused", security=0, mgmt=1, ip_type=0)))))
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
# ---- The status light: steps {wait u8, size - 1 u8, bytes} ----
def light(*steps):
    out = b""
    for wait, frame in steps:
        out += bytes([wait, len(frame) - 1]) + bytes(frame)
    return out


def light_cmd(preset, r=0, g=0, b=0):
    return [preset, b, g, r]


for name in ("rainbow", "off", "unknown_preset", "long"):
    f = os.path.join(TOP, "status_lights", "corpus", name)
    if os.path.exists(f):
        os.remove(f)
put("status_lights", "corpus", "each_preset",
    light((5, light_cmd(1, 0xFF, 0, 0)), (30, light_cmd(2, 0x80, 0x7F, 0xFF)), (40, light_cmd(3)),
          (5, light_cmd(0, 0xFF, 0xFF, 0xFF))))
put("status_lights", "corpus", "static_kept_for_seconds",
    light((255, light_cmd(1, 0x10, 0x20, 0x30)), *[(255, [9])] * 6))
put("status_lights", "corpus", "fade_whole_cycle",
    light((255, light_cmd(2, 0xFF, 0x80, 0x01)), *[(255, [4, 0, 0, 0])] * 11))
put("status_lights", "corpus", "broken_frames_keep_the_light",
    light((20, light_cmd(3)), (0, [4, 0, 0, 0]), (0, [1, 0, 0, 0xFF, 0]), (0, [1, 0]),
          (0, [0xFF, 1, 2, 3]), (0, [2]), (0, [3, 0, 0, 0, 0, 0, 0, 0]), (10, light_cmd(1, 1, 2, 3))))
put("status_lights", "corpus", "same_command_twice_and_off_twice",
    light((0, light_cmd(1, 9, 9, 9)), (0, light_cmd(1, 9, 9, 9)), (15, light_cmd(2, 0x80)),
          (15, light_cmd(2, 0x80)), (0, light_cmd(0)), (0, light_cmd(0)), (3, light_cmd(3))))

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
# Writes at the key area's end: the last 512 bytes, one byte past it, none at its end.
put("crypto_backup", "corpus", "write_area_end",
    backup_request(2) + backup_request(1, 0x4E00, pattern(512)) + backup_request(1, 0x4E01, pattern(512)) +
    backup_request(1, 0x5000, b""))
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

# ---- The key store over laid-out records: command {ops, type, id u32, size u16, flags}, then
# records {kind, type, id u24, size u16, flags} ----
def ks_command(ops, type_=0, id_=0, size=0, flags=0):
    return struct.pack("<BBIHB", ops, type_, id_, size, flags)


def ks_record(kind, type_, id_, size, flags=0):
    return struct.pack("<BBHBHB", kind, type_, id_ & 0xFFFF, (id_ >> 16) & 0xFF, size, flags)


put("keystore_records", "corpus", "empty_write", ks_command(2, 8, 7, 32))
put("keystore_records", "corpus", "odd_and_even_ids",
    ks_command(0) + b"".join(ks_record(0, t, t * 3 + 1, 16 + t) for t in range(18)))
put("keystore_records", "corpus", "earlier_build_then_marked",
    ks_command(2, 4, 2, 64) + ks_record(1, 4, 1, 20) + ks_record(0, 4, 3, 0) + ks_record(1, 13, 5, 996))
put("keystore_records", "corpus", "torn_between",
    ks_command(3, 2, 9, 16) + ks_record(0, 1, 1, 8) + ks_record(2, 1, 2, 40) + ks_record(0, 1, 3, 8))
put("keystore_records", "corpus", "torn_tail_write",
    ks_command(2, 0, 0x80000001, 996) + ks_record(0, 0, 1, 100) + ks_record(2, 0, 2, 0))
put("keystore_records", "corpus", "duplicate_write",
    ks_command(2, 5, 0x10000, 8) + ks_record(0, 5, 0x10000, 4) + ks_record(0, 5, 0x10000, 8))
put("keystore_records", "corpus", "user_nearly_full",
    ks_command(3, 3, 1, 900) + b"".join(ks_record(0, 3, 100 + i, 996) for i in range(4)))
put("keystore_records", "corpus", "main_full",
    ks_command(2, 17, 1, 996) + b"".join(ks_record(i % 2, 17, 1000 + i, 996) for i in range(17)))

# ---- The secure channel's TLV: control byte (tag form, type), tag, value ----
def tlv_uint(tag, value, width):
    return bytes([0x20 | (4 + width), tag]) + value.to_bytes(1 << width, "little")


def tlv_bytes(tag, data, width=0):
    return bytes([0x20 | (0x10 + width), tag]) + len(data).to_bytes(1 << width, "little") + data


def tlv_struct(*members, tag=None, kind=0x15):
    head = bytes([kind]) if tag is None else bytes([0x20 | kind, tag])
    return head + b"".join(members) + b"\x18"


put("matter_tlv", "corpus", "pbkdf_request",
    tlv_struct(tlv_bytes(1, bytes(range(32))), tlv_uint(2, 0x1234, 1), tlv_uint(3, 0, 0), bytes([0x28, 4]),
               tlv_struct(tlv_uint(1, 5000, 1), tlv_uint(2, 300, 1), tag=5)))
put("matter_tlv", "corpus", "every_type",
    tlv_struct(bytes([0x00, 0xFF]), bytes([0x21, 1, 1, 2]), bytes([0x22, 2]) + bytes(4), bytes([0x03]) + bytes(8),
               tlv_uint(3, 0xFF, 0), tlv_uint(4, 0xFFFF, 1), tlv_uint(5, 0xFFFFFFFF, 2),
               tlv_uint(6, 0xFFFFFFFFFFFFFFFF, 3), bytes([0x08, 0x29, 7]), bytes([0x0A]) + bytes(4),
               bytes([0x0B]) + bytes(8), bytes([0x0C, 2]) + b"hi", bytes([0x2D, 8, 1, 0]) + b"x",
               bytes([0x0E, 0, 0, 0, 0]), bytes([0x0F]) + bytes(8), tlv_bytes(9, b"", 0),
               tlv_bytes(10, b"ab", 1), tlv_bytes(11, b"c", 2), bytes([0x13, 1]) + bytes(7) + b"d",
               bytes([0x14]), tlv_struct(bytes([0x14]), kind=0x16), tlv_struct(tlv_uint(1, 1, 0), kind=0x17, tag=12)))
put("matter_tlv", "corpus", "lengths_255_256",
    tlv_struct(tlv_bytes(1, bytes(255)), tlv_bytes(2, bytes(256), 1), tlv_bytes(3, bytes(300), 1)))
put("matter_tlv", "corpus", "length_past_end", tlv_struct(bytes([0x30, 1, 10]) + bytes(9)))
put("matter_tlv", "corpus", "length_8_bytes_huge", tlv_struct(bytes([0x33, 1]) + bytes([0xFF] * 8)))


def nest(depth):
    return bytes([0x15]) * depth + bytes([0x24, 1, 7]) + bytes([0x18]) * depth


put("matter_tlv", "corpus", "depth_8", nest(8))
put("matter_tlv", "corpus", "depth_9", nest(9))
put("matter_tlv", "corpus", "other_tag_forms",
    tlv_struct(bytes([0x44, 1, 0, 5]), bytes([0x64, 1, 0, 0, 0, 5]), bytes([0x84, 1, 0, 5]), bytes([0xC4]) + bytes(6) + b"\x05"))
put("matter_tlv", "corpus", "reserved_types", tlv_struct(bytes([0x19]), bytes([0x1F])))
put("matter_tlv", "corpus", "end_tagged_and_top", bytes([0x38]) + bytes([0x18]) + tlv_struct(bytes([0x38])))
put("matter_tlv", "corpus", "two_top_and_truncated", tlv_struct() + tlv_struct() + bytes([0x15, 0x25, 1, 0x34]))

# ---- The secure channel's headers: message header, protocol header, StatusReport ----
def msg_header(flags=0, session=0, security=0, counter=1, source=None, dest=None, extension=None):
    out = struct.pack("<BHBI", flags | (4 if source is not None else 0) | (1 if dest is not None else 0),
                      session, security | (0x20 if extension is not None else 0), counter)
    if source is not None:
        out += struct.pack("<Q", source)
    if dest is not None:
        out += struct.pack("<Q", dest)
    if extension is not None:
        out += struct.pack("<H", len(extension)) + extension
    return out


def proto_header(flags, opcode, exchange=1, protocol=0, vendor=None, ack=None, extension=None):
    out = struct.pack("<BBH", flags | (0x10 if vendor is not None else 0) | (2 if ack is not None else 0) |
                      (8 if extension is not None else 0), opcode, exchange)
    if vendor is not None:
        out += struct.pack("<H", vendor)
    out += struct.pack("<H", protocol)
    if ack is not None:
        out += struct.pack("<I", ack)
    if extension is not None:
        out += struct.pack("<H", len(extension)) + extension
    return out


def status_report(general, protocol_id, status, data=b""):
    return struct.pack("<HIH", general, protocol_id, status) + data


put("matter_headers", "corpus", "pbkdf_request_unsecured",
    msg_header(source=0x1122334455667788) + proto_header(5, 0x20) + bytes(40))
put("matter_headers", "corpus", "status_report_all_fields",
    msg_header(session=0x1234, counter=0xFFFFFFFF, source=1, dest=2) +
    proto_header(3, 0x40, exchange=0xFFFF, vendor=0xFFF1, ack=0xFFFFFFFF) + status_report(1, 0x00000000, 3, b"xy"))
put("matter_headers", "corpus", "extensions", msg_header(extension=b"abc") + proto_header(1, 0x10, extension=b"") +
    status_report(0, 0xFFFF0000, 0xFFFF))
put("matter_headers", "corpus", "extension_past_end", msg_header(extension=b"") [:-2] + b"\x05\x00ab")
put("matter_headers", "corpus", "group_and_reserved_destination", bytes([0x02]) + bytes(7) + bytes([0x03]) + bytes(15))
put("matter_headers", "corpus", "version_privacy_control",
    bytes([0x10]) + bytes(7) + bytes([0x00, 0, 0, 0x80]) + bytes(4) + bytes([0x00, 0, 0, 0x41]) + bytes(4))
put("matter_headers", "corpus", "short_each", bytes(7))
put("matter_headers", "corpus", "node_ids_cut", msg_header(source=5, dest=6)[:-1])
put("matter_headers", "corpus", "vendor_ack_cut", msg_header() + proto_header(0, 0x22, vendor=1, ack=7)[:-1])
put("matter_headers", "corpus", "status_7_and_8", msg_header() + proto_header(0, 0x40) + bytes(7))
put("matter_headers", "corpus", "status_8", msg_header() + proto_header(0, 0x40) + bytes(8))

# ---- The PASE messages: a byte choosing the message (0 PBKDFParamRequest, 1 PBKDFParamResponse,
# 2 Pake1, 3 Pake2, 4 Pake3), then the TLV ----
def tlv_bool(tag, value):
    return bytes([0x29 if value else 0x28, tag])


params = tlv_struct(tlv_uint(1, 5000, 1), tlv_uint(2, 0xFFFFFFFF, 2), tlv_uint(3, 0xFFFF, 1), tlv_uint(9, 1, 0), tag=5)
put("matter_pase", "corpus", "request",
    b"\x00" + tlv_struct(tlv_bytes(1, bytes(range(32))), tlv_uint(2, 0xFFFF, 1), tlv_uint(3, 0, 0), tlv_bool(4, False),
                         params))
put("matter_pase", "corpus", "request_random_31_and_unknown",
    b"\x00" + tlv_struct(tlv_bytes(1, bytes(31)), tlv_uint(2, 1, 0), tlv_uint(3, 0, 0), tlv_bool(4, True),
                         tlv_struct(tlv_uint(1, 1, 0), tag=7)))
put("matter_pase", "corpus", "request_session_id_too_wide",
    b"\x00" + tlv_struct(tlv_bytes(1, bytes(32)), tlv_uint(2, 0x10000, 2), tlv_uint(3, 0, 0), tlv_bool(4, True)))
put("matter_pase", "corpus", "response_with_pbkdf",
    b"\x01" + tlv_struct(tlv_bytes(1, bytes(32)), tlv_bytes(2, bytes([7]) * 32), tlv_uint(3, 2, 0),
                         tlv_struct(tlv_uint(1, 1000, 1), tlv_bytes(2, bytes(16)), tag=4), params))
for salt in (15, 33):
    put("matter_pase", "corpus", "response_salt_%d" % salt,
        b"\x01" + tlv_struct(tlv_bytes(1, bytes(32)), tlv_bytes(2, bytes(32)), tlv_uint(3, 2, 0),
                             tlv_struct(tlv_uint(1, 1000, 1), tlv_bytes(2, bytes(salt)), tag=4)))
put("matter_pase", "corpus", "response_salt_32_iterations_0",
    b"\x01" + tlv_struct(tlv_bytes(1, bytes(32)), tlv_bytes(2, bytes(32)), tlv_uint(3, 2, 0),
                         tlv_struct(tlv_uint(1, 0, 0), tlv_bytes(2, bytes(32)), tag=4)))
put("matter_pase", "corpus", "pake1", b"\x02" + tlv_struct(tlv_bytes(1, bytes([4]) + bytes(64))))
put("matter_pase", "corpus", "pake2", b"\x03" + tlv_struct(tlv_bytes(1, bytes(65)), tlv_bytes(2, bytes(32))))
put("matter_pase", "corpus", "pake2_cb_31", b"\x03" + tlv_struct(tlv_bytes(1, bytes(65)), tlv_bytes(2, bytes(31))))
put("matter_pase", "corpus", "pake3_trailing", b"\x04" + tlv_struct(tlv_bytes(1, bytes(32))) + b"\x14")
put("matter_pase", "corpus", "pake3_tagged_outer", b"\x04" + tlv_struct(tlv_bytes(1, bytes(32)), tag=1))
put("keystore_records", "corpus", "write_of_no_bytes", ks_command(2, 3, 5, 0) + ks_record(0, 3, 4, 0))
# A second PBKDF parameters structure without iterations was taken with the first one's.
put("matter_pase", "reproducers", "second_pbkdf_parameters_without_iterations",
    b"\x01" + tlv_struct(tlv_bytes(1, bytes(32)), tlv_bytes(2, bytes(32)), tlv_uint(3, 2, 0),
                         tlv_struct(tlv_uint(1, 1000, 1), tlv_bytes(2, bytes(16)), tag=4),
                         tlv_struct(tlv_uint(65, 1000, 1), tlv_bytes(2, bytes(16)), tag=4)))


# ---- The main controller's link receiver: operations (see mainctl_link_fuzz.cpp) ----
def link_frame(channel, payload, size=None):
    size = len(payload) if size is None else size
    return b"\x00" + bytes([channel]) + struct.pack("<H", size) + payload


def link_damaged(channel, payload, pos, xor, size=None):
    size = len(payload) if size is None else size
    return b"\x01" + bytes([channel]) + struct.pack("<HHB", size, pos, xor) + payload


def link_raw(data):
    return b"\x02" + bytes([len(data)]) + data


def link_cut(c):
    return b"\x03" + bytes([c])


LINK_SILENCE = b"\x04"
LINK_RESYNC = LINK_SILENCE + link_raw(b"\x55") + LINK_SILENCE + link_raw(b"\xAA") + LINK_SILENCE
link_seeds = {
    "sizes_around_limit": b"".join(link_frame(ch, bytes((i * 7) & 0xFF for i in range(n)))
                                   for ch, n in ((1, 0), (2, 1), (3, 1018), (4, 1019))),
    "every_byte_cut": link_cut(1) + link_frame(5, b"abc") + link_frame(6, bytes(1019)),
    "odd_cuts": link_cut(7) + link_frame(2, b"x" * 500) + link_cut(255) + link_frame(3, b"y" * 1000),
    "size_1020_then_resync": link_frame(1, b"", size=1020) + LINK_RESYNC + link_frame(1, b"ok"),
    "size_ffff": link_frame(8, b"", size=0xFFFF) + LINK_RESYNC + link_frame(9, b"after"),
    "bad_check": link_damaged(1, b"hello", 1022, 0x01) + LINK_RESYNC + link_frame(1, b"hello"),
    "bad_channel_byte": link_damaged(2, b"data", 0, 0x80) + link_frame(2, b"lost") + LINK_RESYNC,
    "misaligned": link_raw(b"\x01\x02\x03") + link_frame(1, b"shifted") + LINK_RESYNC + link_frame(1, b"z"),
    "leader_at_frame_start": link_raw(b"\x55") + LINK_SILENCE + link_raw(b"\xAA") + LINK_SILENCE
                             + link_frame(3, b"again"),
    "leaders_in_one_burst": link_frame(0x55, b"") + LINK_SILENCE + link_raw(b"\x55\xAA") + LINK_SILENCE
                            + link_frame(4, b"x"),
    "leaders_with_data": link_damaged(1, b"", 5, 1) + link_raw(b"\x55\xAA\x00") + LINK_SILENCE
                         + link_raw(b"\xAA") + LINK_SILENCE + link_frame(1, b"y"),
    "channels_past_last": b"".join(link_frame(ch, bytes([ch])) for ch in (15, 16, 0x54, 0x56, 0xFF)),
    "queue_and_receiver": b"".join(link_frame(ch % 16, bytes([ch])) for ch in range(40)),
}
for name, data in link_seeds.items():
    put("mainctl_link", "corpus", name, data)

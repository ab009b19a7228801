#!/usr/bin/env python3
"""Writes the seed corpora and the reproducers of every harness of tests/fuzz (run from anywhere; the
files are committed, this is how they were made). Layouts: see each harness's header comment. The
sections follow the harnesses: the link and the firmware's services first, then the platform's
stores, socket, crypto command and PASE responder, then the decoders of outside bytes."""
import os
import struct
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def put(harness, kind, name, data):
    d = os.path.join(TOP, harness, kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def pattern(n, seed=1, step=13, modulo=256):
    return bytes((i * step + seed) % modulo for i in range(n))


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
# The bounds of a partition (main 0x0000-0x3FFF, user 0x4000-0x4FFF) met exactly and passed by one
# byte: a record of its last 995 and 996 bytes, a write of 28 + 995 and 28 + 996 bytes after full
# records. Record data: 1 + pattern(size, id, 29, 251), never erased, with no "R" (the magic's first byte).
def filled(type_, id_, size=996, **kw):
    return record(type_, id_, bytes(b + 1 for b in pattern(size, id_, 29, 251)).replace(b"R", b"\x11"), **kw)


main_full = [filled(3, 32 + i) for i in range(15)]
for name, size in (("main_write_to_last_byte", 995), ("main_write_one_past_last_byte", 996)):
    put("keystore", "corpus", name, command(3, 32, write=1, size=size, write_type=4) + area(main_full))
for name, size in (("record_to_last_byte", 995), ("record_past_last_byte", 996)):
    put("keystore", "corpus", name, command(4, 0x99, write_type=1) + area(main_full + [filled(4, 0x99, size)]))
user_full = [filled(2, 16 + i) for i in range(3)]
for name, size in (("user_write_to_last_byte", 995), ("user_write_one_past_last_byte", 996)):
    put("keystore", "corpus", name, command(2, 0x11, write=3, size=size, write_type=5) + area([], user_full))
# Records of an earlier build (reserved 0xFFFF, their checks holding) fill a block, then a write.
put("keystore", "corpus", "earlier_build_block_then_write", command(7, 5, write=1, size=996, write_type=8)
    + area([filled(7, 5, flags=2, reserved=0xFFFF), filled(8, 6, flags=1, reserved=0xFFFF)]))
# A programmed byte (0x7E) in the erased flash a write of 28 + 100 bytes would cover: at its last byte
# (a Fail), and just past it (Ok).
one = filled(1, 1, 40)
for name, gap in (("stray_at_last_byte_of_write", 127), ("stray_just_past_write", 128)):
    put("keystore", "corpus", name, command(1, 1, write=1, size=100, write_type=6) + area([one]) + b"\xff" * gap
        + b"\x7e")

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
# Frame sizes of 3 and 5 around a command's 4, the last preset (3) and the first past it, Rainbow for
# three seconds.
put("status_lights", "corpus", "sizes_around_a_command",
    light((5, light_cmd(1, 9, 9, 9)), (5, [2, 0x80, 0x80]), (5, [3, 0, 0, 0, 0]), (5, light_cmd(2, 0xFF, 0x7F, 0x80))))
put("status_lights", "corpus", "last_preset_and_one_past",
    light((20, light_cmd(3, 3, 2, 1)), (0, [4, 1, 2, 3]), (0, [4]), (0, [4, 0, 0, 0, 0, 0, 0, 0])))
put("status_lights", "corpus", "rainbow_three_seconds", light((255, light_cmd(3)), *[(255, [9])] * 11))


# The service held ({255, 255, n}: the n % 11 + 2 frames after it wait in the receiver's queue): the
# queue's 8 commands exactly, one past, far past, and broken frames with Off the last one queued.
def held(n):
    return bytes([255, 255, n])


def queued(k):
    return 0, light_cmd(1 + k % 3, 0xF0 - k, 0x40 + k, 0x80 + k)


put("status_lights", "corpus", "held_queue_at_limit", light((10, light_cmd(2, 0x80, 0, 0xFF))) + held(6)
    + light(*[queued(k) for k in range(8)], (30, light_cmd(1, 3, 2, 1))))
put("status_lights", "corpus", "held_queue_one_past", light((10, light_cmd(3))) + held(7)
    + light(*[queued(k) for k in range(9)], (30, light_cmd(0))))
put("status_lights", "corpus", "held_far_past", light((0, light_cmd(1, 9, 9, 9))) + held(10)
    + light(*[queued(k) for k in range(10)], (0, light_cmd(3, 1, 1, 1)), (0, light_cmd(2, 2, 2, 2))))
put("status_lights", "corpus", "held_broken_and_off_last", held(3)
    + light(queued(0), (0, [2, 1]), (0, [5, 0, 0, 0]), queued(1), (0, light_cmd(0)), (20, light_cmd(2, 0x80, 0x80, 0x80))))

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
# The bounds of a request (commands: 0 Read, 1 Write, 2 NwpInit, 3 NwpDeinit, 4 wipe): a header of
# 12 bytes and of 11, a Write carrying exactly its data_size and one byte less, a Write of 513 bytes,
# a Write of the area's last byte and of the byte past it, the longest request (1019 bytes, a whole
# block and more carried), a block then a Read, an unknown command before a wipe.
put("crypto_backup", "corpus", "header_exact_and_short",
    backup_request(2) + backup_request(0) + backup_request(0) + struct.pack("<H", 11) + backup_request(2)[2:13])
put("crypto_backup", "corpus", "carried_exact_and_short", backup_request(2) + backup_request(0)
    + backup_request(1, 0x100, pattern(7)) + backup_request(1, 0x100, pattern(6), data_size=7))
put("crypto_backup", "corpus", "write_one_past_block",
    backup_request(2) + backup_request(1, 0, pattern(513)) + backup_request(0) + backup_request(3))
put("crypto_backup", "corpus", "write_last_byte_then_past",
    backup_request(2) + backup_request(1, 0x4FFF, b"Z") + backup_request(1, 0x5000, b"Z") + backup_request(0))
put("crypto_backup", "corpus", "longest_request_whole_block",
    backup_request(2) + backup_request(1, 0x1000, pattern(1007, 3, 11), data_size=512) + backup_request(0))
put("crypto_backup", "corpus", "block_then_read_then_ask", backup_request(2) + backup_request(1, 0x200, pattern(512))
    + backup_request(0) + backup_request(1, 0x10, b"\0"))
put("crypto_backup", "corpus", "read_then_error_wipe",
    backup_request(2) + backup_request(0) + backup_request(119) + backup_request(4))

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
# Keystrokes: printable bytes (33 + pattern(n, k, 7, 90)); 0xFF starts or ends the service's hold.
HOLD = b"\xff"


def keys(n, k=0):
    return bytes(33 + b for b in pattern(n, k, 7, 90))


# Data of 63 bytes (the most), a length one short of the message and one past, 62 bytes.
letters = [bytes(40 + b for b in pattern(n, 0, 1, 50)) for n in (63, 62, 64)]
put("cli_intercom", "corpus", "data_longest_and_around", shell(b"\x00", data(letters[0]), b"\xbf" + letters[1],
                                                             b"\xbf" + letters[2], data(letters[1]), b"\x40"))
# The line editor's 255 characters: 252 + 3 keys taken, the 256th rung with the bell.
put("cli_intercom", "corpus", "line_at_limit_then_bell",
    shell(b"\x00", *[data(keys(63, k)) for k in range(4)], data(keys(3, 5)), data(keys(1, 6)), data(keys(2, 8)),
          b"\x40"))
# Held: the receiver's stream filled with exactly its 252 bytes, one byte past it, Data beyond it
# dropped before a new Spawn, and Data while no session is open.
held = [data(keys(63, k)) for k in range(6)]
put("cli_intercom", "corpus", "held_fills_stream",
    shell(b"\x00") + HOLD + shell(*held[:4]) + HOLD + shell(b"\x40", b"\x00", data(keys(5, 9)), b"\x40"))
put("cli_intercom", "corpus", "held_one_past_stream",
    shell(b"\x00") + HOLD + shell(*held[:4], data(keys(1, 7))) + HOLD + shell(b"\x40", b"\x00", data(keys(3, 1))))
put("cli_intercom", "corpus", "held_drops_then_spawn",
    shell(b"\x00") + HOLD + shell(*held) + HOLD + shell(b"\x00", data(keys(10, 2)), b"\x40"))
put("cli_intercom", "corpus", "held_no_session",
    HOLD + shell(data(keys(20, 1)), data(keys(20, 2))) + HOLD + shell(b"\x00", data(keys(4, 4))))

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

# ---- tools/board's requests over the board's model: one step a line ("~N" lets N ms pass) ----
def board_steps(*steps):
    return ("\n".join(steps) + "\n").encode()


# Every bound exactly at it and one past, a request of each group in each of its forms.
put("board_requests", "corpus", "buttons", board_steps(
    "button", "button press ok", "button", "~5", "button release OK", "button press back 20",
    "~19", "button", "~2", "button press start 21", "~22", "button press ok 3600000", "button press ok 3600001",
    "button press ok 0", "button press ok +7", "button press ok 0x10", "button press nope",
    "button release ok 5", "button press", "button hold ok", "~4000", "button"))
put("board_requests", "corpus", "timed_press_ended_by_a_release", board_steps(
    "button press ok 100", "~50", "button release ok", "button press ok",
    "~100", "button", "button press back 200", "~10", "button press back", "~300", "button"))
put("board_requests", "corpus", "switch", board_steps(
    "switch", "switch vexa", "~1", "switch status bounce 30", "~10", "switch apps bounce 31",
    "switch settings bounce 0", "switch off bounce", "switch off bounce 5 6", "switch off jitter 5",
    "switch middle", "~40", "switch"))
put("board_requests", "corpus", "switch_during_bounce", board_steps(
    "switch vexa bounce 30", "~3", "switch apps bounce 30", "~31", "switch",
    "switch settings bounce 29", "~1", "switch off", "~1"))
put("board_requests", "corpus", "encoder", board_steps(
    "encoder turn 1", "~20", "encoder turn -3 1", "encoder turn 1000 1", "~4000",
    "encoder turn -1 1000", "encoder turn 1001", "encoder turn -1001", "encoder turn 2 1001",
    "encoder turn 2 0", "encoder turn 0", "encoder spin 2", "encoder turn", "~1200"))
put("board_requests", "corpus", "light", board_steps(
    "light", "light red", "LIGHT"))
put("board_requests", "corpus", "aps", board_steps(
    "ap", "ap add ssid=home", "ap add ssid=home", "ap list", "ap remove home", "ap remove home",
    "ap add ssid=" + "a" * 32, "ap add ssid=" + "a" * 33, "ap add ssid=lab channel=6 rssi=-40",
    "ap add ssid=lab channel=15", "ap add", "ap remove \"lab\"", "ap clear", "ap list", "ap list all",
    "ap clear now", "ap remove", "ap drop x"))
put("board_requests", "corpus", "central", board_steps(
    "central", "central scan", "central connect", "central connect dle 2m enhanced mtu 23 rssi -127",
    "central connect mtu 22", "central connect mtu 65535 rssi 20", "central connect mtu 65536",
    "central connect rssi 21", "central connect rssi -128", "central connect mtu 0x17", "central connect fast",
    "central disconnect", "central discover", "central notifications", "central read 0x0003",
    "central read 65536", "central read", "central write 3 0a0b", "central write 3 0a0", "central write 3",
    "central write 3 0x01:02 nr", "central subscribe 010", "central unsubscribe 08", "central mtu 23",
    "central mtu 22", "central mtu 100 200", "central pair"))
put("board_requests", "corpus", "radio", board_steps(
    "radio", "radio log", "radio log 3", "radio log -1", "radio log 1 2", "radio fail sl_wifi_init 0x1",
    "radio fail sl_wifi_init 0xFFFFFFFF", "radio fail sl_wifi_init 0x100000000", "radio fail sl_wifi_init 0",
    "radio fail sl_wifi_init -1", "radio fail x", "radio stats", "radio stats default", "radio stats 1/2/3",
    "radio stats nonsense", "radio dtm", "radio dtm 65535", "radio dtm 65536", "radio dtm 0", "radio dtm 1 2",
    "radio per", "radio per rate 1", "radio per rate 1000000", "radio per rate 1000001", "radio per rate 0",
    "radio per default", "radio per nonsense", "radio tune"))
put("board_requests", "corpus", "registry", board_steps(
    "", "help", "nothing here", "\t button \t", "Button press ok"))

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
# The partitions' last bytes: a write of 28 + 995 (to the last byte) and 28 + 996 (one past) after
# whole records, marked and of an earlier build in turn in the main partition.
KS_USER, KS_WRITE, KS_STRAY = 1, 2, 4


def ks_stray(from_end):
    """A stray byte `from_end` bytes from the write's end (-1 its last byte, 0 just past it)."""
    return KS_STRAY | (from_end + 16) << 3


for name, size in (("main_write_to_last_byte", 995), ("main_write_one_past_last_byte", 996)):
    put("keystore_records", "corpus", name, ks_command(KS_WRITE, 1, 0x1234, size)
        + b"".join(ks_record(i % 2, 3, 32 + i, 996) for i in range(15)))
for name, size in (("user_write_to_last_byte", 995), ("user_write_one_past_last_byte", 996)):
    put("keystore_records", "corpus", name, ks_command(KS_USER | KS_WRITE, 1, 0x1234, size)
        + b"".join(ks_record(0, 2, 16 + i, 996) for i in range(3)))
# A stray programmed byte at a write's last byte (a Fail) and just past it (nothing changes), after a
# whole block of an earlier build, and inside the header of a write of no data.
for name, at in (("stray_at_last_byte_of_write", -1), ("stray_just_past_write", 0)):
    put("keystore_records", "corpus", name, ks_command(KS_USER | KS_WRITE | ks_stray(at), 1, 0x1234, 500)
        + ks_record(0, 2, 16, 996) + ks_record(0, 2, 17, 996))
for name, at in (("stray_last_byte_of_whole_block", -1), ("stray_after_whole_block", 0)):
    put("keystore_records", "corpus", name, ks_command(KS_WRITE | ks_stray(at), 1, 0x1234, 996)
        + ks_record(1, 4, 9, 996))
put("keystore_records", "corpus", "stray_in_header_of_empty_write",
    ks_command(KS_WRITE | ks_stray(-16), 1, 0x1234, 0) + ks_record(0, 5, 7, 10))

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


# ---- The NVM3 store over a damaged flash file ----
NVM3_MAGIC = 0x334D564E
HALF = 0xA000 // 2


def nvm3_record(key, data, type_=0, commit=0, length=None, high=0):
    n = len(data) if length is None else length
    pad = (-len(data)) % 4
    out = struct.pack("<II", key | high << 20 | type_ << 24, n) + data + b"\xff" * pad
    return out + (struct.pack("<I", commit) if commit is not None else b"")


def counter(key, value, commit=0):
    return nvm3_record(key, struct.pack("<I", value), type_=1, commit=commit)


def deletion(key):
    return nvm3_record(key, b"", type_=2)


def nvm3_op(kind, key, arg):
    return struct.pack("<BHH", kind, key, arg)


WRITE, COUNTER, DELETE, INCREMENT, RESTART = range(5)


def nvm3_input(log, ops=(), flags=1, gen0=1, gen1=0xFFFFFFFF, filler=0):
    return struct.pack("<BIIHB", flags, gen0, gen1, filler, len(ops)) + log + b"".join(ops)


every_type = (nvm3_record(1, b"one") + counter(2, 7) + nvm3_record(3, pattern(4092)) + deletion(1)
              + nvm3_record(4, b"x", type_=7) + nvm3_record(5, b"ab", type_=1) + counter(6, 9, commit=0xFFFFFFFF)
              + nvm3_record(7, b"high", high=1) + nvm3_record(8, b"", type_=0))
put("nvm3_image", "corpus", "every_record_kind", nvm3_input(every_type, [nvm3_op(RESTART, 0, 0)]))
put("nvm3_image", "corpus", "blank_then_writes",
    nvm3_input(b"", [nvm3_op(WRITE, 1, 4092), nvm3_op(WRITE, 2, 4093), nvm3_op(COUNTER, 3, 5),
                     nvm3_op(INCREMENT, 3, 0), nvm3_op(INCREMENT, 1, 0), nvm3_op(DELETE, 1, 0),
                     nvm3_op(DELETE, 1, 0), nvm3_op(RESTART, 0, 0)], flags=0))
put("nvm3_image", "corpus", "object_over_limit", nvm3_input(nvm3_record(9, pattern(4093)) + nvm3_record(10, b"after")))
put("nvm3_image", "corpus", "torn_length",
    nvm3_input(nvm3_record(1, b"kept") + struct.pack("<II", 2, 0xFFFFFFFF) + b"\0" * 8, [nvm3_op(WRITE, 2, 10)]))
put("nvm3_image", "corpus", "length_past_half",
    nvm3_input(nvm3_record(1, b"kept") + struct.pack("<II", 2, HALF), [nvm3_op(WRITE, 3, 1)]))
put("nvm3_image", "corpus", "uncommitted_header_only",
    nvm3_input(nvm3_record(1, b"abc") + struct.pack("<II", 4, 3), [nvm3_op(COUNTER, 4, 1)]))
put("nvm3_image", "corpus", "garbage_after_log",
    nvm3_input(nvm3_record(1, b"abc") + b"\xff" * 12 + b"\x00\x11\x22\x33", [nvm3_op(WRITE, 5, 100)]))
# Halves and generations: both valid (newer wins, equal either), the newer without its magic, the
# last generation before the erased value.
both = nvm3_record(1, b"new") + counter(2, 1)
put("nvm3_image", "corpus", "both_halves_newer_second", nvm3_input(both, flags=1 | 2 | 4 | 8, gen0=5, gen1=6))
put("nvm3_image", "corpus", "both_halves_same_generation", nvm3_input(both, flags=1 | 2 | 8, gen0=3, gen1=3))
put("nvm3_image", "corpus", "newer_without_magic", nvm3_input(both, flags=1 | 8, gen0=2, gen1=9))
put("nvm3_image", "corpus", "last_generation",
    nvm3_input(nvm3_record(1, pattern(3000)), [nvm3_op(WRITE, 1, 3000)] * 8 + [nvm3_op(RESTART, 0, 0)],
               gen0=0xFFFFFFFE))
put("nvm3_image", "corpus", "generation_zero", nvm3_input(both, flags=2 | 4, gen1=0))
# A log that fills its half: a filler record, then records up to the last word.
put("nvm3_image", "corpus", "full_half",
    nvm3_input(nvm3_record(1, pattern(4000)), [nvm3_op(WRITE, 2, 16), nvm3_op(WRITE, 3, 1), nvm3_op(RESTART, 0, 0)],
               filler=HALF - 8 - 4012 - 12 - 16))
put("nvm3_image", "corpus", "filler_to_end", nvm3_input(nvm3_record(1, b"last"), filler=HALF - 8 - 12 - 12 - 16 - 4))
put("nvm3_image", "corpus", "compaction_with_deletions",
    nvm3_input(b"".join(nvm3_record(k, pattern(900, k)) for k in range(1, 9)) + deletion(3) + deletion(40),
               [nvm3_op(WRITE, k, 4000) for k in range(10, 16)] + [nvm3_op(RESTART, 0, 0), nvm3_op(DELETE, 4, 0)]))
put("nvm3_image", "corpus", "file_cut_short",
    nvm3_input(nvm3_record(1, pattern(100)) + nvm3_record(2, pattern(100)), [nvm3_op(WRITE, 2, 5)], flags=1 | 16, filler=130))
put("nvm3_image", "corpus", "storage_full",
    nvm3_input(b"", [nvm3_op(WRITE, k, 4092) for k in range(1, 7)] + [nvm3_op(COUNTER, 9, 1)], flags=0))
# Stray tails (flag 32): bytes after the log's end, `gap` words on, that the store did not program: a
# committed empty record behind where the next record goes, a stale copy of a live key, records one
# record, several records, 4 KiB on and at the half's very end, bits that are no record.
def stray(log, tail, gap, ops):
    return nvm3_input(struct.pack("<HH", len(log), gap) + log + tail, ops + [nvm3_op(RESTART, 0, 0)], flags=1 | 32)


live = nvm3_record(1, b"good") + counter(2, 7)
put("nvm3_image", "corpus", "stray_empty_record_behind_the_next", stray(b"", nvm3_record(0, b""), 3,
                                                                        [nvm3_op(WRITE, 6, 0)]))
put("nvm3_image", "corpus", "stray_copy_of_a_live_key", stray(live, nvm3_record(1, b"evil"), 3, [nvm3_op(WRITE, 6, 0)]))
put("nvm3_image", "corpus", "stray_record_two_on", stray(live, nvm3_record(2, b"ghost"), 6, [nvm3_op(WRITE, 6, 0)] * 2))
put("nvm3_image", "corpus", "stray_record_4k_on", stray(live, nvm3_record(3, b"ghost"), 1024, [nvm3_op(WRITE, 6, 500)] * 9))
put("nvm3_image", "corpus", "stray_record_at_the_half_end",
    stray(live, nvm3_record(3, b"end!"), (HALF - 16 - 40) // 4, [nvm3_op(WRITE, 6, 432)] * 46))
put("nvm3_image", "corpus", "stray_bits", stray(live, b"\x7f\xa5\xff\xff\xff\xff\xff\x00", 3,
                                               [nvm3_op(WRITE, 6, 0), nvm3_op(COUNTER, 2, 8)]))
# Found by the seeds above: records of a foreign file the store never writes (a type of its own, a
# counter not of one word, bits between key and type, a data object past the largest) were taken as
# objects; a half of generation 0xFFFFFFFE was carried over into one of the erased generation, which
# no open takes, so what was written after it was gone at the next restart.
put("nvm3_image", "reproducers", "foreign_record_kinds", nvm3_input(every_type))
put("nvm3_image", "reproducers", "generation_after_the_last",
    nvm3_input(b"", [nvm3_op(WRITE, 1, 4000)] * 6 + [nvm3_op(RESTART, 0, 0)], gen0=0xFFFFFFFE))

# ---- The board-control socket's request lines: a piece-size byte, then the bytes ----
def board(piece, text):
    return bytes([piece]) + text


LIMIT = 4096
put("board_socket", "corpus", "requests", board(0, b"echo a b\nhelp\n\nbutton press 1\n  \t echo\tx  y \r\n"))
put("board_socket", "corpus", "unended_last", board(3, b"echo one\necho two"))
put("board_socket", "corpus", "line_at_limit", board(255, b"echo " + b"w" * (LIMIT - 5) + b"\necho after\n"))
put("board_socket", "corpus", "line_past_limit_in_one_piece", board(255, b"echo " + b"w" * (LIMIT - 4) + b"\necho after\n"))
put("board_socket", "corpus", "line_past_limit_in_pieces", board(59, b"echo " + b"w" * (LIMIT - 4) + b"\necho after\n"))
put("board_socket", "corpus", "long_unended", board(60, b"echo ok\n" + b"z" * (LIMIT + 1)))
put("board_socket", "corpus", "zero_byte", board(1, b"echo a\0b\necho c\n"))
put("board_socket", "corpus", "many_short", board(0, b"\n" * 300 + b"echo end\n"))
# A last line not ended at the limit (not run) and one past it (an error line); a 0 byte as the
# limit's last byte; words of 511, 512 and 513 bytes around the 512 of the answer's format buffer;
# empty lines and lines of white space only.
put("board_socket", "corpus", "unended_at_limit", board(240, b"echo " + b"a" * (LIMIT - 5)))
put("board_socket", "corpus", "unended_one_past_limit", board(240, b"echo " + b"a" * (LIMIT - 4)))
put("board_socket", "corpus", "zero_byte_at_limit", board(60, b"echo " + b"b" * (LIMIT - 6) + b"\0\necho after\n"))
put("board_socket", "corpus", "words_around_the_format_buffer",
    board(3, b"echo " + b"x" * 511 + b" " + b"y" * 512 + b" " + b"z" * 513 + b"\n"))
put("board_socket", "corpus", "empty_lines_and_spaces_only", board(0, b"\n\n \t\r\v\f\necho  a\t b \nhelp\n"))
# Found by the seeds above: an answer line of 512 bytes or more was formatted again from a used
# argument list (a crash); a line past the limit ran when its end came in the same read; a line
# holding a 0 byte ran as its part before it.
put("board_socket", "reproducers", "answer_line_of_512", board(0, b"echo " + b"w" * 512 + b"\n"))
put("board_socket", "reproducers", "past_limit_with_its_end", board(255, b"echo " + b"w" * (LIMIT - 4) + b"\n"))
put("board_socket", "reproducers", "zero_byte_in_line", board(0, b"echo a\0b\n"))

# ---- The configuration store's readers and writers: operations {op, key, a, b} and their bytes ----
CFG_KEYS = [0x87200, 0x87230, 0x87318, 0x87400, 0x87402, 0x87403, 0x87500, 0x875FF, 0x876FF, 0x00000, 0x0FFFF, 0x10000,
            0x871FF, 0x87700, 0xFFFFF]
(RAW_DATA, RAW_COUNTER, RAW_DELETE, READ_BOOL, READ_U16, READ_U32, READ_U64, READ_STR, READ_BIN, READ_COUNTER,
 WRITE_VALUE, WRITE_STR, WRITE_BIN, WRITE_COUNTER, CLEAR, EXISTS) = range(16)
NONE = 0xFFFF


def cfg(op, key, a=0, b=0, data=b""):
    k = CFG_KEYS.index(key) if key in CFG_KEYS else key
    return struct.pack("<BBHH", op, k, a, b) + data


def cfg_reads(key):
    return b"".join(cfg(op, key) for op in (READ_BOOL, READ_U16, READ_U32, READ_U64)) + cfg(READ_STR, key, 299) + \
        cfg(READ_STR, key, NONE) + cfg(READ_BIN, key, 699) + cfg(EXISTS, key)


U = 0x87318
put("silabs_config", "corpus", "values_of_each_size",
    b"".join(cfg(RAW_DATA, U, n, data=pattern(n)) + cfg_reads(U) for n in (0, 1, 2, 3, 4, 5, 8, 9)))
put("silabs_config", "corpus", "bool_bytes",
    b"".join(cfg(RAW_DATA, U, 1, data=bytes([v])) + cfg(READ_BOOL, U) for v in (0, 1, 2, 0x80, 0xFF)))
put("silabs_config", "corpus", "strings_at_their_buffer",
    cfg(RAW_DATA, U, 1, data=b"\0") + cfg(READ_STR, U, 0) + cfg(READ_STR, U, 1) + cfg(RAW_DATA, U, 5, data=b"hello")
    + b"".join(cfg(READ_STR, U, n) for n in (4, 5, 6, NONE)) + cfg(RAW_DATA, U, 1, data=b"x") + cfg(READ_STR, U, 1)
    + cfg(READ_STR, U, 2) + cfg(RAW_DATA, U, 3, data=b"a\0b") + cfg(READ_STR, U, 10))
put("silabs_config", "corpus", "blobs_at_offsets",
    cfg(RAW_DATA, 0x87500, 300, data=pattern(300)) + b"".join(cfg(READ_BIN, 0x87500, n, o) for n, o in
                                                           ((300, 0), (299, 0), (301, 0), (0, 300), (10, 295),
                                                            (10, 300), (10, 301), (NONE, 0), (0, 0), (699, 799))))
put("silabs_config", "corpus", "writes_read_back",
    cfg(WRITE_VALUE, U, 0, 0, pattern(8)) + cfg(READ_BOOL, U) + cfg(WRITE_VALUE, U, 0, 1, pattern(8)) + cfg(READ_U16, U)
    + cfg(WRITE_VALUE, U, 0, 2, pattern(8)) + cfg(READ_U32, U) + cfg(WRITE_VALUE, U, 0, 3, pattern(8)) + cfg(READ_U64, U)
    + cfg(WRITE_STR, U, 0, 0) + cfg(WRITE_STR, U, 5, 1, b"ab\0cd") + cfg(WRITE_STR, U, 5, 0, b"ab\0cd")
    + cfg(WRITE_BIN, U, 0) + cfg(READ_BIN, U, 10) + cfg(WRITE_BIN, U, 599, 0, pattern(599)) + cfg(READ_BIN, U, 598, 1))
put("silabs_config", "corpus", "counters",
    cfg(RAW_COUNTER, 0x87403, 7) + cfg(READ_COUNTER, 3) + cfg(READ_U32, 0x87403) + cfg(READ_STR, 0x87403, 100)
    + cfg(READ_BIN, 0x87403, 100) + cfg(WRITE_COUNTER, 0xFF, 1, 2) + cfg(READ_COUNTER, 0xFF)
    + cfg(RAW_DATA, 0x87402, 4, data=b"\1\0\0\0") + cfg(READ_COUNTER, 2))
put("silabs_config", "corpus", "keys_at_range_ends",
    b"".join(cfg(RAW_DATA, k, 4, data=pattern(4)) + cfg_reads(k) + cfg(WRITE_BIN, k, 2, 0, b"zz") + cfg(CLEAR, k)
             + cfg(EXISTS, k) for k in CFG_KEYS))
put("silabs_config", "corpus", "clear_and_exists",
    cfg(RAW_DATA, 0x87200, 3, data=b"abc") + cfg(CLEAR, 0x87200) + cfg(CLEAR, 0x87200) + cfg(EXISTS, 0x87200)
    + cfg(RAW_DATA, 0x10000, 3, data=b"own") + cfg(CLEAR, 0x10000) + cfg(EXISTS, 0x10000) + cfg(RAW_DELETE, 0x10000))
# Buffers and sizes one off: a blob read into exactly what is left from its offset and one byte less,
# a string into its length + 1 and its length, values one byte shorter and longer than their type.
put("silabs_config", "corpus", "blob_buffer_at_what_is_left", cfg(RAW_DATA, 0x87200, 10, data=bytes(range(1, 11)))
    + b"".join(cfg(READ_BIN, 0x87200, n, o) for n, o in ((10, 0), (9, 0), (4, 6), (3, 6), (5, 10), (5, 11))))
put("silabs_config", "corpus", "string_buffer_at_its_length",
    cfg(RAW_DATA, 0x87230, 5, data=b"abcde") + cfg(READ_STR, 0x87230, 6) + cfg(READ_STR, 0x87230, 5)
    + cfg(RAW_DATA, 0x87230, 1, data=b"\0") + cfg(READ_STR, 0x87230, 1) + cfg(READ_STR, 0x87230, 0)
    + cfg(RAW_DATA, 0x87230, 1, data=b"z") + cfg(READ_STR, 0x87230, 2) + cfg(READ_STR, 0x87230, 1))
put("silabs_config", "corpus", "values_one_byte_off",
    cfg(RAW_DATA, U, 2, data=b"\1\2") + cfg(READ_U16, U) + cfg(READ_U32, U) + cfg(READ_BOOL, U)
    + b"".join(cfg(RAW_DATA, U, n, data=bytes(n)) + cfg(READ_U64, U) for n in (8, 7, 9)))
# Found by the seeds above: a stored boolean byte other than 0 and 1 was loaded as a bool (undefined);
# an object of another user outside the configuration keys was seen and cleared.
put("silabs_config", "reproducers", "bool_byte_2", cfg(RAW_DATA, U, 1, data=b"\2") + cfg(READ_BOOL, U))
put("silabs_config", "reproducers", "other_users_object",
    cfg(RAW_DATA, 0x10000, 3, data=b"own") + cfg(EXISTS, 0x10000) + cfg(CLEAR, 0x10000))
# Found by a campaign: a deletion in an area whose log was full counted the object it deletes among
# those to carry over, and was refused as storage full.
put("nvm3_image", "reproducers", "deletion_in_a_full_area",
    nvm3_input(b"", [nvm3_op(WRITE, k, 4000) for k in range(1, 6)] + [nvm3_op(WRITE, 6, 392), nvm3_op(DELETE, 1, 0),
                                                                      nvm3_op(RESTART, 0, 0)], flags=0))

# ---- The key-value store over stored data of both layouts ----
KVS_KEYS = ["a", "ab", "abc", "g/userlbl/1", "g/userlbl/1/129b0", "f/1/k", "wifi/ssid/x123456789012345678901234",
            "s/33charactersxxxxxxxxxxxxxxxxxxxx", "k"]
CURRENT, EARLIER, VALUE_ONLY, A_COUNTER = range(4)
HASH, NO_ENTRY, OTHER_HASH, RAW = range(4)
GET, PUT, DEL, RESTART_KVS = range(4)


def kvs_slot(slot, form, key, value=b"", mapping=HASH, other=0):
    return struct.pack("<BBBBB", slot, form, KVS_KEYS.index(key), len(value), mapping | other << 2) + value


def kvs_op(op, key, a=0, b=0):
    return struct.pack("<BBBB", op, KVS_KEYS.index(key), a, b)


def kvs(slots, ops=(), map_kind=1, counter_kind=1, counter=4, extra=0):
    return struct.pack("<BBB", map_kind | counter_kind << 2 | extra, counter, len(slots)) + b"".join(slots) + \
        b"".join(ops)


every_get = [kvs_op(GET, k, 255) for k in KVS_KEYS]
put("kvs_store", "corpus", "blank_put_get_delete",
    kvs([], [kvs_op(PUT, "a", 3), kvs_op(PUT, "ab", 0), kvs_op(PUT, "a", 255), kvs_op(GET, "a", 10, 3),
             kvs_op(GET, "a", 0), kvs_op(GET, "ab", 1), kvs_op(DEL, "a"), kvs_op(DEL, "a"), kvs_op(RESTART_KVS, "a")],
        map_kind=0, counter_kind=0))
put("kvs_store", "corpus", "current_slots_and_shadows",
    kvs([kvs_slot(0, CURRENT, "abc", b"v1"), kvs_slot(1, CURRENT, "ab", b"v2", OTHER_HASH, 2),
         kvs_slot(2, CURRENT, "ab", b"v3"), kvs_slot(254, CURRENT, "k", b"last"), kvs_slot(9, A_COUNTER, "a"),
         kvs_slot(10, CURRENT, "a", b"", RAW)], every_get + [kvs_op(PUT, "ab", 4), kvs_op(PUT, "f/1/k", 5),
                                                              kvs_op(RESTART_KVS, "a")]))
put("kvs_store", "corpus", "earlier_form_prefixes",
    kvs([kvs_slot(3, EARLIER, "g/userlbl/1", b"/129b0" + b"\x01value"), kvs_slot(4, EARLIER, "g/userlbl/1", b"\x02v"),
         kvs_slot(5, EARLIER, "a", b"bc"), kvs_slot(6, EARLIER, "ab", b"\x00x")],
        every_get + [kvs_op(PUT, "g/userlbl/1", 2), kvs_op(PUT, "g/userlbl/1/129b0", 2), kvs_op(RESTART_KVS, "a")]))
put("kvs_store", "corpus", "map_entries_without_slots",
    kvs([kvs_slot(7, VALUE_ONLY, "a", b"x", HASH), kvs_slot(8, CURRENT, "ab", b"y")], every_get, counter=9))
put("kvs_store", "corpus", "earlier_map",
    kvs([kvs_slot(0, VALUE_ONLY, "a", b"value of a"), kvs_slot(1, CURRENT, "ab", b"converted"),
         kvs_slot(2, VALUE_ONLY, "wifi/ssid/x123456789012345678901234", b"long key"),
         kvs_slot(3, VALUE_ONLY, "s/33charactersxxxxxxxxxxxxxxxxxxxx", b"cut"), kvs_slot(4, VALUE_ONLY, "k", b"", RAW),
         kvs_slot(5, A_COUNTER, "abc"), kvs_slot(6, VALUE_ONLY, "f/1/k", b"none", NO_ENTRY),
         kvs_slot(119, VALUE_ONLY, "abc", b"last entry"), kvs_slot(120, VALUE_ONLY, "k", b"past the entries")],
        every_get + [kvs_op(PUT, "k", 3), kvs_op(RESTART_KVS, "a")], map_kind=2, counter_kind=0))
for kind, name in ((0, "no_counter"), (2, "counter_of_two_bytes"), (3, "counter_as_nvm3_counter")):
    put("kvs_store", "corpus", "earlier_map_" + name,
        kvs([kvs_slot(0, VALUE_ONLY, "a", b"v")], every_get, map_kind=2, counter_kind=kind, extra=0x70))
for c in (0, 1, 2, 3, 4, 200):
    put("kvs_store", "corpus", "migrations_after_%d" % c, kvs([], [], map_kind=0, counter=c, extra=0x70))
put("kvs_store", "corpus", "all_slots_taken",
    kvs([kvs_slot(i, CURRENT, KVS_KEYS[i % 9], b"", RAW) for i in range(255)], [kvs_op(PUT, "a", 1)]))

# ---- The crypto command's arguments: the text ----
crypto_seeds = {
    "write_main": b"write 0 3 abc 0 4 00112233",
    "write_user_spaced": b"write  1\t5 0xDEAD 2 2  ffEE  trailing",
    "write_partition_low_bits": b"write 256 3 1 0 1 aa",
    "write_partition_2": b"write 2 3 1 0 1 aa",
    "write_size_limit": b"write 0 4 9 0 996 " + b"ab" * 996,
    "write_size_past_limit": b"write 0 4 9 0 997 " + b"ab" * 997,
    "write_data_short": b"write 0 4 9 0 3 abcd",
    "write_data_not_hex": b"write 0 4 9 0 2 abzz",
    "write_zero_bytes": b"write 1 6 7 0 0",
    "write_wrapped": b"write 0 0 5 1 16 " + b"01" * 16,
    "write_unknown_type": b"write 0 90 5 0 1 01",
    "write_signs_and_overflow": b"write +0 -3 1 0 1 aa",
    "write_id_overflow": b"write 0 3 100000000 0 1 aa",
    "write_size_65536": b"write 0 3 1 0 65536 aa",
    "write_missing": b"write 0 3",
    "read_known": b"read 1 3 1234",
    "read_known_prefix": b"read 0 3 0x1234",
    "read_other_id": b"read 0 3 1235",
    "read_partition_257": b"read 257 3 1234",
    "read_bad": b"read x",
    "list_user": b"list 1",
    "list_bad": b"list 2",
    "wipe_user": b"wipe 1",
    "wipe_256": b"wipe 256",
    "wipe_bad": b"wipe -1",
    "dump": b"dump",
    "nothing": b"",
    "unknown": b"frob 1 2",
    "init_again": b"init",
}
for name, text in crypto_seeds.items():
    put("crypto_command", "corpus", name, text)
# Found by a first run: a read of a type number past the key types handed it on as a key type
# (undefined for the enumeration).
put("crypto_command", "reproducers", "read_type_past_the_key_types", b"read 257 357 34")

# ---- The PASE responder fed datagrams: a flags byte, then operations {op, arg, length u16, bytes} ----
RAW, SEALED, REQUEST, PAKE1, PAKE3, TIME = range(6)


def pase_op(op, arg=0, data=b""):
    return struct.pack("<BBH", op, arg, len(data)) + data


def unsecured(opcode, payload, counter=7, flags=0x05, source=0x99, exchange=0x7777):
    return struct.pack("<BHBIQ", 0x04, 0, 0, counter, source) + struct.pack("<BBHH", flags, opcode, exchange, 0) + \
        payload


def plain(opcode, payload=b"", flags=0x05, exchange=0x1234, protocol=1):
    return struct.pack("<BBHH", flags, opcode, exchange, protocol) + payload


request_tlv = bytes([0x15, 0x30, 0x01, 0x20]) + bytes(range(32)) + bytes([0x25, 0x02, 0x34, 0x12, 0x24, 0x03, 0x00,
                                                                           0x28, 0x04, 0x18])
read_request = plain(0x02, b"\x15\x18")
close_session = plain(0x40, struct.pack("<HIH", 0, 0, 3), protocol=0)
put("pase_responder", "corpus", "window_closed_request", b"\x00" + pase_op(REQUEST) + pase_op(TIME, 10))
put("pase_responder", "corpus", "stranger_request_closed", b"\x00" + pase_op(RAW, 1, unsecured(0x20, request_tlv)))
put("pase_responder", "corpus", "stranger_request_open", b"\x01" + pase_op(RAW, 1, unsecured(0x20, request_tlv)))
put("pase_responder", "corpus", "forged_pake3",
    b"\x01" + pase_op(REQUEST) + pase_op(PAKE1) + pase_op(PAKE3, 0, bytes(32)) + pase_op(TIME, 255))
put("pase_responder", "corpus", "handshake_then_busy_stranger",
    b"\x01" + pase_op(REQUEST) + pase_op(RAW, 1, unsecured(0x20, request_tlv)) + pase_op(PAKE1) + pase_op(PAKE3, 1)
    + pase_op(SEALED, 0, read_request))
put("pase_responder", "corpus", "session_sealed_and_replayed",
    b"\x03" + pase_op(SEALED, 0, read_request) + pase_op(SEALED, 0, read_request) + pase_op(TIME, 5)
    + pase_op(SEALED, 0, plain(0x10, flags=0x02) + struct.pack("<I", 1)) + pase_op(TIME, 255))
put("pase_responder", "corpus", "session_closed", b"\x02" + pase_op(SEALED, 0, close_session) + pase_op(SEALED, 0,
                                                                                                         read_request))
put("pase_responder", "corpus", "session_raw_garbage",
    b"\x03" + pase_op(RAW, 0, struct.pack("<BHBI", 0, 1, 0, 5) + bytes(40)) + pase_op(RAW, 0, bytes(8))
    + pase_op(RAW, 0, b"\x00") + pase_op(SEALED, 0x10, read_request))
put("pase_responder", "corpus", "oversize", b"\x01" + pase_op(RAW, 0, unsecured(0x20, request_tlv) + bytes(1300))
    + pase_op(RAW, 0, unsecured(0x20, request_tlv).ljust(1232, b"\0")) + pase_op(RAW, 0, unsecured(0x20, request_tlv).ljust(1233, b"\0")))
put("pase_responder", "corpus", "retransmissions_to_the_end",
    b"\x01" + pase_op(REQUEST) + b"".join(pase_op(TIME, 200) for _ in range(8)))
put("pase_responder", "corpus", "second_session_replaces",
    b"\x03" + pase_op(REQUEST) + pase_op(PAKE1) + pase_op(PAKE3, 1) + pase_op(SEALED, 0, read_request))
# The session's window of counters at its edges: a sealed message's counter is 100000 + its length,
# so lengths 8, 40, 8 put the first counter 32 behind the highest (seen: a duplicate), 41 and 8 one
# past the window, 9 at its edge and never seen.
def sealed_of(n):
    return pase_op(SEALED, 0, read_request + bytes(n - len(read_request)))


put("pase_responder", "corpus", "session_counter_window_edges",
    b"\x03" + b"".join(sealed_of(n) for n in (8, 40, 8, 41, 8, 9, 9, 12, 10, 11)) + pase_op(TIME, 50))


# ---- The Matter UDP entry: a flags byte, then operations {op, arg, length u16, bytes} (peer = arg & 1) ----
UDP_RAW, UDP_OWN, UDP_REQUEST, UDP_REPORT, UDP_ACK, UDP_TIME, UDP_WINDOW = range(7)
PEER = dict(counter=7, source=0x99)  # a peer's unsecured message header


def own(peer, opcode, payload=b"", reliable=True, acking=False, extension=0):
    return pase_op(UDP_OWN, peer | (2 if reliable else 0) | (4 if acking else 0) | (extension << 4),
                   bytes([opcode]) + payload)


def udp_padded(total):
    m = msg_header(**PEER) + proto_header(0x05, 0x30, 0x7000)
    return m + bytes(total - len(m))


def udp(flags, *ops):
    return bytes([flags]) + b"".join(ops)


A_REQUEST = proto_header(0x05, 0x30, 0x7000)
# Attempts: Busy for the other peer, the attempt's end by its peer's StatusReport, then a response
# for the other; retransmissions of an unacknowledged response, stopped by the acknowledgement.
put("matter_udp", "corpus", "busy_then_ended_then_answered",
    udp(1, pase_op(UDP_REQUEST, 0), pase_op(UDP_REQUEST, 1), pase_op(UDP_REPORT, 0), pase_op(UDP_REQUEST, 1),
        pase_op(UDP_TIME, 255), pase_op(UDP_ACK, 1), pase_op(UDP_TIME, 100)))
put("matter_udp", "corpus", "window_closed_and_opened",
    udp(0, pase_op(UDP_REQUEST, 0), pase_op(UDP_WINDOW, 2), pase_op(UDP_REQUEST, 0), pase_op(UDP_WINDOW, 0),
        pase_op(UDP_REQUEST, 1), pase_op(UDP_WINDOW, 2), pase_op(UDP_REQUEST, 1), pase_op(UDP_REQUEST, 0)))
# The datagram's length at the server's limit, one past it, and the most one frame carries.
put("matter_udp", "corpus", "datagram_lengths",
    udp(1, pase_op(UDP_RAW, 0, udp_padded(1232)), pase_op(UDP_RAW, 0, udp_padded(1233)),
        pase_op(UDP_RAW, 1, udp_padded(1452)), pase_op(UDP_RAW, 0), pase_op(UDP_RAW, 1, msg_header(**PEER)[:7]),
        pase_op(UDP_RAW, 0, msg_header(**PEER)), pase_op(UDP_RAW, 0, msg_header(**PEER) + A_REQUEST[:5])))
# Message headers the device takes and those it does not, each once.
bad = [msg_header(flags=0x10, **PEER), msg_header(flags=0x02, **PEER), msg_header(flags=0x03, **PEER),
       msg_header(security=0x80, **PEER), msg_header(security=0x40, **PEER), msg_header(security=0x01, **PEER),
       msg_header(security=0x02, **PEER)]
good = [msg_header(dest=0x1234, **PEER) + A_REQUEST, msg_header(counter=7) + A_REQUEST,
        msg_header(flags=0x08, **PEER) + A_REQUEST, msg_header(extension=b"x" * 40, **PEER) + A_REQUEST,
        msg_header(session=0x1234, **PEER) + bytes(30)]
put("matter_udp", "corpus", "message_headers", udp(1, *[pase_op(UDP_RAW, i % 2, m) for i, m in enumerate(bad + good)]))
# An extension whose length is exactly what remains, and one byte more.
ext = msg_header(extension=b"", **PEER)[:-2]
proto_ext = proto_header(0x05, 0x30, 0x7000, extension=b"")[:-2]
put("matter_udp", "corpus", "extension_edges",
    udp(1, pase_op(UDP_RAW, 0, ext + struct.pack("<H", 6) + bytes(6)),
        pase_op(UDP_RAW, 0, ext + struct.pack("<H", 7) + bytes(6)),
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_ext + struct.pack("<H", 3) + b"abc"),
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_ext + struct.pack("<H", 4) + b"abc")))
# Protocol headers: another vendor, another protocol, an acknowledgement cut short, not reliable.
put("matter_udp", "corpus", "protocol_headers",
    udp(1, pase_op(UDP_RAW, 0, msg_header(**PEER) + proto_header(0x05, 0x30, 0x7000, vendor=0xFFF1)),
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_header(0x05, 0x30, 0x7000, protocol=1)),
        pase_op(UDP_RAW, 0, msg_header(**PEER) + proto_header(0x05, 0x30, 0x7000, ack=5)[:-1]),
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_header(0x01, 0x30, 0x7000)),
        pase_op(UDP_RAW, 0, msg_header(**PEER) + proto_header(0x05, 0x10, 0x7000)),
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_header(0x05, 0x20, 0x7000)),
        pase_op(UDP_RAW, 0, msg_header(**PEER) + proto_header(0x04, 0x20, 0x7000) + b"\x15\x18")))
# The peers' own messages, with message extensions that move the protocol header.
put("matter_udp", "corpus", "peer_messages",
    udp(1, own(0, 0x30), own(1, 0x30, reliable=False), own(0, 0x10, acking=True), own(1, 0x40, bytes(8), extension=15),
        own(0, 0x20, b"\x15\x18", extension=3), own(1, 0x22, bytes(70))))
# A stranger's datagrams during an attempt leave it as it was; the attempt's own peer ending it with
# an unexpected message leaves the other answered.
stranger = [pase_op(UDP_REQUEST, 0), pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_header(0x05, 0x22, 0x7000)),
            own(1, 0x40, bytes(8)), pase_op(UDP_RAW, 1, b"garbage"), own(0, 0x22, bytes(10)), pase_op(UDP_REQUEST, 1)]
put("matter_udp", "corpus", "stranger_during_attempt", udp(1, *stranger))

# Kept from the first campaign (the harness takes op modulo 7 and cuts a length at the input's end):
# the attempt's owner ending it with a StatusReport in a message of its own (arg 0xfc: peer 0,
# acknowledging, extension 15), then a StatusReport of the other peer (op 101) whose length runs past
# the end.
put("matter_udp", "corpus", "owner_status_report_in_its_own_message",
    udp(1, stranger[0], stranger[1], pase_op(UDP_OWN, 0xfc, b"\x40" + bytes(8)), pase_op(UDP_RAW, 1, b"gazrbag"),
        struct.pack("<BBH", UDP_REPORT + 7 * 14, 1, 0x0b02) + bytes([0, 0x22]) + bytes(8) + pase_op(UDP_REQUEST, 1)))
# A request of another protocol (0x8000) from peer 1, the owner's StatusReport with bytes after its
# fields, an acknowledgement, an empty datagram (op 7) and the window closing (op 153), its length past the end.
put("matter_udp", "corpus", "raw_datagram_of_a_peer_as_the_other",
    udp(1, stranger[0],
        pase_op(UDP_RAW, 1, msg_header(**PEER) + proto_header(0x05, 0x22, 0x7000, protocol=0x8000)),
        pase_op(UDP_OWN, 0xfc, b"\x40" + bytes(5) + b"\x01\x16\x00"), pase_op(UDP_ACK, 0), pase_op(UDP_RAW + 7, 0),
        struct.pack("<BBH", UDP_WINDOW + 7 * 21, 0, 63) + bytes(3) + bytes([0x0b, 0, 0x22]) + bytes(8)
        + pase_op(UDP_REQUEST, 1)))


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


ipv6 = bytes(12) + b"\x86\xdd" + bytes([0x60, 0, 0, 0]) + struct.pack(">H", 1200) + bytes([17, 64]) + bytes(32)
put("mainctl_wifi", "corpus", "init_answered", later(1, response(INIT, 0, b"\x02\x00\x00\x00\x00\x01")) + request(INIT))
put("mainctl_wifi", "corpus", "stale_answers_skipped",
    now(1, response(SCAN)) + later(1, response(GET_INFO)) + later(1, b"short") + later(1, response(SCAN, 1))
    + request(SCAN) + request(SCAN))
put("mainctl_wifi", "corpus", "connect_times_out", later(3, b"x") + request(CONNECT))
put("mainctl_wifi", "corpus", "frames_from_the_air",
    now(2, b"\xff" * 12 + b"\x08\x06" + bytes(28)) + now(2, ipv6 + bytes(1019 - len(ipv6)))
    + later(2, bytes(1240 - 1019 + 14 + 40 - 14)) + request(DISCONNECT))
put("mainctl_wifi", "corpus", "frames_to_the_air", to_air(0) + to_air(1019) + to_air(1020) + to_air(60))
put("mainctl_wifi", "corpus", "answer_of_1015_and_1017",
    later(1, response(GET_INFO)[:1015]) + later(1, response(GET_INFO) + b"\x00") + later(1, response(GET_INFO, 7))
    + request(GET_INFO))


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
def mc(frame):
    return struct.pack("<BH", 0, len(frame)) + frame


REQ, RSP = 0, 1
ENABLE, DISABLE, GET_STATUS, SERVICE_INIT = 0, 1, 2, 3
put("ble_service", "corpus", "radio_commands",
    mc(ble_frame(REQ, GET_STATUS, 3, reserved=0x5A)) + mc(ble_frame(REQ, ENABLE, 2, bytes(range(10)), reserved=0x77))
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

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

#!/usr/bin/env python3
"""Writes the seed corpus of tests/fuzz/board_requests (run from anywhere; the files are committed,
this is how they were made). Layout: board_requests_fuzz.cpp's header comment (one step a line)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def put(name, *steps):
    d = os.path.join(HERE, "corpus")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(("\n".join(steps) + "\n").encode())


# Every bound exactly at it and one past, a request of each group in each of its forms.
put("buttons", "button", "button press ok", "button", "~5", "button release OK", "button press back 20",
    "~19", "button", "~2", "button press start 21", "~22", "button press ok 3600000", "button press ok 3600001",
    "button press ok 0", "button press ok +7", "button press ok 0x10", "button press nope",
    "button release ok 5", "button press", "button hold ok", "~4000", "button")
put("timed_press_ended_by_a_release", "button press ok 100", "~50", "button release ok", "button press ok",
    "~100", "button", "button press back 200", "~10", "button press back", "~300", "button")
put("switch", "switch", "switch vexa", "~1", "switch status bounce 30", "~10", "switch apps bounce 31",
    "switch settings bounce 0", "switch off bounce", "switch off bounce 5 6", "switch off jitter 5",
    "switch middle", "~40", "switch")
put("switch_during_bounce", "switch vexa bounce 30", "~3", "switch apps bounce 30", "~31", "switch",
    "switch settings bounce 29", "~1", "switch off", "~1")
put("encoder", "encoder turn 1", "~20", "encoder turn -3 1", "encoder turn 1000 1", "~4000",
    "encoder turn -1 1000", "encoder turn 1001", "encoder turn -1001", "encoder turn 2 1001",
    "encoder turn 2 0", "encoder turn 0", "encoder spin 2", "encoder turn", "~1200")
put("light", "light", "light red", "LIGHT")
put("aps", "ap", "ap add ssid=home", "ap add ssid=home", "ap list", "ap remove home", "ap remove home",
    "ap add ssid=" + "a" * 32, "ap add ssid=" + "a" * 33, "ap add ssid=lab channel=6 rssi=-40",
    "ap add ssid=lab channel=15", "ap add", "ap remove \"lab\"", "ap clear", "ap list", "ap list all",
    "ap clear now", "ap remove", "ap drop x")
put("central", "central", "central scan", "central connect", "central connect dle 2m enhanced mtu 23 rssi -127",
    "central connect mtu 22", "central connect mtu 65535 rssi 20", "central connect mtu 65536",
    "central connect rssi 21", "central connect rssi -128", "central connect mtu 0x17", "central connect fast",
    "central disconnect", "central discover", "central notifications", "central read 0x0003",
    "central read 65536", "central read", "central write 3 0a0b", "central write 3 0a0", "central write 3",
    "central write 3 0x01:02 nr", "central subscribe 010", "central unsubscribe 08", "central mtu 23",
    "central mtu 22", "central mtu 100 200", "central pair")
put("radio", "radio", "radio log", "radio log 3", "radio log -1", "radio log 1 2", "radio fail sl_wifi_init 0x1",
    "radio fail sl_wifi_init 0xFFFFFFFF", "radio fail sl_wifi_init 0x100000000", "radio fail sl_wifi_init 0",
    "radio fail sl_wifi_init -1", "radio fail x", "radio stats", "radio stats default", "radio stats 1/2/3",
    "radio stats nonsense", "radio dtm", "radio dtm 65535", "radio dtm 65536", "radio dtm 0", "radio dtm 1 2",
    "radio per", "radio per rate 1", "radio per rate 1000000", "radio per rate 1000001", "radio per rate 0",
    "radio per default", "radio per nonsense", "radio tune")
put("registry", "", "help", "nothing here", "\t button \t", "Button press ok")

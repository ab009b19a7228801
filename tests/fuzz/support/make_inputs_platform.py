#!/usr/bin/env python3
"""Writes the seed corpora and reproducers of the platform harnesses of tests/fuzz (the NVM3 image, the
configuration store, the key-value store, the board-control socket, the crypto command, the PASE
responder). Run from anywhere; the files are committed, this is how they were made. Layouts: see each
harness's header comment."""
import os
import struct

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def put(harness, kind, name, data):
    d = os.path.join(TOP, harness, kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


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


def pat(n, seed=1):
    return bytes((i * 13 + seed) & 0xFF for i in range(n))


every_type = (nvm3_record(1, b"one") + counter(2, 7) + nvm3_record(3, pat(4092)) + deletion(1)
              + nvm3_record(4, b"x", type_=7) + nvm3_record(5, b"ab", type_=1) + counter(6, 9, commit=0xFFFFFFFF)
              + nvm3_record(7, b"high", high=1) + nvm3_record(8, b"", type_=0))
put("nvm3_image", "corpus", "every_record_kind", nvm3_input(every_type, [nvm3_op(RESTART, 0, 0)]))
put("nvm3_image", "corpus", "blank_then_writes",
    nvm3_input(b"", [nvm3_op(WRITE, 1, 4092), nvm3_op(WRITE, 2, 4093), nvm3_op(COUNTER, 3, 5),
                     nvm3_op(INCREMENT, 3, 0), nvm3_op(INCREMENT, 1, 0), nvm3_op(DELETE, 1, 0),
                     nvm3_op(DELETE, 1, 0), nvm3_op(RESTART, 0, 0)], flags=0))
put("nvm3_image", "corpus", "object_over_limit", nvm3_input(nvm3_record(9, pat(4093)) + nvm3_record(10, b"after")))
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
    nvm3_input(nvm3_record(1, pat(3000)), [nvm3_op(WRITE, 1, 3000)] * 8 + [nvm3_op(RESTART, 0, 0)],
               gen0=0xFFFFFFFE))
put("nvm3_image", "corpus", "generation_zero", nvm3_input(both, flags=2 | 4, gen1=0))
# A log that fills its half: a filler record, then records up to the last word.
put("nvm3_image", "corpus", "full_half",
    nvm3_input(nvm3_record(1, pat(4000)), [nvm3_op(WRITE, 2, 16), nvm3_op(WRITE, 3, 1), nvm3_op(RESTART, 0, 0)],
               filler=HALF - 8 - 4012 - 12 - 16))
put("nvm3_image", "corpus", "filler_to_end", nvm3_input(nvm3_record(1, b"last"), filler=HALF - 8 - 12 - 12 - 16 - 4))
put("nvm3_image", "corpus", "compaction_with_deletions",
    nvm3_input(b"".join(nvm3_record(k, pat(900, k)) for k in range(1, 9)) + deletion(3) + deletion(40),
               [nvm3_op(WRITE, k, 4000) for k in range(10, 16)] + [nvm3_op(RESTART, 0, 0), nvm3_op(DELETE, 4, 0)]))
put("nvm3_image", "corpus", "file_cut_short",
    nvm3_input(nvm3_record(1, pat(100)) + nvm3_record(2, pat(100)), [nvm3_op(WRITE, 2, 5)], flags=1 | 16, filler=130))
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
    b"".join(cfg(RAW_DATA, U, n, data=pat(n)) + cfg_reads(U) for n in (0, 1, 2, 3, 4, 5, 8, 9)))
put("silabs_config", "corpus", "bool_bytes",
    b"".join(cfg(RAW_DATA, U, 1, data=bytes([v])) + cfg(READ_BOOL, U) for v in (0, 1, 2, 0x80, 0xFF)))
put("silabs_config", "corpus", "strings_at_their_buffer",
    cfg(RAW_DATA, U, 1, data=b"\0") + cfg(READ_STR, U, 0) + cfg(READ_STR, U, 1) + cfg(RAW_DATA, U, 5, data=b"hello")
    + b"".join(cfg(READ_STR, U, n) for n in (4, 5, 6, NONE)) + cfg(RAW_DATA, U, 1, data=b"x") + cfg(READ_STR, U, 1)
    + cfg(READ_STR, U, 2) + cfg(RAW_DATA, U, 3, data=b"a\0b") + cfg(READ_STR, U, 10))
put("silabs_config", "corpus", "blobs_at_offsets",
    cfg(RAW_DATA, 0x87500, 300, data=pat(300)) + b"".join(cfg(READ_BIN, 0x87500, n, o) for n, o in
                                                           ((300, 0), (299, 0), (301, 0), (0, 300), (10, 295),
                                                            (10, 300), (10, 301), (NONE, 0), (0, 0), (699, 799))))
put("silabs_config", "corpus", "writes_read_back",
    cfg(WRITE_VALUE, U, 0, 0, pat(8)) + cfg(READ_BOOL, U) + cfg(WRITE_VALUE, U, 0, 1, pat(8)) + cfg(READ_U16, U)
    + cfg(WRITE_VALUE, U, 0, 2, pat(8)) + cfg(READ_U32, U) + cfg(WRITE_VALUE, U, 0, 3, pat(8)) + cfg(READ_U64, U)
    + cfg(WRITE_STR, U, 0, 0) + cfg(WRITE_STR, U, 5, 1, b"ab\0cd") + cfg(WRITE_STR, U, 5, 0, b"ab\0cd")
    + cfg(WRITE_BIN, U, 0) + cfg(READ_BIN, U, 10) + cfg(WRITE_BIN, U, 599, 0, pat(599)) + cfg(READ_BIN, U, 598, 1))
put("silabs_config", "corpus", "counters",
    cfg(RAW_COUNTER, 0x87403, 7) + cfg(READ_COUNTER, 3) + cfg(READ_U32, 0x87403) + cfg(READ_STR, 0x87403, 100)
    + cfg(READ_BIN, 0x87403, 100) + cfg(WRITE_COUNTER, 0xFF, 1, 2) + cfg(READ_COUNTER, 0xFF)
    + cfg(RAW_DATA, 0x87402, 4, data=b"\1\0\0\0") + cfg(READ_COUNTER, 2))
put("silabs_config", "corpus", "keys_at_range_ends",
    b"".join(cfg(RAW_DATA, k, 4, data=pat(4)) + cfg_reads(k) + cfg(WRITE_BIN, k, 2, 0, b"zz") + cfg(CLEAR, k)
             + cfg(EXISTS, k) for k in CFG_KEYS))
put("silabs_config", "corpus", "clear_and_exists",
    cfg(RAW_DATA, 0x87200, 3, data=b"abc") + cfg(CLEAR, 0x87200) + cfg(CLEAR, 0x87200) + cfg(EXISTS, 0x87200)
    + cfg(RAW_DATA, 0x10000, 3, data=b"own") + cfg(CLEAR, 0x10000) + cfg(EXISTS, 0x10000) + cfg(RAW_DELETE, 0x10000))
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

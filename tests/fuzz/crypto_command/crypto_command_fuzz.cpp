// The "crypto" shell command's arguments: any text given to it, with the processor up and one known
// record in each partition, against a model of the command's forms and of what each puts into or
// takes from the key store's flash.
//
// Input: the argument text (up to a 0 byte). "gen" and "gen_csr" are left out (key generation, not
// parsing, would take the time), and "deinit" (the processor stays up).
//
// The model: the sub-command is the text before the first space. Its numbers are read one after
// another where the last stopped (the toolbox's number reader: white space, a '+', digits of the
// base, an own prefix):
//   write <partition> <type> <id: hex> <flags: hex> <size> <data>: the partition is the low 8 bits of
//     a 32-bit number (0 main, 1 user), type 32-bit, size 16-bit and at most a record's data; the data
//     the first space-ended word of the rest (its ends trimmed of space, TAB, CR, LF): exactly 2 *
//     size hex digits;
//   read <partition> <type> <id: hex>, list <partition>: as write's;
//   wipe <partition>: a 16-bit number, 0 or 1.
// A form not met prints a usage line ("usage: crypto ...") and the failure result and changes
// nothing. A form met goes to the key store: a write that succeeds adds exactly its record (its type,
// id, flags, size and, unwrapped, data) at the end of its partition's records and changes no other
// byte; one that fails changes nothing; a read finds the known record of its partition by type and id
// only; a wipe erases its partition alone; a list names the records of its partition.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <keystore_flash.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <toolbox/strint.h>
#include <tovi_hal/tovi_hal_crypto_storage.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

#include "crypto_call.h"
#include "fuzz_check.h"
#include "fresh_processor_core.h"
#include "fuzz_firmware.h"
#include "fuzz_scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Part {
    uint32_t first, end;
};
constexpr Part kParts[2] = {{0x0000, 0x4000}, {0x4000, 0x5000}};
constexpr uint32_t kKnownType = 3, kKnownId = 0x1234;
size_t g_data_size;

struct Rec {
    uint32_t at, type, id, flags;
    uint16_t size;
};

std::vector<Rec> records(const Bytes& image, const Part& part) {
    std::vector<Rec> out;
    for (uint32_t p = part.first; p + 28 <= part.end;) {
        if (fuzz::le32(&image[p]) != 0x5A415652u) break;
        Rec r{p, fuzz::le32(&image[p + 8]), fuzz::le32(&image[p + 16]), fuzz::le32(&image[p + 12]),
              fuzz::le16(&image[p + 6])};
        out.push_back(r);
        p += 28 + r.size;
    }
    return out;
}

// The number reader's word: a value, or false; `at` moves past it.
bool number(const char*& at, uint8_t base, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    uint32_t v = 0;
    if (strint_to_uint32(at, &end, &v, base) != StrintParseNoError || v > max) return false;
    at = end;
    *value = v;
    return true;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trimmed(const char* text) {
    std::string s(text);
    const char* set = " \n\r\t";
    const size_t first = s.find_first_not_of(set);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(set) - first + 1);
}

bool usage_printed(const std::string& out, const char* sub) {
    return out.find(std::string("usage: crypto ") + sub) != std::string::npos &&
           out.find("RET: 1") != std::string::npos;
}

void require_unchanged(const Bytes& before, const Bytes& after, const char* what) {
    FUZZ_REQUIRE(before == after, "%s changed the flash", what);
}

void run(const std::string& args) {
    keystore_flash_erase_all();
    for (int p = 0; p < 2; p++) {
        ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc((ToviHalCryptoPartition)p);
        key->header.type = kKnownType;
        key->header.id = kKnownId;
        key->header.flags = 0;
        key->header.size = 4;
        memcpy(key->data, "\x11\x22\x33\x44", 4);
        FUZZ_REQUIRE(tovi_hal_crypto_storage_write(key) == ToviHalCryptoStatusOk,
                     "the known record is not written");
        g_data_size = key->length;
        tovi_hal_crypto_storage_free(key);
    }
    const Bytes before = keystore_flash_bytes(0, 0x5000);
    const std::string out = crypto(args);
    const Bytes after = keystore_flash_bytes(0, 0x5000);

    const size_t space = args.find(' ');
    const std::string sub = args.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : trimmed(args.c_str() + space);
    const char* at = rest.c_str();
    uint32_t partition = 0;
    const bool has_partition = number(at, 10, UINT32_MAX, &partition) && (partition & 0xFF) < 2;
    const int p = (int)(partition & 0xFF);

    if (sub == "write") {
        uint32_t type = 0, id = 0, flags = 0, size = 0;
        bool ok = has_partition && number(at, 10, UINT32_MAX, &type) && number(at, 16, UINT32_MAX, &id) &&
                  number(at, 16, UINT32_MAX, &flags) && number(at, 10, UINT16_MAX, &size) &&
                  size <= g_data_size;
        Bytes data;
        if (ok) {
            const std::string left = trimmed(at);
            const std::string word = left.substr(0, left.find(' '));
            ok = word.size() == 2 * size;
            for (size_t i = 0; ok && i < size; i++) {
                const int hi = hex(word[2 * i]), lo = hex(word[2 * i + 1]);
                ok = hi >= 0 && lo >= 0;
                data.push_back((uint8_t)(hi * 16 + lo));
            }
        }
        if (!ok) {
            FUZZ_REQUIRE(usage_printed(out, "write"), "\"%s\": no usage line", args.c_str());
            require_unchanged(before, after, "a malformed write");
            return;
        }
        FUZZ_REQUIRE(!usage_printed(out, "write"), "\"%s\": a usage line for a write of its form",
                     args.c_str());
        const bool done = out.find("Key write successfully") != std::string::npos;
        FUZZ_REQUIRE(done == (out.find("RET: 0") != std::string::npos), "\"%s\": result and line differ",
                     args.c_str());
        if (!done) {
            require_unchanged(before, after, "a failed write");
            return;
        }
        const std::vector<Rec> was = records(before, kParts[p]), now = records(after, kParts[p]);
        FUZZ_REQUIRE(now.size() == was.size() + 1, "\"%s\": %zu records, %zu before", args.c_str(),
                     now.size(), was.size());
        const Rec& r = now.back();
        FUZZ_REQUIRE(r.type == type && r.id == id && r.flags == flags,
                     "\"%s\": the record at 0x%04x is another", args.c_str(), (unsigned)r.at);
        if (!(flags & 1))
            FUZZ_REQUIRE(r.size == size && std::equal(data.begin(), data.end(), after.begin() + r.at + 28),
                         "\"%s\": the record's data are not the given ones", args.c_str());
        for (uint32_t i = 0; i < 0x5000; i++)
            FUZZ_REQUIRE(before[i] == after[i] || (i >= r.at && i < r.at + 28 + r.size),
                         "\"%s\": byte 0x%04x changed outside the record", args.c_str(), (unsigned)i);
        return;
    }
    if (sub == "wipe") {
        const char* w = rest.c_str();
        uint32_t part = 0;
        const bool ok = number(w, 10, UINT16_MAX, &part) && part < 2;
        FUZZ_REQUIRE(ok != usage_printed(out, "wipe"), "\"%s\": %s usage line", args.c_str(),
                     ok ? "a" : "no");
        for (uint32_t i = 0; i < 0x5000; i++) {
            const bool erased = ok && i >= kParts[part].first && i < kParts[part].end;
            FUZZ_REQUIRE(after[i] == (erased ? 0xFF : before[i]),
                         "\"%s\": byte 0x%04x is not as the wipe leaves it", args.c_str(), (unsigned)i);
        }
        return;
    }
    require_unchanged(before, after, sub.c_str());
    if (sub == "read") {
        uint32_t type = 0, id = 0;
        const bool ok = has_partition && number(at, 10, UINT32_MAX, &type) && number(at, 16, UINT32_MAX, &id);
        if (!ok) {
            FUZZ_REQUIRE(usage_printed(out, "read"), "\"%s\": no usage line", args.c_str());
            return;
        }
        const bool known = type == kKnownType && id == kKnownId;
        char line[64];
        snprintf(line, sizeof line, "partition: %d\r\n", p);
        FUZZ_REQUIRE(known == (out.find(line) != std::string::npos &&
                               out.find("key_id: 0x00001234") != std::string::npos &&
                               out.find("RET: 0") != std::string::npos),
                     "\"%s\": the read %s", args.c_str(), known ? "found nothing" : "found a record");
        if (!known)
            FUZZ_REQUIRE(out.find("Key not found") != std::string::npos, "\"%s\": no \"not found\"",
                         args.c_str());
    } else if (sub == "list") {
        if (!has_partition) {
            FUZZ_REQUIRE(usage_printed(out, "list"), "\"%s\": no usage line", args.c_str());
            return;
        }
        char line[64];
        snprintf(line, sizeof line, "key:\t%d\t3\t0x00001234\r\n", p);
        FUZZ_REQUIRE(out.find(line) != std::string::npos && out.find("RET: 0") != std::string::npos,
                     "\"%s\": the list lacks its partition's record", args.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string args = size ? std::string(reinterpret_cast<const char*>(data),
                                                strnlen(reinterpret_cast<const char*>(data), size))
                                  : "";
    const std::string sub = args.substr(0, args.find(' '));
    if (sub == "gen" || sub == "gen_csr" || sub == "deinit") return 0;
    fuzz::in_firmware([&] {
        static bool ready = false;
        if (!ready) {
            static test_nwp::FreshProcessorOn processor(fuzz::scratch_path("crypto_command"));
            FUZZ_REQUIRE(crypto("init").find("RET: 0") != std::string::npos, "the processor does not start");
            ready = true;
        }
        run(args);
    });
    return 0;
}

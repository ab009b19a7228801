// The key-backup server's requests of channel 6, through the firmware's link with the main
// controller's library attached in-process, the server started once and kept from input to input.
//
// Input: up to 4 requests, each {size u16 LE (1 to 1019), bytes}; each is sent once the replies of the
// one before have come.
//
// The contract checked, from the channel's description, against a model of the key area and of the
// server's hold on the processor: every reply is one 524-byte record with address 0, and every reply
// but a Read's data blocks has data_size 0 and 512 zero data bytes (bytes outside its fields); a request
// shorter than its 12-byte header is one Nack; an unknown command is one Error; NwpInit and NwpDeinit
// are one Ask each and take or release the hold; a Read is one Nack while the processor is down, else
// an Ask and the 40 blocks of the key area as it is; a Write beyond the 512 data bytes, beyond the
// bytes it carries or beyond the key area is one Nack; a Write or a wipe while the processor is down
// is one Nack; a Write answered Ask has programmed its bytes at its address, a wipe answered Ask has
// erased the whole area, and a Nack changes nothing. The flash model refuses any access the server
// makes outside the key area (the link's --wrap of the kit's flash calls), so the server's own bound
// check is what is tested, not the processor's.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <crypto_backup/crypto_backup_server.h>
#include <keystore_flash.h>
#include <sl_si91x_driver.h>
#include <sim_nwp.h>
#include <tovi/core/kernel.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "intercom_rig.h"
#include <tovi_hal/tovi_hal_nwp.h>

// Every flash access the firmware makes passes here: inside the key area, or the contract is broken.
extern "C" sl_status_t __real_sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length,
                                                                    uint8_t* buffer);
extern "C" sl_status_t __wrap_sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length,
                                                                    uint8_t* buffer) {
    FUZZ_REQUIRE(address <= 0x5000 && length <= 0x5000 - address, "a read of %u bytes at 0x%lX",
                 (unsigned)length, (unsigned long)address);
    return __real_sl_si91x_command_to_read_common_flash(address, length, buffer);
}
extern "C" sl_status_t __real_sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data,
                                                                     uint16_t length, uint8_t erase_flag);
extern "C" sl_status_t __wrap_sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data,
                                                                     uint16_t length, uint8_t erase_flag) {
    FUZZ_REQUIRE(address <= 0x5000 && length <= 0x5000 - address, "a %s of %u bytes at 0x%lX",
                 erase_flag ? "erase" : "write", (unsigned)length, (unsigned long)address);
    return __real_sl_si91x_command_to_write_common_flash(address, data, length, erase_flag);
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kArea = 0x5000;
constexpr uint32_t kQuietMs = 100;
constexpr size_t kMaxRequests = 4;

struct Reply {
    uint32_t cmd;
    uint32_t address;
    uint32_t data_size;
    Bytes data;
};

std::vector<Reply> replies() {
    std::vector<Reply> out;
    while (auto frame = intercom_test::controller().link().receive(IntercomChannelCryptoBackup, kQuietMs)) {
        FUZZ_REQUIRE(frame->size() == sizeof(CryptoBackupEvent), "a reply of %zu bytes", frame->size());
        const uint8_t* f = frame->data();
        out.push_back(
            {fuzz::le32(f), fuzz::le32(f + 4), fuzz::le32(f + 8), Bytes(f + 12, f + frame->size())});
        const Reply& r = out.back();
        FUZZ_REQUIRE(r.address == 0, "a reply with address 0x%x", r.address);
        // A data reply's fields are its command, its size and its 512 bytes; every other reply is its
        // command alone: what an earlier reply left in the record must not travel in this one.
        if (r.cmd != CryptoBackupCmdRead) {
            FUZZ_REQUIRE(r.data_size == 0, "a reply %d with data_size %u", (int)r.cmd, r.data_size);
            const auto stray = std::find_if(r.data.begin(), r.data.end(), [](uint8_t b) { return b != 0; });
            FUZZ_REQUIRE(stray == r.data.end(), "a reply %d with data byte %zu 0x%02x", (int)r.cmd,
                         (size_t)(stray - r.data.begin()), stray == r.data.end() ? 0 : *stray);
        }
    }
    return out;
}

void require_one(const std::vector<Reply>& got, uint32_t cmd, const char* what) {
    FUZZ_REQUIRE(got.size() == 1 && got[0].cmd == cmd, "%s: %zu replies, the first %d, expected one %d", what,
                 got.size(), got.empty() ? -1 : (int)got[0].cmd, (int)cmd);
}

void start() {
    static bool started = false;
    if (started) return;
    intercom_test::hal_ready();
    auto& mc = intercom_test::controller();
    mc.attach();
    intercom_test::start_link();
    FUZZ_REQUIRE(mc.link().handshake(5000), "no handshake");
    sim_nwp_reset();
    keystore_flash_erase_all();
    crypto_backup_server_init(nullptr);
    started = true;
}

void serve(const Bytes& r) {
    const bool up = tovi_hal_nwp_is_initialized();
    const Bytes before = keystore_flash_bytes(0, kArea);
    FUZZ_REQUIRE(
        intercom_test::controller().link().send(IntercomChannelCryptoBackup, r.data(), r.size(), 1000),
        "the link did not take a request");
    const std::vector<Reply> got = replies();
    const Bytes after = keystore_flash_bytes(0, kArea);
    if (r.size() < CRYPTO_BACKUP_HEADER_SIZE) {
        require_one(got, CryptoBackupCmdNack, "a short request");
        FUZZ_REQUIRE(after == before, "a short request changed the key area");
        return;
    }
    const uint32_t cmd = fuzz::le32(r.data()), address = fuzz::le32(r.data() + 4),
                   size = fuzz::le32(r.data() + 8);
    switch (cmd) {
        case CryptoBackupCmdRead:
            FUZZ_REQUIRE(after == before, "a Read changed the key area");
            if (!up) return require_one(got, CryptoBackupCmdNack, "a Read with the processor down");
            FUZZ_REQUIRE(got.size() == 41 && got[0].cmd == CryptoBackupCmdAsk, "a Read: %zu replies",
                         got.size());
            for (size_t i = 1; i < got.size(); i++) {
                FUZZ_REQUIRE(got[i].cmd == CryptoBackupCmdRead &&
                                 got[i].data_size == CRYPTO_BACKUP_DATA_SIZE &&
                                 std::equal(got[i].data.begin(), got[i].data.end(),
                                            before.begin() + (i - 1) * CRYPTO_BACKUP_DATA_SIZE),
                             "block %zu differs from the key area", i - 1);
            }
            return;
        case CryptoBackupCmdWrite: {
            const bool fits = size <= CRYPTO_BACKUP_DATA_SIZE &&
                              size <= r.size() - CRYPTO_BACKUP_HEADER_SIZE && address <= kArea &&
                              size <= kArea - address;
            FUZZ_REQUIRE(got.size() == 1, "a Write: %zu replies", got.size());
            if (!fits || !up) {
                require_one(got, CryptoBackupCmdNack,
                            !fits ? "a Write that does not fit" : "a Write, processor down");
                FUZZ_REQUIRE(after == before, "a refused Write of %u bytes at 0x%x changed the key area",
                             size, address);
                return;
            }
            FUZZ_REQUIRE(got[0].cmd == CryptoBackupCmdAsk || got[0].cmd == CryptoBackupCmdNack,
                         "a Write: reply %d", (int)got[0].cmd);
            Bytes expected = before;
            if (got[0].cmd == CryptoBackupCmdAsk) {
                // Programming flash only clears bits.
                for (uint32_t i = 0; i < size; i++) expected[address + i] &= r[CRYPTO_BACKUP_HEADER_SIZE + i];
            }
            FUZZ_REQUIRE(after == expected, "a Write of %u bytes at 0x%x answered %d left another key area",
                         size, address, (int)got[0].cmd);
            return;
        }
        case CryptoBackupCmdNwpInit:
            require_one(got, CryptoBackupCmdAsk, "NwpInit");
            FUZZ_REQUIRE(tovi_hal_nwp_is_initialized(), "the processor is down after NwpInit");
            break;
        case CryptoBackupCmdNwpDeinit:
            require_one(got, CryptoBackupCmdAsk, "NwpDeinit");
            FUZZ_REQUIRE(!tovi_hal_nwp_is_initialized(), "the processor is up after NwpDeinit");
            break;
        case CryptoBackupCmdUserDataWipe:
            require_one(got, up ? CryptoBackupCmdAsk : CryptoBackupCmdNack, "a wipe");
            FUZZ_REQUIRE(after == (up ? Bytes(kArea, 0xFF) : before), "a wipe left another key area");
            return;
        default:
            require_one(got, (uint32_t)CryptoBackupCmdError, "an unknown command");
            break;
    }
    FUZZ_REQUIRE(after == before, "command %u changed the key area", cmd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Bytes> requests;
    size_t at = 0;
    while (requests.size() < kMaxRequests && at + 2 < size) {
        size_t n = fuzz::le16(data + at);
        at += 2;
        n = std::min({n, size - at, (size_t)1019});
        if (n == 0) break;
        requests.emplace_back(data + at, data + at + n);
        at += n;
    }
    if (requests.empty()) return 0;
    fuzz::in_firmware([&] {
        start();
        // The processor stays up from input to input: its call log would keep every call of a campaign.
        sim_nwp_call_log_clear();
        for (const Bytes& r : requests) serve(r);
    });
    return 0;
}

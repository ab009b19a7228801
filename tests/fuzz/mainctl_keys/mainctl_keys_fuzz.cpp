// The main controller's key-backup messages: the address a failure line gives ("Write refused at
// 0x0200"), and a request record as it is encoded and read back.
//
// Input: {cmd u32, address u32, data} (LE; missing bytes are 0, at most 512 bytes of data).
//
// The contract checked: an address is printed as "0x" and at least four lowercase hex digits that
// read back as the address; a record encodes to 524 bytes, {cmd, address, data_size} little-endian
// and the data zero-padded, and decodes to what was encoded.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t head[8] = {};
    std::copy(data, data + std::min(size, sizeof(head)), head);
    const uint32_t cmd = fuzz::le32(head), address = fuzz::le32(head + 4);
    const size_t n = size > 8 ? std::min<size_t>(size - 8, mainctl::keys::kBlockSize) : 0;
    const std::vector<uint8_t> payload(data + (size > 8 ? 8 : size), data + (size > 8 ? 8 : size) + n);

    const std::string text = mainctl::keys::address_text(address);
    FUZZ_REQUIRE(text.size() >= 6 && text.compare(0, 2, "0x") == 0, "address 0x%x printed \"%s\"", address,
                 text.c_str());
    for (size_t i = 2; i < text.size(); i++)
        FUZZ_REQUIRE(isdigit((unsigned char)text[i]) || (text[i] >= 'a' && text[i] <= 'f'),
                     "address 0x%x printed \"%s\"", address, text.c_str());
    FUZZ_REQUIRE(strtoul(text.c_str() + 2, nullptr, 16) == address, "address 0x%x printed \"%s\"", address,
                 text.c_str());

    const std::vector<uint8_t> record = mainctl::keys::encode(cmd, address, payload.data(), payload.size());
    FUZZ_REQUIRE(record.size() == mainctl::keys::kRecordSize, "a record of %zu bytes", record.size());
    FUZZ_REQUIRE(fuzz::le32(record.data()) == cmd && fuzz::le32(record.data() + 4) == address &&
                     fuzz::le32(record.data() + 8) == payload.size(),
                 "the header of a record differs");
    FUZZ_REQUIRE(
        std::equal(payload.begin(), payload.end(), record.begin() + 12) &&
            std::all_of(record.begin() + 12 + payload.size(), record.end(), [](uint8_t b) { return b == 0; }),
        "the data of a record differs");
    const auto back = mainctl::keys::decode(record);
    FUZZ_REQUIRE(back && back->cmd == cmd && back->address == address && back->data == payload,
                 "a record of %zu data bytes does not read back", payload.size());
    return 0;
}

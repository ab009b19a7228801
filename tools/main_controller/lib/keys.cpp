// The key-backup channel's codec and its three procedures.
#include "keys.h"

#include <cstdio>

#include <cstring>

namespace mainctl::keys {
namespace {

constexpr uint32_t kReplyMs = 3000;

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
    return (uint32_t)in[at] | (uint32_t)in[at + 1] << 8 | (uint32_t)in[at + 2] << 16 |
           (uint32_t)in[at + 3] << 24;
}

// Names the commands for error texts; others appear as their number.
std::string name(uint32_t cmd) {
    switch (cmd) {
        case kAsk:
            return "Ask";
        case kNack:
            return "Nack";
        case kError:
            return "Error";
        case kRead:
            return "Read";
        default:
            return "command " + std::to_string(cmd);
    }
}

// Takes one record from the channel, waiting up to kReplyMs. An empty result always comes with a
// text in `error`, for a timeout as well as for a malformed record.
std::optional<Record> next(Link& link, std::string* error) {
    auto frame = link.receive(kChannel, kReplyMs);
    if (!frame) {
        *error = "no answer from the key-backup server within " + std::to_string(kReplyMs) + " ms";
        return std::nullopt;
    }
    auto record = decode(*frame);
    if (!record) *error = "a reply of " + std::to_string(frame->size()) + " bytes is not a key-backup record";
    return record;
}

// Sends a request and expects Ask.
bool ask(Link& link, uint32_t cmd, const char* what, std::string* error, uint32_t address = 0,
         const uint8_t* data = nullptr, size_t size = 0) {
    const std::vector<uint8_t> request = encode(cmd, address, data, size);
    if (!link.send(kChannel, request.data(), request.size(), kReplyMs)) {
        *error = std::string("the firmware did not take the ") + what + " request";
        return false;
    }
    auto reply = next(link, error);
    if (!reply) return false;
    // Anything but Ask counts as a refusal, and its name goes into the error: "Read refused:
    // Nack".
    if (reply->cmd != kAsk) {
        *error = std::string(what) + " refused: " + name(reply->cmd);
        return false;
    }
    return true;
}

}  // namespace

// The record has the same length whatever `size` is, with zeros after the data. The data must fit
// in the space behind the 12 header bytes.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address, const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(kRecordSize, 0);
    put32(out, 0, cmd);
    put32(out, 4, address);
    put32(out, 8, (uint32_t)size);
    if (size > 0) std::memcpy(out.data() + 12, data, size);
    return out;
}

std::optional<Record> decode(const std::vector<uint8_t>& frame) {
    if (frame.size() != kRecordSize) return std::nullopt;
    Record r;
    r.cmd = get32(frame, 0);
    r.address = get32(frame, 4);
    r.data_size = get32(frame, 8);
    // Keeps the copy below within the block, whatever size the record claims.
    if (r.data_size > kBlockSize) return std::nullopt;
    r.data.assign(frame.begin() + 12, frame.begin() + 12 + r.data_size);
    return r;
}

// One Read request brings the whole area: after its Ask, the blocks are received one after another
// without a request for each. The area is put together in order of arrival, and `area` is written
// only when everything succeeded, the release included.
bool backup(Link& link, std::vector<uint8_t>* area, std::string* error) {
    if (!ask(link, kNwpInit, "NwpInit", error)) return false;
    bool ok = ask(link, kRead, "Read", error);
    std::vector<uint8_t> bytes;
    while (ok && bytes.size() < kAreaSize) {
        auto block = next(link, error);
        if (!block) {
            // A short block would shift all that follow, so it ends the backup just like another
            // command does.
            ok = false;
        } else if (block->cmd != kRead || block->data_size != kBlockSize) {
            *error =
                "the backup stopped after " + std::to_string(bytes.size()) + " bytes: " + name(block->cmd);
            ok = false;
        } else {
            bytes.insert(bytes.end(), block->data.begin(), block->data.end());
        }
    }
    std::string deinit_error;
    // Sent after a failure too, since NwpInit has succeeded by now. Its error has a string of its
    // own, so that it does not replace the first one, which tells the cause.
    const bool released = ask(link, kNwpDeinit, "NwpDeinit", &deinit_error);
    if (ok && !released) *error = deinit_error;
    if (ok && released) *area = std::move(bytes);
    return ok && released;
}

std::string address_text(uint32_t address) {
    // Four hex digits at least: 256 becomes "0x0100".
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", (unsigned)address);
    return text;
}

// The size is checked before the first request, because the wipe comes ahead of the writes and a
// wrong area must not cost the old contents. A failure during the writes leaves the area partly
// written.
bool restore(Link& link, const std::vector<uint8_t>& area, std::string* error, std::atomic<size_t>* written) {
    if (area.size() != kAreaSize) {
        *error = "a key area is " + std::to_string(kAreaSize) + " bytes, not " + std::to_string(area.size());
        return false;
    }
    if (!ask(link, kNwpInit, "NwpInit", error)) return false;
    bool ok = ask(link, kUserDataWipe, "UserDataWipe", error);
    // Each block waits for its Ask before the next goes out. The step relies on kAreaSize being a
    // multiple of kBlockSize, as a full block is read from `area` each time.
    for (size_t at = 0; ok && at < kAreaSize; at += kBlockSize) {
        ok = ask(link, kWrite, "Write", error, (uint32_t)at, area.data() + at, kBlockSize);
        if (!ok) *error += " at " + address_text((uint32_t)at);
        // Counts only acknowledged bytes; being atomic, it can be read from another thread as
        // progress.
        if (ok && written) *written = at + kBlockSize;
    }
    std::string deinit_error;
    const bool released = ask(link, kNwpDeinit, "NwpDeinit", &deinit_error);
    if (ok && !released) *error = deinit_error;
    return ok && released;
}

// The opening steps of restore() without the writes; success needs both the wipe and the release
// to be acknowledged.
bool wipe(Link& link, std::string* error) {
    if (!ask(link, kNwpInit, "NwpInit", error)) return false;
    const bool ok = ask(link, kUserDataWipe, "UserDataWipe", error);
    std::string deinit_error;
    const bool released = ask(link, kNwpDeinit, "NwpDeinit", &deinit_error);
    if (ok && !released) *error = deinit_error;
    return ok && released;
}

}  // namespace mainctl::keys

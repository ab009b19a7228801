// The Matter message format as the secure channel uses it over UDP: the message header (session,
// security flags, message counter, node ids), the protocol header (exchange flags, opcode, exchange
// id, protocol, acknowledged counter), and the secure channel's StatusReport. All little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <lib/support/Span.h>

namespace chip {
namespace SecureChannel {

constexpr uint16_t kProtocolSecureChannel = 0x0000;
constexpr uint16_t kUnsecuredSessionId = 0;
// Message header plus protocol header with an acknowledgement, the most this channel writes.
constexpr size_t kMaxHeaderLength = 8 + 8 + 8 + 12;
constexpr size_t kMicLength = 16;
// An IPv6 minimum MTU's worth of UDP payload.
constexpr size_t kMaxMessageLength = 1280 - 40 - 8;

enum class Opcode : uint8_t {
    StandaloneAck = 0x10,
    PbkdfParamRequest = 0x20,
    PbkdfParamResponse = 0x21,
    Pake1 = 0x22,
    Pake2 = 0x23,
    Pake3 = 0x24,
    StatusReport = 0x40,
};

enum class GeneralStatus : uint16_t {
    Success = 0,
    Failure = 1,
    Unsupported = 5,
    Busy = 8,
};

enum class ProtocolStatus : uint16_t {
    Success = 0,
    InvalidParam = 2,
    CloseSession = 3,
    Busy = 4,
    GeneralError = 0xFFFF,
};

struct PacketHeader {
    uint16_t sessionId = 0;
    uint8_t securityFlags = 0;
    uint32_t messageCounter = 0;
    bool hasSourceNodeId = false;
    uint64_t sourceNodeId = 0;
    bool hasDestNodeId = false;
    uint64_t destNodeId = 0;

    static constexpr uint8_t kSessionTypeMask = 0x03;
    static constexpr uint8_t kSessionTypeUnicast = 0x00;

    // The header and any message extension; headerLength is where the protocol header (or the
    // ciphertext) begins. Refuses what the secure channel never takes: another version, a group
    // destination or session, privacy and control messages.
    CHIP_ERROR Decode(ByteSpan message, size_t& headerLength);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct PayloadHeader {
    static constexpr uint8_t kInitiator = 0x01;
    static constexpr uint8_t kAck = 0x02;
    static constexpr uint8_t kReliable = 0x04;
    static constexpr uint8_t kSecuredExtension = 0x08;
    static constexpr uint8_t kVendor = 0x10;

    uint8_t exchangeFlags = 0;
    uint8_t opcode = 0;
    uint16_t exchangeId = 0;
    uint16_t vendorId = 0;
    uint16_t protocolId = 0;
    uint32_t ackedCounter = 0;

    bool IsInitiator() const { return (exchangeFlags & kInitiator) != 0; }
    bool HasAck() const { return (exchangeFlags & kAck) != 0; }
    bool NeedsAck() const { return (exchangeFlags & kReliable) != 0; }
    bool IsSecureChannel(Opcode op) const {
        return vendorId == 0 && protocolId == kProtocolSecureChannel && opcode == static_cast<uint8_t>(op);
    }

    // headerLength includes a secured extension, which is skipped.
    CHIP_ERROR Decode(ByteSpan payload, size_t& headerLength);
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

struct StatusReport {
    uint16_t generalStatus = 0;
    uint32_t protocolId = 0;  // vendor << 16 | protocol
    uint16_t protocolStatus = 0;
    ByteSpan protocolData;

    static constexpr size_t kLength = 8;
    CHIP_ERROR Decode(ByteSpan payload);
    // The fixed part and the data.
    CHIP_ERROR Encode(uint8_t* buf, size_t capacity, size_t& length) const;
};

}  // namespace SecureChannel
}  // namespace chip

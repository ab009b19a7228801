// The wire format of the board's link socket (the intercom port between the firmware program and the
// main controller's side): the board serves it, mainctl's socket transport speaks it. The format is
// described in full in sim/board/include/sim_board_link.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace hostlib {

// Every message: type (1 byte), payload length (2, little-endian), simulated time in ns (8), payload.
constexpr size_t kBoardLinkHeaderSize = 11;
// The most data bytes one DATA message carries.
constexpr size_t kBoardLinkMaxData = 4096;

enum BoardLinkType : uint8_t {
    kBoardLinkData = 0x01,    // both directions: bytes of the USART0 line
    kBoardLinkSync = 0x02,    // both: 0 pulls the sync line low, 1 releases it
    kBoardLinkCts = 0x03,     // from the peer: 0 withholds CTS, 1 gives it
    kBoardLinkNotice = 0x7F,  // from the board: text for a person, then the board closes
};

}  // namespace hostlib

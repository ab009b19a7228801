// The intercom port on the board: USART0 (with RTS/CTS) and the sync line (Ulp 1, open drain,
// wired-AND with the peer) as one connection to the main controller. Host only.
//
// The peer is either a process on a Unix-domain stream socket (sim_board_link_listen), or an object
// of the test program itself (sim_board_link_attach), which then runs in virtual time with the
// firmware. Both see the same events in the same order.
//
// ---- Wire format of the socket ----
//
// Both directions carry a stream of messages. Each message is a fixed 11-byte header followed by
// `length` bytes of payload; every number is little-endian:
//
//     offset  size  field
//     0       1     type
//     1       2     length of the payload (bytes after the header)
//     3       8     time: simulated nanoseconds since the firmware started
//     11      n     payload
//
// Types, in the direction given:
//
//     0x01  DATA    both     1 to 4096 data bytes of the USART0 line, in order. From the firmware:
//                            the time is when the first byte's stop bit ended; the bytes of one
//                            message left back to back, one byte time apart. From the peer: the
//                            bytes go into the firmware's receive line in order, behind what the
//                            peer sent before, paced at the firmware's programmed baud, and a
//                            message starts no closer to the peer's previous DATA than the two
//                            times are apart (at most a second): a pause the peer kept after its
//                            last byte reaches the line whatever delayed that byte on the way.
//     0x02  SYNC    both     1 byte: 0 the sender pulls the sync line low, 1 the sender releases it.
//                            The line is low while either side pulls it low. Every change is sent,
//                            so a 10 us pulse arrives as a low and a release 10 us apart, however
//                            short. From the peer, the change takes effect at its time or, when
//                            that has passed, as soon as it arrives, but never closer to the
//                            previous change of the peer than the two times are apart.
//     0x03  CTS     peer     1 byte: 0 the peer withholds CTS (the firmware's transmitter stops
//                            once the byte on the wire has left), 1 the peer gives it (the start).
//     0x7F  NOTICE  board    UTF-8 text for a person, e.g. why a connection is refused; the board
//                            closes the connection after it.
//
// On a new connection the board first sends a SYNC with the firmware's side of the line as it is.
// Messages of one direction are in order among themselves: a DATA after a SYNC from the peer
// reaches the receive line only after that change took effect. Flow control: while the firmware's
// RTS is deasserted the board takes no more of the peer's bytes (so its writes block once the
// socket is full); while the peer does not read, the board withholds CTS from the firmware's
// transmitter once a small buffer is full, so nothing is lost either way.
//
// One peer at a time: a second connection gets a NOTICE and is closed. A peer that disconnects can
// connect again and is served as the first was; its side of the sync line is released and its CTS
// given when it goes. A message the board cannot parse (unknown type, a type the peer may not send,
// a length or value out of range) closes that connection with one line on the host's standard
// error; the firmware runs on.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_board_link.h is host-only"
#endif

#include <stddef.h>
#include <stdint.h>

#include <hostlib/board_link_wire.h>  // the numbers above, shared with mainctl's socket transport

#define SIM_BOARD_LINK_HEADER_SIZE hostlib::kBoardLinkHeaderSize
#define SIM_BOARD_LINK_MAX_DATA hostlib::kBoardLinkMaxData

using SimBoardLinkType = hostlib::BoardLinkType;
constexpr SimBoardLinkType SimBoardLinkData = hostlib::kBoardLinkData;
constexpr SimBoardLinkType SimBoardLinkSync = hostlib::kBoardLinkSync;
constexpr SimBoardLinkType SimBoardLinkCts = hostlib::kBoardLinkCts;
constexpr SimBoardLinkType SimBoardLinkNotice = hostlib::kBoardLinkNotice;

// ---- The socket ----

// Serves the link on a Unix-domain stream socket at `path` (an old socket file there is replaced),
// from host threads of the board's own. False, with one line on stderr, when the socket cannot be
// made. Call once, before the firmware starts.
bool sim_board_link_listen(const char* path);

// ---- The in-process attachment ----

// A peer inside the test program. Its callbacks run on the CPU thread at the simulated time of the
// event (as events of the time base, outside any firmware context).
class SimBoardLinkPeer {
  public:
    virtual ~SimBoardLinkPeer() = default;
    // A byte of the firmware's USART0 transmit line; `time_ns` is when its stop bit ended.
    virtual void on_data(uint64_t time_ns, uint8_t byte) = 0;
    // The firmware's side of the sync line changed: `low` while the firmware pulls it low.
    virtual void on_sync(uint64_t time_ns, bool low) = 0;
};

// Connects the peer in place of the socket (none may be connected). Everything below runs on the CPU
// thread: from a firmware test task, an event of the time base, or the peer's own callbacks.
void sim_board_link_attach(SimBoardLinkPeer* peer);
void sim_board_link_detach();
// The peer sends bytes on the firmware's receive line (queued behind what it sent before).
void sim_board_link_peer_send(const uint8_t* data, size_t size);
// The peer pulls its side of the sync line low, or releases it, now.
void sim_board_link_peer_sync(bool low);
// The same change stamped with a time, as a SYNC message of the socket is: two changes 10 us apart
// sent at once take effect 10 us apart.
void sim_board_link_peer_sync_at(uint64_t time_ns, bool low);
// The peer gives (true) or withholds CTS.
void sim_board_link_peer_cts(bool ready);
// Bytes the peer sent that have not reached the firmware's receive FIFO yet.
size_t sim_board_link_peer_pending();

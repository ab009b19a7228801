// The server's PASE: one responder for the operational port, on the Matter thread. The server hands it
// each datagram; it follows the commissioning window manager's state and answers through the
// server's port.
#pragma once

#include <app/server/Server.h>
#include <inet/UDPEndPoint.h>
#include <lib/support/Span.h>

#include "PaseResponder.h"

namespace chip {
namespace SecureChannel {

// On the Matter thread with the stack lock held. A Matter message is the secure channel's and true is
// returned; anything else is left to the server: false. The responder starts at the first datagram
// (once a commissionable-data provider is installed), and again at the first after its Shutdown.
bool HandleServerDatagram(Server& server, const Inet::IPPacketInfo& source, ByteSpan payload);

// The server's responder (for tests).
PaseResponder& ServerPaseResponder();

}  // namespace SecureChannel
}  // namespace chip

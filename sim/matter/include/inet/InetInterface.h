// Network interfaces of the IP stack (lwIP), as the Matter stack walks them: the interfaces, and the
// IPv6 addresses of all of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>

struct netif;

namespace chip {
namespace Inet {

enum class InterfaceType : uint8_t {
    Unknown = 0,
    WiFi = 1,
    Ethernet = 2,
    Cellular = 3,
    Thread = 4,
};

// An IPv6 address, 16 bytes in network order.
struct IPAddress {
    uint8_t Addr[16];
};

// An interface of the IP stack (null: none).
class InterfaceId {
  public:
    static constexpr size_t kMaxIfNameLength = 13;

    constexpr InterfaceId() : mPlatformInterface(nullptr) {}
    explicit constexpr InterfaceId(struct netif* platformInterface) : mPlatformInterface(platformInterface) {}
    struct netif* GetPlatformInterface() const {
        return mPlatformInterface;
    }
    bool operator==(const InterfaceId& other) const { return mPlatformInterface == other.mPlatformInterface; }
    bool operator!=(const InterfaceId& other) const { return !(*this == other); }

  private:
    struct netif* mPlatformInterface;
};

// The IP stack's interfaces in its own order.
class InterfaceIterator {
  public:
    InterfaceIterator();
    bool HasCurrent() const { return mCurNetif != nullptr; }
    bool Next();
    InterfaceId GetInterfaceId() const { return InterfaceId(mCurNetif); }
    // The name as the IP stack gives it ("WL1"), NUL-terminated.
    CHIP_ERROR GetInterfaceName(char* nameBuf, size_t nameBufSize) const;
    // The IP stack does not know interface types: CHIP_ERROR_NOT_IMPLEMENTED.
    CHIP_ERROR GetInterfaceType(InterfaceType& type) const;
    CHIP_ERROR GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                  uint8_t addressBufferSize) const;

  private:
    struct netif* mCurNetif;
};

// The valid IPv6 addresses of every interface.
class InterfaceAddressIterator {
  public:
    InterfaceAddressIterator();
    bool HasCurrent();
    bool Next();
    CHIP_ERROR GetAddress(IPAddress& outAddr);
    InterfaceId GetInterfaceId();

  private:
    bool Valid() const;
    struct netif* mCurNetif;
    int mCurAddrIndex;
};

}  // namespace Inet
}  // namespace chip

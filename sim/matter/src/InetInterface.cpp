// Interface and address iterators over lwIP's interface list.
#include <inet/InetInterface.h>

#include <string.h>

#include <lwip/netif.h>

namespace chip {
namespace Inet {

// Walks lwIP's live interface list, one iterator by interface and the other by valid IPv6 address.
// Both already stand on the first entry after construction, so a loop tests the current entry
// first and calls Next at its end. They hold raw pointers into the list, so an interface must not
// be removed while an iterator is on it.
InterfaceIterator::InterfaceIterator() : mCurNetif(netif_list) {}

bool InterfaceIterator::Next() {
    if (mCurNetif != nullptr) mCurNetif = mCurNetif->next;
    return mCurNetif != nullptr;
}

CHIP_ERROR InterfaceIterator::GetInterfaceName(char* nameBuf, size_t nameBufSize) const {
    if (mCurNetif == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    char name[NETIF_NAMESIZE];
    if (netif_index_to_name(netif_get_index(mCurNetif), name) == nullptr) return CHIP_ERROR_INTERNAL;
    // The comparison includes equality to leave room for the terminator: a three-character name
    // needs a buffer of four.
    if (strlen(name) >= nameBufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
    strcpy(nameBuf, name);
    return CHIP_NO_ERROR;
}

CHIP_ERROR InterfaceIterator::GetInterfaceType(InterfaceType& type) const {
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR InterfaceIterator::GetHardwareAddress(uint8_t* addressBuffer, uint8_t& addressSize,
                                                 uint8_t addressBufferSize) const {
    if (addressBuffer == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    if (mCurNetif == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    // Checked before anything is written, so addressSize changes only on success.
    if (addressBufferSize < mCurNetif->hwaddr_len) return CHIP_ERROR_BUFFER_TOO_SMALL;
    addressSize = mCurNetif->hwaddr_len;
    memcpy(addressBuffer, mCurNetif->hwaddr, addressSize);
    return CHIP_NO_ERROR;
}

// Starting at -1 lets the first Next begin with slot 0 and settle on the first valid address, if
// there is one.
InterfaceAddressIterator::InterfaceAddressIterator() : mCurNetif(netif_list), mCurAddrIndex(-1) {
    Next();
}

bool InterfaceAddressIterator::Valid() const {
    return mCurNetif != nullptr && mCurAddrIndex >= 0 &&
           ip6_addr_isvalid(netif_ip6_addr_state(mCurNetif, mCurAddrIndex));
}

bool InterfaceAddressIterator::HasCurrent() {
    return mCurNetif != nullptr;
}

// Tries the remaining slots of this interface, then moves to the next interface with the index
// back at -1 so that the increment lands on slot 0. When the list runs out mCurNetif is null,
// which is what HasCurrent tests.
bool InterfaceAddressIterator::Next() {
    while (mCurNetif != nullptr) {
        mCurAddrIndex++;
        if (mCurAddrIndex >= LWIP_IPV6_NUM_ADDRESSES) {
            mCurNetif = mCurNetif->next;
            mCurAddrIndex = -1;
            continue;
        }
        if (Valid()) return true;
    }
    return false;
}

CHIP_ERROR InterfaceAddressIterator::GetAddress(IPAddress& outAddr) {
    if (!Valid()) return CHIP_ERROR_INCORRECT_STATE;
    memcpy(outAddr.Addr, netif_ip6_addr(mCurNetif, mCurAddrIndex)->addr, sizeof(outAddr.Addr));
    return CHIP_NO_ERROR;
}

InterfaceId InterfaceAddressIterator::GetInterfaceId() {
    return InterfaceId(mCurNetif);
}

}  // namespace Inet
}  // namespace chip

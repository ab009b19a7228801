// The diagnostic data provider over a configuration manager of the test's own, and the network
// interface list over two lwIP interfaces made here (and over a fake iterator for the address cap).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/tcpip.h>
#include <platform/ConfigurationManager.h>
#include <platform/KVX/DiagnosticDataProviderImpl.h>
#include <tovi/core/kernel.h>

#include "DiagnosticDataProviderImpl_i.h"
#include "lwip_wire.h"
#include "matter_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::app::Clusters::GeneralDiagnostics::InterfaceTypeEnum;
using chip::DeviceLayer::GetDiagnosticDataProviderImpl;
using chip::DeviceLayer::NetworkInterface;
using matter_test::fake_config;
using matter_test::run_in_thread;

namespace {

// The bare number lets the tests compare an error with a literal status, and a failed expectation
// then prints both numbers.
uint32_t code(CHIP_ERROR err) {
    return err.AsInteger();
}

TEST(Diagnostics, CountsFromTheConfigurationManager) {
    chip::DeviceLayer::SetConfigurationMgr(&fake_config());
    auto& d = GetDiagnosticDataProviderImpl();

    // The stored counter has 32 bits and the reported one 16. 65535 is the last value that fits;
    // 65536 must give 0x8F and leave the output at the 1 it was preset to. A plain cut to 16 bits
    // would have written 0, so the 1 shows that nothing was stored.
    struct RebootCase {
        uint32_t stored;
        uint32_t result;
        uint16_t value;
    };
    for (const RebootCase& c :
         {RebootCase{7, 0, 7}, RebootCase{65535, 0, 65535}, RebootCase{65536, 0x8F, 1}}) {
        fake_config().reboot_count = c.stored;
        uint16_t value = 1;
        EXPECT_EQ(code(d.GetRebootCount(value)), c.result) << c.stored;
        EXPECT_EQ(value, c.value) << c.stored;
    }
    // The preset differs from kUnspecified on purpose: 256 cut to eight bits is 0, which is
    // kUnspecified, so an unchanged kSoftwareReset proves that the out-of-range reason was refused
    // and not truncated.
    chip::DeviceLayer::BootReasonType reason = chip::DeviceLayer::BootReasonType::kSoftwareReset;
    fake_config().boot_reason = 256;
    EXPECT_EQ(code(d.GetBootReason(reason)), 0x8Fu);
    EXPECT_EQ(reason, chip::DeviceLayer::BootReasonType::kSoftwareReset);
    fake_config().boot_reason = 0;
    EXPECT_EQ(d.GetBootReason(reason), CHIP_NO_ERROR);
    EXPECT_EQ(reason, chip::DeviceLayer::BootReasonType::kUnspecified);

    fake_config().operational_hours = 1234;
    uint32_t hours = 0;
    EXPECT_EQ(d.GetTotalOperationalHours(hours), CHIP_NO_ERROR);
    EXPECT_EQ(hours, 1234u);

    fake_config().read_error = CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;  // errors are passed on
    // The 3 must survive the failed read, so a caller's variable is not overwritten when the
    // configuration manager reports an error.
    uint16_t reboots = 3;
    EXPECT_EQ(code(d.GetRebootCount(reboots)), 0x201u);
    EXPECT_EQ(code(d.GetTotalOperationalHours(hours)), 0x201u);
    EXPECT_EQ(reboots, 3u);
    // The fake configuration outlives this test, so the error is cleared here; otherwise later
    // reads through it would fail as well.
    fake_config().read_error = CHIP_NO_ERROR;
}

TEST(Diagnostics, UnservedValuesAndEmptyLists) {
    auto& d = GetDiagnosticDataProviderImpl();
    // One variable goes through all the refused 64-bit getters, and the check for 5 further down
    // shows that none of them wrote to it.
    uint64_t value = 5;
    EXPECT_EQ(code(d.GetUpTime(value)), 0x86u);
    EXPECT_TRUE(d.SupportsWatermarks());
    EXPECT_EQ(code(d.GetCurrentHeapFree(value)), 0x6Cu);
    EXPECT_EQ(code(d.GetCurrentHeapUsed(value)), 0x6Cu);
    EXPECT_EQ(code(d.GetCurrentHeapHighWatermark(value)), 0x6Cu);
    EXPECT_EQ(code(d.ResetWatermarks()), 0x6Cu);
    EXPECT_EQ(value, 5u);
    uint32_t wear = 0;
    EXPECT_EQ(code(d.GetAverageWearCount(wear)), 0x6Cu);  // the base's default
    int8_t rssi = 0;
    EXPECT_EQ(code(d.GetWiFiRssi(rssi)), 0x6Cu);

    chip::DeviceLayer::GeneralFaults<chip::DeviceLayer::kMaxHardwareFaults> hw;
    chip::DeviceLayer::GeneralFaults<chip::DeviceLayer::kMaxRadioFaults> radio;
    chip::DeviceLayer::GeneralFaults<chip::DeviceLayer::kMaxNetworkFaults> net;
    EXPECT_EQ(d.GetActiveHardwareFaults(hw), CHIP_NO_ERROR);
    EXPECT_EQ(d.GetActiveRadioFaults(radio), CHIP_NO_ERROR);
    EXPECT_EQ(d.GetActiveNetworkFaults(net), CHIP_NO_ERROR);
    // The sizes are unsigned, so a sum of 0 means that each of the three lists is empty.
    EXPECT_EQ(hw.size() + radio.size() + net.size(), 0u);
    // Address 1 is a marker that is not dereferenced. It shows that the call itself writes null,
    // which a pointer already null at the start could not tell.
    chip::DeviceLayer::ThreadMetrics* metrics = reinterpret_cast<chip::DeviceLayer::ThreadMetrics*>(1);
    EXPECT_EQ(d.GetThreadMetrics(&metrics), CHIP_NO_ERROR);
    EXPECT_EQ(metrics, nullptr);
}

// ---- Network interfaces ----

// Two interfaces on no wire.
using lwip_wire::Port;
// The ports are globals because lwIP links the netif it is given into its own list and keeps the
// pointer. A port local to the test would leave that list pointing at a dead stack frame.
Port port_a{{}, 0x0A, {'W', 'L'}};
Port port_b{{}, 0x0B, {'E', 'N'}};

// Gives the interface the addresses fd00::N, one address slot for each byte of last_bytes, which
// must not outnumber lwIP's slots per interface. The caller holds the core lock when the stack is
// running. A fatal failure in here ends this helper alone, not the test that called it.
void add_port(Port* port, std::vector<uint8_t> last_bytes) {
    ASSERT_NO_FATAL_FAILURE(lwip_wire::add(port, nullptr));
    for (size_t i = 0; i < last_bytes.size(); i++) {
        ip6_addr_t addr;
        // IP6_ADDR takes its words already in network order, hence PP_HTONL: byte 0 becomes 0xFD,
        // and a last byte of 2 ends up at index 15.
        IP6_ADDR(&addr, PP_HTONL(0xfd000000ul), 0, 0, PP_HTONL(last_bytes[i]));
        netif_ip6_addr_set(&port->netif, (s8_t)i, &addr);
        // Setting an address does not make it usable; lwIP goes by the state kept for the slot, so
        // each one is marked preferred.
        netif_ip6_addr_set_state(&port->netif, (s8_t)i, IP6_ADDR_PREFERRED);
    }
}

// The name carries its own length, so the copy does not depend on a terminating zero.
std::string name_of(const NetworkInterface* ifp) {
    return std::string(ifp->name.data(), ifp->name.size());
}

TEST(Diagnostics, NetworkInterfacesOfTheIpStack) {
    run_in_thread([] {
        auto& d = GetDiagnosticDataProviderImpl();
        NetworkInterface* list = reinterpret_cast<NetworkInterface*>(1);
        ASSERT_EQ(d.GetNetworkInterfaces(&list), CHIP_NO_ERROR);  // no interface: empty, still 0
        EXPECT_EQ(list, nullptr);

        tovi_hal_random_init();
        // The callback sets the flag on lwIP's own thread. It is static so that it stays valid
        // however late the callback comes, and volatile so that the loop reads it again on each
        // turn.
        static volatile bool ready = false;
        tcpip_init([](void*) { ready = true; }, nullptr);
        while (!ready) tovi_delay_tick(1);
        // The interface list belongs to the lwIP core, so changing it from this thread needs the
        // core lock once tcpip_init has finished.
        LOCK_TCPIP_CORE();
        add_port(&port_a, {1, 2});
        add_port(&port_b, {3});
        UNLOCK_TCPIP_CORE();

        ASSERT_EQ(d.GetNetworkInterfaces(&list), CHIP_NO_ERROR);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->Next, nullptr);
        EXPECT_EQ(list->Next->Next, nullptr);
        // lwIP lists the interface added last first; the records run in the opposite order.
        const NetworkInterface* first = list;
        const NetworkInterface* second = list->Next;
        // The digit is the number lwIP gives an interface as it is added: port_a came first and is
        // 0, port_b is 1. lwIP's list therefore runs EN1, WL0, and the records WL0, EN1.
        EXPECT_EQ(name_of(first), "WL0");
        EXPECT_EQ(name_of(second), "EN1");
        for (const NetworkInterface* ifp : {first, second}) {
            EXPECT_TRUE(ifp->isOperational);
            EXPECT_EQ(ifp->type, InterfaceTypeEnum::kWiFi);  // the IP stack knows no types
            EXPECT_TRUE(ifp->offPremiseServicesReachableIPv4.isNull);
            EXPECT_TRUE(ifp->offPremiseServicesReachableIPv6.isNull);
            // Index 5 is read below, so a shorter address has to end the test here.
            ASSERT_EQ(ifp->hardwareAddress.size(), 6u);
        }
        EXPECT_EQ(first->hardwareAddress[5], 0x0A);
        EXPECT_EQ(second->hardwareAddress[5], 0x0B);
        ASSERT_EQ(first->IPv6Addresses.size(), 2u);
        ASSERT_EQ(second->IPv6Addresses.size(), 1u);
        EXPECT_EQ(first->IPv6Addresses[0][0], 0xFD);
        EXPECT_EQ(first->IPv6Addresses[0][15], 1);
        EXPECT_EQ(first->IPv6Addresses[1][15], 2);
        EXPECT_EQ(second->IPv6Addresses[0][15], 3);
        // The list is released last because first and second point into it.
        d.ReleaseNetworkInterfaces(list);
    });
}

// A fake IP stack: one interface with 10 addresses, and a type answer chosen by the test.
struct FakeStack {
    // The state is static because the builder is given the iterators as types and makes the
    // objects itself, so a test has no instance to configure. Values stay as set until something
    // changes them.
    static inline int interfaces = 1;
    static inline CHIP_ERROR type_result = CHIP_NO_ERROR;
    static inline chip::Inet::InterfaceType type = chip::Inet::InterfaceType::Ethernet;
    static inline CHIP_ERROR hw_result = CHIP_NO_ERROR;
};

// Walks the interfaces in the manner of the real iterator: Next() moves on and tells whether there
// is still a current one. With one interface, at goes from 0 to 1 and Next() returns false.
struct FakeInterfaces {
    int at = 0;
    bool HasCurrent() const { return at < FakeStack::interfaces; }
    bool Next() { return ++at < FakeStack::interfaces; }
    chip::Inet::InterfaceId GetInterfaceId() const {
        // The added 1 keeps the first id from being a null pointer and makes it equal to the id
        // that FakeAddresses reports, so the addresses belong to this interface. The pointer is
        // only an identity.
        return chip::Inet::InterfaceId(reinterpret_cast<struct netif*>(at + 1));
    }
    CHIP_ERROR GetInterfaceName(char* buf, size_t size) const {
        snprintf(buf, size, "if%d", at);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetInterfaceType(chip::Inet::InterfaceType& t) const {
        // The type is written even when an error is returned, so a builder that ignored the status
        // would show up in the failure case.
        t = FakeStack::type;
        return FakeStack::type_result;
    }
    CHIP_ERROR GetHardwareAddress(uint8_t* buf, uint8_t& size, uint8_t max) const {
        if (FakeStack::hw_result != CHIP_NO_ERROR) return FakeStack::hw_result;
        // Eight bytes, unlike the six of the lwIP ports, so the test also covers the longer
        // hardware address.
        size = 8;
        memset(buf, 0xAB, size);
        return CHIP_NO_ERROR;
    }
};

// Yields ten addresses that are zero but for the last byte, which holds their index 0 to 9. That
// byte shows which ones were kept.
struct FakeAddresses {
    int at = 0;
    bool HasCurrent() { return at < 10; }
    bool Next() { return ++at < 10; }
    CHIP_ERROR GetAddress(chip::Inet::IPAddress& out) {
        memset(out.Addr, 0, sizeof(out.Addr));
        out.Addr[15] = (uint8_t)at;
        return CHIP_NO_ERROR;
    }
    chip::Inet::InterfaceId GetInterfaceId() {
        return chip::Inet::InterfaceId(reinterpret_cast<struct netif*>(1));
    }
};

NetworkInterface* build() {
    NetworkInterface* list = nullptr;
    // The second pair of parentheses keeps the preprocessor from splitting the macro's arguments
    // at the comma between the template arguments. The caller releases the list that comes back.
    EXPECT_EQ((chip::DeviceLayer::Internal::BuildNetworkInterfaces<FakeInterfaces, FakeAddresses>(&list)),
              CHIP_NO_ERROR);
    return list;
}

TEST(Diagnostics, AtMostEightAddressesAndTheTypeMapping) {
    run_in_thread([] {
        NetworkInterface* list = build();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->IPv6Addresses.size(), 8u);
        // Index 7 ending in 7 shows that the first eight addresses are kept in order and that 8
        // and 9 are the ones dropped.
        EXPECT_EQ(list->IPv6Addresses[7][15], 7);
        EXPECT_EQ(list->hardwareAddress.size(), 8u);
        EXPECT_EQ(list->type, InterfaceTypeEnum::kEthernet);
        GetDiagnosticDataProviderImpl().ReleaseNetworkInterfaces(list);

        // The last case casts in 9, which has no enumerator, and expects the fallback kWiFi,
        // whereas Unknown has to come out as kUnspecified.
        struct TypeCase {
            chip::Inet::InterfaceType given;
            InterfaceTypeEnum expected;
        };
        for (const TypeCase& c :
             {TypeCase{chip::Inet::InterfaceType::Unknown, InterfaceTypeEnum::kUnspecified},
              TypeCase{chip::Inet::InterfaceType::Thread, InterfaceTypeEnum::kThread},
              TypeCase{static_cast<chip::Inet::InterfaceType>(9), InterfaceTypeEnum::kWiFi}}) {
            FakeStack::type = c.given;
            list = build();
            EXPECT_EQ(list->type, c.expected) << (int)c.given;
            GetDiagnosticDataProviderImpl().ReleaseNetworkInterfaces(list);
        }

        // FakeStack::type is still 9 from the loop, which would map to kWiFi if the failed answer
        // were used. Both failures are only logged, and the interface keeps its record. The error
        // settings stay in force after this test.
        FakeStack::type_result = CHIP_ERROR_INTERNAL;
        FakeStack::hw_result = CHIP_ERROR_BUFFER_TOO_SMALL;
        list = build();
        EXPECT_EQ(list->type, InterfaceTypeEnum::kUnspecified);  // left unset
        EXPECT_TRUE(list->hardwareAddress.empty());
        EXPECT_NE(matter_test::log_text().find("Failed to get interface type"), std::string::npos);
        EXPECT_NE(matter_test::log_text().find("Failed to get network hardware address"), std::string::npos);
        GetDiagnosticDataProviderImpl().ReleaseNetworkInterfaces(list);
    });
}

}  // namespace

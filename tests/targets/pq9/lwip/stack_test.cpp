// lwIP running on the port, end to end in virtual time: tcpip_init starts the stack's thread, callbacks
// run there, the core lock keeps it out, an exhausted frame pool refuses rather than crashes, a UDP
// datagram crosses a wire between two Ethernet interfaces of the stack after duplicate-address detection and
// neighbour discovery, which only finish when the port's clock and mailbox timeouts work, and fragments
// that never complete leave the frame pool whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/prot/ip6.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

#include "FreeRTOS.h"
#include "lwip_wire.h"
#include "task.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using tovi_test::run_in_thread;

namespace {

std::atomic<bool> stack_ready{false};
std::string init_thread_name;
UBaseType_t init_thread_priority;

void on_stack_ready(void* arg) {
    init_thread_name = pcTaskGetName(nullptr);
    init_thread_priority = uxTaskPriorityGet(nullptr);
    *static_cast<int*>(arg) += 1;
    stack_ready = true;
}

int ready_calls;

// Starts the stack and waits until its thread has run the init callback. The stack draws random
// numbers from the random-number block, whose clock the HAL's start-up switches on.
void start_stack() {
    tovi_hal_random_init();
    tcpip_init(on_stack_ready, &ready_calls);
    for (int i = 0; i < 1000 && !stack_ready; i++) tovi_delay_tick(1);
    ASSERT_TRUE(stack_ready);
}

TEST(Stack, InitStartsTheWorkerThreadWhichRunsCallbacks) {
    run_in_thread([] {
        start_stack();
        EXPECT_EQ(ready_calls, 1);
        EXPECT_EQ(init_thread_name, "LwipWorker");
        EXPECT_EQ(init_thread_priority, (UBaseType_t)ToviThreadPriorityNormal);

        static std::atomic<int> calls{0};
        static std::string callback_thread;
        ASSERT_EQ(tcpip_callback(
                      [](void*) {
                          callback_thread = pcTaskGetName(nullptr);
                          calls++;
                      },
                      nullptr),
                  ERR_OK);
        for (int i = 0; i < 100 && calls == 0; i++) tovi_delay_tick(1);
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(callback_thread, "LwipWorker");
    });
}

TEST(Stack, CoreLockHoldsTheWorkerOff) {
    run_in_thread([] {
        start_stack();
        static std::atomic<uint32_t> ran_at{0};
        LOCK_TCPIP_CORE();
        const uint32_t start = tovi_get_tick();
        ASSERT_EQ(tcpip_callback([](void*) { ran_at = tovi_get_tick(); }, nullptr), ERR_OK);
        tovi_delay_tick(30);
        EXPECT_EQ(ran_at.load(), 0u) << "the worker ran a callback under another thread's core lock";
        UNLOCK_TCPIP_CORE();
        for (int i = 0; i < 100 && ran_at == 0; i++) tovi_delay_tick(1);
        EXPECT_EQ(ran_at.load() - start, 30u);
    });
}

TEST(Stack, ExhaustedFramePoolRefusesInsteadOfCrashing) {
    run_in_thread([] {
        start_stack();
        LOCK_TCPIP_CORE();
        struct pbuf* held[64] = {};
        int count = 0;
        while (count < 64 && (held[count] = pbuf_alloc(PBUF_RAW, 1514, PBUF_POOL)) != nullptr) count++;
        EXPECT_EQ(count, PBUF_POOL_SIZE);
        for (int i = 0; i < count; i++) pbuf_free(held[i]);
        struct pbuf* again = pbuf_alloc(PBUF_RAW, 1514, PBUF_POOL);
        EXPECT_NE(again, nullptr);
        if (again) pbuf_free(again);
        UNLOCK_TCPIP_CORE();
    });
}

// ---- two interfaces on one wire ------------------------------------------------------------------

using lwip_wire::Port;
Port port_a{{}, 0x0A, {'t', 'a'}};
Port port_b{{}, 0x0B, {'t', 'b'}};

// While set, the wire loses the last fragment of every fragmented IPv6 packet, so none completes.
bool lose_last_fragments = false;

bool is_last_fragment(struct pbuf* p) {
    uint8_t h[58];
    if (pbuf_copy_partial(p, h, sizeof h, 0) != sizeof h) return false;
    const bool fragment = h[12] == 0x86 && h[13] == 0xDD && h[20] == IP6_NEXTH_FRAGMENT;
    const bool more = (h[57] & 0x01) != 0;
    return fragment && !more;
}

bool lost_on_the_wire(struct pbuf* p) {
    return lose_last_fragments && is_last_fragment(p);
}

// Both interfaces on the wire, each with its link-local address (tentative until duplicate-address
// detection ends); the caller holds the core lock.
void bring_up_both() {
    for (Port* port : {&port_a, &port_b}) {
        port->lose = lost_on_the_wire;
        lwip_wire::add(port, port == &port_a ? &port_b : &port_a);
        netif_create_ip6_linklocal_address(&port->netif, 1);
        netif_set_up(&port->netif);
        netif_set_link_up(&port->netif);
    }
}

struct Received {
    std::atomic<int> count{0};
    std::string payload;
    ip6_addr_t from;
    u16_t port;
    std::string thread;
};
Received received;

void on_datagram(void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
    received.payload.assign(static_cast<const char*>(p->payload), p->len);
    ip6_addr_copy(received.from, *ip_2_ip6(addr));
    received.port = port;
    received.thread = pcTaskGetName(nullptr);
    received.count++;
    pbuf_free(p);
}

u8_t address_state(Port* port) {
    LOCK_TCPIP_CORE();
    u8_t state = netif_ip6_addr_state(&port->netif, 0);
    UNLOCK_TCPIP_CORE();
    return state;
}

// Waits until both link-local addresses are preferred, at most 10 s of virtual time; returns the ticks
// it waited.
uint32_t wait_until_both_preferred() {
    const uint32_t start = tovi_get_tick();
    while ((address_state(&port_a) != IP6_ADDR_PREFERRED || address_state(&port_b) != IP6_ADDR_PREFERRED) &&
           tovi_get_tick() - start < 10000)
        tovi_delay_tick(10);
    return tovi_get_tick() - start;
}

// A listener on port 5540 that records what it receives, and a sender bound to port 40000; the caller
// holds the core lock.
void open_listener_and_sender(struct udp_pcb** sender) {
    struct udp_pcb* listener = udp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(udp_bind(listener, IP6_ADDR_ANY, 5540), ERR_OK);
    udp_recv(listener, on_datagram, nullptr);
    *sender = udp_new_ip_type(IPADDR_TYPE_V6);
    ASSERT_NE(*sender, nullptr);
    ASSERT_EQ(udp_bind(*sender, IP6_ADDR_ANY, 40000), ERR_OK);
}

// `text` as one UDP datagram from A's port 40000 to B's link-local address, port 5540; the caller
// holds the core lock.
err_t send_a_to_b(struct udp_pcb* sender, const std::string& text) {
    ip_addr_t to;
    ip_addr_copy(to, port_b.netif.ip6_addr[0]);
    ip6_addr_set_zone(ip_2_ip6(&to), netif_get_index(&port_a.netif));
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(text.size()), PBUF_RAM);
    if (p == nullptr) return ERR_MEM;
    memcpy(p->payload, text.data(), text.size());
    const err_t err = udp_sendto(sender, p, &to, 5540);
    pbuf_free(p);
    return err;
}

// Frame buffers a thread can take from the pool now, all given back.
int free_pool_buffers() {
    LOCK_TCPIP_CORE();
    struct pbuf* held[64] = {};
    int count = 0;
    while (count < 64 && (held[count] = pbuf_alloc(PBUF_RAW, 1514, PBUF_POOL)) != nullptr) count++;
    for (int i = 0; i < count; i++) pbuf_free(held[i]);
    UNLOCK_TCPIP_CORE();
    return count;
}

TEST(Stack, UdpDatagramCrossesTheWireAfterAddressDetectionAndNeighbourDiscovery) {
    run_in_thread([] {
        start_stack();
        LOCK_TCPIP_CORE();
        bring_up_both();
        EXPECT_TRUE(ip6_addr_istentative(netif_ip6_addr_state(&port_a.netif, 0)));
        UNLOCK_TCPIP_CORE();

        // Duplicate-address detection runs on the stack's timers: about a second of virtual time.
        const uint32_t waited = wait_until_both_preferred();
        ASSERT_EQ(address_state(&port_a), IP6_ADDR_PREFERRED);
        ASSERT_EQ(address_state(&port_b), IP6_ADDR_PREFERRED);
        EXPECT_GE(waited, 500u) << "addresses became preferred without the detection delay";

        LOCK_TCPIP_CORE();
        struct udp_pcb* sender = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_listener_and_sender(&sender));
        const int sent_before = port_a.frames_sent;
        EXPECT_EQ(send_a_to_b(sender, "hello over the wire"), ERR_OK);
        UNLOCK_TCPIP_CORE();

        for (int i = 0; i < 1000 && received.count == 0; i++) tovi_delay_tick(1);
        ASSERT_EQ(received.count.load(), 1);
        EXPECT_EQ(received.payload, "hello over the wire");
        EXPECT_TRUE(ip6_addr_cmp_zoneless(&received.from, netif_ip6_addr(&port_a.netif, 0)));
        EXPECT_EQ(received.port, 40000);
        EXPECT_EQ(received.thread, "LwipWorker");
        // The datagram waited for the neighbour solicitation and advertisement.
        EXPECT_GE(port_a.frames_sent - sent_before, 2);
    });
}

// Fragments of datagrams that never complete (a fragment lost on the way, or left out on purpose by
// anyone on the network) take no frame buffer: the device speaks nothing that needs reassembly, so
// fragments are dropped as they come, and the pool stays whole for what comes next.
TEST(Stack, FragmentsOfDatagramsThatNeverCompleteTakeNoFrameBuffer) {
    run_in_thread([] {
        start_stack();
        LOCK_TCPIP_CORE();
        bring_up_both();
        UNLOCK_TCPIP_CORE();
        wait_until_both_preferred();
        ASSERT_EQ(address_state(&port_b), IP6_ADDR_PREFERRED);

        LOCK_TCPIP_CORE();
        struct udp_pcb* sender = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_listener_and_sender(&sender));
        ASSERT_EQ(send_a_to_b(sender, "first"), ERR_OK);  // resolves B's MAC
        UNLOCK_TCPIP_CORE();
        for (int i = 0; i < 1000 && received.count == 0; i++) tovi_delay_tick(1);
        ASSERT_EQ(received.count.load(), 1);

        // Three datagrams of six fragments each, none with its last.
        lose_last_fragments = true;
        for (int i = 0; i < 3; i++) {
            LOCK_TCPIP_CORE();
            send_a_to_b(sender, std::string(8000, 'x'));
            UNLOCK_TCPIP_CORE();
            tovi_delay_tick(20);
        }
        lose_last_fragments = false;
        EXPECT_EQ(free_pool_buffers(), PBUF_POOL_SIZE);

        LOCK_TCPIP_CORE();
        ASSERT_EQ(send_a_to_b(sender, "after the fragments"), ERR_OK);
        UNLOCK_TCPIP_CORE();
        for (int i = 0; i < 1000 && received.count == 1; i++) tovi_delay_tick(1);
        ASSERT_EQ(received.count.load(), 2);
        EXPECT_EQ(received.payload, "after the fragments");
    });
}

}  // namespace

// A UDP endpoint on port 5540 over lwIP: datagrams received on lwIP's thread reach the Matter thread
// with the stack lock held and are answered; with the Matter queue full a datagram is freed and
// counted, and later datagrams still arrive (frames are pool buffers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <inet/UDPEndPoint.h>
#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
#include <platform/CHIPDeviceLayer.h>
#include <tovi/core/kernel.h>
#include <tovi/core/semaphore.h>

#include "lwip_wire.h"
#include "matter_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::DeviceLayer::PlatformMgr;
using chip::Inet::UDPEndPoint;
using matter_test::finish_matter;
using matter_test::on_matter_thread;
using matter_test::run_in_thread;
using matter_test::start_matter;

namespace {

// Two interfaces of the stack on one wire: A is the device's, B the peer's.
using lwip_wire::Port;
Port port_a{{}, 1, {'W', 'L'}};
Port port_b{{}, 2, {'W', 'L'}};

ip6_addr_t address_of(uint8_t last) {
    ip6_addr_t addr;
    IP6_ADDR(&addr, PP_HTONL(0xfd000000ul), 0, 0, PP_HTONL(last));
    return addr;
}

// Once both ends exist: the address announcements cross the wire.
void bring_up(Port* port) {
    ip6_addr_t addr = address_of(port->mac_last);
    netif_ip6_addr_set(&port->netif, 0, &addr);
    netif_ip6_addr_set_state(&port->netif, 0, IP6_ADDR_PREFERRED);
    netif_set_up(&port->netif);
    netif_set_link_up(&port->netif);
}

// The Matter side: an endpoint on 5540 that answers every datagram with "re:" and its text.
UDPEndPoint* endpoint;
std::atomic<int> matter_received{0};
std::atomic<bool> lock_held{false};
std::string matter_thread_name;

void on_message(UDPEndPoint* ep, struct pbuf* msg, const chip::Inet::IPPacketInfo* info) {
    lock_held = PlatformMgr().IsChipStackLockedByCurrentThread();
    matter_thread_name = pcTaskGetName(nullptr);
    std::string reply = "re:" + std::string(static_cast<const char*>(msg->payload), msg->len);
    pbuf_free(msg);
    ep->SendTo(info->SrcAddress, info->SrcPort, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    matter_received++;
}

// The peer: a raw pcb on B.
struct udp_pcb* peer;
std::atomic<int> answers{0};
std::string last_answer;

void on_answer(void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t) {
    last_answer.assign(static_cast<const char*>(p->payload), p->len);
    answers++;
    pbuf_free(p);
}

void send_from_peer(const std::string& text) {
    LOCK_TCPIP_CORE();
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, (u16_t)text.size(), PBUF_RAM);
    memcpy(p->payload, text.data(), text.size());
    ip_addr_t to = IPADDR6_INIT(0, 0, 0, 0);
    ip6_addr_t a = address_of(1);
    ip6_addr_copy(*ip_2_ip6(&to), a);
    EXPECT_EQ(udp_sendto(peer, p, &to, 5540), ERR_OK);
    pbuf_free(p);
    UNLOCK_TCPIP_CORE();
}

void wait_for(const std::atomic<int>& counter, int value) {
    for (int i = 0; i < 5000 && counter < value; i++) tovi_delay_tick(1);
    ASSERT_EQ(counter.load(), value);
}

void set_up() {
    tovi_hal_random_init();
    static std::atomic<bool> ready{false};
    tcpip_init([](void*) { ready = true; }, nullptr);
    while (!ready) tovi_delay_tick(1);
    LOCK_TCPIP_CORE();
    lwip_wire::add(&port_a, &port_b);
    lwip_wire::add(&port_b, &port_a);
    bring_up(&port_a);
    bring_up(&port_b);
    peer = udp_new_ip_type(IPADDR_TYPE_V6);
    ip_addr_t from = IPADDR6_INIT(0, 0, 0, 0);
    ip6_addr_t b = address_of(2);
    ip6_addr_copy(*ip_2_ip6(&from), b);
    udp_bind(peer, &from, 40000);
    udp_recv(peer, on_answer, nullptr);
    UNLOCK_TCPIP_CORE();

    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    on_matter_thread([] {
        ASSERT_EQ(chip::DeviceLayer::UDPEndPointManager()->NewEndPoint(&endpoint), CHIP_NO_ERROR);
        ASSERT_EQ(endpoint->Bind(5540), CHIP_NO_ERROR);
        ASSERT_EQ(endpoint->Listen(on_message, nullptr), CHIP_NO_ERROR);
    });
}

TEST(UdpEndPoint, ReceivesOnTheMatterThreadAndAnswers) {
    run_in_thread([] {
        set_up();
        send_from_peer("hello");
        wait_for(answers, 1);
        EXPECT_EQ(last_answer, "re:hello");
        EXPECT_EQ(matter_received.load(), 1);
        EXPECT_TRUE(lock_held);
        EXPECT_EQ(matter_thread_name, "MatterSrv");
        finish_matter();
    });
}

ToviSemaphore* stall;

TEST(UdpEndPoint, FullQueueFreesTheDatagramAndLaterOnesStillArrive) {
    run_in_thread([] {
        set_up();
        stall = tovi_semaphore_alloc(1, 0);
        ASSERT_EQ(
            PlatformMgr().ScheduleWork([](intptr_t) { tovi_semaphore_acquire(stall, ToviWaitForever); }),
            CHIP_NO_ERROR);
        tovi_delay_tick(2);
        for (int i = 0; i < 25; i++) ASSERT_EQ(PlatformMgr().ScheduleWork([](intptr_t) {}), CHIP_NO_ERROR);
        // More datagrams than the frame pool holds: each one refused must give its frame back.
        for (int i = 0; i < 12; i++) {
            send_from_peer("lost");
            tovi_delay_tick(3);
        }
        EXPECT_EQ(chip::DeviceLayer::UDPEndPointManager()->DroppedDatagrams(), 12u);
        EXPECT_EQ(matter_received.load(), 0);
        tovi_semaphore_release(stall);
        for (int i = 0; i < 12; i++) {
            send_from_peer("later" + std::to_string(i));
            wait_for(answers, i + 1);
        }
        EXPECT_EQ(last_answer, "re:later11");
        finish_matter();
    });
}

}  // namespace

// A test aid outside the firmware image and the board: a UDP echo on the firmware's own network stack,
// so a peer on the air can check the datagram path end to end (udp_echo.h). A task of the simulated
// kernel waits until the stack runs (the record "network"), then, under the stack's core lock, opens
// a pcb on every IPv6 address that sends each datagram back to its sender, and ends.
#include <lwip/ip.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>
#include <tovi/core/record.h>

#include <sim_core.h>

#include "FreeRTOS.h"
#include "task.h"
#include "udp_echo.h"

namespace {

constexpr uint32_t kStackWords = 512;
constexpr UBaseType_t kPriority = 8;  // below the services: it only waits, then opens the pcb

uint16_t g_port;
StaticTask_t g_task;
StackType_t g_stack[kStackWords];

// On the stack's thread. The datagram goes back out of the interface it came in on, so a link-local
// sender is answered whatever the stack's routing makes of its address.
void echo(void*, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* from, u16_t port) {
    udp_sendto_if(pcb, p, from, port, ip_current_input_netif());
    pbuf_free(p);
}

void open_echo(void*) {
    tovi_record_open("network");
    LOCK_TCPIP_CORE();
    struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
    if (pcb == nullptr || udp_bind(pcb, IP6_ADDR_ANY, g_port) != ERR_OK) {
        sim_fatal("udp echo: cannot open port %u on the firmware's stack", (unsigned)g_port);
    }
    udp_recv(pcb, echo, nullptr);
    UNLOCK_TCPIP_CORE();
    vTaskDelete(nullptr);
}

}  // namespace

void test_udp_echo_start(uint16_t port) {
    static bool started = false;
    if (started) sim_fatal("udp echo: started twice");
    started = true;
    g_port = port;
    xTaskCreateStatic(open_echo, "UdpEcho", kStackWords, nullptr, kPriority, g_stack, &g_task);
}

// lwIP options of the firmware: IPv6 only (neighbour discovery, MLD, ICMPv6, address
// autoconfiguration) and UDP, with lwIP's tcpip thread on the core runtime (NO_SYS 0). The Wi-Fi
// interface hands Ethernet frames to the tcpip thread through tcpip_input and sends through its
// link output; the Matter stack uses the raw UDP interface under lwIP's core lock. No IPv4, ARP,
// TCP, DHCP or DNS, and neither the netconn nor the socket interface.
#pragma once

// --- Operating system --------------------------------------------------------------------------------
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
// Received frames are queued to the tcpip thread rather than processed in the receiving thread.
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_COMPAT_MUTEX 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
// lwIP passes this to the port, which leaves its threads at the firmware's default priority.
#define TCPIP_THREAD_PRIO 2
#define TCPIP_MBOX_SIZE 6

// --- Memory -------------------------------------------------------------------------------------------
// lwIP's heap is the firmware heap. Its fixed-size pools (received-frame buffers, timeouts, reassembly,
// queued packets) stay static and bounded: the firmware heap never fails an allocation (exhaustion is
// a crash), so pools on it would turn a burst of traffic into a crash instead of dropped frames.
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
#define MEM_ALIGNMENT 4
// A full Ethernet frame fits one pool buffer. Every received frame takes one until the stack is done
// with it, so nothing may keep pool buffers beyond a frame's handling: fragments waiting for
// reassembly would (see LWIP_IPV6_REASS below), and frames waiting in the tcpip mailbox
// (TCPIP_MBOX_SIZE, below the pool's size) hold them only until the worker takes them.
#define PBUF_POOL_BUFSIZE 1536
#define PBUF_POOL_SIZE 8
// The Matter stack's endpoints and the firmware's own.
#define MEMP_NUM_UDP_PCB 6
// lwIP's own timers and a few for the firmware's users of sys_timeout: an empty timeout pool is an
// assertion, not an error.
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 4)
// The link output sends one contiguous buffer per frame.
#define LWIP_NETIF_TX_SINGLE_PBUF 1

// --- Protocols ---------------------------------------------------------------------------------------
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ICMP6 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_IPV6_FRAG 1
// No reassembly: nothing the device speaks is ever fragmented. Matter over UDP keeps every message to
// the IPv6 minimum MTU (its server takes no datagram over 1232 bytes), neighbour discovery and MLD
// messages are single packets (fragmented ones are to be ignored), and there is no TCP, DNS or DHCPv6.
// Fragments are dropped as they come. With reassembly, incomplete datagrams from anyone on the network
// would hold up to IP_REASS_MAX_PBUFS pool buffers until IPV6_REASS_MAXAGE (60 s); lwIP's own rule
// (opt.h) wants PBUF_POOL_SIZE > IP_REASS_MAX_PBUFS, and even then the pool's rest must hold up the
// traffic for a minute. The check beside the port (sys_arch.cpp) keeps that rule should this change.
#define LWIP_IPV6_REASS 0
#define LWIP_ND6_RDNSS_MAX_DNS_SERVERS 0
#if defined(__LP64__)
// The fragment helper does not fit the fragment header with 64-bit pointers.
#define IPV6_FRAG_COPYHEADER 1
#endif

#define LWIP_ARP 0
#define LWIP_ETHERNET 1
#define LWIP_ICMP 0
#define LWIP_IGMP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_DNS 0
#define LWIP_RAW 0
#define LWIP_UDP 1
#define LWIP_UDPLITE 0
#define LWIP_TCP 0

// --- Interfaces --------------------------------------------------------------------------------------
#define LWIP_NETIF_API 0
#define LWIP_NETIF_HOSTNAME 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0

// --- Application interfaces: the raw API only --------------------------------------------------------
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0

// --- Statistics and debugging ------------------------------------------------------------------------
#define LWIP_STATS 0

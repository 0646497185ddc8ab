/* netcore.h: the socket-free half of the UDP transport: datagram format,
 * peer table, receive queue, acceptance of one received datagram and the
 * network log.  No socket call lives here, so the acceptance can be built
 * and fuzzed natively. */
#ifndef QUENDAR_NETCORE_H
#define QUENDAR_NETCORE_H

#include "../core/rt.h"

#define NET_HEADER_SIZE 16u
#define NET_MAX_PAYLOAD 590u
#define NET_ENTRY_BYTES 600u
#define NET_MAX_PEERS 32u
#define NET_QUEUE_SIZE 64u
#define NET_RECV_BUFFER 700u

/* An IPv4 socket address: ip in network byte order, port in host order. */
struct net_addr {
    u32 ip;
    u16 port;
};

struct net_peer {
    u8 node[6];
    net_addr addr;
};

struct net_queue_entry {
    u32 key;
    u32 length;
    u8 data[NET_ENTRY_BYTES];
};

extern const u8 net_magic[4];
extern const u8 net_node_all[6];
extern u8 net_own_node[6];
extern net_peer net_peers[NET_MAX_PEERS];
extern u32 net_peer_count;
extern net_queue_entry net_queue[NET_QUEUE_SIZE];
extern u32 net_queue_count;
extern s32 net_log_enabled;
extern u32 net_send_logs, net_recv_logs, net_node_send_logs;
/* Lines about refused receive calls and about packets cut by small receive
 * buffers, each at most NET_DRIVER_LOG_LINES a run: a game that keeps calling
 * the same way would otherwise fill the log. */
#define NET_DRIVER_LOG_LINES 50u
extern u32 net_refusal_logs, net_cut_logs;

void net_log(const char *fmt, ...) RT_PRINTF(1, 2);
/* Empties the peer table and the queue. */
void net_tables_clear(void);
/* Appends a payload of 1..600 bytes; anything else is not queued. */
void net_queue_push(const u8 *data, u32 length);
/* Takes the waiting entry with the smallest key (earliest of equal keys). */
int net_queue_take(net_queue_entry *out);
/* Handles one received datagram from the given sender. */
void net_accept(const u8 *datagram, u32 length, net_addr from);
/* 1 for the node FF FF FF FF FF FF, "every node". */
int net_is_everyone(const u8 *node);
/* Index of the peer with this node, or -1. */
int net_find_peer(const u8 *node);

#endif

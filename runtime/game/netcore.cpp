/* netcore.cpp: peer table, receive queue and datagram acceptance. */
#include "netcore.h"

#include <stdarg.h>

// Every accepted datagram starts with these four bytes; the 16-byte header then holds the source
// node at offset 4 and the destination node at offset 10.
const u8 net_magic[4] = {'X', 'Q', 'N', '1'};
const u8 net_node_all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
u8 net_own_node[6];
net_peer net_peers[NET_MAX_PEERS];
u32 net_peer_count;
net_queue_entry net_queue[NET_QUEUE_SIZE];
u32 net_queue_count;
s32 net_log_enabled;
u32 net_send_logs, net_recv_logs, net_node_send_logs;
u32 net_refusal_logs, net_cut_logs;

void net_log(const char *fmt, ...)
{
    // Logging is off unless net_log_enabled is set; a line longer than 299 characters is cut by
    // vsnprintf.
    if (!net_log_enabled)
        return;
    char line[300];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    rt_log("net: %s\n", line);
}

void net_tables_clear(void)
{
    // Only the counts are reset: old entries stay in memory and are overwritten by later pushes.
    net_peer_count = 0;
    net_queue_count = 0;
}

static u32 read_le32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

void net_queue_push(const u8 *data, u32 length)
{
    // Empty or oversized payloads are dropped without a log line.
    if (length < 1 || length > NET_ENTRY_BYTES)
        return;
    if (net_queue_count >= NET_QUEUE_SIZE) {
        net_log("queue full, packet dropped");
        return;
    }
    net_queue_entry *e = &net_queue[net_queue_count++];
    // The key is the payload's first four bytes read little-endian, e.g. 05 00 00 00 gives 5;
    // payloads under four bytes get key 0 and so are taken first.
    e->key = length >= 4 ? read_le32(data) : 0;
    e->length = length;
    memcpy(e->data, data, length);
}

int net_queue_take(net_queue_entry *out)
{
    if (net_queue_count == 0)
        return 0;
    u32 best = 0;
    // The strict comparison keeps the earliest of equal keys: keys 7, 3, 3 take index 1, and the
    // memmove keeps the rest in arrival order.
    for (u32 i = 1; i < net_queue_count; i++)
        if (net_queue[i].key < net_queue[best].key)
            best = i;
    *out = net_queue[best];
    memmove(&net_queue[best], &net_queue[best + 1], (net_queue_count - best - 1) * sizeof net_queue[0]);
    net_queue_count--;
    return 1;
}

int net_is_everyone(const u8 *node) { return memcmp(node, net_node_all, 6) == 0; }

int net_find_peer(const u8 *node)
{
    for (u32 i = 0; i < net_peer_count; i++)
        if (memcmp(net_peers[i].node, node, 6) == 0)
            return (int)i;
    return -1;
}

static void learn_peer(const u8 *node, net_addr from)
{
    int i = net_find_peer(node);
    if (i < 0) {
        // With the table full, an unknown sender is not recorded, but its datagram is still
        // queued.
        if (net_peer_count >= NET_MAX_PEERS)
            return;
        i = (int)net_peer_count++;
        memcpy(net_peers[i].node, node, 6);
        u32 ip = from.ip;
        // The IP is in network byte order, so its bytes in memory order print as the usual dotted
        // quad.
        const u8 *b = (const u8 *)&ip;
        net_log("new player %02x%02x%02x%02x%02x%02x at %u.%u.%u.%u:%d", node[0], node[1], node[2], node[3],
                node[4], node[5], b[0], b[1], b[2], b[3], from.port);
    }
    net_peers[i].addr = from; /* the latest address wins */
}

void net_accept(const u8 *datagram, u32 length, net_addr from)
{
    if (length < NET_HEADER_SIZE || memcmp(datagram, net_magic, 4) != 0)
        return;
    const u8 *source = datagram + 4, *dest = datagram + 10;
    // A datagram carrying our own node as source is dropped before it can enter the peer table.
    if (memcmp(source, net_own_node, 6) == 0)
        return;
    /* "Every node" is no one's address: a sender claiming it would otherwise
     * become the unicast target of every broadcast. */
    if (!net_is_everyone(source))
        learn_peer(source, from);
    // The sender is learned even when the datagram is not addressed to us.
    if (memcmp(dest, net_own_node, 6) != 0 && !net_is_everyone(dest))
        return;
    const u8 *payload = datagram + NET_HEADER_SIZE;
    u32 n = length - NET_HEADER_SIZE;
    // Only the first 400 receives are logged; the type shown is payload bytes 4 to 7.
    if (net_recv_logs < 400) {
        net_recv_logs++;
        net_log("recv %u from %02x%02x%02x%02x%02x%02x type %08x", n, source[0], source[1], source[2], source[3],
                source[4], source[5], n >= 8 ? read_le32(payload + 4) : 0u);
    }
    /* Payloads longer than an entry (datagrams of 617 bytes and more) are dropped. */
    net_queue_push(payload, n);
}

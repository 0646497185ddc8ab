/* net.cpp: the UDP socket of network play: open and close, host list,
 * receiving into the queue and routing a send. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "net.h"
#include "../video/options.h"

#include <stdlib.h>

u32 net_port;
net_addr net_hosts[NET_MAX_HOSTS];
u32 net_host_count;

static SOCKET net_socket = INVALID_SOCKET;
static int wsa_started;

/* At most this many datagrams are read per pump; the rest waits for the
 * next poll, so a flood cannot hold the game. */
#define NET_PUMP_CAP 256

int net_is_open(void) { return net_socket != INVALID_SOCKET; }

static u32 settings_port(void) { return (u32)opt_get_int("net", "Port", 17733, 1024, 65535); }

/* A decimal 1..65535, else 0. */
static u32 parse_port(const char *text)
{
    if (!*text)
        return 0;
    u32 v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || v > 65535)
            return 0;
        v = v * 10 + (u32)(*p - '0');
    }
    return v >= 1 && v <= 65535 ? v : 0;
}

static void choose_port(void)
{
    char text[64];
    DWORD n = GetEnvironmentVariableA("XQ_NETPORT", text, sizeof text);
    if (n > 0 && n < sizeof text) {
        u32 port = parse_port(text);
        if (port) {
            net_port = port;
            return;
        }
        rt_log("net: XQ_NETPORT '%s' is not a port 1..65535, using the settings\n", text);
    } else if (n >= sizeof text) {
        rt_log("net: XQ_NETPORT is not a port 1..65535, using the settings\n");
    }
    net_port = settings_port();
}

static void make_own_node(void)
{
    LARGE_INTEGER pc;
    QueryPerformanceCounter(&pc);
    u64 count = (u64)pc.QuadPart;
    u32 mixed = (u32)count ^ (GetCurrentProcessId() * 0x9E3779B1u);
    net_own_node[0] = 0x02;
    net_own_node[1] = (u8)(GetTickCount() ^ (u32)(count >> 32));
    net_own_node[2] = (u8)(mixed >> 24);
    net_own_node[3] = (u8)(mixed >> 16);
    net_own_node[4] = (u8)(mixed >> 8);
    net_own_node[5] = (u8)mixed;
}

static void close_socket(void)
{
    if (net_socket != INVALID_SOCKET) {
        closesocket(net_socket);
        net_socket = INVALID_SOCKET;
    }
}

int net_transport_open(void)
{
    net_log_enabled = GetEnvironmentVariableA("XQ_NETLOG", NULL, 0) > 0;
    close_socket();
    if (!wsa_started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return 2;
        wsa_started = 1;
    }
    choose_port();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return 2;
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons((u16)net_port);
    if (bind(s, (const sockaddr *)&local, sizeof local) != 0) {
        rt_log("net: UDP port %d is in use\n", (int)net_port);
        closesocket(s);
        return 3;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    net_socket = s;
    make_own_node();
    net_tables_clear();
    net_resolve_hosts();
    return 0;
}

void net_log_opened(void)
{
    const u8 *n = net_own_node;
    rt_log("net: UDP port %d, node %02x%02x%02x%02x%02x%02x, %d host address(es)\n", (int)net_port, n[0], n[1], n[2],
           n[3], n[4], n[5], (int)net_host_count);
}

int net_transport_close(void)
{
    close_socket();
    net_tables_clear();
    net_log("closed");
    return 1;
}

/* Looks up one host item ("host" or "host:port") into the next entry. */
static void resolve_item(const char *item)
{
    char host[512];
    u32 port = net_port;
    const char *colon = strrchr(item, ':');
    size_t host_len = colon ? (size_t)(colon - item) : strlen(item);
    if (colon) {
        port = parse_port(colon + 1);
        if (!port)
            return; /* not a usable port: the item is skipped */
    }
    if (host_len == 0 || host_len >= sizeof host)
        return;
    memcpy(host, item, host_len);
    host[host_len] = 0;
    addrinfo hints, *found = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host, NULL, &hints, &found) != 0 || !found)
        return;
    const sockaddr_in *a = (const sockaddr_in *)found->ai_addr;
    net_hosts[net_host_count].ip = a->sin_addr.s_addr;
    net_hosts[net_host_count].port = (u16)port;
    net_host_count++;
    freeaddrinfo(found);
    net_log("host %s", item);
}

void net_resolve_hosts(void)
{
    char list[NET_CONNECT_BYTES];
    DWORD n = GetEnvironmentVariableA("XQ_NETCONNECT", list, sizeof list);
    if (n >= sizeof list)
        rt_log("net: XQ_NETCONNECT is longer than %u characters, using the settings\n", (u32)sizeof list - 1);
    if (n == 0 || n >= sizeof list)
        opt_get_string("net", "Connect", "", list, sizeof list);
    net_host_count = 0;
    char *p = list;
    while (*p && net_host_count < NET_MAX_HOSTS) {
        size_t len = strcspn(p, ",; \t");
        if (len > 0) {
            char save = p[len];
            p[len] = 0;
            resolve_item(p);
            p[len] = save;
        }
        p += len;
        if (*p)
            p++;
    }
}

void net_pump(void)
{
    u8 buf[NET_RECV_BUFFER];
    for (int i = 0; i < NET_PUMP_CAP && net_socket != INVALID_SOCKET; i++) {
        sockaddr_in from;
        int from_len = sizeof from;
        int got = recvfrom(net_socket, (char *)buf, sizeof buf, 0, (sockaddr *)&from, &from_len);
        if (got < 0) {
            int err = WSAGetLastError();
            /* A reset from an earlier send and a datagram longer than the
             * buffer are skipped; anything else means nothing is waiting. */
            if (err == WSAECONNRESET || err == WSAEMSGSIZE)
                continue;
            return;
        }
        net_addr sender = {from.sin_addr.s_addr, ntohs(from.sin_port)};
        net_accept(buf, (u32)got, sender);
    }
}

int net_queue_pop(net_queue_entry *out)
{
    if (net_socket != INVALID_SOCKET)
        net_pump();
    return net_queue_take(out);
}

static void send_to(const u8 *datagram, u32 length, net_addr to)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to.ip;
    a.sin_port = htons(to.port);
    sendto(net_socket, (const char *)datagram, (int)length, 0, (const sockaddr *)&a, sizeof a);
}

static int same_addr(net_addr a, net_addr b) { return a.ip == b.ip && a.port == b.port; }

/* The addresses one datagram has gone to, so none gets it twice. */
struct net_sent_list {
    net_addr to[1 + NET_MAX_HOSTS + NET_MAX_PEERS];
    u32 count;
};

static void send_once(net_sent_list *sent, const u8 *datagram, u32 length, net_addr to)
{
    for (u32 i = 0; i < sent->count; i++)
        if (same_addr(sent->to[i], to))
            return;
    sent->to[sent->count++] = to;
    send_to(datagram, length, to);
}

/* 1 when [addr, addr + len) runs on past the 4 GiB end onto address 0. */
static int wraps(u32 addr, u32 len) { return (u64)addr + len > GUEST_SPACE_SIZE; }

int net_send_packet(u32 header, u32 header_len, u32 data, u32 data_len, const u8 *dest)
{
    if (net_socket == INVALID_SOCKET || header_len > NET_MAX_PAYLOAD || data_len > NET_MAX_PAYLOAD ||
        (u64)header_len + data_len > NET_MAX_PAYLOAD)
        return 0;
    /* A packet of no bytes reaches no one (every receiver ignores a bare
     * header), and a part that wraps at 4 GiB would take the counter and
     * the payload from memory the call never named. */
    if (header_len + data_len == 0 || wraps(header, header_len) || wraps(data, data_len))
        return 0;
    u32 counter = guest_read32(NET_SEND_COUNTER);
    u8 counter_bytes[4] = {(u8)counter, (u8)(counter >> 8), (u8)(counter >> 16), (u8)(counter >> 24)};
    guest_write_block(header, counter_bytes, header_len < 4 ? header_len : 4);
    guest_write32(NET_SEND_COUNTER, counter + 1);

    u8 dgram[NET_HEADER_SIZE + NET_MAX_PAYLOAD];
    memcpy(dgram, net_magic, 4);
    memcpy(dgram + 4, net_own_node, 6);
    memcpy(dgram + 10, dest, 6);
    guest_read_block(dgram + NET_HEADER_SIZE, header, header_len);
    guest_read_block(dgram + NET_HEADER_SIZE + header_len, data, data_len);
    u32 payload_len = header_len + data_len, length = NET_HEADER_SIZE + payload_len;

    if (net_send_logs < 400) {
        net_send_logs++;
        u8 type[4] = {0, 0, 0, 0};
        if (header_len > 4)
            memcpy(type, dgram + NET_HEADER_SIZE + 4, header_len - 4 < 4 ? header_len - 4 : 4);
        net_log("send %u+%u to %02x%02x%02x%02x%02x%02x type %08x", header_len, data_len, dest[0], dest[1], dest[2],
                dest[3], dest[4], dest[5], (u32)type[0] | (u32)type[1] << 8 | (u32)type[2] << 16 | (u32)type[3] << 24);
    }

    if (memcmp(dest, net_own_node, 6) == 0) {
        net_queue_push(dgram + NET_HEADER_SIZE, payload_len);
        return 1;
    }
    /* A broadcast is never a unicast, whatever the peer table holds. */
    int to_all = net_is_everyone(dest);
    int peer = to_all ? -1 : net_find_peer(dest);
    if (peer >= 0) {
        send_to(dgram, length, net_peers[peer].addr);
        return 1;
    }
    /* Each address once: a host listed twice, a peer that is also a host,
     * and an instance that came back at its address under a new node (its
     * old node stays in the table) would otherwise get the packet twice. */
    static net_sent_list sent;
    sent.count = 0;
    net_addr everyone = {htonl(INADDR_BROADCAST), (u16)net_port};
    send_once(&sent, dgram, length, everyone);
    for (u32 i = 0; i < net_host_count; i++)
        send_once(&sent, dgram, length, net_hosts[i]);
    for (u32 i = 0; i < net_peer_count; i++)
        send_once(&sent, dgram, length, net_peers[i].addr);
    if (to_all)
        net_queue_push(dgram + NET_HEADER_SIZE, payload_len);
    return 1;
}

void net_apply_settings(void)
{
    if (net_port == 0)
        net_port = settings_port();
    net_resolve_hosts();
}

void net_get_connect(char *buf, u32 size) { opt_get_string("net", "Connect", "", buf, size); }

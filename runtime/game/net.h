/* net.h: the UDP transport of network play and the settings it reads. */
#ifndef QUENDAR_NET_H
#define QUENDAR_NET_H

#include "netcore.h"

#define NET_MAX_HOSTS 8u
/* The longest host list taken, from XQ_NETCONNECT or [net] Connect, and its terminator. */
#define NET_CONNECT_BYTES 512
#define NET_SEND_COUNTER 0x805954u

extern u32 net_port;
extern net_addr net_hosts[NET_MAX_HOSTS];
extern u32 net_host_count;

/* Opens the transport: 0 open, 2 no sockets library or socket, 3 port in use. */
int net_transport_open(void);
/* Logs the opened line (after the game's side is prepared). */
void net_log_opened(void);
/* Closes the socket and empties the tables; 1. */
int net_transport_close(void);
int net_is_open(void);
void net_pump(void);
int net_queue_pop(net_queue_entry *out);
int net_send_packet(u32 header, u32 header_len, u32 data, u32 data_len, const u8 *dest);
void net_resolve_hosts(void);

/* The window menu's side. */
void net_apply_settings(void);
void net_get_connect(char *buf, u32 size);
/* The modal join dialog over the owner window (a HWND, or null): sets
 * [net] Connect and rebuilds the host list when confirmed.  1 confirmed,
 * 0 cancelled or closed. */
int net_join_dialog(void *owner);

#endif

/* netdriver.h: natives of the game's network driver. */
#ifndef QUENDAR_NETDRIVER_H
#define QUENDAR_NETDRIVER_H

#include "rt.h"

void net_open(void);
void net_close(void);
void net_receive_split(void);
void net_receive_scratch(void);
void net_send_to_node(void);
void net_send_to_address(void);
void net_poll(void);

#endif

/* netdriver.cpp: the network driver's natives.  Not built yet: each stops
 * with a fatal error naming itself. */
#include "netdriver.h"

void net_open(void) { rt_fatal("native %s is not built yet", "net_open"); }
void net_close(void) { rt_fatal("native %s is not built yet", "net_close"); }
void net_receive_split(void) { rt_fatal("native %s is not built yet", "net_receive_split"); }
void net_receive_scratch(void) { rt_fatal("native %s is not built yet", "net_receive_scratch"); }
void net_send_to_node(void) { rt_fatal("native %s is not built yet", "net_send_to_node"); }
void net_send_to_address(void) { rt_fatal("native %s is not built yet", "net_send_to_address"); }
void net_poll(void) { rt_fatal("native %s is not built yet", "net_poll"); }

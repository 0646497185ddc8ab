/* net.h: network play as the window menu sees it. */
#ifndef QUENDAR_NET_H
#define QUENDAR_NET_H

#include "../core/rt.h"

#include <windows.h>

/* The modal join dialog; 1 when the user confirmed an address. */
int net_join_dialog(HWND owner);
/* Takes up a changed [net] section. */
void net_apply_settings(void);
/* [net] Connect into the buffer (empty by default). */
void net_get_connect(char *buf, u32 size);

#endif

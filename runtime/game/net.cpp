/* net.cpp: network play.  Only what the window menu needs exists yet: the
 * join dialog is not built, and there is no transport that could take up
 * changed settings. */
#include "net.h"
#include "../video/options.h"

int net_join_dialog(HWND owner)
{
    (void)owner;
    rt_log("net: network play is not built yet; no join dialog\n");
    return 0;
}

void net_apply_settings(void) {}

void net_get_connect(char *buf, u32 size)
{
    opt_get_string("net", "Connect", "", buf, size);
}

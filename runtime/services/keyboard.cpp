/* keyboard.cpp: the keyboard BIOS and the keyboard buffer.  Not provided yet:
 * every int 16h call is logged and answered with the carry flag set, the
 * buffer never holds a key, and waiting for one is fatal. */
#include "keyboard.h"
#include "services.h"

void bios_int16(void)
{
    rt_log("bios_int16: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}

int kbd_buffer_ready(void)
{
    return 0;
}

int kbd_buffer_get(u16 *key, int wait)
{
    if (wait)
        rt_fatal("waiting for a key: the keyboard buffer is not built yet");
    *key = 0;
    return 0;
}

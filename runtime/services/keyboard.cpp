/* keyboard.cpp: the keyboard BIOS (int 16h) and its key buffer.
 *
 * The host event pump puts one key for every key press and auto-repeat; the
 * guest takes them through int 16h and the DOS console functions.  Waiting
 * for a key keeps the machine going: timer interrupts, frames and host
 * events all run from the wait loop. */
#include "keyboard.h"
#include "services.h"

#include "../core/input.h"
#include "../core/regs.h"
#include "../video/frame.h"

u16 key_buffer[KEY_BUFFER_SIZE];
u32 key_write_index, key_read_index;

int kbd_buffer_put(u16 key)
{
    u32 next = (key_write_index + 1) % KEY_BUFFER_SIZE;
    if (next == key_read_index)
        return 0;
    key_buffer[key_write_index] = key;
    key_write_index = next;
    return 1;
}

void kbd_buffer_clear(void) { key_write_index = key_read_index = 0; }

static int kbd_buffer_empty(void) { return key_write_index == key_read_index; }

int kbd_buffer_ready(void)
{
    input_pump();
    return !kbd_buffer_empty();
}

int kbd_buffer_get(u16 *key, int wait)
{
    input_pump();
    while (kbd_buffer_empty()) {
        if (!wait)
            return 0;
        rt_service();
        video_frame(0);
        input_pump();
    }
    *key = key_buffer[key_read_index];
    key_read_index = (key_read_index + 1) % KEY_BUFFER_SIZE;
    return 1;
}

void bios_int16(void)
{
    u16 key;
    switch (reg_ah()) {
    case 0x00:
    case 0x10:
        kbd_buffer_get(&key, 1);
        set_lo16(&cpu.eax, key);
        break;
    case 0x01:
    case 0x11:
        input_pump();
        if (kbd_buffer_empty()) {
            cpu.zf = 1;
        } else {
            set_lo16(&cpu.eax, key_buffer[key_read_index]);
            cpu.zf = 0;
        }
        break;
    case 0x02:
    case 0x12:
        set_lo8(&cpu.eax, 0); /* no shift keys down */
        break;
    case 0x05:
        /* Stores the key in CX as if typed: AL = 0 stored, 1 buffer full.
         * Left alone, AL would keep what the caller put there, most often
         * 0, and a key never stored would read as stored. */
        set_lo8(&cpu.eax, kbd_buffer_put((u16)cpu.ecx) ? 0 : 1);
        break;
    }
}

/* input.cpp: the host input pump.
 *
 * SDL keyboard events become set 1 scancodes for the keyboard interrupt
 * (through the keyboard ring) and BIOS keystrokes (through the key buffer);
 * SDL mouse events become the position, buttons and motion counters of the
 * int 33h driver.  Window-menu commands, Alt+Enter and closing the window
 * are handled here too.  Three environment variables replay scripted input
 * against the SDL clock, so that the game can run without a person. */
#include "input.h"
#include "machine.h"

#include "../services/keyboard.h"
#include "../services/mouse.h"
#include "../video/frame.h"
#include "../video/options.h"
#include "../video/window.h"

#include <stdlib.h>
#include <string.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

s32 mouse_x, mouse_y;
u32 mouse_buttons;

int (*input_has_focus)(void) = video_has_focus;

u32 mouse_get_buttons(void) { return mouse_buttons; }

/* ---- key map ----------------------------------------------------------------- */

/* The US layout; the grey keys give their plain codes without the E0h
 * prefix, right Ctrl and Alt the codes of the left ones. */
const keymap_entry keymap[KEYMAP_SIZE] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 0x1B, 0x1B},
    {SDL_SCANCODE_1, 0x02, '1', '!'},
    {SDL_SCANCODE_2, 0x03, '2', '@'},
    {SDL_SCANCODE_3, 0x04, '3', '#'},
    {SDL_SCANCODE_4, 0x05, '4', '$'},
    {SDL_SCANCODE_5, 0x06, '5', '%'},
    {SDL_SCANCODE_6, 0x07, '6', '^'},
    {SDL_SCANCODE_7, 0x08, '7', '&'},
    {SDL_SCANCODE_8, 0x09, '8', '*'},
    {SDL_SCANCODE_9, 0x0A, '9', '('},
    {SDL_SCANCODE_0, 0x0B, '0', ')'},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_'},
    {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08, 0x08},
    {SDL_SCANCODE_TAB, 0x0F, 0x09, 0x09},
    {SDL_SCANCODE_Q, 0x10, 'q', 'Q'},
    {SDL_SCANCODE_W, 0x11, 'w', 'W'},
    {SDL_SCANCODE_E, 0x12, 'e', 'E'},
    {SDL_SCANCODE_R, 0x13, 'r', 'R'},
    {SDL_SCANCODE_T, 0x14, 't', 'T'},
    {SDL_SCANCODE_Y, 0x15, 'y', 'Y'},
    {SDL_SCANCODE_U, 0x16, 'u', 'U'},
    {SDL_SCANCODE_I, 0x17, 'i', 'I'},
    {SDL_SCANCODE_O, 0x18, 'o', 'O'},
    {SDL_SCANCODE_P, 0x19, 'p', 'P'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
    {SDL_SCANCODE_RETURN, 0x1C, 0x0D, 0x0D},
    {SDL_SCANCODE_LCTRL, 0x1D, 0, 0},
    {SDL_SCANCODE_A, 0x1E, 'a', 'A'},
    {SDL_SCANCODE_S, 0x1F, 's', 'S'},
    {SDL_SCANCODE_D, 0x20, 'd', 'D'},
    {SDL_SCANCODE_F, 0x21, 'f', 'F'},
    {SDL_SCANCODE_G, 0x22, 'g', 'G'},
    {SDL_SCANCODE_H, 0x23, 'h', 'H'},
    {SDL_SCANCODE_J, 0x24, 'j', 'J'},
    {SDL_SCANCODE_K, 0x25, 'k', 'K'},
    {SDL_SCANCODE_L, 0x26, 'l', 'L'},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0, 0},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
    {SDL_SCANCODE_Z, 0x2C, 'z', 'Z'},
    {SDL_SCANCODE_X, 0x2D, 'x', 'X'},
    {SDL_SCANCODE_C, 0x2E, 'c', 'C'},
    {SDL_SCANCODE_V, 0x2F, 'v', 'V'},
    {SDL_SCANCODE_B, 0x30, 'b', 'B'},
    {SDL_SCANCODE_N, 0x31, 'n', 'N'},
    {SDL_SCANCODE_M, 0x32, 'm', 'M'},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<'},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?'},
    {SDL_SCANCODE_RSHIFT, 0x36, 0, 0},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', '*'},
    {SDL_SCANCODE_LALT, 0x38, 0, 0},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, 0, 0},
    {SDL_SCANCODE_F1, 0x3B, 0, 0},
    {SDL_SCANCODE_F2, 0x3C, 0, 0},
    {SDL_SCANCODE_F3, 0x3D, 0, 0},
    {SDL_SCANCODE_F4, 0x3E, 0, 0},
    {SDL_SCANCODE_F5, 0x3F, 0, 0},
    {SDL_SCANCODE_F6, 0x40, 0, 0},
    {SDL_SCANCODE_F7, 0x41, 0, 0},
    {SDL_SCANCODE_F8, 0x42, 0, 0},
    {SDL_SCANCODE_F9, 0x43, 0, 0},
    {SDL_SCANCODE_F10, 0x44, 0, 0},
    {SDL_SCANCODE_HOME, 0x47, 0, 0},
    {SDL_SCANCODE_UP, 0x48, 0, 0},
    {SDL_SCANCODE_PAGEUP, 0x49, 0, 0},
    {SDL_SCANCODE_LEFT, 0x4B, 0, 0},
    {SDL_SCANCODE_RIGHT, 0x4D, 0, 0},
    {SDL_SCANCODE_END, 0x4F, 0, 0},
    {SDL_SCANCODE_DOWN, 0x50, 0, 0},
    {SDL_SCANCODE_PAGEDOWN, 0x51, 0, 0},
    {SDL_SCANCODE_INSERT, 0x52, 0, 0},
    {SDL_SCANCODE_DELETE, 0x53, 0, 0},
    {SDL_SCANCODE_F11, 0x57, 0, 0},
    {SDL_SCANCODE_F12, 0x58, 0, 0},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 0x0D, 0x0D},
    {SDL_SCANCODE_RCTRL, 0x1D, 0, 0},
    {SDL_SCANCODE_RALT, 0x38, 0, 0},
};

const keymap_entry *keymap_find_sdl(s32 sdl_scancode)
{
    for (u32 i = 0; i < KEYMAP_SIZE; i++)
        if (keymap[i].sdl_scancode == sdl_scancode)
            return &keymap[i];
    return 0;
}

const keymap_entry *keymap_find_pc(u32 pc_scancode)
{
    for (u32 i = 0; i < KEYMAP_SIZE; i++)
        if (keymap[i].pc_scancode == pc_scancode)
            return &keymap[i];
    return 0;
}

/* ---- scripts ------------------------------------------------------------------- */

static u64 input_last_tick = ~0ull;
static int input_scripts_read;
static int input_hidden;
static char input_click_script[256];
static u32 input_click_step;
static input_key_event input_keys[INPUT_KEY_EVENTS];
static u32 input_key_count;
static char input_mouse_script[512];
static u32 input_mouse_step;

/* The keys down, by make code: their make code went into the keyboard
 * ring and their break code has not followed yet.  The ring always keeps
 * one free place for each of them: a
 * guest whose keyboard handler counts keys as down from make to break would
 * otherwise, after a ring filled by auto-repeat, never see the release and
 * keep the key down for good. */
static u8 input_key_down[0x80];
static u32 input_keys_down;

void input_reset_state(void)
{
    input_last_tick = ~0ull;
    input_scripts_read = 0;
    input_click_script[0] = 0;
    input_click_step = 0;
    input_key_count = 0;
    input_mouse_script[0] = 0;
    input_mouse_step = 0;
    mouse_x = mouse_y = 0;
    mouse_buttons = 0;
    memset(input_key_down, 0, sizeof input_key_down);
    input_keys_down = 0;
}

/* Copies a script into its buffer, only its whole entries when it is longer
 * (script_fit). */
static void copy_script(const char *name, char *buf, size_t size)
{
    const char *v = getenv(name);
    if (!v)
        v = "";
    if (!script_fit(v, strlen(v), buf, size))
        return;
    rt_log("test: %s is longer than %u characters: only the whole entries within them are used\n", name,
           (u32)size - 1);
}

/* A scripted key must be a make code of set 1 (01h..7Fh): a larger number
 * would be cut to a byte, and one with bit 7 set is a key's release. */
static void drop_keys_without_make_code(void)
{
    u32 kept = 0;
    for (u32 i = 0; i < input_key_count; i++) {
        if (input_keys[i].scancode >= 0x01 && input_keys[i].scancode <= 0x7F)
            input_keys[kept++] = input_keys[i];
        else
            rt_log("test: key %x at %u is not a make code (01 to 7f), not used\n", input_keys[i].scancode,
                   input_keys[i].start_ms);
    }
    input_key_count = kept;
}

static void input_read_scripts(void)
{
    input_scripts_read = 1;
    input_hidden = getenv("XQ_HIDDEN") != 0;
    copy_script("XQ_CLICK", input_click_script, sizeof input_click_script);
    copy_script("XQ_MOUSE", input_mouse_script, sizeof input_mouse_script);
    const char *keys = getenv("XQ_KEYS");
    input_key_count = keys ? script_parse_keys(keys, input_keys, INPUT_KEY_EVENTS) : 0;
    drop_keys_without_make_code();
}

static u32 kbd_ring_free(void)
{
    return KBD_RING_SIZE - 1 - (kbd_head + KBD_RING_SIZE - kbd_tail) % KBD_RING_SIZE;
}

/* A make code goes in only when the places owed to the keys down, its own
 * break included, stay free after it; else it is dropped. */
static void push_make(u8 code)
{
    u32 owed = input_keys_down + (input_key_down[code] ? 0 : 1);
    if (kbd_ring_free() < 1 + owed || !kbd_ring_push(code))
        return;
    if (!input_key_down[code]) {
        input_key_down[code] = 1;
        input_keys_down++;
    }
}

/* The break code of a key down has its place kept; one of a key that is not
 * down (released without a press, or whose make code was dropped) only
 * takes a place nobody is owed. */
static void push_break(u8 code)
{
    if (input_key_down[code]) {
        input_key_down[code] = 0;
        input_keys_down--;
        kbd_ring_push((u8)(code | 0x80));
    } else if (kbd_ring_free() > input_keys_down) {
        kbd_ring_push((u8)(code | 0x80));
    }
}

/* Scancodes of set 1: bit 7 set is a key's release. */
static void push_scancode(u8 code)
{
    if (code & 0x80)
        push_break(code & 0x7F);
    else
        push_make(code);
    poll_flag = 1;
}

/* Keeps the pointer inside the picture of the current mode; while the
 * mode's size is not known, only above 0. */
static void clamp_mouse_position(void)
{
    if (mouse_x < 0)
        mouse_x = 0;
    if (mouse_y < 0)
        mouse_y = 0;
    if (video_width && (u32)mouse_x >= video_width)
        mouse_x = (s32)video_width - 1;
    if (video_height && (u32)mouse_y >= video_height)
        mouse_y = (s32)video_height - 1;
}

/* A scripted click lands where the host pointer at that place would: a
 * place outside the picture would reach the guest outside the range it gave
 * the driver (a negative x as FFxxh). */
static void click_step(u64 now)
{
    s32 e[3];
    if (!script_entry3(input_click_script, input_click_step / 2, ',', e))
        return;
    if (input_click_step % 2 == 0) {
        if ((s64)now < (s64)e[2])
            return;
        mouse_buttons |= 1;
        mouse_x = e[0];
        mouse_y = e[1];
        clamp_mouse_position();
        mouse_button_event(1, 1);
        input_click_step++;
        rt_log("test: click %d,%d\n", mouse_x, mouse_y);
    } else if ((s64)now >= (s64)e[2] + 300) {
        mouse_buttons &= ~1u;
        mouse_button_event(1, 0);
        input_click_step++;
    }
}

static void key_steps(u64 now)
{
    for (u32 i = 0; i < input_key_count; i++) {
        input_key_event *k = &input_keys[i];
        if (k->state == 0 && now >= k->start_ms) {
            const keymap_entry *e = keymap_find_pc(k->scancode);
            push_scancode((u8)k->scancode);
            kbd_buffer_put((u16)(k->scancode << 8 | (e ? e->ascii : 0)));
            k->state = 1;
            rt_log("test: key %02x\n", k->scancode);
        } else if (k->state == 1 && now >= (u64)k->start_ms + k->hold_ms) {
            push_scancode((u8)(k->scancode | 0x80));
            k->state = 2;
        }
    }
}

static void mouse_step(u64 now)
{
    s32 e[3];
    if (!script_entry3(input_mouse_script, input_mouse_step, ':', e) || (s64)now < (s64)e[0])
        return;
    mouse_add_motion(e[1], e[2]);
    input_mouse_step++;
    rt_log("test: mouse %d,%d\n", e[1], e[2]);
}

/* ---- host events ----------------------------------------------------------------- */

/* Relative mouse mode while the guest reads the motion counters (within the
 * last 400 ms) in a focused, visible window; the host cursor only without
 * focus. */
static void pointer_mode(u64 now, int focus)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_bool relative = (SDL_bool)(mouse_motion_read_ticks != 0 &&
                                   now - mouse_motion_read_ticks <= 399 && focus && !input_hidden);
    if (SDL_GetRelativeMouseMode() != relative)
        SDL_SetRelativeMouseMode(relative);
    int shown = focus ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != shown)
        SDL_ShowCursor(shown);
}

static void key_event(const SDL_KeyboardEvent *key)
{
    if (key->type == SDL_KEYDOWN && key->keysym.scancode == SDL_SCANCODE_RETURN &&
        (key->keysym.mod & KMOD_ALT)) {
        video_set_fullscreen(!opt_fullscreen);
        return;
    }
    const keymap_entry *e = keymap_find_sdl(key->keysym.scancode);
    if (!e)
        return;
    if (key->type == SDL_KEYDOWN) {
        push_scancode(e->pc_scancode);
        u8 ascii = (key->keysym.mod & KMOD_SHIFT) ? e->ascii_shift : e->ascii;
        kbd_buffer_put((u16)(e->pc_scancode << 8 | ascii));
    } else if (!key->repeat) {
        push_scancode((u8)(e->pc_scancode | 0x80));
    }
}

static void motion_event(const SDL_MouseMotionEvent *m)
{
    video_window_to_game(m->x, m->y, &mouse_x, &mouse_y);
    clamp_mouse_position();
    mouse_add_motion(m->xrel, m->yrel);
}

static void button_event(const SDL_MouseButtonEvent *b)
{
    u32 mask = b->button == SDL_BUTTON_LEFT ? 1u : b->button == SDL_BUTTON_RIGHT ? 2u
             : b->button == SDL_BUTTON_MIDDLE ? 4u : 0u;
    if (b->type == SDL_MOUSEBUTTONDOWN)
        mouse_buttons |= mask;
    else
        mouse_buttons &= ~mask;
    mouse_button_event(mask, b->type == SDL_MOUSEBUTTONDOWN);
}

static void window_message(const SDL_SysWMEvent *w)
{
    if (!w->msg || w->msg->msg.win.msg != WM_COMMAND)
        return;
    u64 wparam = (u64)w->msg->msg.win.wParam;
    if (((wparam >> 16) & 0xFFFF) == 0) /* a menu, not a control's notification */
        menu_command((u32)(wparam & 0xFFFF));
}

static void host_events(int focus)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_QUIT:
            rt_log("window closed\n");
            SDL_Quit();
            exit(0);
        case SDL_SYSWMEVENT: window_message(&ev.syswm); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: key_event(&ev.key); break;
        case SDL_MOUSEMOTION:
            if (focus)
                motion_event(&ev.motion);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: button_event(&ev.button); break;
        }
    }
}

void input_pump(void)
{
    u64 now = video_clock_ms();
    if (now == input_last_tick)
        return;
    input_last_tick = now;
    if (!input_scripts_read)
        input_read_scripts();
    click_step(now);
    key_steps(now);
    int focus = input_has_focus();
    pointer_mode(now, focus);
    mouse_step(now);
    host_events(focus);
}

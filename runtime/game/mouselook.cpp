/* mouselook.cpp: mouse turn and look, the forward-move cap and the three
 * extra lines (MOUSE, MOUSE SPEED, FREELOOK) of the game's options panel.
 *
 * The settings [game] Mouse, MouseSpeed and MouseLook are read at every use,
 * so the window menu, the panel and the file always agree. */
#include "mouselook.h"

#include "../services/mem.h"
#include "../video/options.h"

#include <math.h>
#include <string.h>

/* Game addresses. */
#define MOUSE_DX 0x804656u
#define MOUSE_DY 0x804658u
#define PITCH 0x4B0B42u
#define PITCH_COPY 0x4B0A50u
#define PANEL_SELECTED 0x649870u
#define PANEL_INPUT 0x64985Cu
#define PANEL_COLOURS 0x4AD464u
#define PANEL_BLINK 0x4B0BB8u
#define SHIFT_LEFT 0x7E9E42u
#define SHIFT_RIGHT 0x7E9E4Eu
#define SPEED_MAX 0x4B0B46u
#define SPEED_FWD 0x4B0A64u
#define PLAYER_FLAG 0x4B0ABCu
#define PLAYER_RECORD 0x4B0AB0u
#define PLAYER_STATE 10u
#define TEXT_DRAW 0x443604u
#define TEXT_UNDERLINE 0x443660u
#define MOVE_FWD 0x43D2B8u
#define TEXT_SCRATCH 0x32100000u
#define TEXT_SLOT_SIZE 32u

#define PANEL_ENTRIES 5u

double mouse_carry_x, mouse_carry_y;
s32 look_pitch, look_pitch_written = LOOK_NONE, look_pitch_saved = LOOK_NONE;

static const double speed_factors[5] = {0.5, 0.7071, 1.0, 1.4142, 2.0};

static s32 setting_mouse(void) { return opt_get_int("game", "Mouse", 1, 0, 1); }
static s32 setting_speed(void) { return opt_get_int("game", "MouseSpeed", 3, 1, 5); }
static s32 setting_look(void) { return opt_get_int("game", "MouseLook", 1, 0, 1); }

static void look_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

/* v truncated toward zero, the fraction left in *carry; the stored delta
 * stays within the i16 range so a large scaled delta cannot wrap around. */
static s16 scale_delta(double v, double *carry)
{
    double whole = trunc(v);
    *carry = v - whole;
    if (whole > 32767.0)
        return 32767;
    if (whole < -32768.0)
        return -32768;
    return (s16)whole;
}

static void look_update_pitch(s16 dy, double factor)
{
    s32 game_pitch = (s16)guest_read16(PITCH);
    s32 p = look_pitch;
    if (game_pitch != look_pitch_written) {
        look_pitch_saved = game_pitch;
        p = game_pitch;
    }
    /* the step is within the 16-bit range (dy has 16 bits, the factor is at
     * most 2), so holding it there changes no pitch after the clamp below */
    s32 m = scale_delta(dy * factor * 0.5 + mouse_carry_y, &mouse_carry_y);
    p += m;
    if (p > 128)
        p = 128;
    if (p < -128)
        p = -128;
    look_pitch = p;
    if (m != 0)
        guest_write16(PITCH_COPY, (u16)p);
    look_pitch_written = p;
    guest_write16(PITCH, (u16)p);
    guest_write16(MOUSE_DY, 0);
}

void N_mouse_read(void)
{
    look_run_original("N_mouse_read");
    s32 mouse = setting_mouse();
    s32 look = setting_look();
    patch_vars[1] = (mouse == 1 && look == 1) ? 1u : 0u;
    if (mouse == 0) {
        mouse_carry_x = mouse_carry_y = 0;
        guest_write16(MOUSE_DX, 0);
        guest_write16(MOUSE_DY, 0);
        return;
    }
    double factor = speed_factors[setting_speed() - 1];
    s16 dx = (s16)guest_read16(MOUSE_DX);
    guest_write16(MOUSE_DX, (u16)scale_delta(dx * factor + mouse_carry_x, &mouse_carry_x));

    s16 dy = (s16)guest_read16(MOUSE_DY);
    if (look == 1) {
        look_update_pitch(dy, factor);
        return;
    }
    s32 game_pitch = (s16)guest_read16(PITCH);
    if (look_pitch_written != LOOK_NONE && game_pitch == look_pitch_written && look_pitch_saved != LOOK_NONE) {
        guest_write16(PITCH, (u16)look_pitch_saved);
        look_pitch_written = LOOK_NONE;
    }
    guest_write16(MOUSE_DY, (u16)scale_delta(dy * factor + mouse_carry_y, &mouse_carry_y));
}

/* Calls a game routine with the registers already set in cpu: its own
 * address as the return address, and the stack put back as it was before. */
static void call_game(u32 routine)
{
    u32 esp = cpu.esp;
    guest_call(routine);
    cpu.esp = esp;
}

static u32 panel_colours_alt(void) { return guest_read16(PANEL_COLOURS) != 0; }

void panel_draw_line(u32 entry, u32 y, const char *text, u32 slot)
{
    u32 colour;
    if (guest_read16(PANEL_INPUT) > 2 && guest_read16(PANEL_SELECTED) == entry && (guest_read8(PANEL_BLINK) & 8))
        colour = 255;
    else
        colour = panel_colours_alt() ? 70 : 46;
    char line[TEXT_SLOT_SIZE];
    size_t n = strlen(text);
    if (n > TEXT_SLOT_SIZE - 1)
        n = TEXT_SLOT_SIZE - 1;
    memcpy(line, text, n);
    line[n] = 0;
    u32 at = TEXT_SCRATCH + slot * TEXT_SLOT_SIZE;
    guest_write_block(at, line, (u32)n + 1);

    cpu.eax = at;
    cpu.ecx = colour;
    cpu.edx = 162;
    cpu.ebx = y;
    call_game(TEXT_DRAW);

    cpu.eax = 160;
    cpu.ecx = 0;
    cpu.edx = y - 2;
    cpu.ebx = panel_colours_alt() ? 128 : 32;
    call_game(TEXT_UNDERLINE);
}

void N_menu_draw(void)
{
    patch_vars[0] = PANEL_ENTRIES;
    look_run_original("N_menu_draw");
    u32 saved[8];
    memcpy(saved, &cpu.eax, sizeof saved);

    s32 mouse = setting_mouse();
    panel_draw_line(3, 152, mouse == 1 ? "MOUSE ON" : "MOUSE OFF", 0);
    panel_draw_line(4, 184, "MOUSE SPEED", 1);

    char stars[6];
    s32 speed = setting_speed();
    memset(stars, '*', (size_t)speed);
    stars[speed] = 0;
    u32 at = TEXT_SCRATCH + 2 * TEXT_SLOT_SIZE;
    guest_write_block(at, stars, (u32)speed + 1);
    cpu.eax = at;
    cpu.ecx = (panel_colours_alt() && mouse == 1) ? 128 : 64;
    cpu.edx = 162;
    cpu.ebx = 204;
    call_game(TEXT_DRAW);

    panel_draw_line(5, 224, setting_look() == 1 ? "FREELOOK ON" : "FREELOOK OFF", 3);
    memcpy(&cpu.eax, saved, sizeof saved);
}

void N_menu_enter(void)
{
    u32 entry = guest_read16(PANEL_SELECTED);
    if (entry <= 2) {
        look_run_original("N_menu_enter");
        return;
    }
    if (entry == 3)
        opt_set_int("game", "Mouse", !setting_mouse());
    else if (entry == 4)
        opt_set_int("game", "MouseSpeed", setting_speed() % 5 + 1);
    else if (entry == 5)
        opt_set_int("game", "MouseLook", !setting_look());
    native_return();
}

/* The state byte of the player record that the game points at, or 0 (no
 * state) when the record does not lie in the program's memory: the pointer is
 * the game's own data, and read through it may not reach past the heap top
 * or wrap at 4 GiB. */
static u8 player_state(void)
{
    u32 record = guest_read32(PLAYER_RECORD);
    if (!mem_range_in_program(record, PLAYER_STATE + 1))
        return 0;
    return guest_read8(record + PLAYER_STATE);
}

void N_move_fwd(void)
{
    look_run_original("N_move_fwd");
    if (guest_read8(SHIFT_LEFT) == 0 && guest_read8(SHIFT_RIGHT) == 0)
        return;
    s32 cap = (s16)guest_read16(SPEED_MAX) >> 1;
    if (guest_read16(PLAYER_FLAG) == 0) {
        u8 state = player_state();
        if (state == 5 || state == 9)
            cap >>= 1;
    }
    if (cap < (s16)guest_read16(SPEED_FWD))
        guest_write16(SPEED_FWD, (u16)cap);
}

void game_call_move_fwd(void)
{
    call_game(MOVE_FWD);
    native_return();
}

/* input_fixture.h: a fresh keyboard, mouse driver and event pump for each
 * test, a millisecond clock and a window focus that the test sets by hand,
 * and guest event handlers that are test host functions. */
#ifndef QUENDAR_INPUT_FIXTURE_H
#define QUENDAR_INPUT_FIXTURE_H

#include "test_support.h"
#include "core/input.h"
#include "core/machine.h"
#include "services/keyboard.h"
#include "services/mouse.h"
#include "video/frame.h"
#include "video/options.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

extern u64 fake_ms;
extern int fake_focus;

/* Guest addresses of the test handlers. */
enum : u32 {
    H_MOUSE = 0x403000,        /* records its registers, changes all of them, returns far */
    H_MOUSE_NESTED = 0x403100, /* as H_MOUSE, and runs the delivery again inside */
    H_MOUSE_UNMASK = 0x403200, /* as H_MOUSE, and sets the mask to 0 through int 33h 0Ch */
    H_TIMER_WAITS = 0x403300,  /* a timer handler that waits for a key with kbd_buffer_get */
    H_NO_CODE = 0x403400,      /* no host function */
    H_KBD_TRACK = 0x403500,    /* a keyboard handler that keeps which keys are down from port 60h */
};

struct handler_call {
    u32 eax, ebx, ecx, edx, esi, edi;
    u32 ret_off, ret_sel; /* the far frame at esp */
};
extern std::vector<handler_call> handler_calls;
extern u16 timer_wait_key;
extern int timer_wait_calls;
/* What H_KBD_TRACK saw: its calls, and by make code whether the key is down. */
extern int kbd_track_calls;
extern u8 kbd_track_down[0x80];

class Input : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

/* Sets (or with 0 removes) an environment variable that the pump reads. */
/* Puts a host key event into SDL's queue, as a key press, repeat or release. */
void push_key(SDL_EventType type, SDL_Scancode sc, u16 mod = 0, u8 repeat = 0);
void set_env(const char *name, const char *value);
/* Runs the pump at a given SDL time. */
void pump_at(u64 ms);
/* The scancodes waiting in the keyboard ring, as hex text ("1e 9e"). */
std::string ring_text(void);
/* Takes every key from the BIOS buffer, as hex text ("1e61 2a00"). */
std::string keys_text(void);

#endif

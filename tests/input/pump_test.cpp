/* The host input pump: SDL events pushed into the queue, scripts read from
 * the environment, time on the millisecond seam. */
#include "input_fixture.h"

static void push_key(SDL_EventType type, SDL_Scancode sc, u16 mod = 0, u8 repeat = 0)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
}

static void push_motion(s32 x, s32 y, s32 dx, s32 dy)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = x;
    ev.motion.y = y;
    ev.motion.xrel = dx;
    ev.motion.yrel = dy;
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
}

static void push_button(SDL_EventType type, u8 button)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.button.button = button;
    ASSERT_EQ(SDL_PushEvent(&ev), 1);
}

TEST_F(Input, KeyMapHasEightyThreeKeys)
{
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_ESCAPE)->pc_scancode, 0x01);
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_SPACE)->pc_scancode, 0x39);
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_F11)->pc_scancode, 0x57);
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_KP_MULTIPLY)->ascii_shift, '*');
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_KP_5), nullptr);
    EXPECT_EQ(keymap_find_sdl(SDL_SCANCODE_NUMLOCKCLEAR), nullptr);
    /* every code of set 1 from 01h to 44h, then 47h..53h without 4Ah, 4Ch, 4Eh, then 57h, 58h */
    for (u32 pc = 1; pc <= 0x58; pc++) {
        bool want = pc <= 0x44 || (pc >= 0x47 && pc <= 0x53 && pc != 0x4A && pc != 0x4C && pc != 0x4E) ||
                    pc == 0x57 || pc == 0x58;
        EXPECT_EQ(keymap_find_pc(pc) != nullptr, want) << std::hex << pc;
    }
}

TEST_F(Input, KeysGoToTheRingAndTheBiosBuffer)
{
    struct {
        SDL_Scancode sc;
        u16 mod;
        const char *ring, *keys;
    } cases[] = {
        {SDL_SCANCODE_A, 0, "1e 9e", "1e61"},
        {SDL_SCANCODE_A, KMOD_LSHIFT, "1e 9e", "1e41"},
        {SDL_SCANCODE_A, KMOD_RSHIFT, "1e 9e", "1e41"},
        {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, "2a aa", "2a00"},
        {SDL_SCANCODE_RCTRL, 0, "1d 9d", "1d00"},
        {SDL_SCANCODE_KP_ENTER, 0, "1c 9c", "1c0d"},
        {SDL_SCANCODE_RALT, 0, "38 b8", "3800"},
        {SDL_SCANCODE_UP, 0, "48 c8", "4800"},
        {SDL_SCANCODE_1, KMOD_SHIFT, "02 82", "0221"},
        {SDL_SCANCODE_KP_5, 0, "", ""},
    };
    u64 ms = 10;
    for (auto &c : cases) {
        irq_reset();
        kbd_buffer_clear();
        poll_flag = 0;
        push_key(SDL_KEYDOWN, c.sc, c.mod);
        push_key(SDL_KEYUP, c.sc, c.mod);
        pump_at(ms++);
        EXPECT_EQ(ring_text(), c.ring) << c.sc;
        EXPECT_EQ(keys_text(), c.keys) << c.sc;
        EXPECT_EQ(poll_flag, c.ring[0] ? 1u : 0u) << c.sc;
    }
}

TEST_F(Input, HeldKeyRepeatsMakeCodesAndKeystrokes)
{
    push_key(SDL_KEYDOWN, SDL_SCANCODE_W);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_W, 0, 1);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_W, 0, 1);
    push_key(SDL_KEYUP, SDL_SCANCODE_W, 0, 1); /* a key up marked as repeat is ignored */
    push_key(SDL_KEYUP, SDL_SCANCODE_W);
    pump_at(20);
    EXPECT_EQ(ring_text(), "11 11 11 91");
    EXPECT_EQ(keys_text(), "1177 1177 1177");
}

TEST_F(Input, AltEnterTogglesFullscreenAndSendsNothing)
{
    opt_fullscreen = 0;
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    pump_at(20);
    EXPECT_EQ(opt_fullscreen, 1);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_RALT, 1);
    pump_at(21);
    EXPECT_EQ(opt_fullscreen, 0);
    EXPECT_EQ(ring_text(), "");
    EXPECT_EQ(keys_text(), "");
    push_key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, KMOD_LALT); /* only Return toggles */
    pump_at(22);
    EXPECT_EQ(opt_fullscreen, 0);
    EXPECT_EQ(ring_text(), "1c");
}

TEST_F(Input, MotionOnlyWithFocusButtonsAlways)
{
    video_width = 320;
    video_height = 200;
    fake_focus = 0;
    push_motion(100, 50, 8, 8);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    pump_at(30);
    EXPECT_EQ(mouse_x, 0);
    EXPECT_EQ(mouse_mickeys_x, 0);
    EXPECT_EQ(mouse_buttons, 2u);
    EXPECT_EQ(mouse_press_count[1], 1u);

    fake_focus = 1;
    push_motion(400, -5, 8, -4);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE);
    push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1); /* no mask */
    pump_at(31);
    EXPECT_EQ(mouse_x, 319);
    EXPECT_EQ(mouse_y, 0);
    EXPECT_EQ(mouse_mickeys_x, 2);
    EXPECT_EQ(mouse_mickeys_y, -1);
    EXPECT_EQ(mouse_buttons, 4u);
    EXPECT_EQ(mouse_get_buttons(), 4u);
    EXPECT_EQ(mouse_release_count[1], 1u);
    EXPECT_EQ(poll_flag, 0u) << "mouse input does not ask for a service";
}

TEST_F(Input, PumpRunsOncePerMillisecond)
{
    pump_at(40);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_B);
    pump_at(40);
    EXPECT_EQ(ring_text(), "");
    pump_at(41);
    EXPECT_EQ(ring_text(), "30");
}

TEST_F(Input, ScriptedKeyPressAndRelease)
{
    set_env("XQ_KEYS", "1000:1c:50");
    input_reset_state();
    pump_at(999);
    EXPECT_EQ(ring_text(), "");
    pump_at(1000);
    EXPECT_EQ(ring_text(), "1c");
    EXPECT_EQ(poll_flag, 1u);
    EXPECT_EQ(keys_text(), "1c0d");
    pump_at(1049);
    EXPECT_EQ(ring_text(), "1c");
    pump_at(1050);
    EXPECT_EQ(ring_text(), "1c 9c");
    pump_at(5000);
    EXPECT_EQ(ring_text(), "1c 9c");
    EXPECT_EQ(test_log_text(), "test: key 1c\n");
}

TEST_F(Input, ScriptedKeysSkipMalformedEntries)
{
    set_env("XQ_KEYS", "x;10:1e:5;20:zz:5;30:1f");
    input_reset_state();
    pump_at(100);
    pump_at(101); /* one step per key and pump */
    EXPECT_EQ(ring_text(), "1e 9e");
    EXPECT_EQ(keys_text(), "1e61");
}

TEST_F(Input, ScriptedClicks)
{
    set_env("XQ_CLICK", "160,100,2000;10,10,5000");
    input_reset_state();
    struct { u64 ms; u32 buttons; s32 x; } steps[] = {
        {1999, 0, 0}, {2000, 1, 160}, {2001, 1, 160}, {2299, 1, 160}, {2300, 0, 160},
        {4999, 0, 160}, {5000, 1, 10}, {5300, 0, 10}, {9000, 0, 10},
    };
    for (auto &s : steps) {
        pump_at(s.ms);
        EXPECT_EQ(mouse_buttons, s.buttons) << s.ms;
        EXPECT_EQ(mouse_x, s.x) << s.ms;
    }
    EXPECT_EQ(mouse_press_count[0], 2u);
    EXPECT_EQ(mouse_release_count[0], 2u);
    EXPECT_EQ(mouse_y, 10);
    EXPECT_EQ(test_log_text(), "test: click 160,100\ntest: click 10,10\n");
}

TEST_F(Input, ScriptedClicksStopAtAnEntryThatDoesNotParse)
{
    set_env("XQ_CLICK", "5,5,10;bad;7,7,20");
    input_reset_state();
    for (u64 ms = 10; ms < 1000; ms++)
        pump_at(ms);
    EXPECT_EQ(mouse_press_count[0], 1u);
    EXPECT_EQ(mouse_release_count[0], 1u);
}

TEST_F(Input, ScriptedMouseMotionOneEntryPerPump)
{
    set_env("XQ_MOUSE", "100:8:0;100:-8:4;300:400:0;x;500:4:4");
    input_reset_state();
    pump_at(100);
    EXPECT_EQ(mouse_mickeys_x, 2);
    pump_at(101);
    EXPECT_EQ(mouse_mickeys_x, 0);
    EXPECT_EQ(mouse_mickeys_y, 1);
    pump_at(299);
    EXPECT_EQ(mouse_mickeys_x, 0);
    pump_at(300);
    EXPECT_EQ(mouse_mickeys_x, 100);
    pump_at(600);
    pump_at(700);
    EXPECT_EQ(mouse_mickeys_x, 100) << "the script stays on the entry that does not parse";
    EXPECT_EQ(test_log_text(), "test: mouse 8,0\ntest: mouse -8,4\ntest: mouse 400,0\n");
}

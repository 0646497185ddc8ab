/* The host input pump: SDL events pushed into the queue, scripts read from
 * the environment, time on the millisecond seam. */
#include "input_fixture.h"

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

/* Every host key of the map and what it must give: its set 1 make and
 * break codes, its keystroke without Shift and with it.  The table is the
 * whole map: no key missing, none more. */
TEST_F(Input, EveryHostKeyGivesItsCodes)
{
    static const struct {
        SDL_Scancode sc;
        u8 pc;
        u8 ascii, shifted;
    } keys[] = {
        {SDL_SCANCODE_ESCAPE, 0x01, 0x1B, 0x1B}, {SDL_SCANCODE_1, 0x02, '1', '!'},
        {SDL_SCANCODE_2, 0x03, '2', '@'}, {SDL_SCANCODE_3, 0x04, '3', '#'}, {SDL_SCANCODE_4, 0x05, '4', '$'},
        {SDL_SCANCODE_5, 0x06, '5', '%'}, {SDL_SCANCODE_6, 0x07, '6', '^'}, {SDL_SCANCODE_7, 0x08, '7', '&'},
        {SDL_SCANCODE_8, 0x09, '8', '*'}, {SDL_SCANCODE_9, 0x0A, '9', '('}, {SDL_SCANCODE_0, 0x0B, '0', ')'},
        {SDL_SCANCODE_MINUS, 0x0C, '-', '_'}, {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
        {SDL_SCANCODE_BACKSPACE, 0x0E, 0x08, 0x08}, {SDL_SCANCODE_TAB, 0x0F, 0x09, 0x09},
        {SDL_SCANCODE_Q, 0x10, 'q', 'Q'}, {SDL_SCANCODE_W, 0x11, 'w', 'W'}, {SDL_SCANCODE_E, 0x12, 'e', 'E'},
        {SDL_SCANCODE_R, 0x13, 'r', 'R'}, {SDL_SCANCODE_T, 0x14, 't', 'T'}, {SDL_SCANCODE_Y, 0x15, 'y', 'Y'},
        {SDL_SCANCODE_U, 0x16, 'u', 'U'}, {SDL_SCANCODE_I, 0x17, 'i', 'I'}, {SDL_SCANCODE_O, 0x18, 'o', 'O'},
        {SDL_SCANCODE_P, 0x19, 'p', 'P'}, {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'},
        {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'}, {SDL_SCANCODE_RETURN, 0x1C, 0x0D, 0x0D},
        {SDL_SCANCODE_LCTRL, 0x1D, 0, 0}, {SDL_SCANCODE_A, 0x1E, 'a', 'A'}, {SDL_SCANCODE_S, 0x1F, 's', 'S'},
        {SDL_SCANCODE_D, 0x20, 'd', 'D'}, {SDL_SCANCODE_F, 0x21, 'f', 'F'}, {SDL_SCANCODE_G, 0x22, 'g', 'G'},
        {SDL_SCANCODE_H, 0x23, 'h', 'H'}, {SDL_SCANCODE_J, 0x24, 'j', 'J'}, {SDL_SCANCODE_K, 0x25, 'k', 'K'},
        {SDL_SCANCODE_L, 0x26, 'l', 'L'}, {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},
        {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'}, {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},
        {SDL_SCANCODE_LSHIFT, 0x2A, 0, 0}, {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
        {SDL_SCANCODE_Z, 0x2C, 'z', 'Z'}, {SDL_SCANCODE_X, 0x2D, 'x', 'X'}, {SDL_SCANCODE_C, 0x2E, 'c', 'C'},
        {SDL_SCANCODE_V, 0x2F, 'v', 'V'}, {SDL_SCANCODE_B, 0x30, 'b', 'B'}, {SDL_SCANCODE_N, 0x31, 'n', 'N'},
        {SDL_SCANCODE_M, 0x32, 'm', 'M'}, {SDL_SCANCODE_COMMA, 0x33, ',', '<'},
        {SDL_SCANCODE_PERIOD, 0x34, '.', '>'}, {SDL_SCANCODE_SLASH, 0x35, '/', '?'},
        {SDL_SCANCODE_RSHIFT, 0x36, 0, 0}, {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', '*'},
        {SDL_SCANCODE_LALT, 0x38, 0, 0}, {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
        {SDL_SCANCODE_CAPSLOCK, 0x3A, 0, 0}, {SDL_SCANCODE_F1, 0x3B, 0, 0}, {SDL_SCANCODE_F2, 0x3C, 0, 0},
        {SDL_SCANCODE_F3, 0x3D, 0, 0}, {SDL_SCANCODE_F4, 0x3E, 0, 0}, {SDL_SCANCODE_F5, 0x3F, 0, 0},
        {SDL_SCANCODE_F6, 0x40, 0, 0}, {SDL_SCANCODE_F7, 0x41, 0, 0}, {SDL_SCANCODE_F8, 0x42, 0, 0},
        {SDL_SCANCODE_F9, 0x43, 0, 0}, {SDL_SCANCODE_F10, 0x44, 0, 0}, {SDL_SCANCODE_HOME, 0x47, 0, 0},
        {SDL_SCANCODE_UP, 0x48, 0, 0}, {SDL_SCANCODE_PAGEUP, 0x49, 0, 0}, {SDL_SCANCODE_LEFT, 0x4B, 0, 0},
        {SDL_SCANCODE_RIGHT, 0x4D, 0, 0}, {SDL_SCANCODE_END, 0x4F, 0, 0}, {SDL_SCANCODE_DOWN, 0x50, 0, 0},
        {SDL_SCANCODE_PAGEDOWN, 0x51, 0, 0}, {SDL_SCANCODE_INSERT, 0x52, 0, 0},
        {SDL_SCANCODE_DELETE, 0x53, 0, 0}, {SDL_SCANCODE_F11, 0x57, 0, 0}, {SDL_SCANCODE_F12, 0x58, 0, 0},
        {SDL_SCANCODE_KP_ENTER, 0x1C, 0x0D, 0x0D}, {SDL_SCANCODE_RCTRL, 0x1D, 0, 0},
        {SDL_SCANCODE_RALT, 0x38, 0, 0},
    };
    ASSERT_EQ(KEYMAP_SIZE, sizeof keys / sizeof keys[0]);
    u64 ms = 100;
    for (auto &k : keys) {
        EXPECT_NE(nullptr, keymap_find_sdl(k.sc)) << "missing from the map: " << k.sc;
        irq_reset();
        kbd_buffer_clear();
        push_key(SDL_KEYDOWN, k.sc);
        push_key(SDL_KEYUP, k.sc);
        push_key(SDL_KEYDOWN, k.sc, KMOD_LSHIFT);
        push_key(SDL_KEYUP, k.sc, KMOD_LSHIFT);
        pump_at(ms++);
        char ring[32], bios[32];
        snprintf(ring, sizeof ring, "%02x %02x %02x %02x", k.pc, k.pc | 0x80, k.pc, k.pc | 0x80);
        snprintf(bios, sizeof bios, "%04x %04x", k.pc << 8 | k.ascii, k.pc << 8 | k.shifted);
        EXPECT_EQ(ring, ring_text()) << SDL_GetScancodeName(k.sc);
        EXPECT_EQ(bios, keys_text()) << SDL_GetScancodeName(k.sc);
    }
    /* the map holds no key that the table lacks */
    for (u32 i = 0; i < KEYMAP_SIZE; i++) {
        bool listed = false;
        for (auto &k : keys)
            listed = listed || k.sc == keymap[i].sdl_scancode;
        EXPECT_TRUE(listed) << keymap[i].sdl_scancode;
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

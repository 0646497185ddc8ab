/* Keys no careful user types: a key held until the keyboard ring is full,
 * releases without presses, thousands of keys between two pumps, and every
 * int 16h function number. */
#include "input_fixture.h"

#include "services/services.h"

#include <string>

static void hold_key(SDL_Scancode sc, int repeats)
{
    push_key(SDL_KEYDOWN, sc);
    for (int i = 0; i < repeats; i++)
        push_key(SDL_KEYDOWN, sc, 0, 1);
}

/* n copies of a code, as ring_text writes them ("11 11 "). */
static std::string codes(const char *code, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string(code) + " ";
    return s;
}

/* The keys a guest keyboard handler would keep down after the ring's codes,
 * as hex make codes ("11 1e"); empty when every key pressed was released. */
static std::string keys_left_down(void)
{
    u8 down[0x80] = {0};
    for (u32 i = kbd_tail; i != kbd_head; i = (i + 1) % KBD_RING_SIZE)
        down[kbd_ring[i] & 0x7F] = !(kbd_ring[i] & 0x80);
    std::string s;
    char buf[8];
    for (u32 c = 0; c < 0x80; c++)
        if (down[c]) {
            snprintf(buf, sizeof buf, "%s%02x", s.empty() ? "" : " ", c);
            s += buf;
        }
    return s;
}

/* A key held while nothing takes codes from the keyboard ring (the guest
 * waits for a key inside a handler, or the host is slow) fills the ring
 * with its auto-repeat.  Its release must still reach the guest, or a
 * handler that counts keys down from make to break keeps it down for good.
 * The ring keeps a place for the break code of every key down; a key
 * pressed when that place is not there is left out whole, make and break. */
TEST_F(Input, ReleaseAfterARingFullOfRepeatsStillComes)
{
    struct {
        const char *name;
        void (*events)(void);
        std::string ring;
    } cases[] = {
        {"one key",
         [] {
             hold_key(SDL_SCANCODE_W, 100);
             push_key(SDL_KEYUP, SDL_SCANCODE_W);
         },
         codes("11", 62) + "91"},
        {"three keys",
         [] {
             push_key(SDL_KEYDOWN, SDL_SCANCODE_A);
             push_key(SDL_KEYDOWN, SDL_SCANCODE_S);
             hold_key(SDL_SCANCODE_D, 100);
             push_key(SDL_KEYUP, SDL_SCANCODE_D);
             push_key(SDL_KEYUP, SDL_SCANCODE_S);
             push_key(SDL_KEYUP, SDL_SCANCODE_A);
         },
         "1e 1f " + codes("20", 58) + "a0 9f 9e"},
        {"a key pressed and released while full",
         [] {
             hold_key(SDL_SCANCODE_W, 100);
             push_key(SDL_KEYDOWN, SDL_SCANCODE_F);
             push_key(SDL_KEYUP, SDL_SCANCODE_F);
             push_key(SDL_KEYUP, SDL_SCANCODE_W);
         },
         codes("11", 62) + "91"},
        {"two host keys of one code",
         [] {
             push_key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
             hold_key(SDL_SCANCODE_RCTRL, 100);
             push_key(SDL_KEYUP, SDL_SCANCODE_RCTRL);
             push_key(SDL_KEYUP, SDL_SCANCODE_LCTRL);
         },
         codes("1d", 62) + "9d"},
    };
    u64 ms = 10;
    for (auto &c : cases) {
        irq_reset();
        input_reset_state();
        c.events();
        pump_at(ms++);
        std::string ring = ring_text();
        EXPECT_EQ(ring + " ", c.ring + " ") << c.name;
        EXPECT_EQ(keys_left_down(), "") << c.name;
    }
}

/* The same through the scripted keys, which share the ring: a scripted
 * release after a host key filled it still comes. */
TEST_F(Input, ScriptedReleaseAfterARingFullOfRepeatsStillComes)
{
    set_env("XQ_KEYS", "10:1c:40");
    input_reset_state();
    pump_at(10);
    hold_key(SDL_SCANCODE_W, 100);
    pump_at(20);
    pump_at(50);
    std::string ring = ring_text();
    EXPECT_EQ(ring.substr(0, 3), "1c ");
    EXPECT_EQ(ring.substr(ring.size() - 2), "9c") << ring;
    EXPECT_EQ(keys_left_down(), "11") << "W is still held";
    push_key(SDL_KEYUP, SDL_SCANCODE_W);
    pump_at(60);
    EXPECT_EQ(keys_left_down(), "");
}

/* End to end: the guest's keyboard handler cannot run while the service is
 * busy (a timer handler waits), the player holds W through it, then lets
 * go.  Once the service runs again the handler sees every code, one
 * interrupt each, and W ends up.  Keys flow again after that. */
TEST_F(Input, GuestHandlerSeesTheReleaseOfAKeyHeldWhileItCouldNotRun)
{
    irq_set_vector(9, H_KBD_TRACK);
    service_busy = 1;
    hold_key(SDL_SCANCODE_W, 200);
    pump_at(10);
    push_key(SDL_KEYUP, SDL_SCANCODE_W);
    pump_at(11);
    service_busy = 0;
    rt_service();
    EXPECT_EQ(kbd_track_calls, 63);
    EXPECT_EQ(kbd_track_down[0x11], 0) << "W stays down in the guest";
    EXPECT_EQ(kbd_head, kbd_tail);

    push_key(SDL_KEYDOWN, SDL_SCANCODE_A);
    fake_ms = 12;
    rt_service();
    EXPECT_EQ(kbd_track_down[0x1E], 1);
    push_key(SDL_KEYUP, SDL_SCANCODE_A);
    fake_ms = 13;
    rt_service();
    EXPECT_EQ(kbd_track_down[0x1E], 0);
    EXPECT_EQ(kbd_track_calls, 65);
}

/* Every key of the map held at once, more keys than the ring has places,
 * then all let go: every key whose press the guest got ends up, and the
 * ring never holds more than its 63 codes.  (Keys that share a code, such
 * as both Ctrl keys, can give more presses of it than releases.) */
TEST_F(Input, EveryKeyOfTheMapHeldAtOnceIsReleased)
{
    for (u32 i = 0; i < KEYMAP_SIZE; i++)
        push_key(SDL_KEYDOWN, (SDL_Scancode)keymap[i].sdl_scancode);
    for (u32 i = 0; i < KEYMAP_SIZE; i++)
        push_key(SDL_KEYUP, (SDL_Scancode)keymap[i].sdl_scancode);
    pump_at(10);
    u32 makes = 0, breaks = 0;
    for (u32 i = kbd_tail; i != kbd_head; i = (i + 1) % KBD_RING_SIZE)
        (kbd_ring[i] & 0x80 ? breaks : makes)++;
    EXPECT_LE(makes + breaks, 63u);
    EXPECT_GT(makes, 0u);
    EXPECT_EQ(keys_left_down(), "");
}

/* Releases without presses (a key held when the window got focus) still
 * reach the guest while the ring has room, and give no keystroke. */
TEST_F(Input, ReleaseWithoutPressGivesItsBreakCodeOnly)
{
    push_key(SDL_KEYUP, SDL_SCANCODE_A);
    push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    push_key(SDL_KEYUP, SDL_SCANCODE_KP_5); /* no key of the map */
    pump_at(10);
    EXPECT_EQ(ring_text(), "9e aa");
    EXPECT_EQ(keys_text(), "");
    EXPECT_EQ(poll_flag, 1u);
}

/* Three thousand keys typed between two pumps: the key buffer keeps the
 * first 63 keystrokes in order and drops the rest, the ring never holds
 * more than 63 codes and leaves no key down; nothing is written outside
 * either buffer. */
TEST_F(Input, FloodOfKeysBetweenTwoPumpsIsBounded)
{
    static const SDL_Scancode letters[] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F};
    static const u16 keystrokes[] = {0x1E61, 0x1F73, 0x2064, 0x2166};
    for (int i = 0; i < 3000; i++) {
        push_key(SDL_KEYDOWN, letters[i % 4]);
        push_key(SDL_KEYUP, letters[i % 4]);
    }
    pump_at(10);
    EXPECT_LE((kbd_head + KBD_RING_SIZE - kbd_tail) % KBD_RING_SIZE, 63u);
    EXPECT_EQ(keys_left_down(), "");
    EXPECT_LT(key_write_index, KEY_BUFFER_SIZE);
    EXPECT_LT(key_read_index, KEY_BUFFER_SIZE);
    u16 key;
    for (int i = 0; i < 63; i++) {
        ASSERT_EQ(kbd_buffer_get(&key, 0), 1) << i;
        EXPECT_EQ(key, keystrokes[i % 4]) << i;
    }
    EXPECT_EQ(kbd_buffer_get(&key, 0), 0);
}

/* Every int 16h function number, with two keys waiting: 00h/10h take one,
 * 01h/11h show it, 02h/12h give no shift keys, 05h stores CX as a key,
 * every other one changes nothing at all, neither registers nor flags nor
 * the buffer. */
TEST_F(Input, EveryInt16FunctionNumber)
{
    for (u32 ah = 0; ah < 0x100; ah++) {
        kbd_buffer_clear();
        kbd_buffer_put(0x1E61);
        kbd_buffer_put(0x1C0D);
        cpu.eax = 0xABCD0000 | ah << 8 | 0x77;
        cpu.ebx = 0x11111111;
        cpu.ecx = 0x22222222;
        cpu.edx = 0x33333333;
        cpu.zf = 7;
        cpu.cf = 5;
        bios_int16();
        u32 want_eax = cpu.eax;
        u32 want_zf = 7;
        std::string left = "1e61 1c0d";
        switch (ah) {
        case 0x00:
        case 0x10: want_eax = 0xABCD1E61; left = "1c0d"; break;
        case 0x01:
        case 0x11: want_eax = 0xABCD1E61; want_zf = 0; break;
        case 0x02:
        case 0x12: want_eax = 0xABCD0000 | ah << 8; break;
        case 0x05: want_eax = 0xABCD0500; left = "1e61 1c0d 2222"; break;
        default: want_eax = 0xABCD0000 | ah << 8 | 0x77; break;
        }
        EXPECT_EQ(cpu.eax, want_eax) << std::hex << ah;
        EXPECT_EQ(cpu.zf, want_zf) << std::hex << ah;
        EXPECT_EQ(cpu.cf, 5u) << std::hex << ah;
        EXPECT_EQ(cpu.ebx, 0x11111111u) << std::hex << ah;
        EXPECT_EQ(cpu.ecx, 0x22222222u) << std::hex << ah;
        EXPECT_EQ(cpu.edx, 0x33333333u) << std::hex << ah;
        EXPECT_EQ(keys_text(), left) << std::hex << ah;
    }
}

/* Int 16h 05h stores a key as if typed and says whether it did: AL = 0
 * stored, AL = 1 when the buffer is full, whatever AL held before.  A
 * caller that checks AL must never take a dropped key for a stored one. */
TEST_F(Input, Int16StoreKeySaysWhetherItStored)
{
    struct {
        u32 keys_before; /* in the buffer already */
        u32 eax;
        u32 want_al;
        u32 keys_after;
    } cases[] = {
        {0, 0x0500, 0, 1},     /* stored */
        {62, 0x05FF, 0, 63},   /* the last place */
        {63, 0x0500, 1, 63},   /* full: AL 0 on entry must not read as stored */
        {63, 0x0501, 1, 63},
    };
    for (auto &c : cases) {
        kbd_buffer_clear();
        for (u32 i = 0; i < c.keys_before; i++)
            kbd_buffer_put(0x1E61);
        cpu.eax = 0xABCD0000 | c.eax;
        cpu.ecx = 0x12343B00; /* F1 */
        bios_int16();
        EXPECT_EQ(cpu.eax, 0xABCD0500 | c.want_al) << c.keys_before;
        u32 n = 0;
        u16 key = 0, last = 0;
        while (n < KEY_BUFFER_SIZE && kbd_buffer_get(&key, 0)) {
            last = key;
            n++;
        }
        EXPECT_EQ(n, c.keys_after) << c.keys_before;
        EXPECT_EQ(last, c.want_al ? 0x1E61 : 0x3B00) << c.keys_before;
    }
}

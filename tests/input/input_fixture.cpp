/*
 * Sets up a fresh input environment for each test: a clock and window focus the test sets by hand,
 * host functions standing in for guest handlers at fixed addresses through a code map, and hex
 * dumps of the keyboard ring and BIOS key buffer. SetUp resets guest memory, the CPU, SDL's queue
 * and every input subsystem so each test starts with empty buffers. TearDown checks that the guest
 * stack pointer is back where SetUp put it.
 */
#include "input_fixture.h"

#include "services/services.h"

#include <stdlib.h>

u64 fake_ms;
int fake_focus;
std::vector<handler_call> handler_calls;
u16 timer_wait_key;
int timer_wait_calls;
int kbd_track_calls;
u8 kbd_track_down[0x80];

static u64 fake_clock(void) { return fake_ms; }
static int fake_focus_fn(void) { return fake_focus; }

/* Records, changes every register and the first x87 register, then returns
 * through the far frame the driver pushed. */
static void record_and_return(void)
{
    // The last two fields are the far return offset and selector at esp, read before esp moves.
    handler_call c = {cpu.eax, cpu.ebx, cpu.ecx, cpu.edx, cpu.esi, cpu.edi,
                      guest_read32(cpu.esp), guest_read32(cpu.esp + 4)};
    handler_calls.push_back(c);
    // Clobbering the registers, flags, ES, FS and the first x87 register lets a test see which of
    // them the caller restores.
    cpu.eax = cpu.ebx = cpu.ecx = cpu.edx = cpu.esi = cpu.edi = cpu.ebp = 0x5A5A5A5A;
    cpu.cf = cpu.zf = cpu.sf = cpu.of = cpu.df = 1;
    seg_load(SEG_ES, SEL_PSP);
    cpu.sel[SEG_FS] = 0x77;
    cpu.fpr[0] = 42.0L;
    // Pops the 8-byte far frame, the offset and the selector, as a 32-bit RETF would.
    cpu.esp += 8; /* RETF */
}

static void h_mouse(void) { record_and_return(); }

static void h_mouse_nested(void)
{
    // Delivers mouse events again from inside the handler, so the delivery runs while a handler is
    // already active.
    mouse_deliver_events();
    record_and_return();
}

static void h_mouse_unmask(void)
{
    // Int 33h function 0Ch with CX = 0 sets the handler's event mask to zero.
    cpu.eax = 0x0C;
    cpu.ecx = 0;
    cpu.edx = 0;
    mouse_int33();
    record_and_return();
}

static void h_timer_waits(void)
{
    timer_wait_calls++;
    kbd_buffer_get(&timer_wait_key, 1);
    // Drops a 12-byte interrupt frame, EIP, CS and EFLAGS, as a 32-bit IRET would.
    cpu.esp += 12;
}

/* A guest keyboard handler of the usual kind: a make code marks its key
 * down, a break code marks it up. */
static void h_kbd_track(void)
{
    kbd_track_calls++;
    u8 code = port_in8(0x60, H_KBD_TRACK);
    // The low seven bits give the key; bit 7 set means a break code, so 1Eh marks A down and 9Eh
    // marks it up.
    kbd_track_down[code & 0x7F] = !(code & 0x80);
    cpu.esp += 12;
}

static const code_map_entry input_map[] = {
    {H_MOUSE, h_mouse},
    {H_MOUSE_NESTED, h_mouse_nested},
    {H_MOUSE_UNMASK, h_mouse_unmask},
    {H_TIMER_WAITS, h_timer_waits},
    {H_KBD_TRACK, h_kbd_track},
};

void push_key(SDL_EventType type, SDL_Scancode sc, u16 mod, u8 repeat)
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

void set_env(const char *name, const char *value)
{
    // A null value becomes an empty string, which removes the variable under the Windows C
    // runtime.
    _putenv_s(name, value ? value : "");
}

void pump_at(u64 ms)
{
    fake_ms = ms;
    input_pump();
}

std::string ring_text(void)
{
    std::string s;
    char buf[8];
    // Walks from tail to head, wrapping at KBD_RING_SIZE; equal indexes mean an empty ring and an
    // empty string.
    for (u32 i = kbd_tail; i != kbd_head; i = (i + 1) % KBD_RING_SIZE) {
        snprintf(buf, sizeof buf, "%s%02x", s.empty() ? "" : " ", kbd_ring[i]);
        s += buf;
    }
    return s;
}

std::string keys_text(void)
{
    std::string s;
    char buf[8];
    u16 key;
    // Passing 0 means kbd_buffer_get does not wait, and the index check stops the loop once the
    // buffer is empty.
    while (key_read_index != key_write_index && kbd_buffer_get(&key, 0)) {
        snprintf(buf, sizeof buf, "%s%04x", s.empty() ? "" : " ", key);
        s += buf;
    }
    return s;
}

void Input::SetUp()
{
    test_guest_memory();
    test_use_program(input_map, sizeof input_map / sizeof input_map[0], 0);
    // SDL is initialised once per process, but its queue is flushed for every test.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    memset(&cpu, 0, sizeof cpu);
    // TearDown compares esp against this value.
    cpu.esp = 0x90000;
    video_clock_ms = fake_clock;
    input_has_focus = fake_focus_fn;
    fake_ms = 1;
    fake_focus = 1;
    // Removing the scripted-input variables keeps one test's settings out of the next.
    set_env("XQ_KEYS", 0);
    set_env("XQ_CLICK", 0);
    set_env("XQ_MOUSE", 0);
    input_reset_state();
    irq_reset();
    poll_flag = 0;
    kbd_buffer_clear();
    mouse_reset_state();
    video_width = video_height = 0;
    opt_mouse_sensitivity = 100;
    opt_invert_mouse_y = 0;
    opt_fullscreen = 0;
    handler_calls.clear();
    timer_wait_key = 0;
    timer_wait_calls = 0;
    kbd_track_calls = 0;
    memset(kbd_track_down, 0, sizeof kbd_track_down);
    test_log_begin();
}

void Input::TearDown()
{
    EXPECT_EQ(cpu.esp, 0x90000u) << "the guest stack must be as before";
}

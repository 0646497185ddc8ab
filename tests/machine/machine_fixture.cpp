#include "machine_fixture.h"

u64 fake_now;
int timer_calls, user_tick_calls, int1a_calls, int21_calls, kbd_calls;
u8 kbd_seen[16];
int handler_depth, handler_max_depth;
u32 poll_after_inner_service;
std::string handler_trace;
jmp_buf child_exit;

static u64 fake_counter(void) { return fake_now; }
static u64 fake_frequency(void) { return FAKE_QPC_HZ; }

static void enter(void)
{
    if (++handler_depth > handler_max_depth)
        handler_max_depth = handler_depth;
}

static void iret(void)
{
    handler_depth--;
    cpu.esp += 12;
}

static void h_timer(void) { enter(); timer_calls++; handler_trace += "T"; iret(); }
static void h_user_tick(void) { enter(); user_tick_calls++; handler_trace += "U"; iret(); }
static void h_int1a(void) { enter(); int1a_calls++; cpu.edx = 0xDEAD; iret(); }
static void h_int21(void) { enter(); int21_calls++; iret(); }

static void h_kbd(void)
{
    enter();
    u8 code = port_in8(0x60, H_KBD);
    if (kbd_calls < 16)
        kbd_seen[kbd_calls] = code;
    kbd_calls++;
    handler_trace += "K";
    iret();
}

/* A handler that reaches a poll point of its own while the service runs. */
static void h_kbd_reenter(void)
{
    enter();
    u8 code = port_in8(0x60, H_KBD_REENTER);
    if (kbd_calls < 16)
        kbd_seen[kbd_calls] = code;
    kbd_calls++;
    poll_flag = 1;
    rt_service();
    poll_after_inner_service = poll_flag;
    iret();
}

/* A child program's keyboard handler that ends the program, the way the
 * program runner leaves a child on its exit. */
static void h_kbd_exit(void)
{
    enter();
    kbd_calls++;
    handler_depth--;
    longjmp(child_exit, 1);
}

/* Enters and returns as a translated near routine does: the return address
 * is the word at esp on entry, and RET removes it. */
u32 near_return_seen;
static void h_near(void)
{
    near_return_seen = guest_read32(cpu.esp);
    cpu.eax = 0x1234;
    cpu.esp += 4;
}

/* A handler that leaves every general register and flag word changed, esp
 * included (its IRET still removes the frame it was given). */
int scribble_calls;
static void h_scribble(void)
{
    enter();
    scribble_calls++;
    u32 frame = cpu.esp;
    u32 *regs = &cpu.eax;
    for (int i = 0; i < 8; i++)
        regs[i] = 0xA5A50000u + (u32)i;
    u32 *flags = &cpu.cf;
    for (int i = 0; i < 7; i++)
        flags[i] ^= 1;
    cpu.esp = frame;
    iret();
    cpu.esp -= 0x100;
}

/* A timer handler that enables interrupts and runs longer than two and a
 * half timer periods, meeting a poll point on the way. */
static void h_timer_slow(void)
{
    enter();
    timer_calls++;
    handler_trace += "T";
    fake_now += pit_period * 5 / 2;
    poll_flag = 1;
    rt_service();
    iret();
}

static void h_timer_revector(void)
{
    enter();
    timer_calls++;
    irq_set_vector(8, RT_THUNK_BASE + 8);
    iret();
}

static void h_timer_reprogram(void)
{
    enter();
    timer_calls++;
    port_out8(0x43, 0x36, H_TIMER_REPROGRAM);
    port_out8(0x40, 0xAE, H_TIMER_REPROGRAM);
    port_out8(0x40, 0x4D, H_TIMER_REPROGRAM);
    iret();
}

static const code_map_entry machine_map[] = {
    {H_TIMER, h_timer},       {H_USER_TICK, h_user_tick}, {H_INT1A, h_int1a},
    {H_INT21, h_int21},       {H_KBD, h_kbd},             {H_KBD_REENTER, h_kbd_reenter},
    {H_KBD_EXIT, h_kbd_exit}, {H_NEAR, h_near},           {H_SCRIBBLE, h_scribble},
    {H_TIMER_SLOW, h_timer_slow}, {H_TIMER_REVECTOR, h_timer_revector},
    {H_TIMER_REPROGRAM, h_timer_reprogram},
};

void Machine::SetUp()
{
    test_guest_memory();
    test_use_program(machine_map, sizeof machine_map / sizeof machine_map[0], 0);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pit_clock.counter = fake_counter;
    pit_clock.frequency = fake_frequency;
    qpc_frequency = 0;
    fake_now = 5000000000ull;
    irq_reset();
    pit_write_state = 0;
    poll_flag = 0;
    guest_write32(BIOS_TICK_COUNT_ADDR, 0);
    memset(int_unprovided_count, 0, sizeof int_unprovided_count);
    port_log_key_count = 0;
    crtc_log_count = 0;
    vga_status = 0;
    scribble_calls = 0;
    timer_calls = user_tick_calls = int1a_calls = int21_calls = kbd_calls = 0;
    memset(kbd_seen, 0, sizeof kbd_seen);
    handler_depth = handler_max_depth = 0;
    poll_after_inner_service = 0xFFFFFFFF;
    handler_trace.clear();
    test_log_begin();
}

void Machine::TearDown()
{
    EXPECT_EQ(cpu.esp, 0x90000u) << "the guest stack must be as before";
    EXPECT_EQ(service_busy, 0u);
}

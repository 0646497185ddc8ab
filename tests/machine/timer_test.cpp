/* The interval timer, the poll timer and the vector table. */
#include "machine_fixture.h"

static void program_divisor(u8 control, u8 low, u8 high)
{
    port_out8(0x43, control, 0x401000);
    port_out8(0x40, low, 0x401002);
    port_out8(0x40, high, 0x401004);
}

/* Runs the service every millisecond of performance-counter time. */
static void run_for_ms(u32 ms)
{
    for (u32 i = 0; i < ms; i++) {
        fake_now += FAKE_QPC_HZ / 1000;
        rt_service();
    }
}

TEST_F(Machine, SixtyHertzDivisorGivesSixtyInterruptsPerSecond)
{
    program_divisor(0x36, 0xAE, 0x4D); /* 4DAEh = 19886 */
    EXPECT_EQ(test_log_text(), "timer: 60 Hz\n");
    EXPECT_EQ(pit_get_divisor(), 0x4DAEu);
    EXPECT_EQ(pit_period, period_of(0x4DAE));
    irq_set_vector(8, H_TIMER);

    rt_service(); /* sets the first deadline, delivers nothing */
    EXPECT_EQ(timer_calls, 0);
    run_for_ms(1000);
    EXPECT_NEAR(timer_calls, 60, 1);
    run_for_ms(1000);
    EXPECT_NEAR(timer_calls, 120, 1);
    /* the guest's handler replaces the BIOS tick entirely */
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 0u);
    EXPECT_EQ(handler_max_depth, 1);
}

TEST_F(Machine, DivisorWritesThroughThePorts)
{
    struct {
        u8 control, low, high;
        u32 divisor;
        const char *log;
    } cases[] = {
        {0x36, 0xAE, 0x4D, 0x4DAE, "timer: 60 Hz\n"},
        {0x34, 0x00, 0x00, 0x10000, "timer: 18 Hz\n"}, /* 0 means 65536 */
        {0x36, 0x9B, 0x2E, 0x2E9B, "timer: 100 Hz\n"},
        {0x36, 0x01, 0x00, 0x0001, "timer: 1193182 Hz\n"},
        {0x16, 0xAE, 0x4D, 0x10000, ""}, /* low byte only: data ignored */
        {0x26, 0xAE, 0x4D, 0x10000, ""}, /* high byte only: data ignored */
    };
    for (auto &c : cases) {
        irq_reset();
        pit_write_state = 0;
        test_log_begin();
        program_divisor(c.control, c.low, c.high);
        EXPECT_EQ(pit_get_divisor(), c.divisor) << std::hex << (int)c.control;
        EXPECT_EQ(test_log_text(), c.log) << std::hex << (int)c.control;
    }
}

TEST_F(Machine, DivisorPairsFollowEachOtherWithoutANewControlWord)
{
    program_divisor(0x36, 0xAE, 0x4D);
    port_out8(0x40, 0x9B, 0x401006);
    EXPECT_EQ(pit_get_divisor(), 0x4DAEu); /* half a pair changes nothing */
    port_out8(0x40, 0x2E, 0x401008);
    EXPECT_EQ(pit_get_divisor(), 0x2E9Bu);
    EXPECT_EQ(test_log_text(), "timer: 60 Hz\ntimer: 100 Hz\n");
}

TEST_F(Machine, NewDivisorAppliesFromTheNextInterrupt)
{
    irq_set_vector(8, H_TIMER);
    rt_service();
    u64 deadline = pit_deadline;
    pit_set_divisor(0x4DAE);
    EXPECT_EQ(pit_deadline, deadline);
    fake_now = deadline;
    rt_service();
    EXPECT_EQ(timer_calls, 1);
    EXPECT_EQ(pit_deadline, deadline + period_of(0x4DAE));
}

TEST_F(Machine, FirstServiceStartsTheDefaultEighteenHertz)
{
    rt_service();
    EXPECT_EQ(test_log_text(), "timer: 18 Hz\n");
    EXPECT_EQ(pit_get_divisor(), 0x10000u);
    EXPECT_EQ(pit_period, period_of(0x10000));
    EXPECT_EQ(pit_deadline, fake_now + pit_period);
    rt_service();
    EXPECT_EQ(test_log_text(), "timer: 18 Hz\n"); /* once */
}

TEST_F(Machine, StallDeliversEightAndSkipsAhead)
{
    irq_set_vector(8, H_TIMER);
    rt_service();
    fake_now += FAKE_QPC_HZ; /* one second at 18 Hz: about 18 due */
    rt_service();
    EXPECT_EQ(timer_calls, 8);
    EXPECT_EQ(pit_deadline, fake_now + period_of(0x10000));
    rt_service();
    EXPECT_EQ(timer_calls, 8); /* the rest were dropped */
    fake_now += period_of(0x10000);
    rt_service();
    EXPECT_EQ(timer_calls, 9);
}

TEST_F(Machine, LagOfLessThanEightPeriodsIsCaughtUpLater)
{
    irq_set_vector(8, H_TIMER);
    rt_service();
    u64 first = pit_deadline;
    u64 p = pit_period;
    fake_now = first + 11 * p; /* twelve due */
    rt_service();
    EXPECT_EQ(timer_calls, 8);
    EXPECT_EQ(pit_deadline, first + 8 * p); /* not skipped: lag is 3 periods */
    rt_service();
    EXPECT_EQ(timer_calls, 12);
    EXPECT_EQ(pit_deadline, first + 12 * p);
}

TEST_F(Machine, DefaultTimerCountsBiosTicksAndRunsTheUserTick)
{
    irq_set_vector(0x1C, H_USER_TICK);
    test_log_begin();
    rt_service();
    fake_now += 3 * pit_period;
    rt_service();
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 3u);
    EXPECT_EQ(user_tick_calls, 3);

    cpu.eax = 0x12340077; /* AH = 0 */
    cpu.ecx = 0xAAAA1111;
    cpu.edx = 0xBBBB2222;
    guest_write32(BIOS_TICK_COUNT_ADDR, 0x00050003);
    rt_int(0x1A, 0x401000);
    EXPECT_EQ(cpu.eax, 0x12340000u);
    EXPECT_EQ(cpu.ecx, 0xAAAA0005u);
    EXPECT_EQ(cpu.edx, 0xBBBB0003u);

    cpu.eax = 0x0100; /* other functions do nothing */
    rt_int(0x1A, 0x401000);
    EXPECT_EQ(cpu.eax, 0x0100u);
    EXPECT_EQ(cpu.ecx, 0xAAAA0005u);
    EXPECT_EQ(cpu.edx, 0xBBBB0003u);
    EXPECT_EQ(test_log_text(), "timer: 18 Hz\n"); /* 1Ah is not "not provided" */
}

TEST_F(Machine, SaveAndRestoreTheVectorsAndTheDivisor)
{
    irq_set_vector(8, H_TIMER);
    pit_set_divisor(0x4DAE);
    irq_snapshot *snap = irq_save();

    irq_reset(); /* as a child program start does */
    irq_set_vector(8, H_USER_TICK);
    irq_set_vector(9, H_KBD);
    pit_set_divisor(0);
    kbd_ring_push(0x1E);
    test_log_begin();
    irq_restore(snap);
    EXPECT_EQ(irq_get_vector(8), (u32)H_TIMER);
    EXPECT_EQ(irq_get_vector(9), RT_THUNK_BASE + 9);
    EXPECT_EQ(pit_get_divisor(), 0x4DAEu);
    EXPECT_EQ(pit_period, period_of(0x4DAE));
    EXPECT_EQ(kbd_head, kbd_tail);
    EXPECT_EQ(test_log_text(), "timer: 60 Hz\n");

    /* an unchanged divisor is not set again */
    snap = irq_save();
    test_log_begin();
    irq_restore(snap);
    EXPECT_EQ(test_log_text(), "");
}

/* A child program that ends inside its keyboard handler leaves rt_service
 * without finishing it; after the exec the parent is serviced as before. */
TEST_F(Machine, ChildEndingInsideTheServiceLeavesTheParentServiced)
{
    irq_set_vector(8, H_TIMER);
    rt_service(); /* the parent's first deadline */
    irq_snapshot *snap = irq_save();
    cpu_state parent = cpu;

    irq_reset(); /* the child starts */
    irq_set_vector(9, H_KBD_EXIT);
    kbd_ring_push(0x01);
    if (!setjmp(child_exit))
        rt_service();
    EXPECT_EQ(kbd_calls, 1);
    EXPECT_EQ(service_busy, 1u);

    irq_restore(snap); /* back in the parent */
    cpu = parent;
    EXPECT_EQ(service_busy, 0u);
    fake_now += pit_period;
    rt_service();
    EXPECT_EQ(timer_calls, 1);
}

TEST_F(Machine, ResetPutsBackTheDefaults)
{
    irq_set_vector(0x33, H_TIMER);
    pit_set_divisor(0x4DAE);
    rt_service();
    kbd_ring_push(0x1E);
    port60_value = 0x9E;
    irq_reset();
    for (u32 n = 0; n < 256; n++)
        ASSERT_EQ(pm_vectors[n], RT_THUNK_BASE + n);
    EXPECT_EQ(pit_get_divisor(), 0x10000u);
    EXPECT_EQ(pit_period, 0u);
    EXPECT_EQ(pit_deadline, 0u);
    EXPECT_EQ(kbd_head, kbd_tail);
    EXPECT_EQ(port60_value, 0);
}

TEST_F(Machine, SetVectorLogsOnlyGuestHandlers)
{
    irq_set_vector(0x108, H_TIMER); /* low 8 bits used */
    EXPECT_EQ(irq_get_vector(8), (u32)H_TIMER);
    EXPECT_EQ(irq_get_vector(0x308), (u32)H_TIMER);
    irq_set_vector(8, RT_THUNK_BASE + 8);
    EXPECT_EQ(irq_get_vector(8), RT_THUNK_BASE + 8);
    EXPECT_EQ(test_log_text(), "irq: vector 08 -> 00402000\n");
}

TEST_F(Machine, PollTimerCallbackSetsTheFlagAndRepeats)
{
    EXPECT_EQ(poll_timer_callback(1, 0), 1u);
    EXPECT_EQ(poll_flag, 1u);
    rt_service();
    EXPECT_EQ(poll_flag, 0u);
}

TEST_F(Machine, NoTimerThreadWithoutSdlTimer)
{
    rt_int(0x15, 0x401000);
    EXPECT_EQ(poll_timer_started, 0u);
}

/* In a process with SDL's timer initialised, the guest's first INT starts the
 * 1 ms timer, which then sets poll_flag. */
TEST(MachineTimer, FirstIntStartsTheOneMillisecondTimer)
{
    int code = test_run_process(test_exe_dir() + "\\machine_probe.exe", "", {});
    EXPECT_EQ(code, 0);
}

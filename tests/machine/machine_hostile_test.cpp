/* Guests that treat the interval timer, the vectors and the ports roughly:
 * a vector of 0, handlers that run long, move their own vector or reprogram
 * the timer, control words of every kind, ports of every width. */
#include "machine_fixture.h"

/* A vector of 0 is no handler: the timer interrupt counts the BIOS tick, the
 * user tick is skipped, a keyboard interrupt drops its scancode, exactly as
 * the software interrupt treats it and as for a default thunk.  Taken for a
 * handler, it would end the program with "no code at 00000000". */
TEST_F(Machine, VectorOfZeroIsNoHandlerWhereverAnInterruptArrives)
{
    struct {
        u32 vector;
        bool via_int; /* rt_int instead of a due timer or a queued key */
        u32 ticks;    /* BIOS ticks counted */
    } cases[] = {
        {8, false, 1}, {0x1C, false, 1}, {9, false, 1}, {8, true, 1},
    };
    for (auto &c : cases) {
        irq_reset();
        guest_write32(BIOS_TICK_COUNT_ADDR, 0);
        rt_service(); /* the first deadline */
        irq_set_vector(c.vector, 0);
        if (c.via_int) {
            rt_int(c.vector, 0x401000);
        } else {
            fake_now = pit_deadline;
            kbd_ring_push(0x1E);
            rt_service();
        }
        EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), c.ticks) << std::hex << c.vector;
        EXPECT_EQ(kbd_head, kbd_tail) << std::hex << c.vector;
        EXPECT_EQ(port60_value, c.via_int ? 0 : 0x1E) << std::hex << c.vector;
    }
}

/* A timer handler that enables interrupts and takes 2.5 periods reaches a
 * poll point inside: that service returns at once (nothing nested), and the
 * interrupts that fell due meanwhile come with the next calls, each once,
 * at most eight a call.  After 1 + 2 + 5 + 8 deliveries the deadline has
 * moved by exactly sixteen periods: none lost, none twice. */
TEST_F(Machine, SlowTimerHandlerNeitherNestsNorLosesNorDoublesATick)
{
    irq_set_vector(8, H_TIMER_SLOW);
    rt_service();
    u64 first = pit_deadline;
    u64 p = pit_period;
    fake_now = first;
    const int delivered[] = {1, 2, 5, 8};
    int total = 0;
    for (int d : delivered) {
        rt_service();
        total += d;
        EXPECT_EQ(timer_calls, total);
    }
    EXPECT_EQ(pit_deadline, first + 16 * p);
    EXPECT_EQ(handler_max_depth, 1);
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 0u);
}

/* A handler that puts vector 8 back to its default while two more
 * interrupts are due in the same call: those two go to the BIOS tick. */
TEST_F(Machine, TimerHandlerThatRestoresItsVectorHandsOverAtOnce)
{
    irq_set_vector(8, H_TIMER_REVECTOR);
    rt_service();
    fake_now = pit_deadline + 2 * pit_period;
    rt_service();
    EXPECT_EQ(timer_calls, 1);
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 2u);
    EXPECT_TRUE(rt_is_thunk(irq_get_vector(8)));
}

/* A handler that reprograms the timer from 18 to 60 Hz while more
 * interrupts are due: the deadline already taken keeps the old period, every
 * later one the new period. */
TEST_F(Machine, DivisorChangedInsideTheTimerHandlerAppliesFromTheNextInterrupt)
{
    irq_set_vector(8, H_TIMER_REPROGRAM);
    rt_service();
    u64 first = pit_deadline;
    u64 slow = period_of(0x10000), fast = period_of(0x4DAE);
    fake_now = first + 2 * slow; /* at 60 Hz: the old second deadline, then three more */
    rt_service();
    EXPECT_EQ(timer_calls, 5);
    EXPECT_EQ(pit_deadline, first + slow + 4 * fast);
    EXPECT_EQ(pit_get_divisor(), 0x4DAEu);
}

/* Control words that do not announce a low and a high byte (a counter
 * latch, a read-back, the speaker's channel 2 with one byte) stop channel
 * 0's data bytes from counting until the next low-then-high control word;
 * the speaker's own data port and gate are unknown ports, logged once. */
TEST_F(Machine, ControlWordsWithoutALowHighPairLeaveTheDivisorAlone)
{
    struct step {
        u16 port;
        u8 value;
    };
    struct {
        const char *name;
        step steps[6];
        u32 divisor;
    } cases[] = {
        {"latch between the bytes", {{0x43, 0x36}, {0x40, 0xAE}, {0x43, 0x00}, {0x40, 0x4D}}, 0x10000},
        {"read-back between the bytes", {{0x43, 0x36}, {0x40, 0xAE}, {0x43, 0xC2}, {0x40, 0x4D}}, 0x10000},
        {"speaker low byte only", {{0x43, 0x96}, {0x42, 0x10}, {0x40, 0xAE}, {0x40, 0x4D}}, 0x10000},
        {"speaker pair and gate", {{0x43, 0xB6}, {0x42, 0x34}, {0x42, 0x12}, {0x61, 0x03}}, 0x10000},
        {"a new pair after a latch", {{0x43, 0x00}, {0x40, 0x11}, {0x43, 0x36}, {0x40, 0xAE}, {0x40, 0x4D}},
         0x4DAE},
    };
    for (auto &c : cases) {
        irq_reset();
        pit_write_state = 0;
        for (const step &s : c.steps)
            if (s.port)
                port_out8(s.port, s.value, 0x401000);
        EXPECT_EQ(pit_get_divisor(), c.divisor) << c.name;
    }
    std::string log = test_log_text();
    EXPECT_EQ(log, "port out 0042 first used at 00401000\n"
                   "port out 0061 first used at 00401000\n"
                   "timer: 60 Hz\n");
}

/* Every width at ports the machine does not know: reads give all ones, a
 * 16-bit write is two byte writes (the second one wraps from FFFFh to 0),
 * a 32-bit write does nothing but its log line, not even at the DAC. */
TEST_F(Machine, UnknownPortsOfEveryWidth)
{
    dac_component = 0;
    EXPECT_EQ(port_in8(0x0201, 0x401000), 0xFF);
    EXPECT_EQ(port_in32(0x0201, 0x401004), 0xFFFFFFFFu);
    port_out16(0xFFFF, 0x1234, 0x401008);
    port_out32(0x3C9, 0x3F3F3F3F, 0x40100C);
    EXPECT_EQ(dac_component, 0u);
    port_out16(0x3C8, 0x2A10, 0x401010); /* index 10h, then red 2Ah */
    EXPECT_EQ(dac_write_index, 0x10u);
    EXPECT_EQ(dac_component, 1u);
    EXPECT_EQ(dac_write_rgb[0], 0x2A);
    port_out16(0x3D4, 0x5A0C, 0x401014);
    EXPECT_EQ(crtc_regs[0x0C], 0x5A);
    EXPECT_EQ(test_log_text(), "port in 0201 first used at 00401000\n"
                               "port out ffff first used at 00401008\n"
                               "port out 0000 first used at 00401008\n"
                               "port out 03c9 first used at 0040100c\n"
                               "crtc 0c = 5a at 00401014\n");
}

/* Keyboard controller commands (A20 through 64h D1h, then 60h DFh) change
 * nothing: the status and data ports read as before, each written port is
 * logged once. */
TEST_F(Machine, KeyboardControllerCommandsChangeNothing)
{
    port60_value = 0x1E;
    port_out8(0x64, 0xD1, 0x401000);
    port_out8(0x60, 0xDF, 0x401002);
    port_out8(0x64, 0xD1, 0x401004);
    EXPECT_EQ(port_in8(0x64, 0x401006), 0x1C);
    EXPECT_EQ(port_in8(0x60, 0x401008), 0x1E);
    EXPECT_EQ(test_log_text(), "port out 0064 first used at 00401000\n"
                               "port out 0060 first used at 00401002\n");
}

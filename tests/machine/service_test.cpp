/* Software interrupts, the keyboard ring and the periodic service. */
#include "machine_fixture.h"

TEST_F(Machine, Int21AlwaysReachesDosButInt1AReachesTheGuestHandler)
{
    irq_set_vector(0x21, H_INT21);
    irq_set_vector(0x1A, H_INT1A);
    test_log_begin();
    cpu.eax = 0x3000; /* DOS version */
    rt_int(0x21, 0x401000);
    EXPECT_EQ(int21_calls, 0);

    guest_write32(BIOS_TICK_COUNT_ADDR, 0x00050003);
    cpu.eax = 0;
    cpu.edx = 0x1234;
    rt_int(0x1A, 0x401010);
    EXPECT_EQ(int1a_calls, 1);
    EXPECT_EQ(cpu.edx, 0x1234u); /* the handler ran as an interrupt: registers restored */
    EXPECT_EQ(test_log_text().find("int 21 ("), std::string::npos);
    EXPECT_EQ(test_log_text().find("int 1a ("), std::string::npos);
}

TEST_F(Machine, GuestHandlerServesAnOtherwiseUnprovidedVector)
{
    irq_set_vector(0x15, H_INT1A);
    rt_int(0x15, 0x401000);
    EXPECT_EQ(int1a_calls, 1);
    pm_vectors[0x15] = 0; /* 0 is no handler */
    test_log_begin();
    rt_int(0x15, 0x401000);
    EXPECT_EQ(int1a_calls, 1);
    EXPECT_EQ(test_log_text(), "int 15 (ax=0000) at 00401000 not provided\n");
}

TEST_F(Machine, UnprovidedIntIsLoggedOncePerVector)
{
    cpu.eax = 0x12344F00;
    rt_int(0x15, 0x401234);
    rt_int(0x15, 0x401240);
    cpu.eax = 0x00000001;
    rt_int(0x67, 0x401250);
    rt_int(0x67, 0x401260);
    EXPECT_EQ(test_log_text(),
              "int 15 (ax=4f00) at 00401234 not provided\n"
              "int 67 (ax=0001) at 00401250 not provided\n");
    EXPECT_EQ(int_unprovided_count[0x15], 2u);
    EXPECT_EQ(cpu.eax, 1u);
}

TEST_F(Machine, Int4BHasNoVirtualDma)
{
    cpu.eax = 0x8102;
    rt_int(0x4B, 0x401000);
    EXPECT_EQ(cpu.cf, 1u);
    EXPECT_EQ(cpu.eax, 0x8102u);
    EXPECT_EQ(test_log_text(), "");
}

TEST_F(Machine, Int8WithoutHandlerIsTheDefaultTimerTick)
{
    irq_set_vector(0x1C, H_USER_TICK);
    test_log_begin();
    cpu.eax = 0x0008;
    rt_int(8, 0x401000);
    rt_int(8, 0x401000);
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 2u);
    EXPECT_EQ(user_tick_calls, 2);
    EXPECT_EQ(test_log_text(), "int 08 (ax=0008) at 00401000 not provided\n");
}

TEST_F(Machine, ThreeKeysGiveThreeInterruptsWithTheirOwnPort60Values)
{
    irq_set_vector(9, H_KBD);
    ASSERT_TRUE(kbd_ring_push(0x1E));
    ASSERT_TRUE(kbd_ring_push(0x9E));
    ASSERT_TRUE(kbd_ring_push(0x1C));
    rt_service();
    ASSERT_EQ(kbd_calls, 3);
    EXPECT_EQ(kbd_seen[0], 0x1E);
    EXPECT_EQ(kbd_seen[1], 0x9E);
    EXPECT_EQ(kbd_seen[2], 0x1C);
    EXPECT_EQ(kbd_head, kbd_tail);
    EXPECT_EQ(port_in8(0x60, 0x401000), 0x1C); /* the last one stays */
    rt_service();
    EXPECT_EQ(kbd_calls, 3);
}

TEST_F(Machine, KeysWithoutHandlerAreDropped)
{
    kbd_ring_push(0x1E);
    kbd_ring_push(0x9E);
    rt_service();
    EXPECT_EQ(kbd_head, kbd_tail);
    EXPECT_EQ(port60_value, 0x9E);
    irq_set_vector(9, H_KBD);
    rt_service();
    EXPECT_EQ(kbd_calls, 0);
}

TEST_F(Machine, KeyboardRingHoldsSixtyThreeCodes)
{
    irq_set_vector(9, H_KBD);
    /* start away from index 0 so the ring wraps */
    for (int i = 0; i < 10; i++)
        kbd_ring_push(0x01);
    rt_service();
    kbd_calls = 0;
    for (u32 i = 0; i < 63; i++)
        ASSERT_TRUE(kbd_ring_push((u8)(0x80 + i))) << i;
    EXPECT_FALSE(kbd_ring_push(0x55));
    rt_service();
    EXPECT_EQ(kbd_calls, 63);
    EXPECT_EQ(port60_value, 0x80 + 62);
    EXPECT_EQ(kbd_seen[15], 0x80 + 15);
}

TEST_F(Machine, ServiceReentryReturnsAtOnce)
{
    irq_set_vector(9, H_KBD_REENTER);
    irq_set_vector(8, H_TIMER);
    rt_service(); /* first timer deadline */
    kbd_ring_push(0x1E);
    kbd_ring_push(0x9E);
    fake_now += pit_period; /* a timer interrupt is due as well */
    poll_flag = 1;
    rt_service();
    EXPECT_EQ(poll_flag, 0u);
    EXPECT_EQ(poll_after_inner_service, 0u); /* cleared even while busy */
    EXPECT_EQ(kbd_calls, 2);
    EXPECT_EQ(kbd_seen[0], 0x1E);
    EXPECT_EQ(kbd_seen[1], 0x9E);
    EXPECT_EQ(timer_calls, 1);
    EXPECT_EQ(handler_max_depth, 1); /* nothing delivered inside a handler */
}

TEST_F(Machine, ServiceWhileBusyOnlyClearsThePollFlag)
{
    irq_set_vector(9, H_KBD);
    irq_set_vector(8, H_TIMER);
    kbd_ring_push(0x1E);
    service_busy = 1;
    poll_flag = 1;
    rt_service();
    EXPECT_EQ(poll_flag, 0u);
    EXPECT_EQ(kbd_calls, 0);
    EXPECT_EQ(pit_period, 0u);
    EXPECT_NE(kbd_head, kbd_tail);
    service_busy = 0;
    rt_service();
    EXPECT_EQ(kbd_calls, 1);
}

/* Generated code keeps registers and flags in its own variables across a
 * poll and relies on the service giving back every general register and
 * flag word of cpu as it found them, whatever the guest handlers it ran did
 * to them: timer, user tick and keyboard handlers alike. */
TEST_F(Machine, ServiceGivesBackEveryRegisterAndFlagWord)
{
    const int vectors[] = {8, 0x1C, 9};
    for (int v : vectors) {
        SCOPED_TRACE(v);
        SetUp();
        irq_set_vector((u32)v, H_SCRIBBLE);
        rt_service(); /* first timer deadline */
        fake_now += pit_period;
        kbd_ring_push(0x1E);
        for (int i = 0; i < 8; i++)
            (&cpu.eax)[i] = 0x1000u * (u32)(i + 1);
        cpu.esp = 0x90000;
        for (int i = 0; i < 7; i++)
            (&cpu.cf)[i] = (u32)(i & 1);
        cpu_state before = cpu;
        poll_flag = 1;
        rt_service();
        EXPECT_EQ(scribble_calls, 1);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ((&cpu.eax)[i], (&before.eax)[i]) << "register " << i;
        for (int i = 0; i < 7; i++)
            EXPECT_EQ((&cpu.cf)[i], (&before.cf)[i]) << "flag word " << i;
    }
}

TEST_F(Machine, TimerInterruptsComeBeforeKeyboardInterrupts)
{
    irq_set_vector(9, H_KBD);
    irq_set_vector(8, H_TIMER);
    rt_service();
    kbd_ring_push(0x1E);
    kbd_ring_push(0x9E);
    fake_now += 2 * pit_period;
    rt_service();
    EXPECT_EQ(handler_trace, "TTKK");
}

/* A native calling guest code leaves the guest stack as it found it, both
 * for a routine with code and for the default handler of a vector. */
TEST_F(Machine, NativeCallOfGuestCodeKeepsTheStack)
{
    const u32 targets[] = {H_NEAR, RT_THUNK_BASE + 0x10};
    for (u32 target : targets) {
        near_return_seen = 0;
        cpu.eax = 0;
        guest_call(target);
        EXPECT_EQ(cpu.esp, 0x90000u) << std::hex << target;
    }
    guest_call(H_NEAR);
    EXPECT_EQ(near_return_seen, (u32)H_NEAR) << "the target's own address is the return address";
    EXPECT_EQ(cpu.eax, 0x1234u);
}

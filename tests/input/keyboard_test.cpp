/* The keyboard BIOS: the key buffer, int 16h, and the waits of int 16h and
 * the DOS console that keep the machine running until a key comes. */
#include "input_fixture.h"

#include "services/services.h"

TEST_F(Input, KeyBufferKeepsSixtyThreeKeysInOrder)
{
    for (u32 i = 0; i < 64; i++)
        kbd_buffer_put((u16)(0x1E00 + i));
    u16 key = 0;
    for (u32 i = 0; i < 63; i++) {
        ASSERT_EQ(kbd_buffer_get(&key, 0), 1);
        EXPECT_EQ(key, 0x1E00 + i);
    }
    EXPECT_EQ(kbd_buffer_get(&key, 0), 0) << "the 64th key is dropped";
    EXPECT_EQ(kbd_buffer_ready(), 0);
    kbd_buffer_put(0x1C0D); /* the indexes wrap */
    EXPECT_EQ(kbd_buffer_ready(), 1);
    EXPECT_EQ(keys_text(), "1c0d");
}

TEST_F(Input, Int16Functions)
{
    struct {
        u32 eax;
        int with_key;
        u32 want_eax, want_zf;
        int key_left;
    } cases[] = {
        {0x12340100, 0, 0x12340100, 1, 0}, /* 01h without a key: ZF set, AX kept */
        {0x12340100, 1, 0x12341E61, 0, 1}, /* 01h with a key: AX, key stays */
        {0x12341100, 1, 0x12341E61, 0, 1},
        {0x12340000, 1, 0x12341E61, 9, 0}, /* 00h takes it */
        {0x12341000, 1, 0x12341E61, 9, 0},
        {0x123402FF, 0, 0x12340200, 9, 0}, /* shift state: none */
        {0x123412FF, 0, 0x12341200, 9, 0},
        {0x12345555, 1, 0x12345555, 9, 1}, /* other functions: nothing */
    };
    for (auto &c : cases) {
        kbd_buffer_clear();
        if (c.with_key)
            kbd_buffer_put(0x1E61);
        cpu.eax = c.eax;
        cpu.zf = 7;
        bios_int16();
        EXPECT_EQ(cpu.eax, c.want_eax) << std::hex << c.eax;
        if (c.want_zf != 9) {
            EXPECT_EQ(cpu.zf, c.want_zf) << std::hex << c.eax;
        }
        EXPECT_EQ(kbd_buffer_ready(), c.key_left) << std::hex << c.eax;
    }
}

static u64 advancing_ms;
static u64 advancing_clock(void) { return advancing_ms++; }
static u64 fixed_counter(void) { return 2; }
static u64 fixed_frequency(void) { return 10000000; }

/* A guest timer handler that waits for a key: the service is busy, so only
 * the event pump can bring the key, and the wait returns when it does. */
TEST_F(Input, WaitInsideATimerHandlerReturnsWhenAScriptedKeyComes)
{
    set_env("XQ_KEYS", "50:1e:10");
    input_reset_state();
    advancing_ms = 1;
    video_clock_ms = advancing_clock;
    machine_clock saved = pit_clock;
    pit_clock.counter = fixed_counter;
    pit_clock.frequency = fixed_frequency;
    qpc_frequency = 0;
    pit_period = 0;
    irq_set_vector(8, H_TIMER_WAITS);
    pit_deadline = 1; /* one period due */
    rt_service();
    pit_clock = saved;
    qpc_frequency = 0;
    EXPECT_EQ(timer_wait_calls, 1);
    EXPECT_EQ(timer_wait_key, 0x1E61);
    EXPECT_GE(advancing_ms, 50u);
    EXPECT_EQ(service_busy, 0u);
}

TEST_F(Input, DosReadsAScriptedKey)
{
    set_env("XQ_KEYS", "5:1e:10;6:1c:10");
    input_reset_state();
    advancing_ms = 1;
    video_clock_ms = advancing_clock;
    cpu.eax = 0x0100; /* read with echo */
    rt_int(0x21, 0x401000);
    EXPECT_EQ(cpu.eax & 0xFF, 0x61u);
    cpu.eax = 0x0800; /* read without echo */
    rt_int(0x21, 0x401000);
    EXPECT_EQ(cpu.eax & 0xFF, 0x0Du);
    cpu.eax = 0x0B00; /* nothing more waiting */
    rt_int(0x21, 0x401000);
    EXPECT_EQ(cpu.eax & 0xFF, 0u);
}

#include "test_support.h"
#include "translated.h"

#include <gtest/gtest.h>
#include <windows.h>

/* A test program: host functions at a few guest addresses that record what
 * they saw. */
static int calls_a, calls_b, calls_handler, calls_callback;
static u32 seen_esp, seen_ret, seen_arg1, seen_arg2;

static void fn_a(void)
{
    calls_a++;
    seen_esp = cpu.esp;
    seen_ret = guest_read32(cpu.esp);
    cpu.esp += 4; /* RET */
}

static void fn_b(void)
{
    calls_b++;
    cpu.eax = 0xB0B0B0B0;
    cpu.esp += 4;
}

static void fn_handler(void)
{
    calls_handler++;
    seen_esp = cpu.esp;
    seen_ret = guest_read32(cpu.esp);
    /* trash what an interrupt handler may change */
    cpu.eax = cpu.ebx = cpu.ecx = 0x12345678;
    cpu.cf = 1;
    cpu.sel[SEG_ES] = 0x77;
    cpu.seg_base[SEG_ES] = 0x9999;
    cpu.fpu_top = 5;
    cpu.esp += 12; /* IRETD */
}

static void fn_bad_handler(void)
{
    cpu.esp += 16; /* one word too many */
}

static void fn_callback(void)
{
    calls_callback++;
    seen_esp = cpu.esp;
    seen_ret = guest_read32(cpu.esp);
    seen_arg1 = guest_read32(cpu.esp + 4);
    seen_arg2 = guest_read32(cpu.esp + 8);
    cpu.eax = 0xCA11;
    cpu.edi = 0;
    cpu.esp += 4;
}

static void fn_original(void) { calls_b += 100; }

/* A native and a translated function that note the expected return address
 * handed to them. */
static u32 seen_pending;
static void fn_native(void)
{
    seen_pending = pending_ret;
    native_return();
}
static void fn_translated(void)
{
    seen_pending = pending_ret;
    pending_ret = 0;
    cpu.esp += 4;
}

/* A translated function with a direct-call body: the entry takes the expected
 * return address, the direct body is the one a CALL with none pending runs,
 * handed the return address that CALL pushed. */
static int calls_entry, calls_direct;
static u32 seen_expect, seen_eax;
static void fn_entry(void)
{
    calls_entry++;
    seen_pending = pending_ret;
    pending_ret = 0;
    cpu.esp += 4;
}
static direct_ret fn_direct(u32 sp, u32 expect, u32 eax)
{
    calls_direct++;
    seen_expect = expect;
    seen_eax = eax;
    cpu.esp = sp + 4;
    cpu.eax = 0xD1EC7;
    return {cpu.eax, 0x403310};
}

static const code_map_entry test_map[] = {
    {0x401000, fn_a}, {0x401010, fn_b}, {0x402000, fn_handler},
    {0x402100, fn_bad_handler}, {0x403000, fn_callback}, {CODE_MAP_NATIVE | 0x403100, fn_native},
    {0x403200, fn_translated}, {0x403300, fn_entry, fn_direct},
};
static const native_hook test_hooks[] = {
    {0x401010, fn_original, "N_first"},
    {0x401020, fn_a, "N_second"},
    {0, 0, 0},
};

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(test_map, sizeof test_map / sizeof test_map[0], test_hooks);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = 0x90000;
        poll_flag = 0;
        calls_a = calls_b = calls_handler = calls_callback = 0;
        for (u32 n = 0; n < 256; n++)
            pm_vectors[n] = RT_THUNK_BASE + n;
        test_log_begin();
    }
};

TEST_F(Dispatch, LookupFindsExactEntriesOnly)
{
    EXPECT_EQ(rt_find_code(0x401000), fn_a);
    EXPECT_EQ(rt_find_code(0x403000), fn_callback);
    EXPECT_EQ(rt_find_code(0x401001), nullptr);
    EXPECT_EQ(rt_find_code(0x400000), nullptr);
    EXPECT_EQ(rt_find_code(0xFFFFFFFF), nullptr);
    test_use_program(test_map, 0, 0);
    EXPECT_EQ(rt_find_code(0x401000), nullptr);
}

/* Lookups stay exact as the program changes: a map that follows another
 * finds none of the other's entries, the entries at both ends of a map are
 * found, and a map whose entries lie too far apart for a direct table is
 * searched instead. */
TEST_F(Dispatch, LookupFollowsTheMapInUse)
{
    static const code_map_entry near_map[] = {{0x500000, fn_b}, {0x500004, 0}, {0x5FFFFF, fn_handler}};
    static const code_map_entry wide_map[] = {{0x1000, fn_a}, {0x401000, fn_b}, {0xFFFFFFF0u, fn_callback}};
    static const code_map_entry one_map[] = {{0x401010, fn_handler}};
    /* spans the test map's entries without having them */
    static const code_map_entry over_map[] = {{0x400FF0, fn_a}, {0x404000, fn_b}};
    struct {
        const code_map_entry *map;
        u32 count;
        u32 addr;
        host_fn want;
    } cases[] = {
        {near_map, 3, 0x500000, fn_b},      {near_map, 3, 0x5FFFFF, fn_handler},
        {near_map, 3, 0x500004, nullptr},   {near_map, 3, 0x401000, nullptr},
        {near_map, 3, 0x600000, nullptr},   {near_map, 3, 0x4FFFFF, nullptr},
        {wide_map, 3, 0x1000, fn_a},        {wide_map, 3, 0x401000, fn_b},
        {wide_map, 3, 0xFFFFFFF0u, fn_callback}, {wide_map, 3, 0x401010, nullptr},
        {one_map, 1, 0x401010, fn_handler}, {one_map, 1, 0x401000, nullptr},
        {test_map, 7, 0x401010, fn_b},      {test_map, 7, 0x500000, nullptr},
        {over_map, 2, 0x401000, nullptr},   {over_map, 2, 0x403200, nullptr},
        {over_map, 2, 0x404000, fn_b},
    };
    for (auto &c : cases) {
        /* every case comes after a map of its own, so old slots would show */
        test_use_program(near_map, 3, 0);
        test_use_program(wide_map, 3, 0);
        test_use_program(test_map, 7, 0);
        test_use_program(c.map, c.count, 0);
        EXPECT_EQ(rt_find_code(c.addr), c.want) << std::hex << c.addr;
    }
}

/* A map that spans one address more than the direct table holds is searched:
 * its last entry needs the slot one past the table's end, which would land on
 * the runtime state beside the table (the count of unimplemented
 * instructions, among others).  A map of exactly the table's span uses the
 * table. */
TEST_F(Dispatch, LookupOfAMapOneAddressWiderThanTheTable)
{
    static const code_map_entry over_by_one[] = {{0x500000, fn_a}, {0x500010, fn_b}, {0x600000, fn_handler}};
    static const code_map_entry exact[] = {{0x500001, fn_a}, {0x600000, fn_b}};
    u32 unimplemented = rt_unimplemented_count();
    test_use_program(over_by_one, 3, 0);
    EXPECT_EQ(rt_find_code(0x500000), fn_a);
    EXPECT_EQ(rt_find_code(0x500010), fn_b);
    EXPECT_EQ(rt_find_code(0x600000), fn_handler);
    EXPECT_EQ(rt_find_code(0x600001), nullptr);
    EXPECT_EQ(rt_find_code(0x4FFFFF), nullptr);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented);
    test_use_program(exact, 2, 0);
    EXPECT_EQ(rt_find_code(0x500001), fn_a);
    EXPECT_EQ(rt_find_code(0x600000), fn_b);
    EXPECT_EQ(rt_find_code(0x500010), nullptr);
    EXPECT_EQ(rt_find_code(0x500000), nullptr);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented);
}

/* A computed JMP's default path hands its expected return address to a
 * translated function only: a native takes none, and one left set would be
 * taken by the next translated function that runs. */
TEST_F(Dispatch, JumpToANativeClearsTheExpectedReturnAddress)
{
    EXPECT_EQ(rt_find_code(0x403100), fn_native);
    struct {
        u32 target;
        u32 handed;
    } cases[] = {{0x403100, 0}, {0x403200, 0x400777}};
    for (auto &c : cases) {
        guest_push(0x400777);
        pending_ret = 0x400777;
        seen_pending = 99;
        rt_jump_indirect(c.target, 0x400020);
        EXPECT_EQ(seen_pending, c.handed) << std::hex << c.target;
        EXPECT_EQ(pending_ret, 0u);
        EXPECT_EQ(cpu.esp, 0x90000u);
    }
}

TEST_F(Dispatch, IndirectCallReachesTheFunction)
{
    guest_push(0x400500); /* the CALL's return address */
    rt_call_indirect(0x401000, 0x4004FB);
    EXPECT_EQ(calls_a, 1);
    EXPECT_EQ(seen_ret, 0x400500u);
    EXPECT_EQ(cpu.esp, 0x90000u);
}

/* The inline CALL of translated code: the direct body only with no poll and
 * no expected return address pending (handed esp, which it pops from); the
 * entry, the service first, or the runtime's own path otherwise.  The
 * direct body is handed the pushed return address as its expected one.  Whichever
 * runs, the call gives back eax as it left it in cpu. */
TEST_F(Dispatch, TranslatedIndirectCallTakesTheDirectBodyOnlyWhenNothingIsPending)
{
    struct {
        const char *what;
        u32 target, pending, poll;
        int entry, direct, a;
    } cases[] = {
        {"nothing pending: the direct body", 0x403300, 0, 0, 0, 1, 0},
        {"an expected return address pending: the entry takes it", 0x403300, 0x400777, 0, 1, 0, 0},
        {"a poll pending: the service, then the entry", 0x403300, 0, 1, 1, 0, 0},
        {"no direct body: the entry", 0x401000, 0, 0, 0, 0, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        calls_entry = calls_direct = calls_a = 0;
        seen_pending = 0;
        cpu.esp = 0x90000;
        pending_ret = c.pending;
        poll_flag = c.poll;
        guest_push(0x400500);
        cpu.eax = 0x1234;
        seen_expect = seen_eax = 0;
        u32 eax = xl_call_indirect(c.target, 0x4004FB, cpu.esp, 0x400500);
        EXPECT_EQ(eax, cpu.eax);
        if (c.direct) {
            EXPECT_EQ(eax, 0xD1EC7u);
            EXPECT_EQ(seen_expect, 0x400500u);
            EXPECT_EQ(seen_eax, 0x1234u) << "the body is handed eax as cpu holds it";
        }
        EXPECT_EQ(calls_entry, c.entry);
        EXPECT_EQ(calls_direct, c.direct);
        EXPECT_EQ(calls_a, c.a);
        EXPECT_EQ(cpu.esp, 0x90000u);
        EXPECT_EQ(poll_flag, 0u);
        if (c.entry) {
            EXPECT_EQ(seen_pending, c.pending);
        }
        pending_ret = 0;
    }
}

/* The direct bodies follow the map in use: a program whose function at the
 * same address has none (or has no host function at all) never runs the body
 * of the program before it. */
TEST_F(Dispatch, TranslatedIndirectCallTakesOnlyTheDirectBodyOfTheMapInUse)
{
    static const code_map_entry plain_map[] = {{0x403300, fn_a}};
    static const code_map_entry wider_map[] = {{0x403200, fn_b}, {0x403300, fn_a}, {0x403400, fn_b}};
    static const code_map_entry bodies_map[] = {{0x403300, fn_entry, fn_direct}};
    struct {
        const char *what;
        const code_map_entry *map;
        u32 count;
        int a, direct;
    } cases[] = {
        {"the same address without a direct body", plain_map, 1, 1, 0},
        {"a wider map without one", wider_map, 3, 1, 0},
        {"a map with one", bodies_map, 1, 0, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_use_program(test_map, sizeof test_map / sizeof test_map[0], 0);
        test_use_program(c.map, c.count, 0);
        calls_a = calls_direct = 0;
        cpu.esp = 0x90000;
        guest_push(0x400500);
        xl_call_indirect(0x403300, 0x4004FB, cpu.esp, 0x400500);
        EXPECT_EQ(calls_a, c.a);
        EXPECT_EQ(calls_direct, c.direct);
        EXPECT_EQ(cpu.esp, 0x90000u);
    }
}

TEST_F(Dispatch, IndirectCallToTheTimerThunk)
{
    guest_write32(0x46C, 41);
    guest_push(0x400500);
    rt_call_indirect(0xFFF00008, 0x4004FB);
    EXPECT_EQ(guest_read32(0x46C), 42u);
    EXPECT_EQ(calls_handler, 0);
    EXPECT_EQ(cpu.esp, 0x90000u);

    pm_vectors[0x1C] = 0x402000; /* a user timer tick handler */
    guest_push(0x400500);
    rt_call_indirect(0xFFF00008, 0x4004FB);
    EXPECT_EQ(guest_read32(0x46C), 43u);
    EXPECT_EQ(calls_handler, 1);
    EXPECT_EQ(cpu.esp, 0x90000u);
}

TEST_F(Dispatch, ThunkStackAdjustments)
{
    struct {
        void (*call)(u32, u32);
        u32 target;
        u32 pushed;
    } cases[] = {
        {rt_call_indirect, 0xFFF00021, 4},
        {rt_jump_indirect, 0xFFF00021, 12},
        {rt_call_far, RT_FAR_HOOK, 8},
        {rt_call_far, 0xFFF00021, 12},
        {rt_call_far, RT_THUNK_BASE, 12},
    };
    for (auto &c : cases) {
        cpu.esp = 0x90000 - c.pushed;
        c.call(c.target, 0x400000);
        EXPECT_EQ(cpu.esp, 0x90000u) << std::hex << c.target;
    }
    cpu.esp = 0x90000 - 12;
    rt_thunk_iret(0xFFF000FD);
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(calls_a + calls_b + calls_handler, 0);
}

TEST_F(Dispatch, FarCallToCodeActsAsAnIndirectCall)
{
    poll_flag = 1;
    cpu.esp -= 8; /* CS and EIP */
    rt_call_far(0x401010, 0x400000);
    EXPECT_EQ(calls_b, 1);
    EXPECT_EQ(cpu.eax, 0xB0B0B0B0u);
    EXPECT_EQ(poll_flag, 0u); /* the service ran first */
}

TEST_F(Dispatch, CallGuestPushesItsReturnThunk)
{
    rt_call_guest(0x401000);
    EXPECT_EQ(seen_ret, RT_RET_GUEST);
    EXPECT_EQ(seen_esp, 0x90000u - 4);
    EXPECT_EQ(cpu.esp, 0x90000u);
}

TEST_F(Dispatch, CallbackRunsOnAnAlignedStackAndRestores)
{
    cpu.esp = 0x90003;
    cpu.eax = 1;
    cpu.edi = 7;
    cpu.cf = 1;
    cpu_state before = cpu;
    rt_call_callback(0x403000, 0xAAAA, 0xBBBB);
    EXPECT_EQ(calls_callback, 1);
    EXPECT_EQ(seen_esp, (0x90003u - 16) & ~3u);
    EXPECT_EQ(seen_ret, RT_RET_CALLBACK);
    EXPECT_EQ(seen_arg1, 0xAAAAu);
    EXPECT_EQ(seen_arg2, 0xBBBBu);
    EXPECT_EQ(memcmp(&cpu, &before, offsetof(cpu_state, fpr)), 0);
}

TEST_F(Dispatch, CallbackWithoutCodeIsLoggedAndIgnored)
{
    cpu.eax = 5;
    cpu_state before = cpu;
    rt_call_callback(0x404000, 1, 2);
    EXPECT_EQ(memcmp(&cpu, &before, sizeof cpu), 0);
    EXPECT_EQ(test_log_text(), "callback to unknown code 00404000\n");
}

TEST_F(Dispatch, CallbacksWithoutCodeAreLoggedTwoHundredTimes)
{
    for (u32 i = rt_unknown_callback_count(); i < 199; i++)
        rt_call_callback(0x404000, 1, 2);
    std::string before = test_log_text();
    rt_call_callback(0x404004, 1, 2); /* the 200th */
    EXPECT_EQ(test_log_text(), before + "callback to unknown code 00404004\n"
                                        "callbacks to unknown code: no more are logged\n");
    before = test_log_text();
    for (int i = 0; i < 1000; i++)
        rt_call_callback(0x404008, 1, 2);
    EXPECT_EQ(test_log_text(), before);
    EXPECT_EQ(rt_unknown_callback_count(), 1200u);
}

TEST_F(Dispatch, InterruptHandlerSeesAnIretFrameAndStateIsRestored)
{
    cpu.eax = 1;
    cpu.ebx = 2;
    cpu.sel[SEG_ES] = 0x18;
    cpu_state before = cpu;
    irq_call_handler(0x402000);
    EXPECT_EQ(calls_handler, 1);
    EXPECT_EQ(seen_esp, 0x90000u - 12);
    EXPECT_EQ(seen_ret, RT_RET_IRQ);
    EXPECT_EQ(guest_read32(seen_esp + 4), SEL_CODE);
    EXPECT_EQ(guest_read32(seen_esp + 8), 0x202u);
    EXPECT_EQ(memcmp(&cpu, &before, offsetof(cpu_state, fpr)), 0);
    EXPECT_EQ(cpu.fpu_top, 5u); /* the x87 state keeps what the handler left */
    EXPECT_EQ(test_log_text(), "");
}

TEST_F(Dispatch, InterruptHandlerLeavingEspOff)
{
    irq_call_handler(0x402100);
    EXPECT_EQ(test_log_text(), "irq: handler 00402100 left esp off by 4\n");
    EXPECT_EQ(cpu.esp, 0x90000u);
}

TEST_F(Dispatch, ChainToThePreviousHandler)
{
    /* inside a translated handler: ebp holds its frame, eax the previous handler */
    cpu.ebp = 0x8FF00;
    cpu.esp = 0x8FE00;
    cpu.eax = 0x402000;
    irq_chain_intr();
    EXPECT_EQ(calls_handler, 1);
    EXPECT_EQ(seen_esp, 0x8FF00u - 12);
    EXPECT_EQ(cpu.esp, 0x8FF00u);
    EXPECT_EQ(cpu.eax, 0x402000u);

    guest_write32(0x46C, 0);
    cpu.eax = 0xFFF00008; /* the default timer handler */
    irq_chain_intr();
    EXPECT_EQ(guest_read32(0x46C), 1u);
    EXPECT_EQ(cpu.esp, 0x8FF00u);
}

TEST_F(Dispatch, FindHook)
{
    u32 addr = 0;
    EXPECT_EQ(rt_find_hook("N_second", &addr), fn_a);
    EXPECT_EQ(addr, 0x401020u);
    EXPECT_EQ(rt_find_hook("N_first", 0), fn_original);
    EXPECT_EQ(rt_find_hook("n_first", 0), nullptr);
    EXPECT_TRUE(call_original("N_first"));
    EXPECT_EQ(calls_b, 100);
    test_use_program(test_map, 5, 0);
    EXPECT_EQ(rt_find_hook("N_first", 0), nullptr);
}

TEST_F(Dispatch, UnimplementedIsLoggedTwoHundredTimes)
{
    u32 start = rt_unimplemented_count();
    for (u32 i = start; i < 200; i++)
        rt_unimplemented(0x401234, "hlt");
    std::string before = test_log_text();
    EXPECT_NE(before.find("unimplemented instruction at 00401234: hlt\n"), std::string::npos);
    rt_unimplemented(0x401235, "in al, dx"); /* the 201st */
    EXPECT_EQ(test_log_text(), before);
    EXPECT_EQ(rt_unimplemented_count(), 201u);
}

/* The whole 108-byte image: control word, status word with TOP in bits
 * 11-13 (whatever those bits held in fpu_status), every other byte of the
 * 28-byte environment cleared, ST(0)..ST(7) at 1Ch + 10 * i in stack order,
 * and nothing written past the image. */
TEST_F(Dispatch, FpuSaveWritesTheWholeImage)
{
    const u32 at = 0x6000;
    guest_fill(at - 4, 0xEE, 108 + 8);
    cpu.fpu_top = 5;
    cpu.fpu_status = 0x7FFF; /* bits 11-13 set: TOP alone must land there */
    cpu.fpu_control = 0x0A7F;
    for (int i = 0; i < 8; i++) {
        u8 b[10];
        for (int k = 0; k < 10; k++)
            b[k] = (u8)(0x10 * i + k + 1);
        memset(&cpu.fpr[i], 0, sizeof cpu.fpr[i]);
        memcpy(&cpu.fpr[i], b, 10);
    }
    u8 want[108];
    memset(want, 0, sizeof want);
    want[0] = 0x7F;
    want[1] = 0x0A;
    u16 status = (0x7FFF & ~0x3800) | 5 << 11;
    want[4] = (u8)status;
    want[5] = (u8)(status >> 8);
    for (int i = 0; i < 8; i++)
        memcpy(want + 0x1C + 10 * i, &cpu.fpr[(5 + i) & 7], 10);
    fpu_save(at);
    u8 got[108];
    guest_read_block(got, at, sizeof got);
    for (int i = 0; i < 108; i++)
        EXPECT_EQ(got[i], want[i]) << "byte " << i;
    EXPECT_EQ(guest_read32(at - 4), 0xEEEEEEEEu);
    EXPECT_EQ(guest_read32(at + 108), 0xEEEEEEEEu);
    for (int i = 0; i < 8; i++)
        cpu.fpr[i] = 0;
}

TEST_F(Dispatch, FpuSaveRestoreRoundTrip)
{
    cpu.fpu_top = 3;
    cpu.fpu_status = 0x4123;
    cpu.fpu_control = 0x27F;
    for (int i = 0; i < 8; i++)
        cpu.fpr[i] = (f80)(i + 1) / 3.0L;
    cpu_state before = cpu;
    fpu_save(0x5000);
    EXPECT_EQ(guest_read16(0x5000), 0x27F);
    EXPECT_EQ(guest_read16(0x5004), 0x4123 | 3 << 11);
    EXPECT_EQ(guest_read16(0x5008), 0);
    f80 st0;
    memset(&st0, 0, sizeof st0);
    memcpy(&st0, guest_ptr(0x501C), 10);
    EXPECT_EQ(st0, before.fpr[3]);
    EXPECT_EQ(cpu.fpu_control, 0x37F);
    EXPECT_EQ(cpu.fpu_top, 0u);
    EXPECT_EQ(cpu.fpu_status, 0);

    for (int i = 0; i < 8; i++)
        cpu.fpr[i] = 0;
    fpu_restore(0x5000);
    EXPECT_EQ(cpu.fpu_top, 3u);
    EXPECT_EQ(cpu.fpu_status, 0x4123);
    EXPECT_EQ(cpu.fpu_control, 0x27F);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cpu.fpr[i], before.fpr[i]) << i;
}

TEST_F(Dispatch, BacktraceFindsCallSites)
{
    code_start = code_end = 0;
    rt_backtrace("empty");
    EXPECT_EQ(test_log_text(), "  empty backtrace:\n");

    test_log_begin();
    code_start = 0x410000;
    code_end = 0x420000;
    guest_write8(0x411000 - 5, 0xE8);
    guest_write8(0x412000 - 5, 0x90); /* not a CALL */
    guest_write32(cpu.esp, 0x411000);
    guest_write32(cpu.esp + 4, 0x412000);
    guest_write32(cpu.esp + 8, 0x500000);
    rt_backtrace("dos");
    EXPECT_EQ(test_log_text(), "  dos backtrace: 00410ffb\n");
    code_start = code_end = 0;
}

/* Fatal paths end the process: each runs in a death test. */
static void call_unknown(void) { rt_call_indirect(0x401005, 0x400010); }
static void jump_unknown(void) { rt_jump_indirect(0x400FFF, 0x400020); }
static void far_unknown(void) { rt_call_far(0x500000, 0x400030); }
static void guest_unknown(void) { rt_call_guest(0x401001); }
static void handler_unknown(void) { irq_call_handler(0x402001); }
static void undecodable(void) { rt_undecodable(0x401234); }
static void fell_off(void) { rt_fell_off_block(0x401235); }
static void noreturn_returned(void) { rt_noreturn_returned(0x401236); }
static void divide_error(void) { rt_divide_error(0x401237); }

TEST(DispatchDeath, FatalTexts)
{
    struct {
        void (*fail)(void);
        const char *text;
    } cases[] = {
        {call_unknown, "FATAL: call to unknown code 00401005 from 00400010\n"},
        {jump_unknown, "FATAL: jump to unknown code 00400fff from 00400020\n"},
        {far_unknown, "FATAL: call to unknown code 00500000 from 00400030\n"},
        {guest_unknown, "FATAL: rt_call_guest: no function at 00401001\n"},
        {handler_unknown, "FATAL: interrupt handler 00402001 has no code\n"},
        {undecodable, "FATAL: execution reached undecodable code at 00401234\n"},
        {fell_off, "FATAL: fell off the end of a block at 00401235\n"},
        {noreturn_returned, "FATAL: noreturn call returned at 00401236\n"},
        {divide_error, "FATAL: divide error at 00401237\n"},
    };
    test_guest_memory();
    for (auto &c : cases) {
        test_use_program(test_map, 5, 0);
        cpu.esp = 0x90000;
        std::string log = test_log_fixed("quendar_dispatch_fatal.log");
        EXPECT_EXIT(c.fail(), ::testing::ExitedWithCode(1), "");
        std::string text = test_read_file(log);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        EXPECT_NE(text.find("regs: eax="), std::string::npos) << text;
    }
    test_use_program(test_map, 0, 0);
    std::string log = test_log_fixed("quendar_dispatch_fatal.log");
    EXPECT_EXIT(rt_call_indirect(0x401000, 0x400040), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(test_read_file(log).rfind("FATAL: call to unknown code 00401000 from 00400040\n", 0), 0u)
        << "an empty map finds nothing";
}

/* An entry that holds no function is no target, even with a direct-call
 * body beside it: a call, a jump, a far call and the inline CALL of
 * translated code end with the fatal message, never in a call of a null
 * pointer or of the body, whether the map is looked up through the direct
 * table or searched. */
static const code_map_entry null_near[] = {{0x401000, fn_a}, {0x401004, 0, fn_direct}, {0x401010, fn_b}};
static const code_map_entry null_wide[] = {{0x1000, fn_a}, {0x401004, 0, fn_direct}, {0xFFFFFFF0u, fn_b}};
static void call_null(void) { rt_call_indirect(0x401004, 0x400050); }
static void jump_null(void) { rt_jump_indirect(0x401004, 0x400060); }
static void far_null(void) { rt_call_far(0x401004, 0x400070); }
static void inline_null(void) { xl_call_indirect(0x401004, 0x400080, cpu.esp, 0x400085); }

TEST(DispatchDeath, EntryWithoutFunctionIsUnknownCode)
{
    struct {
        void (*fail)(void);
        const char *text;
    } cases[] = {
        {call_null, "FATAL: call to unknown code 00401004 from 00400050\n"},
        {jump_null, "FATAL: jump to unknown code 00401004 from 00400060\n"},
        {far_null, "FATAL: call to unknown code 00401004 from 00400070\n"},
        {inline_null, "FATAL: call to unknown code 00401004 from 00400080\n"},
    };
    test_guest_memory();
    for (const code_map_entry *map : {null_near, null_wide}) {
        for (auto &c : cases) {
            test_use_program(map, 3, 0);
            cpu.esp = 0x90000;
            std::string log = test_log_fixed("quendar_dispatch_fatal.log");
            EXPECT_EXIT(c.fail(), ::testing::ExitedWithCode(1), "");
            std::string text = test_read_file(log);
            EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        }
    }
}

/* A map from the same lowest address that spans the address of the program
 * before's direct-call body without an entry there: the inline CALL finds no
 * body left in its slot and ends with the fatal message. */
static void inline_gone(void) { xl_call_indirect(0x403300, 0x400090, cpu.esp, 0x400095); }

TEST(DispatchDeath, DirectBodyOfTheMapBeforeIsGone)
{
    static const code_map_entry spanning[] = {{0x401000, fn_a}, {0x403400, fn_b}};
    test_guest_memory();
    test_use_program(test_map, sizeof test_map / sizeof test_map[0], 0);
    test_use_program(spanning, 2, 0);
    cpu.esp = 0x90000;
    std::string log = test_log_fixed("quendar_dispatch_fatal.log");
    EXPECT_EXIT(inline_gone(), ::testing::ExitedWithCode(1), "");
    std::string text = test_read_file(log);
    EXPECT_EQ(text.rfind("FATAL: call to unknown code 00403300 from 00400090\n", 0), 0u) << text;
}

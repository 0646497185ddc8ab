/* Segment registers, memory operands, far transfers, computed jumps and
 * guest interrupt handlers in translated code. */
#include "test_support.h"
#include "../../runtime/services/descriptors.h"

#include <gtest/gtest.h>

extern const guest_program segs_program;
void segs_load_image(void);

/* What the generated code passed to the runtime, seen through the wrappers. */
struct seg_load_call {
    u32 sreg;
    u16 selector;
};
static seg_load_call seg_loads[16];
static int seg_load_calls;

struct far_call {
    u32 target, from, esp, eip_pushed, cs_pushed;
};
static far_call far_calls[4];
static int far_call_calls;

static u32 thunk_iret_eip;
static int thunk_iret_calls;

static int jump_calls, unknown_jumps;
static u32 last_jump_target, last_jump_from, pending_at_jump;

static int int_calls;
static cpu_state cpu_at_int;
static u32 int_vector, int_from;

static int probe_calls;
static u32 poll_flag_at_probe, esp_at_probe;

void segs_seg_load_hook(u32 sreg, u16 selector)
{
    if (seg_load_calls < 16)
        seg_loads[seg_load_calls] = {sreg, selector};
    seg_load_calls++;
    seg_load(sreg, selector);
}

void segs_call_far_hook(u32 target, u32 from)
{
    if (far_call_calls < 4)
        far_calls[far_call_calls] = {target, from, cpu.esp, guest_read32(cpu.esp), guest_read32(cpu.esp + 4)};
    far_call_calls++;
    rt_call_far(target, from);
}

void segs_thunk_iret_hook(u32 eip)
{
    thunk_iret_calls++;
    thunk_iret_eip = eip;
    rt_thunk_iret(eip);
}

/* A jump to code that does not exist would end the test program: it is
 * counted instead. */
void segs_jump_hook(u32 target, u32 from)
{
    jump_calls++;
    last_jump_target = target;
    last_jump_from = from;
    pending_at_jump = pending_ret;
    if (!rt_is_thunk(target) && !rt_find_code(target)) {
        unknown_jumps++;
        pending_ret = 0;
        return;
    }
    rt_jump_indirect(target, from);
}

/* A DOS version call as the service answers it: results in AX, BX and CF. */
void segs_int_hook(u32 vector, u32 from)
{
    int_calls++;
    cpu_at_int = cpu;
    int_vector = vector;
    int_from = from;
    cpu.eax = (cpu.eax & 0xFFFF0000u) | 0x0A05;
    cpu.ebx = 0x12345678;
    cpu.cf = 1;
}

/* The native bound to 400B80h: notes what it found and returns. */
void segs_poll_probe(void)
{
    probe_calls++;
    poll_flag_at_probe = poll_flag;
    esp_at_probe = cpu.esp;
    cpu.esp += 4;
}

static const u32 STACK_TOP = 0x90000;

class Segments : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_start_translated(segs_load_image, &segs_program, STACK_TOP);
        sel_reset();
        for (int s = 0; s < 6; s++)
            seg_load(s, s == SEG_CS ? SEL_CODE : SEL_DATA);
        seg_load_calls = far_call_calls = thunk_iret_calls = jump_calls = unknown_jumps = probe_calls = int_calls = 0;
    }
    void TearDown() override
    {
        poll_flag = 0;
        pending_ret = 0;
        sel_reset();
    }
};

TEST_F(Segments, SelectorStoresAndPushes)
{
    u16 ds = sel_alloc(0x10000, 0xFFFF); /* a DS with a base: this routine never loads DS */
    seg_load(SEG_DS, ds);
    seg_load(SEG_ES, SEL_PSP);
    seg_load(SEG_FS, SEL_ENV);
    rt_call_guest(0x400100);
    EXPECT_EQ(cpu.eax, (u32)ds);                      /* MOV r32, Sreg: zero-extended */
    EXPECT_EQ(cpu.ebx, 0xFFFF0000u | SEL_PSP);        /* MOV r16, Sreg: upper half kept */
    EXPECT_EQ(guest_read32(0x402000), 0xFFFF0000u | SEL_ENV); /* two bytes, flat */
    EXPECT_EQ(guest_read32(0x412000), 0u);
    EXPECT_EQ(cpu.ecx, (u32)SEL_DATA);                /* PUSH Sreg: upper half 0 */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, PopDsPassesOnlyTheLow16Bits)
{
    u16 sel = sel_alloc(0x123000, 0xFFF);
    cpu.eax = 0xABCD0000u | sel;
    rt_call_guest(0x400200);
    ASSERT_EQ(seg_load_calls, 1);
    EXPECT_EQ(seg_loads[0].sreg, (u32)SEG_DS);
    EXPECT_EQ(seg_loads[0].selector, sel);
    EXPECT_EQ(cpu.sel[SEG_DS], sel);
    EXPECT_EQ(cpu.seg_base[SEG_DS], 0x123000u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, DsBaseModeFollowsEveryLoadOfDs)
{
    u16 sel_a = sel_alloc(0x20000, 0xFFFF);
    u16 sel_b = sel_alloc(0x30000, 0xFFFF);
    guest_write32(0x10, 999);
    guest_write32(0x20010, 111);
    guest_write32(0x30010, 222);
    guest_write32(0x3004, 333);  /* ebp + 4, flat */
    guest_write32(0x23004, 444); /* ebp + 4 with a base: must not be read */
    seg_load(SEG_DS, sel_a);     /* the caller's DS */
    cpu.ebp = 0x3000;
    cpu.edx = 0xFFFF0000u | sel_b;
    rt_call_guest(0x400300);
    EXPECT_EQ(cpu.eax, 111u); /* before the first load: the caller's DS base */
    EXPECT_EQ(cpu.ecx, 333u);
    EXPECT_EQ(cpu.ebx, 222u); /* after MOV DS */
    EXPECT_EQ(cpu.esi, 333u);
    EXPECT_EQ(cpu.edi, 111u); /* after POP DS */
    EXPECT_EQ(cpu.sel[SEG_DS], sel_a);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, OverridesAddTheirSegmentBases)
{
    static const struct {
        int sreg;
        u32 base, value;
    } segs[] = {{SEG_ES, 0x20000, 0xE5}, {SEG_FS, 0x30000, 0xF5}, {SEG_GS, 0x40000, 0x65}, {SEG_SS, 0x50000, 0x55},
                {SEG_DS, 0x60000, 0xD5}, {SEG_CS, 0xA0000, 0xC5}};
    for (const auto &s : segs) {
        seg_load(s.sreg, sel_alloc(s.base, 0xFFFFF));
        guest_write32(s.base + 0x10, s.value);
    }
    guest_write32(0x10, 0x0F);          /* flat */
    guest_write32(0x20000 + 0x104, 0xE6); /* ES:[EBP + 4] */
    cpu.ebp = 0x100;
    rt_call_guest(0x400400);
    EXPECT_EQ(guest_read8(0x20020), 0x5Au); /* STOSB: ES base */
    EXPECT_EQ(guest_read8(0x20), 0u);
    EXPECT_EQ(cpu.eax, 0xE5u);
    EXPECT_EQ(cpu.ebx, 0xF5u);
    EXPECT_EQ(cpu.ecx, 0x65u);
    EXPECT_EQ(cpu.edx, 0x0Fu); /* DS outside DS-base mode: flat */
    EXPECT_EQ(cpu.esi, 0x0Fu); /* SS: no base */
    EXPECT_EQ(cpu.edi, 0xE6u);
    EXPECT_EQ(cpu.ebp, 0x0Fu); /* CS: no base */
    EXPECT_EQ(guest_read32(0x402010), 0x6789u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, EffectiveAddressesWrapAt4GiB)
{
    seg_load(SEG_ES, sel_alloc(0x20000, 0xFFFFFFFFu));
    guest_write8(0xFFFFFFF8u, 0x99);
    guest_write8(0x10010, 0x42);
    guest_write8(0x402020, 0);
    cpu.ebx = 0xF0000000u;
    cpu.ecx = 0x04000000u; /* ebx + ecx * 4 = 1 0000 0000h */
    cpu.esi = 8;           /* esi - 10h = FFFFFFF8h */
    cpu.edi = 0xFFFF0010u; /* ES base + edi = 1 0001 0010h */
    rt_call_guest(0x400500);
    EXPECT_EQ(guest_read8(0x402020), 0x77u);
    EXPECT_EQ(cpu.eax & 0xFF, 0x99u);
    EXPECT_EQ(cpu.edx & 0xFF, 0x42u);
}

TEST_F(Segments, FarCallPushesCsAndEipAndRetfComesBack)
{
    guest_write32(0x402100, 0x400680);
    guest_write16(0x402104, 0x1234); /* the selector word is not read */
    rt_call_guest(0x400600);
    ASSERT_EQ(far_call_calls, 1);
    EXPECT_EQ(far_calls[0].target, 0x400680u);
    EXPECT_EQ(far_calls[0].from, 0x400600u);
    EXPECT_EQ(far_calls[0].esp, STACK_TOP - 4 - 8);
    EXPECT_EQ(far_calls[0].eip_pushed, 0x400606u);
    EXPECT_EQ(far_calls[0].cs_pushed, (u32)SEL_CODE);
    EXPECT_EQ(cpu.ebx, 0x400606u); /* what the callee found at esp */
    EXPECT_EQ(cpu.ecx, (u32)SEL_CODE);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(thunk_iret_calls, 0);
}

TEST_F(Segments, RetfToGuestCodeIsAPlainHostReturn)
{
    cpu.eax = 0xAAAA;
    rt_call_guest(0x400700);
    EXPECT_EQ(cpu.eax, 0xAAAAu); /* 400680h did not run */
    EXPECT_EQ(cpu.esp, STACK_TOP - 4);
    EXPECT_EQ(thunk_iret_calls, 0);
    EXPECT_EQ(jump_calls, 0);
}

TEST_F(Segments, MouseHandlerRetfToTheThunkRaisesEspBy12)
{
    u16 own = sel_alloc(0x70000, 0xFFFF);
    guest_write16(0x402200, own);
    u16 callers = sel_alloc(0x80000, 0xFFFF);
    seg_load(SEG_DS, callers);
    cpu.ebx = 0xBEEF;
    /* the far frame with which the mouse driver calls the event handler */
    guest_push(SEL_CODE);
    guest_push(RT_RET_MOUSE);
    rt_find_code(0x400800)();
    EXPECT_EQ(thunk_iret_calls, 1);
    EXPECT_EQ(thunk_iret_eip, RT_RET_MOUSE);
    EXPECT_EQ(cpu.esp, STACK_TOP + 12);
    EXPECT_EQ(guest_read16(0x70030), 0xBEEFu); /* its own DS, with the base */
    EXPECT_EQ(cpu.sel[SEG_DS], callers);
    EXPECT_EQ(cpu.seg_base[SEG_DS], 0x80000u);
}

TEST_F(Segments, IretdIgnoresThePoppedEip)
{
    cpu.ebx = 0x1111;
    /* an interrupt frame whose EIP is a translated entry */
    guest_push(0x202);
    guest_push(SEL_CODE);
    guest_push(0x400680);
    rt_find_code(0x400900)();
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(cpu.eax, 5u);
    EXPECT_EQ(cpu.ecx, 0u); /* 400680h did not run */
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(thunk_iret_calls, 0);
}

TEST_F(Segments, HandlerLeavingEspElsewhereIsLoggedAndUndone)
{
    test_log_begin();
    cpu.eax = 0x4444;
    irq_call_handler(0x400940);
    EXPECT_EQ(test_log_text(), "irq: handler 00400940 left esp off by -4\n");
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(cpu.eax, 0x4444u);
}

TEST_F(Segments, ComputedJumpToAThunkReturnsToTheCallerWhichGoesOn)
{
    guest_write32(0x402300, RT_THUNK_BASE + 0x21);
    rt_call_guest(0x400a00);
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(last_jump_target, RT_THUNK_BASE + 0x21);
    EXPECT_EQ(last_jump_from, 0x400a45u);
    EXPECT_EQ(pending_at_jump, 0x400a07u); /* the jumping function's expected address */
    EXPECT_EQ(cpu.ecx, 3u);
    /* the thunk removed the flags, CS and return address; the next call
     * returned normally, so nothing was left in pending_ret */
    EXPECT_EQ(cpu.edx, 7u);
    EXPECT_EQ(cpu.ebx, 1u);
    EXPECT_EQ(unknown_jumps, 0);
    EXPECT_EQ(pending_ret, 0u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, IndirectCallRunsTheServiceBeforeTheCallee)
{
    poll_flag = 1;
    rt_call_guest(0x400b00);
    ASSERT_EQ(probe_calls, 1);
    EXPECT_EQ(poll_flag_at_probe, 0u);
    EXPECT_EQ(esp_at_probe, STACK_TOP - 8);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, IndirectCallDoesNotCorrectTheCalleesEsp)
{
    rt_call_guest(0x400bc0);
    EXPECT_EQ(cpu.ebx, STACK_TOP - 4); /* the callee's RET 4 took the pushed word too */
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(jump_calls, 0);
}

TEST_F(Segments, IntSeesEveryRegisterAndItsResultsAreReloaded)
{
    cpu.eax = 0xCAFE0000u;
    cpu.edx = 0;
    cpu.ebp = 0x5150;
    rt_call_guest(0x400f00);
    ASSERT_EQ(int_calls, 1);
    EXPECT_EQ(int_vector, 0x21u);
    EXPECT_EQ(int_from, 0x400f0cu);
    EXPECT_EQ(cpu_at_int.eax, 0xCAFE3000u);
    EXPECT_EQ(cpu_at_int.ebx, 0x50484152u);
    EXPECT_EQ(cpu_at_int.ecx, 0x77u);
    EXPECT_EQ(cpu_at_int.ebp, 0x5150u);
    EXPECT_EQ(cpu_at_int.esp, STACK_TOP - 4);
    EXPECT_EQ(cpu.esi, 0xCAFE0A05u);
    EXPECT_EQ(cpu.edi, 0x12345678u);
    EXPECT_EQ(cpu.edx & 0xFF, 1u); /* the carry flag that the service set */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, JumpTableWithoutABoundCheckEndsWhereTheCodeBegins)
{
    for (u32 i = 0; i < 4; i++) {
        poll_flag = 1;
        guest_write16(0x402400, (u16)i);
        rt_call_guest(0x400c10);
        EXPECT_EQ(cpu.ebx, 40 + i);
        EXPECT_EQ(cpu.esp, STACK_TOP);
        EXPECT_EQ(poll_flag, 1u); /* case transfers do not poll */
    }
    EXPECT_EQ(jump_calls, 0);
}

TEST_F(Segments, FarPointerLoadsAndLslOfAMissingSelector)
{
    u16 fs = sel_alloc(0x11000, 0xFFF), gs = sel_alloc(0x22000, 0x1FFF);
    guest_write32(0x402500, 0x1234);
    guest_write16(0x402504, fs);
    guest_write32(0x402508, 0x5678);
    guest_write16(0x40250C, gs);
    guest_write32(0x402510, 0x9ABC);
    guest_write16(0x402514, SEL_PSP);
    cpu.eax = 0x7F;          /* not present */
    cpu.ecx = 0;
    rt_call_guest(0x400d00);
    EXPECT_EQ(cpu.ecx, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.esi, 0x1234u);
    EXPECT_EQ(cpu.sel[SEG_FS], fs);
    EXPECT_EQ(cpu.seg_base[SEG_FS], 0x11000u);
    EXPECT_EQ(cpu.edi, 0x5678u);
    EXPECT_EQ(cpu.seg_base[SEG_GS], 0x22000u);
    EXPECT_EQ(cpu.edx, 0x9ABCu);
    EXPECT_EQ(cpu.sel[SEG_ES], (u16)SEL_PSP);
    EXPECT_EQ(cpu.seg_base[SEG_ES], (u32)PSP_BASE);
}

TEST_F(Segments, RewrittenShiftCountIsReadWhenTheShiftRuns)
{
    static const struct {
        u32 count, want, carry;
    } cases[] = {{3, 8, 0}, {4, 16, 0}, {0x21, 2, 0}, {0, 1, 1}, {32, 1, 1}};
    for (const auto &c : cases) {
        cpu.eax = c.count;
        cpu.ebx = 1;
        cpu.edx = 0x80000000u;
        cpu.cf = 0;
        rt_call_guest(0x400e00);
        EXPECT_EQ(cpu.ebx, c.want) << "count " << c.count;
        EXPECT_EQ(cpu.ecx & 0xFF, c.carry) << "count " << c.count; /* a count of 0 keeps the carry */
    }
}

TEST_F(Segments, StringOverridesMoveTheSourceOnlyAndDestinationStaysEs)
{
    static const struct {
        int sreg;
        u32 base;
    } segs[] = {{SEG_DS, 0x20000}, {SEG_ES, 0x30000}, {SEG_FS, 0x40000}, {SEG_GS, 0x50000}};
    for (const auto &s : segs) {
        seg_load(s.sreg, sel_alloc(s.base, 0xFFFFF));
        guest_write8(s.base + 0x100, (u8)(0xD1 + (s.base >> 16) - 2)); /* D1, D2, D3, D4 */
        guest_write32(s.base + 0x110, 0x11110000u + (s.base >> 16));
        guest_write32(s.base + 0x114, 0x22220000u + (s.base >> 16));
        guest_write8(s.base + 0x305, (u8)(0xA0 + (s.base >> 16)));
    }
    cpu.esi = 0x100;
    cpu.edi = 0x200;
    rt_call_guest(0x401000);
    EXPECT_EQ(guest_read8(0x30200), 0xD3u);      /* FS:100 to ES:200 */
    EXPECT_EQ(guest_read8(0x30201), 0x77u);      /* FS STOSB: ES:201 */
    EXPECT_EQ(guest_read8(0x40201), 0u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 0xD2D1u);        /* ES LODSB, then LODSB from DS with its base */
    EXPECT_EQ(guest_read32(0x30210), 0x11110005u); /* GS REP MOVSD: from GS, to ES */
    EXPECT_EQ(guest_read32(0x30214), 0x22220005u);
    EXPECT_EQ(guest_read32(0x20210), 0u);
    EXPECT_EQ(cpu.edi, 0x218u);
    EXPECT_EQ(cpu.ecx, 0u);
    EXPECT_EQ(cpu.ebp, 0xA4u);                   /* FS XLAT */
    EXPECT_EQ(cpu.ebx, 0x11Cu);                  /* LEA: no base */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, SixteenBitEnterAndLeaveAreReportedNotRunAsThe32BitForms)
{
    test_log_begin();
    u32 unimplemented = rt_unimplemented_count();
    cpu.ebp = 0x12345678;
    rt_call_guest(0x401100);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented + 2);
    EXPECT_NE(test_log_text().find("unimplemented instruction at 00401102: enter"), std::string::npos)
        << test_log_text();
    EXPECT_NE(test_log_text().find("unimplemented instruction at 00401109: leave"), std::string::npos)
        << test_log_text();
    EXPECT_EQ(cpu.ecx, 0u); /* esp not moved by 8 */
    EXPECT_EQ(cpu.ebp, 0x12345678u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, SegmentRegistersPushedAndPoppedAsWordsMoveEspBy2)
{
    u16 fs = sel_alloc(0x11000, 0xFFF);
    seg_load(SEG_ES, SEL_PSP);
    cpu.eax = 0xFFFFFFFFu;
    cpu.ecx = 0xABCD0000u | fs;
    rt_call_guest(0x401200);
    EXPECT_EQ(cpu.eax, 0xFFFF0000u | SEL_PSP); /* O16 PUSH ES, POP AX */
    EXPECT_EQ(cpu.edx, 0u);
    EXPECT_EQ(cpu.sel[SEG_FS], fs);            /* PUSH CX, O16 POP FS */
    EXPECT_EQ(cpu.seg_base[SEG_FS], 0x11000u);
    EXPECT_EQ(cpu.ebx, 0xFFFFFFFEu);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Segments, SixteenBitRetfPopsWords)
{
    /* each routine pushes its far frame as words (and one dword argument
     * before it) and leaves by a 16-bit RETF: a host return with the frame
     * and the immediate's bytes removed, the caller's return word left */
    const u32 routines[] = {0x401300, 0x401340};
    for (u32 r : routines) {
        cpu.esp = STACK_TOP;
        rt_call_guest(r);
        EXPECT_EQ(cpu.esp, STACK_TOP - 4) << std::hex << r;
        EXPECT_EQ(thunk_iret_calls, 0) << std::hex << r;
    }
}

TEST_F(Segments, Int3IntoInt1AndBoundAreReportedAndTheCodeGoesOn)
{
    test_log_begin();
    u32 unimplemented = rt_unimplemented_count();
    guest_write32(0x402600, 0);
    guest_write32(0x402604, 3);
    rt_call_guest(0x401380);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented + 4);
    const char *const lines[] = {"at 00401384: int3", "at 00401385: into", "at 00401386: int1",
                                 "at 0040138c: bound eax"};
    for (const char *l : lines)
        EXPECT_NE(test_log_text().find(l), std::string::npos) << l << "\n" << test_log_text();
    EXPECT_EQ(int_calls, 0);
    EXPECT_EQ(cpu.eax, 9u);
    EXPECT_EQ(cpu.ebx, 7u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

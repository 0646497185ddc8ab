/* The frame of translated functions: entry, RET with its expected-address
 * check, direct and indirect calls, tail calls into other entries, the poll
 * on backward branches and software interrupts. */
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

extern const code_map_entry frame_code_map[];
extern const u32 frame_code_map_count;
extern const native_hook frame_hooks[];
extern const guest_program frame_program;
void sel_reset(void);
void frame_load_image(void);

/* What the translated code called, seen through the wrappers. */
static int service_calls, int_calls, jump_calls;
static cpu_state cpu_at_service;
static u32 last_jump_target, last_jump_from;

void frame_service_hook(void)
{
    service_calls++;
    cpu_at_service = cpu;
    cpu.esi = 0x4242; /* the loop must go on with the value reloaded after the call */
    rt_service();
}

static cpu_state cpu_at_int;

void frame_int_hook(u32 vector, u32 from)
{
    int_calls++;
    cpu_at_int = cpu;
    /* a DOS-like service: result in AX and the carry flag */
    if (vector == 0x21) {
        cpu.eax = (cpu.eax & 0xFFFF0000u) | 0x0055;
        cpu.cf = 1;
    }
    (void)from;
}

/* The lowest and highest host frame that the hook ran in. */
static uintptr_t jump_frame_low = UINTPTR_MAX, jump_frame_high;

void frame_jump_hook(u32 target, u32 from)
{
    uintptr_t frame = (uintptr_t)__builtin_frame_address(0);
    if (frame < jump_frame_low)
        jump_frame_low = frame;
    if (frame > jump_frame_high)
        jump_frame_high = frame;
    jump_calls++;
    last_jump_target = target;
    last_jump_from = from;
    rt_jump_indirect(target, from);
}

/* Port accesses as the translated code made them, with the eax that cpu
 * held at the time. */
struct port_call {
    char kind; /* 'i' in8, 'I' in32, 'o' out8, 'w' out16, 'O' out32 */
    u32 port, value, eip, cpu_eax;
};
static std::vector<port_call> port_calls;

static u32 port_reply(u16 port) { return port == 0x3CE ? 0x9A : port == 0x40 ? 0x5C : 0xCAFEBABE; }

u8 frame_port_in8_hook(u16 port, u32 eip)
{
    port_calls.push_back({'i', port, 0, eip, cpu.eax});
    return (u8)port_reply(port);
}
u32 frame_port_in32_hook(u16 port, u32 eip)
{
    port_calls.push_back({'I', port, 0, eip, cpu.eax});
    return port_reply(port);
}
void frame_port_out8_hook(u16 port, u8 value, u32 eip) { port_calls.push_back({'o', port, value, eip, cpu.eax}); }
void frame_port_out16_hook(u16 port, u16 value, u32 eip) { port_calls.push_back({'w', port, value, eip, cpu.eax}); }
void frame_port_out32_hook(u16 port, u32 value, u32 eip) { port_calls.push_back({'O', port, value, eip, cpu.eax}); }

static const u32 STACK_TOP = 0x90000;

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_start_translated(frame_load_image, &frame_program, STACK_TOP);
        service_calls = int_calls = jump_calls = 0;
        port_calls.clear();
    }
};

TEST_F(Frame, MatchingRetIsAHostReturn)
{
    rt_call_guest(0x400100);
    EXPECT_EQ(cpu.eax, 0x1234u);
    EXPECT_EQ(cpu.esp, STACK_TOP); /* a mismatch would have gone to the thunk (+12) */
    EXPECT_EQ(pending_ret, 0u);
    EXPECT_EQ(jump_calls, 0);
}

TEST_F(Frame, PushAndRetContinueAtThePushedAddress)
{
    rt_call_guest(0x400200);
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(last_jump_target, 0x400300u);
    EXPECT_EQ(last_jump_from, 0x400205u);
    EXPECT_EQ(cpu.ebx, 77u);
    /* the target's RET popped RT_RET_GUEST, its expected address from the stack */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, RetToAThunkRaisesEspBy12)
{
    rt_call_guest(0x400400);
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(last_jump_target, 0xFFF00021u);
    EXPECT_EQ(cpu.esp, STACK_TOP - 4 + 12);
}

TEST_F(Frame, RetImm16RemovesTheArguments)
{
    rt_call_guest(0x400500);
    EXPECT_EQ(cpu.esi, 11u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(jump_calls, 0);
}

TEST_F(Frame, JumpIntoAnotherEntryReturnsToTheCaller)
{
    cpu.esi = 1;
    cpu.edi = 10;
    rt_call_guest(0x400600);
    EXPECT_EQ(cpu.edi, 11u);
    EXPECT_EQ(cpu.esi, 2u); /* the caller went on after its CALL */
    EXPECT_EQ((cpu.eax >> 8) & 0xFF, 1u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(pending_ret, 0u);
}

TEST_F(Frame, SharedEpilogueTakesTheExpectedAddressFromPendingRet)
{
    cpu.ebp = 0xABCD;
    rt_call_guest(0x400700);
    EXPECT_EQ(cpu.ebp, 0xABCDu);
    EXPECT_EQ(cpu.eax, 5u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(pending_ret, 0u);
}

TEST_F(Frame, BackEdgeWithoutPollFlagNeverCallsTheService)
{
    rt_call_guest(0x400800);
    EXPECT_EQ(service_calls, 0);
    EXPECT_EQ(cpu.ebx, 10000u);
    EXPECT_EQ(cpu.esi, 0x5151u);
}

TEST_F(Frame, BackEdgeWithPollFlagCallsTheServiceOnceWithCurrentRegisters)
{
    poll_flag = 1;
    cpu.edi = 0x7777;
    rt_call_guest(0x400800);
    ASSERT_EQ(service_calls, 1);
    EXPECT_EQ(poll_flag, 0u);
    /* the first pass through the back-edge: every register current */
    EXPECT_EQ(cpu_at_service.ebx, 1u);
    EXPECT_EQ(cpu_at_service.edx, 1u);
    EXPECT_EQ(cpu_at_service.ecx, 9999u);
    EXPECT_EQ(cpu_at_service.esi, 0x5151u);
    EXPECT_EQ(cpu_at_service.edi, 0x7777u);
    EXPECT_EQ(cpu_at_service.esp, STACK_TOP - 4);
    EXPECT_EQ(cpu_at_service.zf, 0u);
    /* and the loop went on with what the service left */
    EXPECT_EQ(cpu.ebx, 10000u);
    EXPECT_EQ(cpu.esi, 0x4242u);
}

TEST_F(Frame, IntStubResultsReachTheCaller)
{
    cpu.eax = 0x12344E00;
    rt_call_guest(0x400900);
    EXPECT_EQ(int_calls, 1);
    EXPECT_EQ(cpu.ebx & 0xFF, 1u); /* the carry flag that the service set */
    EXPECT_EQ(cpu.edi, 0x12340055u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, UnimplementedInstructionIsReportedAndSkipped)
{
    test_log_begin();
    rt_call_guest(0x400a00);
    EXPECT_EQ(cpu.eax & 0xFF, 9u);
    EXPECT_NE(test_log_text().find("unimplemented instruction at 00400a02: aas \n"), std::string::npos);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, IndirectCallsGoThroughTheMap)
{
    rt_call_guest(0x400b00);
    EXPECT_EQ(cpu.ebx, 77u); /* second call's routine, through memory */
    EXPECT_EQ(cpu.eax, 0x1234u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, ProgramDescriptor)
{
    EXPECT_STREQ(frame_program.name, "FRAME");
    EXPECT_STREQ(frame_program.host_file, "hd\\FRAME.EXE");
    EXPECT_STREQ(frame_program.dos_path, "C:\\FRAME.EXE");
    EXPECT_EQ(frame_program.load_base, 0x400000u);
    EXPECT_EQ(frame_program.map, frame_code_map);
    ASSERT_GT(frame_code_map_count, 1u);
    for (u32 i = 1; i < frame_code_map_count; i++)
        EXPECT_LT(frame_code_map[i - 1].addr, frame_code_map[i].addr);
    EXPECT_EQ(frame_hooks[0].fn, nullptr);
}

TEST_F(Frame, FarCallThroughAPointerReturnsByRetf)
{
    rt_call_guest(0x400c00);
    EXPECT_EQ(cpu.ebx, 0x99u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, RetfToAThunkRaisesEspBy12)
{
    rt_call_guest(0x400d00);
    EXPECT_EQ(cpu.esp, STACK_TOP - 4 + 12);
}

TEST_F(Frame, IretdLeavesTheHandlerWithEspAboveTheFrame)
{
    test_log_begin();
    cpu.eax = 1;
    irq_call_handler(0x400e00);
    EXPECT_EQ(test_log_text().find("left esp off"), std::string::npos);
    EXPECT_EQ(cpu.eax, 1u); /* the interrupted state comes back */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, SegmentRegisterLoadsAndLsl)
{
    sel_reset();
    rt_call_guest(0x400f00);
    EXPECT_EQ(cpu.sel[SEG_ES], 0x18u);
    EXPECT_EQ(cpu.sel[SEG_FS], 0x18u);
    EXPECT_EQ(cpu.ecx, 0xFFFFFFFFu); /* the flat data segment's limit */
    EXPECT_EQ(cpu.edx & 0xFFFF, 0x18u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, JumpTableCasesStayInsideTheFunction)
{
    static const u32 want[4] = {10, 11, 12, 13};
    for (u32 i = 0; i < 4; i++) {
        poll_flag = 1; /* a case transfer, even a backward one, does not poll */
        cpu.eax = i;
        rt_call_guest(0x401100);
        EXPECT_EQ(cpu.ebx, want[i]);
        EXPECT_EQ(cpu.esp, STACK_TOP);
    }
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(service_calls, 0);
}

TEST_F(Frame, JumpTableValueOutsideTheCasesTakesTheDefaultPath)
{
    guest_write32(0x401188, 0x400300); /* the guest rewrote entry 2 */
    cpu.eax = 2;
    rt_call_guest(0x401100);
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(last_jump_target, 0x400300u);
    EXPECT_EQ(cpu.ebx, 77u);
    EXPECT_EQ(cpu.esp, STACK_TOP); /* the target returned to our caller with pending_ret */
    EXPECT_EQ(pending_ret, 0u);
}

TEST_F(Frame, JumpTableEntryRewrittenToAnotherCaseContinuesThere)
{
    guest_write32(0x401188, guest_read32(0x401180)); /* entry 2 now holds entry 0's case */
    cpu.eax = 2;
    rt_call_guest(0x401100);
    EXPECT_EQ(cpu.ebx, 10u);
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, RewrittenOperandsAreReadFromGuestMemory)
{
    guest_write32(0x403004, 0x1111);
    guest_write32(0x403008, 0xABCD);
    cpu.eax = 0x12345678;
    cpu.esi = 0x403000;
    cpu.edx = 10;
    rt_call_guest(0x401200);
    EXPECT_EQ(cpu.ebx, 0x12345678u); /* the new immediate */
    EXPECT_EQ(cpu.ecx, 0xABCDu);     /* the new displacement, 8 */
    EXPECT_EQ(cpu.edx, 8u);          /* the new signed byte immediate, -2 */
}

TEST_F(Frame, JumpThroughARegisterLoadedFromATable)
{
    for (u32 i = 0; i < 3; i++) {
        cpu.eax = i;
        rt_call_guest(0x401300);
        EXPECT_EQ(cpu.ebx, 20 + i);
    }
    EXPECT_EQ(jump_calls, 0);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, JumpThroughAVariableReachesAnyInstructionOfTheFunction)
{
    cpu.eax = 0x401420;
    rt_call_guest(0x401400);
    EXPECT_EQ(cpu.ebx, 30u);
    EXPECT_EQ(jump_calls, 0);
    cpu.eax = 0x400300; /* not an instruction of the function: the default path */
    rt_call_guest(0x401400);
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(cpu.ebx, 77u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, PortRoutinesGetThePortTheValueAndTheInstructionAddress)
{
    cpu.eax = 0x12345678;
    rt_call_guest(0x401500);
    static const port_call want[] = {
        {'w', 0x3CE, 0xFF08, 0x401508, 0}, /* out dx, ax */
        {'i', 0x3CE, 0, 0x40150A, 0},      /* in al, dx */
        {'o', 0x43, 0x9A, 0x40150B, 0},    /* out 43h, al */
        {'i', 0x40, 0, 0x40150D, 0},       /* in al, 40h */
        {'I', 0x47, 0, 0x401516, 0},       /* in eax, dx */
        {'O', 0x47, 0xCAFEBABE, 0x401517, 0},
        {'o', 0x47, 0xBE, 0x401518, 0},
    };
    ASSERT_EQ(port_calls.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < port_calls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port_calls[i].kind, want[i].kind);
        EXPECT_EQ(port_calls[i].port, want[i].port);
        EXPECT_EQ(port_calls[i].value, want[i].value);
        EXPECT_EQ(port_calls[i].eip, want[i].eip);
        /* nothing is stored into cpu around a port access */
        EXPECT_EQ(port_calls[i].cpu_eax, 0x12345678u);
    }
    EXPECT_EQ(cpu.ebx, 0x1234FF5Cu); /* IN AL replaced only the low byte */
    EXPECT_EQ(cpu.eax, 0xCAFEBABEu); /* IN EAX all of it */
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

/* cmp 1, 2 and sub 1, 2: CF 1, ZF 0, SF 1, OF 0, PF 1 (low byte FFh), AF 1 */
static void expect_flags_of_1_minus_2(const cpu_state &c)
{
    EXPECT_EQ(c.cf, 1u);
    EXPECT_EQ(c.zf, 0u);
    EXPECT_EQ(c.sf, 1u);
    EXPECT_EQ(c.of, 0u);
    EXPECT_EQ(c.pf, 1u);
    EXPECT_EQ(c.af, 1u);
}

TEST_F(Frame, FlagsOnlyASoftwareInterruptReadsAreExactInCpu)
{
    cpu.eax = 1;
    cpu.ecx = 2;
    rt_call_guest(0x401600);
    ASSERT_EQ(int_calls, 1);
    expect_flags_of_1_minus_2(cpu_at_int);
}

TEST_F(Frame, FlagsBeforeADirectCallReachTheCallee)
{
    cpu.eax = 1;
    cpu.ecx = 2;
    rt_call_guest(0x401640);
    ASSERT_EQ(int_calls, 1);
    expect_flags_of_1_minus_2(cpu_at_int);
    EXPECT_EQ(cpu_at_int.eax, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST_F(Frame, ForwardJumpsElementLoopsAndTailCallsDoNotPoll)
{
    guest_write_block(0x403100, "ABCDEFGHI", 9);
    poll_flag = 1;
    rt_call_guest(0x401700);
    EXPECT_EQ(service_calls, 0);
    EXPECT_EQ(poll_flag, 1u);
    EXPECT_EQ(cpu.ebx, 0x55u); /* the tail call to 4016C0h ran */
    EXPECT_EQ(guest_read32(0x403104), 0x41414141u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    poll_flag = 0;
}

TEST_F(Frame, RetComparesWithPendingRetNotWithTheStackTop)
{
    /* entered as by a tail call: pending_ret holds another address than the
     * stack top, so the RET pops the stack top and jumps there */
    cpu.esp = STACK_TOP - 8;
    guest_write32(STACK_TOP - 8, 0x400300);
    guest_write32(STACK_TOP - 4, RT_RET_GUEST);
    pending_ret = 0x400111;
    host_fn fn = rt_find_code(0x400100);
    ASSERT_NE(fn, nullptr);
    fn();
    EXPECT_EQ(jump_calls, 1);
    EXPECT_EQ(last_jump_target, 0x400300u);
    EXPECT_EQ(last_jump_from, 0x400105u);
    EXPECT_EQ(cpu.eax, 0x1234u);
    EXPECT_EQ(cpu.ebx, 77u);
    EXPECT_EQ(cpu.esp, STACK_TOP); /* 400300h took its address from the stack and returned */
    EXPECT_EQ(pending_ret, 0u);
}

/* A million hand-overs through computed JMPs, each on the default path: the
 * transfers are tail calls, so the host stack stays where it was (a host
 * call each would need far more stack than the thread has). */
TEST_F(Frame, LongChainsOfComputedJumpsKeepTheHostStack)
{
    jump_frame_low = UINTPTR_MAX;
    jump_frame_high = 0;
    cpu.ecx = 500000;
    rt_call_guest(0x401780);
    EXPECT_EQ(cpu.ebx, 0x77u);
    EXPECT_EQ(cpu.ecx, 0u);
    EXPECT_EQ(jump_calls, 999998);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(pending_ret, 0u);
    EXPECT_LT(jump_frame_high - jump_frame_low, 256u) << "host stack grew with the chain";
}

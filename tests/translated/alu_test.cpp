/* Instructions and flags of translated code, one guest routine per case:
 * the inputs are set in cpu, the routine runs the instruction and leaves the
 * flags image (PUSHFD) in EBP. */
#include "test_support.h"

#include <gtest/gtest.h>

extern const guest_program alu_program;
void alu_load_image(void);

enum { FC = 0x1, FP = 0x4, FA = 0x10, FZ = 0x40, FS = 0x80, FO = 0x800, FALL = 0x8D5 };
enum { CHK_EAX = 1, CHK_ECX = 2, CHK_EDX = 4 };

static const u32 STACK_TOP = 0x90000;

static u32 routine(int k) { return 0x400000u + 0x40u * (u32)k; }

static void reset_cpu(void)
{
    test_start_translated(alu_load_image, &alu_program, STACK_TOP);
}

/* Sets the six flag words from a flags image. */
static void set_flags(u32 image)
{
    cpu.cf = image & FC ? 1 : 0;
    cpu.pf = image & FP ? 1 : 0;
    cpu.af = image & FA ? 1 : 0;
    cpu.zf = image & FZ ? 1 : 0;
    cpu.sf = image & FS ? 1 : 0;
    cpu.of = image & FO ? 1 : 0;
}

struct alu_case {
    const char *what;
    int k;
    u32 eax, ecx, edx, flags_in;
    int check;
    u32 out_eax, out_ecx, out_edx;
    u32 flag_mask, flag_bits;
};

static const alu_case alu_cases[] = {
    {"add 7fffffff+1", 1, 0x7FFFFFFF, 1, 0, 0, CHK_EAX, 0x80000000, 0, 0, FALL, FO | FS | FA | FP},
    {"sub 0-1", 2, 0, 1, 0, 0, CHK_EAX, 0xFFFFFFFF, 0, 0, FALL, FC | FS | FA | FP},
    {"adc ffffffff+0+cf", 3, 0xFFFFFFFF, 0, 0, FC, CHK_EAX, 0, 0, 0, FC | FZ | FO, FC | FZ},
    {"sbb 0-ffffffff-cf", 4, 0, 0xFFFFFFFF, 0, FC, CHK_EAX, 0, 0, 0, FC | FZ, FC | FZ},
    {"neg 0", 5, 0, 0, 0, FC, CHK_EAX, 0, 0, 0, FC, 0},
    {"neg 80000000", 5, 0x80000000, 0, 0, 0, CHK_EAX, 0x80000000, 0, 0, FC | FO, FC | FO},
    {"inc 7fffffff keeps cf", 6, 0x7FFFFFFF, 0, 0, FC, CHK_EAX, 0x80000000, 0, 0, FC | FO, FC | FO},
    {"dec 80000000 keeps cf", 7, 0x80000000, 0, 0, 0, CHK_EAX, 0x7FFFFFFF, 0, 0, FC | FO, FO},
    {"xor eax,eax", 8, 5, 0, 0, FALL, CHK_EAX, 0, 0, 0, FALL, FZ | FP},
    {"shl ecx,16", 9, 0, 0x00018000, 0, FO | FA | FZ, CHK_EAX, 0x80000000, 0, 0, FALL, FC | FS | FP},
    {"shr al,9", 10, 0xFF, 9, 0, 0, CHK_EAX, 0, 0, 0, 0, 0},
    {"shl by cl=32 keeps all", 11, 0x1234, 32, 0, FALL, CHK_EAX, 0x1234, 0, 0, FALL, FALL},
    {"imul 7fffffff*2", 12, 0, 0x7FFFFFFF, 0, FZ | FA | FP, CHK_EAX, 0xFFFFFFFE, 0, 0, FALL, FC | FO | FS},
    {"pushfd of zero flags", 13, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0x202},
    {"div 0:10 by 3", 15, 10, 3, 0, 0, CHK_EAX | CHK_EDX, 3, 0, 1, 0, 0},
    {"idiv -7 by 2", 16, (u32)-7, 2, 0, 0, CHK_EAX | CHK_EDX, (u32)-3, 0, (u32)-1, 0, 0},
    {"add ah,ah", 17, 0x8000, 0, 0, 0, CHK_EAX, 0, 0, 0, FALL, FC | FZ | FO | FP},
    {"mul ffffffff^2", 18, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, CHK_EAX | CHK_EDX, 1, 0, 0xFFFFFFFE, FC | FO, FC | FO},
    {"div dx:ax by cx", 19, 0, 0x10, 1, 0, CHK_EAX | CHK_EDX, 0x1000, 0, 0, 0, 0},
    {"sar 80000000 by 4", 20, 0x80000000, 4, 0, FC | FO, CHK_EAX, 0xF8000000, 0, 0, FC | FS | FO, FS},
    {"rol 80000001 by 1", 21, 0x80000001, 1, 0, 0, CHK_EAX, 3, 0, 0, FC, FC},
    {"rcr 1 with cf", 22, 1, 0, 0, FC, CHK_EAX, 0x80000000, 0, 0, FC, FC},
    {"bsr 10000h", 23, 77, 0x10000, 0, FZ, CHK_EAX, 16, 0, 0, FZ, 0},
    {"bsr 0 keeps destination", 23, 77, 0, 0, 0, CHK_EAX, 77, 0, 0, FZ, FZ},
    {"bt bit 4", 24, 0x10, 4, 0, 0, 0, 0, 0, 0, FC, FC},
    {"bt bit 36 is bit 4", 24, 0x10, 36, 0, 0, 0, 0, 0, 0, FC, FC},
    {"lahf", 25, 0x11223344, 0, 0, FS | FA | FC, CHK_EAX, 0x11229344, 0, 0, 0, 0},
    {"sahf keeps of", 26, 0xD500, 0, 0, FO, 0, 0, 0, 0, FALL, FALL},
    {"cmp setl setb cmovg", 27, 5, 7, 99, 0, CHK_EAX | CHK_ECX, 0x101, 7, 0, 0, 0},
    {"shld by 4", 28, 0x12345678, 0x9ABCDEF0, 0, 0, CHK_EAX, 0x23456789, 0, 0, FC, FC},
    {"movsx movzx", 29, 0, 0x80F0, 0, 0, CHK_EAX | CHK_EDX, 0xFFFFFFF0, 0, 0x80F0, 0, 0},
    {"sub al,cl keeps upper bits", 30, 0x100, 1, 0, 0, CHK_EAX, 0x1FF, 0, 0, FALL, FC | FS | FA | FP},
    {"imul cx", 31, 0xFFFF, 2, 0, FC | FO, CHK_EAX | CHK_EDX, 0xFFFE, 0, 0xFFFF, FC | FO, 0},
    {"idiv cl", 32, 0xFFF9, 2, 0, 0, CHK_EAX, 0xFFFD, 0, 0, 0, 0},
    {"test", 33, 0xF0, 0x0F, 0, FALL, 0, 0, 0, 0, FALL, FZ | FP},
    {"xchg bswap", 34, 0x11223344, 0xAABBCCDD, 0, 0, CHK_EAX | CHK_ECX, 0xDDCCBBAA, 0x11223344, 0, 0, 0},
    {"lea", 37, 0, 0x1000, 3, 0, CHK_EAX, 0x1004, 0, 0, 0, 0},
};

class AluCase : public ::testing::TestWithParam<alu_case> {};

TEST_P(AluCase, ResultAndFlags)
{
    const alu_case &c = GetParam();
    reset_cpu();
    cpu.eax = c.eax;
    cpu.ecx = c.ecx;
    cpu.edx = c.edx;
    set_flags(c.flags_in);
    rt_call_guest(routine(c.k));
    EXPECT_EQ(cpu.esp, STACK_TOP);
    if (c.check & CHK_EAX) {
        EXPECT_EQ(cpu.eax, c.out_eax);
    }
    if (c.check & CHK_ECX) {
        EXPECT_EQ(cpu.ecx, c.out_ecx);
    }
    if (c.check & CHK_EDX) {
        EXPECT_EQ(cpu.edx, c.out_edx);
    }
    EXPECT_EQ(cpu.ebp & c.flag_mask, c.flag_bits) << "flags image " << std::hex << cpu.ebp;
}

INSTANTIATE_TEST_SUITE_P(Instructions, AluCase, ::testing::ValuesIn(alu_cases),
                         [](const ::testing::TestParamInfo<alu_case> &info) {
                             std::string n = info.param.what;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

TEST(Alu, PopfdSetsAllSevenFlagWords)
{
    reset_cpu();
    rt_call_guest(routine(14));
    EXPECT_EQ(cpu.cf + cpu.zf + cpu.sf + cpu.of + cpu.pf + cpu.af + cpu.df, 7u);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

TEST(Alu, MemoryOperandsKeepNeighbouringBytes)
{
    reset_cpu();
    guest_write32(0x403000, 0x1234FFFF);
    cpu.edx = 0x403000;
    cpu.cf = 1;
    rt_call_guest(routine(35)); /* inc word [edx] */
    EXPECT_EQ(guest_read32(0x403000), 0x12340000u);
    EXPECT_EQ(cpu.ebp & (FZ | FC), (u32)(FZ | FC));
    guest_write32(0x403000, 0x55555581);
    rt_call_guest(routine(36)); /* shl byte [edx], 1 */
    EXPECT_EQ(guest_read32(0x403000), 0x55555502u);
    EXPECT_EQ(cpu.ebp & (FC | FO), (u32)(FC | FO));
}

TEST(Alu, XlatReadsTheTableAtEbx)
{
    reset_cpu();
    guest_write8(0x403105, 0x5E);
    cpu.ebx = 0x403100;
    cpu.eax = 0x12345605;
    rt_call_guest(routine(38));
    EXPECT_EQ(cpu.eax, 0x1234565Eu);
}

TEST(Alu, PatchedOperandsReadTheRuntimeVariables)
{
    reset_cpu();
    guest_write32(0x403200, 111);
    guest_write32(0x403300, 222);
    patch_vars[0] = patch_vars[2] = 0;
    rt_call_guest(routine(39));
    EXPECT_EQ(cpu.eax, 0x13Fu);
    EXPECT_EQ(cpu.ecx, 111u);
    patch_vars[0] = 0x403300;
    patch_vars[2] = 426;
    rt_call_guest(routine(39));
    EXPECT_EQ(cpu.eax, 425u);
    EXPECT_EQ(cpu.ecx, 222u);
    patch_vars[0] = patch_vars[2] = 0;
}

/* ---- string instructions ------------------------------------------------------------- */

static void put(u32 at, const char *s) { guest_write_block(at, s, (u32)strlen(s)); }
static std::string get(u32 at, u32 n)
{
    std::string s(n, '\0');
    guest_read_block(&s[0], at, n);
    return s;
}

TEST(AluString, RepMovsbOverlapReplicatesTheFirstByte)
{
    reset_cpu();
    put(0x402000, "ABCDE");
    cpu.esi = 0x402000;
    cpu.edi = 0x402001;
    cpu.ecx = 4;
    rt_call_guest(routine(48));
    EXPECT_EQ(get(0x402000, 5), "AAAAA");
    EXPECT_EQ(cpu.ecx, 0u);
    EXPECT_EQ(cpu.esi, 0x402004u);
    EXPECT_EQ(cpu.edi, 0x402005u);
}

TEST(AluString, RepMovsbDownwardOverlapIsAMove)
{
    reset_cpu();
    put(0x402100, "xABCDE");
    cpu.esi = 0x402101;
    cpu.edi = 0x402100;
    cpu.ecx = 4;
    rt_call_guest(routine(48));
    EXPECT_EQ(get(0x402100, 6), "ABCDDE");
}

TEST(AluString, RepMovsbBackwardWithDirectionFlag)
{
    reset_cpu();
    put(0x402200, "ABCD");
    cpu.esi = 0x402203;
    cpu.edi = 0x402213;
    cpu.ecx = 4;
    rt_call_guest(routine(49));
    EXPECT_EQ(get(0x402210, 4), "ABCD");
    EXPECT_EQ(cpu.esi, 0x402203u - 4);
    EXPECT_EQ(cpu.edi, 0x402213u - 4);
    EXPECT_EQ(cpu.df, 0u);
}

TEST(AluString, RepMovsbWithZeroCountChangesNothing)
{
    reset_cpu();
    put(0x402300, "ABCD");
    cpu.esi = 0x402300;
    cpu.edi = 0x402302;
    cpu.ecx = 0;
    rt_call_guest(routine(48));
    EXPECT_EQ(get(0x402300, 4), "ABCD");
    EXPECT_EQ(cpu.esi, 0x402300u);
    EXPECT_EQ(cpu.edi, 0x402302u);
}

TEST(AluString, RepneScasbFindsTheTerminator)
{
    reset_cpu();
    guest_write_block(0x402400, "abc\0", 4);
    cpu.edi = 0x402400;
    cpu.ecx = 0xFFFFFFFF;
    cpu.eax = 0;
    rt_call_guest(routine(50));
    EXPECT_EQ(cpu.ecx, 0xFFFFFFFBu);
    EXPECT_EQ(cpu.edi, 0x402404u);
    EXPECT_EQ(cpu.ebp & FZ, (u32)FZ);
}

TEST(AluString, RepStosFillsBytesAndDwords)
{
    reset_cpu();
    guest_fill(0x402500, 0, 64);
    cpu.edi = 0x402500;
    cpu.ecx = 7;
    cpu.eax = 0x5A;
    rt_call_guest(routine(51));
    EXPECT_EQ(get(0x402500, 8), std::string("ZZZZZZZ\0", 8));
    EXPECT_EQ(cpu.edi, 0x402507u);
    EXPECT_EQ(cpu.ecx, 0u);
    cpu.edi = 0x402520;
    cpu.ecx = 3;
    cpu.eax = 0x11223344;
    rt_call_guest(routine(52));
    EXPECT_EQ(guest_read32(0x402528), 0x11223344u);
    EXPECT_EQ(guest_read32(0x40252C), 0u);
    EXPECT_EQ(cpu.edi, 0x40252Cu);
}

TEST(AluString, RepeCmpsbStopsAtTheFirstDifference)
{
    reset_cpu();
    put(0x402600, "abcX");
    put(0x402700, "abcY");
    cpu.esi = 0x402600;
    cpu.edi = 0x402700;
    cpu.ecx = 10;
    rt_call_guest(routine(53));
    EXPECT_EQ(cpu.ecx, 6u);
    EXPECT_EQ(cpu.esi, 0x402604u);
    EXPECT_EQ(cpu.ebp & (FZ | FC), (u32)FC); /* 'X' < 'Y' */
}

TEST(AluString, LodsAndMovsMoveTheirRegisters)
{
    reset_cpu();
    guest_write32(0x402800, 0xCAFEBABE);
    guest_write32(0x402804, 0x00001234);
    cpu.esi = 0x402800;
    cpu.edi = 0x402900;
    rt_call_guest(routine(54));
    EXPECT_EQ(cpu.eax, 0xCAFEBABEu);
    EXPECT_EQ(guest_read16(0x402900), 0x1234u);
    EXPECT_EQ(cpu.esi, 0x402806u);
    EXPECT_EQ(cpu.edi, 0x402902u);
}

TEST(AluString, RepMovsdReadsTheDirectionFlagFromCpu)
{
    reset_cpu();
    guest_write32(0x402A00, 1);
    guest_write32(0x402A04, 2);
    cpu.esi = 0x402A00;
    cpu.edi = 0x402B00;
    cpu.ecx = 2;
    rt_call_guest(routine(55));
    EXPECT_EQ(guest_read32(0x402B04), 2u);
    EXPECT_EQ(cpu.edi, 0x402B08u);
}

TEST(AluString, RepMovsdWithTheDirectionFlagSetInCpuCopiesBackward)
{
    reset_cpu();
    guest_write32(0x402A00, 1);
    guest_write32(0x402A04, 2);
    cpu.df = 1; /* no CLD or STD in the routine: the loop follows cpu.df */
    cpu.esi = 0x402A04;
    cpu.edi = 0x402B04;
    cpu.ecx = 2;
    rt_call_guest(routine(55));
    EXPECT_EQ(guest_read32(0x402B00), 1u);
    EXPECT_EQ(guest_read32(0x402B04), 2u);
    EXPECT_EQ(guest_read32(0x402B08), 0u);
    EXPECT_EQ(cpu.esi, 0x402A04u - 8);
    EXPECT_EQ(cpu.edi, 0x402B04u - 8);
    EXPECT_EQ(cpu.ecx, 0u);
}

TEST(AluString, RepStosbWithoutCldFollowsCpuDf)
{
    reset_cpu();
    guest_fill(0x402C00, 0, 16);
    cpu.df = 1;
    cpu.edi = 0x402C07;
    cpu.ecx = 4;
    cpu.eax = 0x61;
    rt_call_guest(routine(56));
    EXPECT_EQ(get(0x402C00, 8), std::string("\0\0\0\0aaaa", 8));
    EXPECT_EQ(cpu.edi, 0x402C03u);
    cpu.df = 0;
    cpu.edi = 0x402C08;
    cpu.ecx = 2;
    cpu.eax = 0x62;
    rt_call_guest(routine(56));
    EXPECT_EQ(get(0x402C00, 12), std::string("\0\0\0\0aaaabb\0\0", 12));
    EXPECT_EQ(cpu.edi, 0x402C0Au);
}

TEST(AluString, RepneScasbWithZeroCountKeepsEveryFlag)
{
    reset_cpu();
    for (u32 flags : {0u, (u32)FALL}) {
        set_flags(flags);
        cpu.edi = 0x402400;
        cpu.ecx = 0;
        rt_call_guest(routine(50));
        EXPECT_EQ(cpu.ebp & FALL, flags);
        EXPECT_EQ(cpu.edi, 0x402400u);
    }
}

TEST(Alu, PushfdImageCarriesEveryFlagWordAndDf)
{
    reset_cpu();
    set_flags(FALL);
    cpu.df = 1;
    rt_call_guest(routine(13));
    EXPECT_EQ(cpu.ebp, 0xED7u); /* CF PF AF ZF SF OF, bit 1, IF and DF */
}

/* Port instructions reach the runtime's port layer: a colour written through
 * OUT DX, AX and OUT DX, AL reads back through IN AL, DX, and IN AL with an
 * immediate port replaces only the low byte. */
TEST(AluPorts, PaletteWrittenAndReadBackThroughThePortLayer)
{
    reset_cpu();
    cpu.eax = 0xAB000000u;
    rt_call_guest(routine(57));
    EXPECT_EQ(cpu.ebx, 0x11112233u);
    EXPECT_EQ(cpu.eax, 0x11112220u);
    EXPECT_EQ(cpu.edx, 0x3C9u);
}

/* The port of IN AL, imm8 that the program rewrites before the IN runs is
 * the one read: 61h (which reads 20h), not the 60h of the image. */
TEST(AluPorts, RewrittenImmediatePortIsReadWhenTheInstructionRuns)
{
    reset_cpu();
    cpu.eax = 0xAB0000FFu;
    rt_call_guest(routine(58));
    EXPECT_EQ(cpu.eax, 0xAB000020u);
}

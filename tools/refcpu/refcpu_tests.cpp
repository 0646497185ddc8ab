/* Tests of the reference side: the flag rules of the generator and the
 * Unicorn results of the hand-written edge cases, checked against values
 * worked out by hand. */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "refcpu_flags.h"
#include "refcpu_image.h"

// Indices into rc_result::regs, in the register order eax ecx edx ebx esp ebp esi edi.
enum { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };

/* ---- flag rules ------------------------------------------------------------ */

struct flag_rule {
    const char *op;
    // count is the shift, rotate or double-shift count; rows of ops without one use 0.
    int w, count;
    uint32_t reads, writes, undef;
};

// The sign, zero and parity flags as one mask.
static const uint32_t SZP = RC_SF | RC_ZF | RC_PF;

// Worked by hand from IA-32 rules: shift counts are masked to five bits, so shl by 32 changes
// nothing, like a count of 0, while 33 acts as 1; shr of a byte by 9 passes the width and leaves
// CF undefined.
static const flag_rule flag_rules[] = {
    {"add", 32, 0, 0, RC_ARITH, 0},
    {"adc", 8, 0, RC_CF, RC_ARITH, 0},
    {"inc", 16, 0, 0, RC_ARITH & ~RC_CF, 0},
    {"and", 32, 0, 0, RC_CF | RC_OF | SZP, RC_AF},
    {"mul", 32, 0, 0, RC_CF | RC_OF, SZP | RC_AF},
    {"imul", 16, 0, 0, RC_CF | RC_OF, SZP | RC_AF},
    {"div", 8, 0, 0, 0, RC_ARITH},
    {"shl", 32, 0, 0, 0, 0},               /* count 0: nothing changes */
    {"shl", 32, 32, 0, 0, 0},              /* masked to 0 */
    {"shl", 32, 1, 0, RC_CF | RC_OF | SZP, RC_AF},
    {"shl", 32, 33, 0, RC_CF | RC_OF | SZP, RC_AF}, /* masked to 1 */
    {"shr", 32, 5, 0, RC_CF | SZP, RC_AF | RC_OF},
    {"shr", 8, 9, 0, SZP, RC_AF | RC_OF | RC_CF}, /* beyond the width: CF undefined */
    {"sar", 8, 9, 0, RC_CF | SZP, RC_AF | RC_OF},
    {"rol", 32, 1, 0, RC_CF | RC_OF, 0},
    {"ror", 16, 3, 0, RC_CF, RC_OF},
    {"rcl", 8, 9, RC_CF, RC_CF, RC_OF},
    {"rcr", 32, 0, 0, 0, 0},
    {"shld", 32, 1, 0, RC_CF | RC_OF | SZP, RC_AF},
    {"shrd", 16, 16, 0, RC_CF | SZP, RC_AF | RC_OF},
    {"bt", 32, 0, 0, RC_CF, RC_OF | RC_SF | RC_AF | RC_PF},
    {"bsr", 32, 0, 0, RC_ZF, RC_CF | RC_OF | RC_SF | RC_AF | RC_PF},
    {"setbe", 8, 0, RC_CF | RC_ZF, 0, 0},
    {"cmovle", 32, 0, RC_ZF | RC_SF | RC_OF, 0, 0},
    {"jp", 32, 0, RC_PF, 0, 0},
    {"pushfd", 32, 0, RC_ARITH, 0, 0},
    {"lahf", 32, 0, RC_SF | RC_ZF | RC_AF | RC_PF | RC_CF, 0, 0},
    {"cmc", 32, 0, RC_CF, RC_CF, 0},
};

// SCOPED_TRACE labels any failure with its row, e.g. "shl w32 n33", since the same op appears in
// several rows.
TEST(RefcpuFlags, RulesFollowIa32)
{
    for (const flag_rule &r : flag_rules) {
        effect e = fx(r.op, r.w, r.count);
        SCOPED_TRACE(std::string(r.op) + " w" + std::to_string(r.w) + " n" + std::to_string(r.count));
        EXPECT_EQ(e.reads, r.reads);
        EXPECT_EQ(e.writes, r.writes);
        EXPECT_EQ(e.undef, r.undef);
    }
}

/* ---- the image and the Unicorn results ---------------------------------------- */

class RefcpuUnicorn : public ::testing::Test {
protected:
    // Loaded and run once per suite in SetUpTestSuite and shared by every TEST_F below, so a test
    // that changed them would affect the others.
    static rc_image img;
    static std::vector<rc_result> res;
    static void SetUpTestSuite()
    {
        std::string err;
        ASSERT_TRUE(rc_load_image(REFCPU_CASES_ELF, img, err)) << err;
        ASSERT_TRUE(rc_run_unicorn(img, res, err)) << err;
    }
    // Finds the first case whose text starts with "edge:" + name + ":"; the closing colon keeps
    // "div_10_3" from matching a case "div_10_30". A missing name records a failure and returns 0,
    // so the caller goes on checking case 0.
    static size_t find(const std::string &name)
    {
        std::string prefix = "edge:" + name + ":";
        for (size_t i = 0; i < img.cases.size(); i++)
            if (img.cases[i].text.compare(0, prefix.size(), prefix) == 0)
                return i;
        ADD_FAILURE() << "no edge case " << name;
        return 0;
    }
    // Guest address of byte off of the window; mem_addr(RC_MEM_SIZE) is the window's end.
    static uint32_t mem_addr(uint32_t off) { return img.header[RCH_MEM] + off; }
};

// Out-of-class definitions of the shared static members.
rc_image RefcpuUnicorn::img;
std::vector<rc_result> RefcpuUnicorn::res;

struct edge_expect {
    const char *name;
    // Index of the register whose final value must equal value.
    int reg;
    uint32_t value;
    uint32_t set, clear; /* flags that must be 1, flags that must be 0 */
};

// Worked by hand: 0x7FFFFFFF + 1 = 0x80000000 sets OF and SF, AF from the low nibble's carry, and
// PF since the low byte 0x00 has no set bits; 8-bit imul of 0x80 by 0xFF is -128 * -1 = 128, too
// big for a byte, so CF and OF; idiv of -7 by 2 truncates to -3, remainder -1; 0xED7 is the seven
// RC_ALLFLAGS bits (0xCD5) plus 0x202; AH 0xD7 from lahf is SF ZF AF PF CF plus bit 1.
static const edge_expect edge_expects[] = {
    {"add_7fffffff_1", EAX, 0x80000000, RC_OF | RC_SF | RC_AF | RC_PF, RC_CF | RC_ZF},
    {"add_ffffffff_1", EAX, 0, RC_CF | RC_ZF | RC_AF | RC_PF, RC_OF | RC_SF},
    {"sub_0_1", EAX, 0xFFFFFFFF, RC_CF | RC_SF | RC_AF | RC_PF, RC_OF | RC_ZF},
    {"adc_ffffffff_0_cf", EAX, 0, RC_CF | RC_ZF, RC_OF},
    {"sbb_0_ffffffff_cf", EAX, 0, RC_CF | RC_ZF, 0},
    {"neg_0", EAX, 0, RC_ZF, RC_CF | RC_OF},
    {"neg_80000000", EAX, 0x80000000, RC_CF | RC_OF, 0},
    {"inc_7fffffff_cf1", EAX, 0x80000000, RC_OF | RC_CF, 0},
    {"inc_7fffffff_cf0", EAX, 0x80000000, RC_OF, RC_CF},
    {"dec_80000000_cf1", EAX, 0x7FFFFFFF, RC_OF | RC_CF, 0},
    {"xor_self", EAX, 0, RC_ZF | RC_PF, RC_SF | RC_CF | RC_OF},
    {"shl_18000_16", ECX, 0x80000000, RC_CF | RC_SF | RC_PF, RC_ZF},
    {"shr8_cl9", EAX, 0, RC_ZF, 0},
    {"shl_cl32_keeps", EAX, 0x80000001, RC_CF | RC_ZF | RC_PF, RC_SF | RC_OF | RC_AF},
    {"sar_cl0_keeps", EAX, 0x80000001, RC_ARITH, 0},
    {"rcl8_by_9", EDX, 0x81, RC_CF, 0},
    {"imul3_7fffffff_2", EAX, 0xFFFFFFFE, RC_CF | RC_OF, 0},
    {"imul1_8_80_ff", EAX, 0x0080, RC_CF | RC_OF, 0},
    {"mul_ffffffff_sq", EDX, 0xFFFFFFFE, RC_CF | RC_OF, 0},
    {"div_10_3", EAX, 3, 0, 0},
    {"div_10_3", EDX, 1, 0, 0},
    {"idiv_m7_2", EAX, 0xFFFFFFFD, 0, 0},
    {"idiv_m7_2", EDX, 0xFFFFFFFF, 0, 0},
    {"idiv16_neg", EAX, 3, 0, 0},
    {"idiv16_neg", EDX, 0x1234FFFF, 0, 0},
    {"pushfd_zero", EAX, 0x202, 0, 0},
    {"pushfd_all", ECX, 0xED7, 0, 0},
    {"popfd_all_ones", EAX, 0x11111111, RC_ALLFLAGS, 0},
    {"lahf_all", EAX, 0x1234D778, 0, 0},
    {"bsr_zero_keeps", EAX, 0xCAFEBABE, RC_ZF, 0},
    {"bsf_zero_keeps", ECX, 0xCAFEBABE, RC_ZF, 0},
    {"bsr_top", EAX, 31, 0, RC_ZF},
    {"cmpxchg_equal", EBX, 9, RC_ZF, 0},
    {"cmpxchg_differ", EAX, 6, 0, RC_ZF},
    {"bt_mem_far_bit", EBX, 100, RC_CF, 0},
    {"btc_reg_masked", EAX, 0, RC_CF, 0},
    {"repne_scasb_strlen", ECX, 0xFFFFFFFB, RC_ZF, 0},
};

TEST_F(RefcpuUnicorn, EdgeCasesMatchHandWorkedValues)
{
    for (const edge_expect &e : edge_expects) {
        size_t i = find(e.name);
        // The trace shows the case text, since one name can appear in several rows, as div_10_3
        // does.
        SCOPED_TRACE(img.cases[i].text);
        EXPECT_EQ(res[i].regs[e.reg], e.value);
        EXPECT_EQ(res[i].eflags & e.set, e.set);
        EXPECT_EQ(res[i].eflags & e.clear, 0u);
        /* a flag checked here must also be one the case counts as defined */
        EXPECT_EQ(img.cases[i].mask & (e.set | e.clear), e.set | e.clear);
    }
}

TEST_F(RefcpuUnicorn, StringEdgeCases)
{
    /* REPNE SCASB stops just past the zero byte */
    EXPECT_EQ(res[find("repne_scasb_strlen")].regs[EDI], mem_addr(20));
    /* REP MOVSB with ECX = 0 moves nothing and keeps ESI and EDI */
    size_t z = find("rep_movsb_ecx0");
    // The window after the case equals the input record's window part, which follows the
    // RC_IN_SIZE register bytes.
    EXPECT_EQ(0, memcmp(res[z].mem, img.cases[z].input + RC_IN_SIZE, RC_MEM_SIZE));
    EXPECT_EQ(res[z].regs[ESI], mem_addr(0));
    EXPECT_EQ(res[z].regs[EDI], mem_addr(32));
    /* destination one above the source: the first byte fills all four */
    size_t up = find("rep_movsb_overlap_up");
    // A forward byte copy reads each byte it has just written, so offsets 11 to 14 all get 0xAA,
    // the value expected of byte 10.
    for (int k = 11; k < 15; k++)
        EXPECT_EQ(res[up].mem[k], 0xA0 + 10);
    /* destination one below: a plain move */
    size_t down = find("rep_movsb_overlap_down");
    for (int k = 10; k < 14; k++)
        EXPECT_EQ(res[down].mem[k], 0xA0 + k + 1);
    /* backward copy: each byte moves one up, both registers end 4 lower */
    size_t back = find("rep_movsb_backward");
    // Offsets 18 to 21 take the byte from one below, e.g. mem[18] gets 0xB1 (0xA0 + 17).
    for (int k = 18; k < 22; k++)
        EXPECT_EQ(res[back].mem[k], 0xA0 + k - 1);
    EXPECT_EQ(res[back].regs[ESI], mem_addr(16));
    EXPECT_EQ(res[back].regs[EDI], mem_addr(17));
    /* the fill after CLD */
    size_t fill = find("rep_stosb_after_cld");
    // Thirteen bytes, offsets 3 to 15, hold 0x5A; byte 16 keeps its pattern value, so the fill
    // stopped at its count.
    for (int k = 3; k < 16; k++)
        EXPECT_EQ(res[fill].mem[k], 0x5A);
    EXPECT_EQ(res[fill].mem[16], 0xA0 + 16);
    EXPECT_EQ(res[fill].eflags & RC_DF, 0u);
}

TEST_F(RefcpuUnicorn, EveryCaseEndsWithEspAtTheWindowTop)
{
    // ASSERT_EQ stops at the first case that differs, naming it by its text; mem_addr(RC_MEM_SIZE)
    // is the end of the 128-byte window.
    for (size_t i = 0; i < res.size(); i++)
        ASSERT_EQ(res[i].regs[ESP], mem_addr(RC_MEM_SIZE)) << img.cases[i].text;
}

TEST(RefcpuImage, RejectsFilesThatAreNoImage)
{
    std::string path = ::testing::TempDir() + "refcpu_bad.elf";
    std::string err;
    rc_image img;
    {
        std::ofstream f(path, std::ios::binary);
        // The text is longer than 52 bytes, so it passes the size check and must fail on the ELF
        // magic, setting err.
        f << "not an executable at all, just some text that is long enough to pass a size check";
    }
    EXPECT_FALSE(rc_load_image(path, img, err));
    EXPECT_FALSE(err.empty());
    /* the real image cut short */
    std::ifstream in(REFCPU_CASES_ELF, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        std::ofstream f(path, std::ios::binary);
        // The first 200 bytes keep the real ELF header, so the failure has to come from a check
        // after the header one.
        f << bytes.substr(0, 200);
    }
    EXPECT_FALSE(rc_load_image(path, img, err));
}

TEST(RefcpuImage, RunnerRefusesACaseThatLeavesItsWindow)
{
    rc_image img;
    std::vector<rc_result> res;
    std::string err;
    // The stray image must load, so the failure comes from the run; err must name the case and the
    // reason.
    ASSERT_TRUE(rc_load_image(REFCPU_STRAY_ELF, img, err)) << err;
    EXPECT_FALSE(rc_run_unicorn(img, res, err));
    EXPECT_NE(err.find("stray_write"), std::string::npos) << err;
    EXPECT_NE(err.find("outside its window"), std::string::npos) << err;
}

/* Which x87 encodings the translator carries out, the texts of those it does
 * not, and the flags that the x87 forms read and write. */
#include "translator.h"

#include <gtest/gtest.h>

static xl_program *program_of(const std::vector<u8> &bytes)
{
    static xl_program prog;
    prog = xl_program();
    xl_object o;
    o.base = 0x400000;
    o.size = (u32)bytes.size() + 16;
    o.flags = OBJ_EXECUTABLE;
    o.bytes = bytes;
    o.bytes.resize(o.size, 0x90);
    prog.image.objects.push_back(o);
    return &prog;
}

static const xl_insn &decode(const std::vector<u8> &bytes) { return decode_at(program_of(bytes), 0x400000); }

static bool carried_out(const xl_insn &in, std::string *text = nullptr)
{
    std::string mem[ZYDIS_MAX_OPERAND_COUNT];
    for (int i = 0; i < in.zi.operand_count_visible; i++)
        if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
            mem[i] = "m0";
    std::string out;
    bool ok = emit_x87(in, mem, &out);
    if (text)
        *text = out;
    return ok;
}

TEST(X87Emit, EveryRegisterFormIsCarriedOutButTheOld8087Controls)
{
    int decoded = 0;
    for (int op = 0xD8; op <= 0xDF; op++) {
        for (int modrm = 0xC0; modrm <= 0xFF; modrm++) {
            const xl_insn &in = decode({(u8)op, (u8)modrm});
            if (!in.ok)
                continue;
            decoded++;
            bool old_control = op == 0xDB && (modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4);
            EXPECT_EQ(carried_out(in), !old_control) << std::hex << op << " " << modrm << ": " << in.text;
        }
    }
    EXPECT_GT(decoded, 400);
}

TEST(X87Emit, MemoryFormsButTheEnvironmentAndFisttp)
{
    for (int op = 0xD8; op <= 0xDF; op++) {
        for (int reg = 0; reg < 8; reg++) {
            const xl_insn &in = decode({(u8)op, (u8)(reg << 3)}); /* [eax] */
            if (!in.ok)
                continue;
            bool not_done = (op == 0xD9 && (reg == 4 || reg == 6)) || ((op == 0xDB || op == 0xDD || op == 0xDF) && reg == 1);
            EXPECT_EQ(carried_out(in), !not_done) << std::hex << op << " /" << reg << ": " << in.text;
        }
    }
}

TEST(X87Emit, SaveAndRestoreWithTheSixteenBitLayoutAreNotCarriedOut)
{
    EXPECT_TRUE(carried_out(decode({0xDD, 0x30})));        /* fnsave [eax] */
    EXPECT_FALSE(carried_out(decode({0x66, 0xDD, 0x30}))); /* the 94-byte image */
    EXPECT_FALSE(carried_out(decode({0x66, 0xDD, 0x20})));
}

TEST(X87Emit, TextsOfTheFormsNotCarriedOut)
{
    struct {
        std::vector<u8> bytes;
        const char *text;
    } cases[] = {
        {{0xD9, 0x75, 0x00}, "fnstenv [ebp]"},
        {{0xDB, 0xE1}, "fdisi8087_nop "},
        {{0xDF, 0x8E, 0x43, 0x00, 0xE3, 0x8E}, "fisttp word ptr [esi - 0x711cffbd]"},
        {{0xD9, 0x20}, "fldenv [eax]"},
    };
    for (auto &c : cases) {
        const xl_insn &in = decode(c.bytes);
        ASSERT_TRUE(in.ok) << c.text;
        EXPECT_EQ(in.text, c.text);
        EXPECT_FALSE(carried_out(in)) << c.text;
    }
}

TEST(X87Emit, OperandOrderOfTheReversedForms)
{
    std::string t;
    ASSERT_TRUE(carried_out(decode({0xDE, 0xE1}), &t)); /* fsubrp st(1), st(0): ST(1) = ST(0) - ST(1) */
    EXPECT_NE(t.find("(*xl_st(1)) = s - (*xl_st(1))"), std::string::npos) << t;
    EXPECT_NE(t.find("f80 s = (*xl_st(0))"), std::string::npos) << t;
    EXPECT_NE(t.find("xl_fpop();"), std::string::npos) << t;
    ASSERT_TRUE(carried_out(decode({0xDE, 0xF9}), &t)); /* fdivp st(1), st(0): ST(1) = ST(1) / ST(0) */
    EXPECT_NE(t.find("(*xl_st(1)) = (*xl_st(1)) / s"), std::string::npos) << t;
}

TEST(X87Emit, FlagsOfFcomiAndFcmov)
{
    int use = 0, def = 0;
    x87_flag_effects(decode({0xDB, 0xF1}), &use, &def); /* fcomi st0, st1 */
    EXPECT_EQ(def, F_ALL);
    EXPECT_EQ(use, 0);
    use = def = 0;
    x87_flag_effects(decode({0xDF, 0xE9}), &use, &def); /* fucomip st0, st1 */
    EXPECT_EQ(def, F_ALL);
    use = def = 0;
    x87_flag_effects(decode({0xDA, 0xD1}), &use, &def); /* fcmovbe st0, st1 */
    EXPECT_EQ(use, F_CF | F_ZF);
    EXPECT_EQ(def, 0);
    use = def = 0;
    x87_flag_effects(decode({0xDB, 0xD9}), &use, &def); /* fcmovnu st0, st1 */
    EXPECT_EQ(use, F_PF);
    use = def = 0;
    x87_flag_effects(decode({0xD8, 0xC1}), &use, &def); /* fadd: no flags */
    EXPECT_EQ(use | def, 0);
}

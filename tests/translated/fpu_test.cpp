/* x87 instructions of translated code on the register stack in cpu. */
#include "test_support.h"

#include <gtest/gtest.h>

extern const guest_program fpu_program;
void fpu_load_image(void);

static const u32 OUT = 0x402000;

class Fpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_start_translated(fpu_load_image, &fpu_program, 0x90000);
        guest_fill(OUT, 0, 0x40);
    }
};

static u64 read64(u32 a) { return (u64)guest_read32(a) | (u64)guest_read32(a + 4) << 32; }
static void write_double(u32 a, double d)
{
    u64 v;
    memcpy(&v, &d, 8);
    guest_write32(a, (u32)v);
    guest_write32(a + 4, (u32)(v >> 32));
}
static double read_double(u32 a)
{
    u64 v = read64(a);
    double d;
    memcpy(&d, &v, 8);
    return d;
}

TEST_F(Fpu, FninitGivesControlWord37FAndStatusZero)
{
    cpu.fpu_status = 0x4500;
    cpu.fpu_top = 3;
    rt_call_guest(0x400100);
    EXPECT_EQ(guest_read16(OUT), 0x37Fu);
    EXPECT_EQ(guest_read16(OUT + 4), 0u);
}

TEST_F(Fpu, CoprocessorCheckFindsMinusInfinityLess)
{
    guest_write16(OUT + 0x20, 0x0272);
    rt_call_guest(0x400200);
    EXPECT_EQ(cpu.eax & 0x4500, 0x0100u); /* C0 only: less */
    EXPECT_EQ(cpu.fpu_top, 0u);
    EXPECT_EQ(cpu.fpu_status, 0u);
    EXPECT_EQ(cpu.fpu_control, 0x0272u);
    EXPECT_TRUE(cpu.fpr[7] > 0 && cpu.fpr[7] * 0 != cpu.fpr[7] * 0); /* +infinity */
    EXPECT_TRUE(cpu.fpr[6] < 0);
}

TEST_F(Fpu, FtstOfNanAndNegativeZero)
{
    write_double(OUT + 8, __builtin_nan(""));
    rt_call_guest(0x400300);
    EXPECT_EQ(cpu.eax & 0x4500, 0x4500u);
    write_double(OUT + 8, -0.0);
    rt_call_guest(0x400300);
    EXPECT_EQ(cpu.eax & 0x4500, 0x4000u);
    write_double(OUT + 8, -2.0);
    rt_call_guest(0x400300);
    EXPECT_EQ(cpu.eax & 0x4500, 0x0100u);
    EXPECT_EQ(cpu.fpu_top, 0u);
}

TEST_F(Fpu, StatusWordCarriesTop)
{
    cpu.fpu_top = 4; /* the FLD below makes it 3, FSTP 4 again */
    cpu.fpu_status = 0x0100;
    write_double(OUT + 8, 1.0);
    rt_call_guest(0x400300);
    /* FTST of 1.0 clears C0; FNSTSW ran with TOP = 3 */
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u << 11);
    cpu.fpu_top = 5;
    cpu.fpu_status = 0x0100;
    write_double(OUT + 8, -1.0);
    rt_call_guest(0x400300);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x0100u | (4u << 11));
}

TEST_F(Fpu, ControlWordPrecisionIsNotApplied)
{
    guest_write16(OUT + 0x20, 0x0C7F);
    rt_call_guest(0x400400);
    EXPECT_EQ(read64(OUT), 0x3FD5555555555555ull);
    EXPECT_EQ(cpu.fpu_control, 0x0C7Fu);
}

TEST_F(Fpu, IntegerStoresFollowTheRoundingField)
{
    write_double(OUT + 8, 2.7);
    rt_call_guest(0x400500);
    EXPECT_EQ(guest_read32(OUT), 2u);     /* the guest's RC = 3: toward zero */
    EXPECT_EQ(guest_read32(OUT + 4), 3u); /* nearest under RC = 0 */
    write_double(OUT + 8, -2.5);
    rt_call_guest(0x400500);
    EXPECT_EQ(guest_read32(OUT), (u32)-2);
    EXPECT_EQ(guest_read32(OUT + 4), (u32)-2); /* ties to even */
    write_double(OUT + 8, -12.6);
    rt_call_guest(0x400500);
    EXPECT_EQ(guest_read32(OUT), (u32)-12);
    EXPECT_EQ(guest_read32(OUT + 4), (u32)-13);
    write_double(OUT + 8, 1e12);
    rt_call_guest(0x400500);
    EXPECT_EQ(guest_read32(OUT + 4), 0x80000000u); /* out of range: integer indefinite */
}

TEST_F(Fpu, ArithmeticForms)
{
    write_double(OUT + 8, 3.0);
    write_double(OUT + 0x10, 4.0);
    rt_call_guest(0x400600);
    EXPECT_EQ(read_double(OUT + 0x18), 1.0); /* fsubr: (5 - 1) / 2 - 1 */
    EXPECT_EQ(read_double(OUT), 2.0);
    EXPECT_EQ(cpu.fpu_top, 0u);
}

TEST_F(Fpu, NinePushesWrapTop)
{
    rt_call_guest(0x400700);
    EXPECT_EQ(cpu.fpu_top, 7u);
    EXPECT_TRUE(cpu.fpr[7] > 3.14L && cpu.fpr[7] < 3.15L); /* pi over the first push's 1.0 */
    EXPECT_EQ(cpu.fpu_status, 0u);
}

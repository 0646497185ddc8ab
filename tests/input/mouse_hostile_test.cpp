/* The mouse driver under motion no player makes: counters that would pass
 * the 32-bit range between two reads stop at its limits, at any
 * sensitivity, so the read never reports the motion the wrong way. */
#include "input_fixture.h"

#include "services/services.h"

#include <stdint.h>

TEST_F(Input, MickeyCountersStopAtTheirLimits)
{
    struct {
        s32 sensitivity, start_x, start_y, dx, dy;
        s32 want_x, want_y; /* the counters after the motion */
        u32 read_x, read_y; /* what 0Bh then reports */
    } cases[] = {
        {800, 0, 0, INT32_MAX, -INT32_MAX, INT32_MAX, INT32_MIN, 0x7FFF, 0x8000},
        {100, INT32_MAX - 1, INT32_MIN + 1, 400, -400, INT32_MAX, INT32_MIN, 0x7FFF, 0x8000},
        {10, INT32_MIN + 1, INT32_MAX - 1, -4000, 4000, INT32_MIN, INT32_MAX, 0x8000, 0x7FFF},
    };
    for (auto &c : cases) {
        opt_mouse_sensitivity = c.sensitivity;
        mouse_mickeys_x = c.start_x;
        mouse_mickeys_y = c.start_y;
        mouse_rem_x = mouse_rem_y = 0;
        mouse_add_motion(c.dx, c.dy);
        EXPECT_EQ(mouse_mickeys_x, c.want_x) << c.sensitivity;
        EXPECT_EQ(mouse_mickeys_y, c.want_y) << c.sensitivity;
        cpu.eax = 0x0B;
        mouse_int33();
        EXPECT_EQ(cpu.ecx & 0xFFFF, c.read_x) << c.sensitivity;
        EXPECT_EQ(cpu.edx & 0xFFFF, c.read_y) << c.sensitivity;
        EXPECT_EQ(mouse_mickeys_x, 0);
    }
    /* below the limits the counters move as before */
    opt_mouse_sensitivity = 800;
    mouse_mickeys_x = INT32_MAX - 10;
    mouse_add_motion(-1, 0);
    EXPECT_EQ(mouse_mickeys_x, INT32_MAX - 12);
}

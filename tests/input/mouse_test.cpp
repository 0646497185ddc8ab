/* The int 33h mouse driver: position, range, mickeys, counts, and the
 * guest's event handler. */
#include "input_fixture.h"

#include "services/services.h"

static void int33(u32 ax, u32 bx = 0, u32 cx = 0, u32 dx = 0)
{
    cpu.eax = ax;
    cpu.ebx = bx;
    cpu.ecx = cx;
    cpu.edx = dx;
    mouse_int33();
}

TEST_F(Input, PositionInTheGuestRange)
{
    video_width = 320;
    video_height = 200;
    struct { s32 hx, hy, min_x, max_x, gx, gy; } cases[] = {
        {160, 100, 0, 639, 320, 240},
        {319, 199, 0, 639, 638, 477},
        {160, 100, 0, 319, 160, 240},
        {0, 0, 0, 639, 0, 0},
        {400, 300, 0, 639, 639, 479}, /* at most the maximum */
    };
    for (auto &c : cases) {
        mouse_min_x = c.min_x;
        mouse_max_x = c.max_x;
        mouse_x = c.hx;
        mouse_y = c.hy;
        int33(3);
        EXPECT_EQ(cpu.ecx & 0xFFFF, (u32)c.gx) << c.hx;
        EXPECT_EQ(cpu.edx & 0xFFFF, (u32)c.gy) << c.hy;
    }
    /* without a mode the position is taken in 640 x 480 */
    video_width = video_height = 0;
    mouse_min_x = 0;
    mouse_max_x = 639;
    mouse_x = 100;
    mouse_y = 50;
    s32 x, y;
    mouse_get_position(&x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
}

TEST_F(Input, ResetCentresThePointerAndKeepsTheRest)
{
    video_width = 320;
    video_height = 200;
    mouse_set_handler(H_MOUSE, 0x7F);
    mouse_mickeys_x = 5;
    int33(0x12340000);
    EXPECT_EQ(cpu.eax, 0x1234FFFFu);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 2u);
    EXPECT_EQ(mouse_x, 160);
    EXPECT_EQ(mouse_y, 100);
    int33(3);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 320u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 240u);
    EXPECT_EQ(mouse_handler, H_MOUSE);
    EXPECT_EQ(mouse_mickeys_x, 5);
}

/* A range given the wrong way round is stored ordered: the position maths
 * never divides by a range size below 1. */
TEST_F(Input, RangeIsStoredOrdered)
{
    video_width = 320;
    video_height = 200;
    int33(7, 0, 5, 4);
    EXPECT_EQ(mouse_min_x, 4);
    EXPECT_EQ(mouse_max_x, 5);
    int33(8, 0, 0xFFFF, 0xFFF0); /* signed 16-bit: -1 and -16 */
    EXPECT_EQ(mouse_min_y, -16);
    EXPECT_EQ(mouse_max_y, -1);
    int33(4, 0, 5, 0xFFF8);
    EXPECT_EQ(mouse_x, 160);
    EXPECT_EQ(mouse_y, 100);
    int33(7, 0, 4, 4); /* a single value */
    int33(4, 0, 4, 0);
    EXPECT_EQ(mouse_x, 0);
    int33(3);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 4u);
}

TEST_F(Input, SetPositionClampsToTheMode)
{
    video_width = 320;
    video_height = 200;
    int33(4, 0, 0xFFF6, 2000); /* x -10, y 2000 */
    EXPECT_EQ(mouse_x, 0);
    EXPECT_EQ(mouse_y, 199);
}

TEST_F(Input, MotionBecomesMickeysWithRemainders)
{
    mouse_add_motion(3, -3);
    EXPECT_EQ(mouse_mickeys_x, 0);
    EXPECT_EQ(mouse_mickeys_y, 0);
    mouse_add_motion(3, -3);
    EXPECT_EQ(mouse_mickeys_x, 1);
    EXPECT_EQ(mouse_rem_x, 200);
    EXPECT_EQ(mouse_mickeys_y, -1);
    EXPECT_EQ(mouse_rem_y, -200);
    opt_invert_mouse_y = 1;
    opt_mouse_sensitivity = 400;
    mouse_add_motion(0, 10);
    EXPECT_EQ(mouse_mickeys_y, -11);
    EXPECT_EQ(mouse_rem_y, -200);

    int33(0x0B);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 1u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 0xFFF5u);
    EXPECT_EQ(mouse_mickeys_x, 0);
    EXPECT_EQ(mouse_rem_x, 200) << "the remainders stay";
    EXPECT_EQ(mouse_motion_read_ticks, fake_ms);

    mouse_mickeys_x = 100000;
    mouse_mickeys_y = -100000;
    int33(0x0B);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 0x7FFFu);
    EXPECT_EQ(cpu.edx & 0xFFFF, 0x8000u);
    int33(0x0B);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 0u);
}

TEST_F(Input, PressAndReleaseCounts)
{
    mouse_buttons = 2;
    mouse_button_event(1, 1);
    mouse_button_event(1, 0);
    mouse_button_event(1, 1);
    mouse_button_event(4, 1);
    int33(5, 0); /* left presses */
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 2u);
    int33(5, 0);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 0u) << "reading clears the count";
    int33(5, 3);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 0u);
    EXPECT_EQ(mouse_press_count[2], 1u) << "BX 3 leaves every count";
    int33(6, 0x4); /* BX & 3 = 0: left releases */
    EXPECT_EQ(cpu.ebx & 0xFFFF, 1u);
    int33(5, 2);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 1u);
    EXPECT_EQ(mouse_button_state, 5u);
}

TEST_F(Input, FixedAnswers)
{
    int33(0x1B);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 50u);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 50u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 50u);
    int33(0x24);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 0x0626u);
    EXPECT_EQ(cpu.ecx & 0xFFFF, 0x0400u);
    test_log_begin();
    int33(0x24);
    int33(0x3F);
    int33(0x3F);
    int33(0x1234); /* 40h and above: no first-use line */
    EXPECT_EQ(test_log_text(),
              "mouse: fn 3f first use\n  mouse backtrace:\n"
              "mouse: function 003f not provided\n"
              "mouse: function 003f not provided\n"
              "mouse: function 1234 not provided\n");
}

static void set_handler_int33(u32 addr, u32 mask)
{
    seg_load(SEG_ES, SEL_DATA);
    int33(0x0C, 0, mask, addr);
}

TEST_F(Input, HandlerGetsPressesWithItsMaskOnly)
{
    video_width = 320;
    video_height = 200;
    mouse_x = 160;
    mouse_y = 100;
    test_log_begin();
    set_handler_int33(H_MOUSE, 0x02);
    EXPECT_NE(test_log_text().find("mouse: event handler 0018:00403000 mask 0002\n"), std::string::npos);
    mouse_button_event(1, 1);
    mouse_button_event(1, 0);
    mouse_x = 10; /* motion, but the mask lacks bit 0 */
    mouse_deliver_events();
    ASSERT_EQ(handler_calls.size(), 1u);
    EXPECT_EQ(handler_calls[0].eax, 2u);
    EXPECT_EQ(handler_calls[0].ebx, 1u);
    EXPECT_EQ(handler_calls[0].ecx, 20u);
    EXPECT_EQ(handler_calls[0].edx, 240u);
    EXPECT_EQ(handler_calls[0].esi, 0u);
    EXPECT_EQ(handler_calls[0].edi, 0u);
    EXPECT_EQ(handler_calls[0].ret_off, RT_RET_MOUSE);
    EXPECT_EQ(handler_calls[0].ret_sel, SEL_CODE);
    EXPECT_EQ(mouse_last_x, -1) << "motion not reported is not remembered";
    EXPECT_EQ(mouse_event_read, mouse_event_write);
    mouse_deliver_events();
    EXPECT_EQ(handler_calls.size(), 1u);
}

TEST_F(Input, MotionIsReportedOncePerPosition)
{
    video_width = 320;
    video_height = 200;
    mouse_x = 160;
    mouse_y = 100;
    set_handler_int33(H_MOUSE, 0x7F);
    mouse_button_event(2, 1);
    mouse_deliver_events();
    ASSERT_EQ(handler_calls.size(), 2u);
    EXPECT_EQ(handler_calls[0].eax, 1u); /* motion first */
    EXPECT_EQ(handler_calls[0].ebx, 2u);
    EXPECT_EQ(handler_calls[1].eax, 8u); /* right press */
    EXPECT_EQ(mouse_last_x, 320);
    mouse_deliver_events();
    EXPECT_EQ(handler_calls.size(), 2u);
}

TEST_F(Input, HandlerLeavesRegistersAndSelectorsButNotTheX87)
{
    set_handler_int33(H_MOUSE, 0x02);
    cpu.eax = 1, cpu.ebx = 2, cpu.ecx = 3, cpu.edx = 4, cpu.esi = 5, cpu.edi = 6, cpu.ebp = 7;
    cpu.cf = 0, cpu.zf = 1, cpu.df = 0;
    cpu.sel[SEG_FS] = 0x18;
    cpu.fpr[0] = 1.0L;
    cpu_state before = cpu;
    mouse_button_event(1, 1);
    mouse_deliver_events();
    ASSERT_EQ(handler_calls.size(), 1u);
    EXPECT_EQ(memcmp(&cpu.eax, &before.eax, 8 * sizeof(u32)), 0);
    EXPECT_EQ(memcmp(&cpu.cf, &before.cf, 7 * sizeof(u32)), 0);
    EXPECT_EQ(memcmp(cpu.sel, before.sel, sizeof cpu.sel), 0);
    EXPECT_EQ(memcmp(cpu.seg_base, before.seg_base, sizeof cpu.seg_base), 0);
    EXPECT_EQ((double)cpu.fpr[0], 42.0);
}

TEST_F(Input, NoNestedDeliveryAndAMaskChangedByTheHandler)
{
    set_handler_int33(H_MOUSE_NESTED, 0x7E);
    mouse_button_event(1, 1);
    mouse_button_event(1, 0);
    mouse_deliver_events();
    EXPECT_EQ(handler_calls.size(), 2u) << "the inner delivery found the guard set";
    EXPECT_EQ(mouse_delivering, 0u);

    handler_calls.clear();
    set_handler_int33(H_MOUSE_UNMASK, 0x7E);
    mouse_button_event(1, 1);
    mouse_button_event(1, 0);
    mouse_deliver_events();
    EXPECT_EQ(handler_calls.size(), 1u) << "the handler removed itself";
    EXPECT_EQ(mouse_handler, 0u);
}

TEST_F(Input, RemovedHandlerCountsButQueuesNothing)
{
    set_handler_int33(H_MOUSE, 0x7F);
    int33(0x0C, 0, 0, H_MOUSE);
    EXPECT_EQ(mouse_handler, 0u);
    mouse_button_event(1, 1);
    EXPECT_EQ(mouse_press_count[0], 1u);
    EXPECT_EQ(mouse_event_read, mouse_event_write);
    mouse_deliver_events();
    EXPECT_TRUE(handler_calls.empty());
}

TEST_F(Input, EventRingHoldsThirtyOne)
{
    set_handler_int33(H_MOUSE, 0x7E);
    for (int i = 0; i < 20; i++) {
        mouse_button_event(1, 1);
        mouse_button_event(1, 0);
    }
    mouse_deliver_events();
    EXPECT_EQ(handler_calls.size(), 31u);
    EXPECT_EQ(mouse_press_count[0], 20u);
}

TEST_F(Input, HandlerWithoutCodeIsLoggedAndDropped)
{
    set_handler_int33(H_NO_CODE, 0x7F);
    test_log_begin();
    mouse_button_event(1, 1);
    mouse_button_event(1, 0);
    mouse_deliver_events();
    mouse_deliver_events();
    EXPECT_EQ(test_log_text(), "mouse: event handler 00403400 has no code\n");
    EXPECT_EQ(mouse_handler, 0u);
    EXPECT_EQ(mouse_event_read, mouse_event_write);
}

/* A handler stack at the bottom or the top of the space wraps inside guest
 * memory. */
TEST_F(Input, HandlerStackNearTheEndsOfTheSpaceWraps)
{
    set_handler_int33(H_MOUSE, 0x02);
    for (u32 esp : {0x10u, 0x0u, 0xFFFFFFFCu, 0x44u}) {
        handler_calls.clear();
        cpu.esp = esp;
        mouse_button_event(1, 1);
        mouse_deliver_events();
        ASSERT_EQ(handler_calls.size(), 1u) << std::hex << esp;
        EXPECT_EQ(handler_calls[0].ret_off, RT_RET_MOUSE);
        EXPECT_EQ(cpu.esp, esp);
    }
    cpu.esp = 0x90000;
}

TEST_F(Input, ExecSwapsOnlyTheHandler)
{
    set_handler_int33(H_MOUSE, 0x7F);
    mouse_button_event(1, 1);
    u32 addr, mask;
    mouse_get_handler(&addr, &mask);
    EXPECT_EQ(addr, H_MOUSE);
    EXPECT_EQ(mask, 0x7Fu);
    mouse_set_handler(0, 0);
    EXPECT_EQ(mouse_event_read, mouse_event_write);
    mouse_set_handler(addr, mask);
    EXPECT_EQ(mouse_handler, H_MOUSE);
    EXPECT_EQ(mouse_button_state, 1u);
}

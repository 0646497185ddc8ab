/* machine_fixture.h: a fresh emulated PC for each test, a performance
 * counter that the test moves by hand, and guest interrupt handlers that are
 * test host functions recording what they saw. */
#ifndef QUENDAR_MACHINE_FIXTURE_H
#define QUENDAR_MACHINE_FIXTURE_H

#include "test_support.h"
#include "core/machine.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <string>

#define FAKE_QPC_HZ 10000000ull /* the usual Windows performance-counter rate */

extern u64 fake_now;

/* Guest addresses of the test handlers. */
enum : u32 {
    H_TIMER = 0x402000,   /* counts, appends "T" to handler_trace */
    H_USER_TICK = 0x402100, /* counts, appends "U" */
    H_INT1A = 0x402200,
    H_INT21 = 0x402300,
    H_KBD = 0x402400,     /* reads port 60h, appends "K" */
    H_KBD_REENTER = 0x402500, /* reads port 60h, then calls rt_service itself */
    H_KBD_EXIT = 0x402600,    /* ends the running child program: longjmp to child_exit */
    H_NEAR = 0x402700,        /* a near routine: records its return address, then RET */
    H_SCRIBBLE = 0x402800,    /* changes every general register and flag word, counts, IRET */
    H_TIMER_SLOW = 0x402900,  /* counts, takes 2.5 timer periods, reaches rt_service inside */
    H_TIMER_REVECTOR = 0x402A00, /* counts, puts vector 8 back to its default */
    H_TIMER_REPROGRAM = 0x402B00, /* counts, programs divisor 4DAEh (60 Hz) through the ports */
};

extern int scribble_calls;
extern int timer_calls, user_tick_calls, int1a_calls, int21_calls, kbd_calls;
extern u8 kbd_seen[16];
extern int handler_depth, handler_max_depth;
extern u32 poll_after_inner_service;
extern u32 near_return_seen;
extern std::string handler_trace;
extern jmp_buf child_exit;

class Machine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

/* Timer period in fake performance-counter ticks for a divisor. */
static inline u64 period_of(u32 divisor) { return FAKE_QPC_HZ * divisor / PIT_INPUT_HZ; }

#endif

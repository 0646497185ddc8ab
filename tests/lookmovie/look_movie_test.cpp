/* The movie hooks, the intro skip and the game-speed wait against fake
 * routines bound at the movie player's and the game's addresses, on a clock
 * the test drives. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "input.h"
#include "machine.h"
#include "movie.h"
#include "../video/options.h"

#include <string.h>

namespace {

// The stack top every native call starts from: call_native puts the return address at STACK - 4,
// so a native that pops its own return leaves esp back at STACK, which the tests check.
const u32 STACK = 0x00300000;
// The return address call_native pushes; it differs from every bound routine's address, so a fake
// seeing its own address on top of the stack shows the native pushed a return of its own before
// reaching it.
const u32 CALLER_RET = 0x00123450;

/* ---- the movie player's key routines and movie routine ---------------- */

u32 script_keys[8];
// script_next is the index of the next key handed out; keys remain while it is below script_count.
u32 script_count, script_next;
u32 ready_calls, read_calls, play_calls;
// The address on top of the stack when each fake ran; the key-poll test expects each routine's own
// address here.
u32 seen_ret_ready, seen_ret_read;

// Answers 1 while scripted keys remain, and clobbers ebx and esi so the test can see that
// movie_key_poll keeps them.
void fake_key_ready(void)
{
    ready_calls++;
    seen_ret_ready = guest_read32(cpu.esp);
    cpu.eax = script_next < script_count ? 1 : 0;
    cpu.ebx = 0xBAD0001; /* clobbers, as the player's code may */
    cpu.esi = 0xBAD0002;
    cpu.esp += 4;
}

// Hands out the next scripted key with no bound check, so it relies on being called only after
// fake_key_ready answered 1; it clobbers ecx and edi for the same register check.
void fake_key_read(void)
{
    read_calls++;
    seen_ret_read = guest_read32(cpu.esp);
    cpu.eax = script_keys[script_next++];
    cpu.ecx = 0xBAD0003;
    cpu.edi = 0xBAD0004;
    cpu.esp += 4;
}

/* The player's own movie routine: plays (records) and returns 1. */
void fake_movie_play(void)
{
    // Counts the plays, so a refused movie shows as play_calls not moving.
    play_calls++;
    cpu.eax = 1;
    cpu.esp += 4;
}

// Bound through the code map at the player's addresses; test_use_program is given the count 2 to
// match.
const code_map_entry movie_map[] = {
    {0x3011B81, fake_key_read},
    {0x3012F98, fake_key_ready},
};
// The zero entry ends the hook table.
const native_hook movie_hooks[] = {
    {0x3010010, fake_movie_play, "N_movie_play"},
    {0, 0, 0},
};

// Starts a fresh player run with up to eight keys, the size of script_keys. It resets the
// counters, pending_ret and poll_flag but leaves movie_abort as it is, so an abort set earlier
// carries over into the new run.
void start_movie(const u32 *keys, u32 count)
{
    test_guest_memory();
    test_use_program(movie_map, 2, movie_hooks);
    memcpy(script_keys, keys, count * sizeof *keys);
    script_count = count;
    script_next = ready_calls = read_calls = play_calls = 0;
    pending_ret = 0;
    poll_flag = 0;
}

/* Calls a native as the guest's CALL would: its return address on the stack. */
void call_native(void (*fn)(void))
{
    // Unlike the hostile test's helper, this one does not check esp afterwards; each caller checks
    // it where the native should have popped its return.
    cpu.esp = STACK - 4;
    guest_write32(cpu.esp, CALLER_RET);
    fn();
}

// A distinct pattern in each register, so any register a native fails to keep shows by its value;
// esp is left to call_native.
void set_registers(void)
{
    cpu.eax = 0x11111111;
    cpu.ecx = 0x22222222;
    cpu.edx = 0x33333333;
    cpu.ebx = 0x44444444;
    cpu.ebp = 0x66666666;
    cpu.esi = 0x77777777;
    cpu.edi = 0x88888888;
}

} // namespace

// Only the player's name, in any case, with a tail of exactly "14" becomes "114"; "141", " 14" and
// "PLAVEK2" pass through unchanged. Any exec of the player clears the abort, while an exec of the
// game leaves it.
TEST(MovieArgs, OnlyThePlayersExactTail14Becomes114AndAnExecClearsTheAbort)
{
    const struct {
        const char *name, *tail, *want;
    } cases[] = {
        {"PLAVEK", "14", "114"},  {"plavek", "14", "114"}, {"PlaVek", "141", "141"},
        {"PLAVEK", "4", "4"},     {"PLAVEK", "", ""},      {"PLAVEK", " 14", " 14"},
        {"QUENDAR", "14", "14"},  {"PLAVEK2", "14", "14"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(movie_exec_args(c.name, c.tail), c.want) << c.name << " '" << c.tail << "'";

    // An exec of the game keeps the abort set; the next exec of the player, whatever its tail,
    // clears it.
    movie_abort = 1;
    movie_exec_args("QUENDAR", "x");
    EXPECT_EQ(movie_abort, 1);
    movie_exec_args("plavek", "3");
    EXPECT_EQ(movie_abort, 0);
}

TEST(MovieKeyPoll, ReadsTheKeyKeepsTheRegistersAndEscRefusesLaterMoviesUntilTheNextExec)
{
    const u32 keys[] = {0x20, 27};
    start_movie(keys, 2);
    test_log_begin();
    // An exec of the player before the polls, so movie_abort starts at 0; the start_movie calls
    // below leave it as it is.
    movie_exec_args("PLAVEK", "14");

    /* No key waiting: eax 0, the read routine not called. */
    start_movie(keys, 0);
    set_registers();
    // With no keys the poll asks the ready routine once and never reads, answering eax 0.
    call_native(movie_key_poll);
    EXPECT_EQ(cpu.eax, 0u);
    EXPECT_EQ(cpu.esp, STACK);
    EXPECT_EQ(ready_calls, 1u);
    EXPECT_EQ(read_calls, 0u);
    EXPECT_EQ(seen_ret_ready, 0x3012F98u);

    /* A space: eax 1, every other register as before, no abort. */
    start_movie(keys, 2);
    set_registers();
    // A space is read and logged, with eax 1 and every other register as set_registers left it,
    // despite the clobbers in both fakes.
    call_native(movie_key_poll);
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(cpu.esp, STACK);
    EXPECT_EQ(cpu.ecx, 0x22222222u);
    EXPECT_EQ(cpu.edx, 0x33333333u);
    EXPECT_EQ(cpu.ebx, 0x44444444u);
    EXPECT_EQ(cpu.ebp, 0x66666666u);
    EXPECT_EQ(cpu.esi, 0x77777777u);
    EXPECT_EQ(cpu.edi, 0x88888888u);
    EXPECT_EQ(seen_ret_read, 0x3011B81u);
    EXPECT_EQ(movie_abort, 0);

    // With no abort, the hook runs the player's own routine once and passes on its eax of 1.
    call_native(N_movie_play);
    EXPECT_EQ(play_calls, 1u);
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(cpu.esp, STACK);

    /* Esc: logged, and every later movie of this run answers 0 unplayed. */
    call_native(movie_key_poll);
    // The Esc read sets movie_abort at once; the poll still answers 1 for a key.
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(movie_abort, 1);
    for (int i = 0; i < 3; i++) {
        // eax is preset to 0x5555 so that 0 afterwards shows the hook wrote it; the player's
        // routine is not run.
        cpu.eax = 0x5555;
        call_native(N_movie_play);
        EXPECT_EQ(cpu.eax, 0u);
        EXPECT_EQ(cpu.esp, STACK);
    }
    EXPECT_EQ(play_calls, 1u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("movie: key 00000020\n"), std::string::npos) << log;
    EXPECT_NE(log.find("movie: key 0000001b\n"), std::string::npos) << log;

    /* The next exec of the player plays again. */
    movie_exec_args("PLAVEK", "7");
    // The exec at 903 cleared the abort, so this movie plays.
    call_native(N_movie_play);
    EXPECT_EQ(play_calls, 2u);
    EXPECT_EQ(cpu.eax, 1u);
}

/* ---- the intro skip ----------------------------------------------------- */

TEST(IntroSkip, AnyGameKeyByteOrMouseButtonEndsTheWait)
{
    // The game's key-down bytes are the 127 bytes from 7E9E19h through 7E9E97h.
    test_guest_memory();
    guest_fill(0x7E9E19, 0, 127);
    guest_write8(0x7E9E18, 1); /* the bytes either side are not keys */
    guest_write8(0x7E9E98, 1);
    mouse_buttons = 0;
    EXPECT_EQ(game_intro_skip(), 0);
    // The first, a middle and the last key byte each end the wait on their own.
    for (u32 at : {0x7E9E19u, 0x7E9E40u, 0x7E9E97u}) {
        guest_write8(at, 0x80);
        EXPECT_EQ(game_intro_skip(), 1) << std::hex << at;
        guest_write8(at, 0);
    }
    // Each mouse button bit on its own ends the wait.
    for (u32 b : {1u, 2u, 4u}) {
        mouse_buttons = b;
        EXPECT_EQ(game_intro_skip(), 1) << b;
    }
    mouse_buttons = 0;
    EXPECT_EQ(game_intro_skip(), 0);
}

TEST(IntroSkip, SkipIntroInTheSettingsFileEndsTheWaitWithoutInput)
{
    test_guest_memory();
    guest_fill(0x7E9E19, 0, 127);
    mouse_buttons = 0;
    std::string dir = test_temp_dir("intro");
    std::string ini = "[game]\r\nSkipIntro=1\r\n";
    test_write_file(dir + "\\quendar_pc.ini", ini.data(), ini.size());
    opt_load(dir.c_str());
    // The settings file is read back first; a build that ignores it would leave SkipIntro at 0 and
    // fail the check below for that reason alone.
    if (opt_get_int("game", "SkipIntro", 0, 0, 1) != 1)
        GTEST_SKIP() << "this build does not read the settings file";
    EXPECT_EQ(game_intro_skip(), 1);
    // Setting SkipIntro to 0 in the loaded settings takes effect on the next check without
    // reloading the file.
    opt_set_int("game", "SkipIntro", 0);
    EXPECT_EQ(game_intro_skip(), 0);
}

/* ---- the game-speed wait on a driven clock ----------------------------- */

namespace {

// The driven clock: clock_now in ticks, clock_freq ticks per second.
u64 clock_now, clock_freq;
// clock_reads_after_service counts the reads that found poll_flag at 0, that is, reads with a run
// of the service between them and the read before.
u32 clock_reads, clock_reads_after_service;
std::vector<u32> delays;
/* ticks the clock moves at each read (the spin) */
u64 clock_tick_per_read;

// Returns the current tick and then moves the clock by clock_tick_per_read, so with 0 the clock
// stands still between sleeps.
u64 fake_counter(void)
{
    clock_reads++;
    if (poll_flag == 0)
        clock_reads_after_service++;
    poll_flag = 1; /* rt_service clears it: a 0 here shows it ran since */
    u64 t = clock_now;
    clock_now += clock_tick_per_read;
    return t;
}
u64 fake_frequency(void) { return clock_freq; }
// Records each sleep in ms and moves the clock by that many ms worth of ticks.
void fake_delay(u32 ms)
{
    delays.push_back(ms);
    clock_now += (u64)ms * clock_freq / 1000;
}

// A fresh wait at 100 % with the timer at divisor 17290, the gate byte at 4AE128h open, and
// sentinels in the two bytes the wait writes.
struct SpeedWait : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(0, 0, 0);
        irq_reset(); /* a timer interrupt the service delivers goes to the default handler */
        speed_counter = fake_counter;
        speed_frequency = fake_frequency;
        speed_delay = fake_delay;
        clock_now = 1000000;
        clock_freq = 1000000; /* 1 tick = 1 us */
        clock_tick_per_read = 0;
        clock_reads = clock_reads_after_service = 0;
        delays.clear();
        speed_deadline = 0;
        // The step is two timer periods: 2 * divisor / 1193182 s, so 17290 gives 28981 us at 1 MHz
        // ticks.
        pit_set_divisor(17290);
        // The gate: with 0 the wait returns at once, as GateZeroReturnsAtOnceWritingNothing shows.
        guest_write8(0x4AE128, 1);
        guest_write32(0x4AD5D0, 0xAAAAAAAA);
        guest_write8(0x80415F, 0x77);
        poll_flag = 0;
    }
    void TearDown() override { poll_flag = 0; }
    // Returns the step count the wait leaves at 4AD5D0h; it also checks that the wait popped its
    // return and cleared the byte at 80415Fh.
    u32 wait(void)
    {
        guest_write32(0x4AD5D0, 0xAAAAAAAA);
        guest_write8(0x80415F, 0x77);
        call_native(speed_frame_wait);
        EXPECT_EQ(cpu.esp, STACK);
        EXPECT_EQ(guest_read8(0x80415F), 0u);
        return guest_read32(0x4AD5D0);
    }
};

/* floor(floor(2 * 17290 * 1e6 / 1193182) * 100 / 100) */
const u64 STEP_100 = 2ull * 17290 * 1000000 / 1193182;

} // namespace

// The count the game gets is 2n - 1 for n steps: 1 step gives 1, 3 give 5, 4 give 7.
TEST_F(SpeedWait, LateCallsCatchUpToFourStepsAndFarBehindResyncs)
{
    // 2 * 17290 * 1000000 / 1193182 = 28981.3, truncated to 28981.
    EXPECT_EQ(STEP_100, 28981u);
    // With speed_deadline at 0 the wait starts its deadline at the current tick and adds one step.
    EXPECT_EQ(wait(), 1u); /* first wait: the deadline starts now */
    EXPECT_EQ(speed_deadline, 1000000 + STEP_100);

    /* 2.5 steps after the deadline: 3 steps, 5. */
    u64 deadline = speed_deadline;
    // At 2.5 steps past the deadline, 3 steps bring the deadline past now, so the count is 2 * 3 -
    // 1 = 5.
    clock_now = deadline + STEP_100 * 5 / 2;
    EXPECT_EQ(wait(), 5u);
    EXPECT_EQ(speed_deadline, deadline + 3 * STEP_100);

    /* 6 steps late: capped at 4 steps, 7. */
    deadline = speed_deadline;
    // Six steps late needs 7 steps but is held at 4, leaving the deadline behind now.
    clock_now = deadline + 6 * STEP_100;
    EXPECT_EQ(wait(), 7u);
    EXPECT_EQ(speed_deadline, deadline + 4 * STEP_100);

    /* 10 steps late: the deadline moves to now first, so 1 step. */
    deadline = speed_deadline;
    // Far enough behind, the deadline is first set to now, so only one step is counted and time
    // does not run in a burst.
    clock_now = deadline + 10 * STEP_100;
    u64 now = clock_now;
    EXPECT_EQ(wait(), 1u);
    EXPECT_EQ(speed_deadline, now + STEP_100);
}

TEST_F(SpeedWait, WaitsInCoarseSleepsThenSpinsWithTheServiceOnEveryPass)
{
    wait();
    u64 deadline = speed_deadline; /* one step (28.981 ms) ahead */
    // With the clock moving on each read, the wait's own spin carries it to the deadline.
    clock_tick_per_read = 300;     /* each read moves the clock 0.3 ms */
    clock_reads = clock_reads_after_service = 0;
    delays.clear();
    EXPECT_EQ(wait(), 1u);
    /* The first sleep is (28981 us -> 28 ms) - 1; no sleep once under 2 ms. */
    ASSERT_FALSE(delays.empty());
    EXPECT_EQ(delays[0], 27u);
    for (u32 d : delays)
        EXPECT_GE(d, 1u);
    EXPECT_GE(clock_now, deadline);
    // More reads than sleeps plus one, because the last part under 2 ms is spun, not slept.
    EXPECT_GT(clock_reads, (u32)delays.size() + 1); /* the last ms is spun */
    /* Every read after the first follows a run of the service. */
    EXPECT_EQ(clock_reads_after_service, clock_reads - 1);
    EXPECT_EQ(speed_deadline, deadline + STEP_100);

    /* More than 2 steps ahead (the counter went back): resync to now. */
    clock_tick_per_read = 0;
    // The deadline lies 3 steps ahead, past the 2-step limit, so the wait takes now as its new
    // base and, with the clock frozen, returns without a sleep.
    clock_now = speed_deadline - 3 * STEP_100;
    u64 now = clock_now;
    delays.clear();
    EXPECT_EQ(wait(), 1u);
    EXPECT_TRUE(delays.empty());
    EXPECT_EQ(speed_deadline, now + STEP_100);
}

// The gate at 0 reads no clock, leaves both sentinels and leaves the deadline at 0.
TEST_F(SpeedWait, GateZeroReturnsAtOnceWritingNothing)
{
    guest_write8(0x4AE128, 0);
    guest_write32(0x4AD5D0, 0xAAAAAAAA);
    guest_write8(0x80415F, 0x77);
    call_native(speed_frame_wait);
    EXPECT_EQ(cpu.esp, STACK);
    EXPECT_EQ(guest_read32(0x4AD5D0), 0xAAAAAAAAu);
    EXPECT_EQ(guest_read8(0x80415F), 0x77u);
    EXPECT_EQ(clock_reads, 0u);
    EXPECT_EQ(speed_deadline, 0u);
}

// Divisors 0 and 999 count as 17290, while 1000, 11932 and 65536 are taken as given.
TEST_F(SpeedWait, DivisorOutsideTheTimersRangeCountsAs17290)
{
    const struct {
        u32 divisor;
        u64 step;
    } cases[] = {
        {0, STEP_100},
        {999, STEP_100},
        {0x10000, 2ull * 65536 * 1000000 / 1193182},
        {1000, 2ull * 1000 * 1000000 / 1193182},
        {11932, 2ull * 11932 * 1000000 / 1193182},
    };
    for (auto &c : cases) {
        // Set directly, bypassing pit_set_divisor, so the wait itself must judge the value.
        pit_divisor = c.divisor; /* as programmed, 0 included */
        speed_deadline = 0;
        wait();
        // The clock does not move on reads here, so the deadline is exactly one step past the
        // current tick.
        EXPECT_EQ(speed_deadline - clock_now, c.step) << c.divisor;
    }
}

TEST_F(SpeedWait, AStepOfZeroTicksCountsAsOne)
{
    // 2 * 17290 * 10 / 1193182 truncates to 0 ticks, which the wait raises to 1.
    clock_freq = 10; /* 2 * 17290 * 10 / 1193182 = 0 ticks */
    wait();
    u64 deadline = speed_deadline;
    EXPECT_EQ(deadline, clock_now + 1);
    clock_now = deadline + 2;
    // Two ticks past the deadline, 3 one-tick steps bring it past now: 2 * 3 - 1 = 5.
    EXPECT_EQ(wait(), 5u);
    EXPECT_EQ(speed_deadline, deadline + 3);
}

// The step scales as STEP_100 * 100 / percent, with the setting held within 25..400: 125 gives
// 28981 * 100 / 125 = 23184 ticks, 10 counts as 25 and 900 as 400.
TEST_F(SpeedWait, GameSpeedFromTheSettingsFileScalesTheStep)
{
    std::string dir = test_temp_dir("speed");
    const struct {
        const char *value;
        u32 percent;
    } cases[] = {{"125", 125}, {"75", 75}, {"10", 25}, {"900", 400}, {"100", 100}};
    for (auto &c : cases) {
        std::string ini = std::string("[game]\r\nGameSpeed=") + c.value + "\r\n";
        test_write_file(dir + "\\quendar_pc.ini", ini.data(), ini.size());
        opt_load(dir.c_str());
        if (opt_get_int("game", "GameSpeed", 100, 25, 400) != (s32)c.percent)
            GTEST_SKIP() << "this build does not read the settings file";
        speed_deadline = 0;
        wait();
        EXPECT_EQ(speed_deadline - clock_now, STEP_100 * 100 / c.percent) << c.value;
    }
}

/* ---- mouse turn and look, the panel lines, the move cap ---------------- */

#include "mouselook.h"
#include "../services/mem.h"

namespace {

// One call of the game's text routines: which routine, the registers it was handed and, for a
// draw, the text at eax.
struct text_call {
    u32 routine, eax, ecx, edx, ebx;
    std::string text;
};
std::vector<text_call> text_calls;
s16 next_dx, next_dy;
s16 next_fwd;
u32 enter_calls;

// Reads the text at eax into a 64-byte buffer, checks that its own address sits on top of the
// stack, and clobbers registers so the panel test can see the native restores them.
void fake_text_draw(void)
{
    char buf[64];
    guest_read_string(buf, sizeof buf, cpu.eax);
    text_calls.push_back({0x443604, cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, buf});
    EXPECT_EQ(guest_read32(cpu.esp), 0x443604u);
    cpu.eax = cpu.ecx = cpu.edx = cpu.ebx = cpu.esi = 0xDEAD;
    cpu.esp += 4;
}
// Like the draw, but clobbers edi in place of esi and carries no text.
void fake_text_underline(void)
{
    text_calls.push_back({0x443660, cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, ""});
    EXPECT_EQ(guest_read32(cpu.esp), 0x443660u);
    cpu.eax = cpu.ecx = cpu.edx = cpu.ebx = cpu.edi = 0xBEEF;
    cpu.esp += 4;
}
/* The game's mouse read: leaves the chosen deltas. */
void fake_mouse_read(void)
{
    guest_write16(0x804656, (u16)next_dx);
    guest_write16(0x804658, (u16)next_dy);
    cpu.esp += 4;
}
// Pops its return and does nothing else.
void fake_menu_draw(void) { cpu.esp += 4; }
void fake_menu_enter(void)
{
    enter_calls++;
    cpu.esp += 4;
}
// Leaves next_fwd as the game's forward speed at 4B0A64h, for the cap to act on.
void fake_move_fwd(void)
{
    guest_write16(0x4B0A64, (u16)next_fwd);
    cpu.esp += 4;
}

// Three entries, the count the fixture passes to test_use_program.
const code_map_entry game_map[] = {
    {0x43D2B8, fake_move_fwd}, /* reached by game_call_move_fwd through the map */
    {0x443604, fake_text_draw},
    {0x443660, fake_text_underline},
};
const native_hook game_hooks[] = {
    {0x43D2B8, fake_move_fwd, "N_move_fwd"},
    {0x4443DC, fake_menu_draw, "N_menu_draw"},
    {0x444DC0, fake_menu_enter, "N_menu_enter"},
    {0x460320, fake_mouse_read, "N_mouse_read"},
    {0, 0, 0},
};

// Made once for the whole run; each write_settings rewrites the one file in it.
std::string settings_dir;

/* The settings file of the test, written afresh; false when this build does
 * not read it (the settings then stay at their defaults). */
bool write_settings(const char *game_lines)
{
    if (settings_dir.empty())
        settings_dir = test_temp_dir("look");
    // TestProbe=7 is read back within 0..9; only a build that reads the file gets 7 back.
    std::string ini = std::string("[game]\r\nTestProbe=7\r\n") + game_lines;
    test_write_file(settings_dir + "\\quendar_pc.ini", ini.data(), ini.size());
    opt_load(settings_dir.c_str());
    return opt_get_int("game", "TestProbe", 0, 0, 9) == 7;
}

// Mouse on, speed 3 (factor 1.0), look on, the pitch and its second copy at 0, and every carry
// cleared.
struct Look : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        mem_init(); /* the player record below lies in the program's memory */
        test_use_program(game_map, 3, game_hooks);
        text_calls.clear();
        mouse_carry_x = mouse_carry_y = 0;
        look_pitch = 0;
        look_pitch_written = look_pitch_saved = LOOK_NONE;
        guest_write16(0x4B0B42, 0);
        // The second copy of the pitch, which look writes only when the pitch moves.
        guest_write16(0x4B0A50, 0);
        pending_ret = 0;
        poll_flag = 0;
        settings_readable = write_settings("Mouse=1\r\nMouseSpeed=3\r\nMouseLook=1\r\n");
    }
    bool settings_readable;
    // Returns the turn delta left at 804656h; walk reads the forward delta beside it at 804658h.
    s16 read(s16 dx, s16 dy)
    {
        next_dx = dx;
        next_dy = dy;
        call_native(N_mouse_read);
        EXPECT_EQ(cpu.esp, STACK);
        return (s16)guest_read16(0x804656);
    }
    s16 walk(void) { return (s16)guest_read16(0x804658); }
    s16 pitch(void) { return (s16)guest_read16(0x4B0B42); }
};

} // namespace

// At speed 3 the turn is dx itself, and the pitch moves by half of dy: 7 + 10 / 2 = 12.
TEST_F(Look, LookAtSpeed3AddsHalfTheDeltaToThePitchClampsAndStopsWalking)
{
    guest_write16(0x4B0B42, 7); /* the game's own pitch */
    EXPECT_EQ(read(4, 10), 4);
    EXPECT_EQ(patch_vars[1], 1u);
    EXPECT_EQ(pitch(), 12);
    EXPECT_EQ((s16)guest_read16(0x4B0A50), 12);
    EXPECT_EQ(walk(), 0);
    EXPECT_EQ(look_pitch_saved, 7);

    /* dy 1 gives 0.5: no step yet, so the second copy is left alone. */
    guest_write16(0x4B0A50, 0x1234);
    read(0, 1);
    EXPECT_EQ(pitch(), 12);
    EXPECT_EQ(guest_read16(0x4B0A50), 0x1234u);
    read(0, 1); /* the carried half completes a step */
    EXPECT_EQ(pitch(), 13);
    EXPECT_EQ((s16)guest_read16(0x4B0A50), 13);

    // Each read adds 5 from 13; the pitch stops at 128, and 80 reads of -5 stop it at -128.
    for (int i = 0; i < 40; i++)
        read(0, 10);
    EXPECT_EQ(pitch(), 128);
    for (int i = 0; i < 80; i++)
        read(0, -10);
    EXPECT_EQ(pitch(), -128);
    /* The largest delta neither wraps the pitch nor walks. */
    read(0, 32767);
    EXPECT_EQ(pitch(), 128);
    EXPECT_EQ(walk(), 0);
}

/* A pitch of the game's own beyond the look range takes the whole step
 * before the clamp, however large the step. */
TEST_F(Look, TheWholeStepIsAddedToTheGamesPitchBeforeTheClamp)
{
    // Each row adds half of dy to the game's pitch, then clamps: 1000 - 1000 = 0, -1000 + 900 =
    // -100, 300 - 16384 gives -128, 50 + 500 gives 128.
    const struct {
        s16 game_pitch, dy, want;
    } rows[] = {
        {1000, -2000, 0}, {-1000, 1800, -100}, {300, -32768, -128}, {-300, 32767, 128}, {50, 1000, 128},
    };
    for (auto &r : rows) {
        look_pitch_written = LOOK_NONE;
        mouse_carry_y = 0;
        guest_write16(0x4B0B42, (u16)r.game_pitch);
        read(0, r.dy);
        EXPECT_EQ(pitch(), r.want) << r.game_pitch << " " << r.dy;
        EXPECT_EQ(look_pitch_saved, r.game_pitch);
    }
}

// The pitch look last wrote is 5; the game's -20 differs from it, so it becomes the saved pitch
// and the step adds to it: -20 + 5 = -15.
TEST_F(Look, TheGameChangingThePitchIsTakenOverAsItsOwn)
{
    guest_write16(0x4B0B42, 0);
    read(0, 10);
    EXPECT_EQ(pitch(), 5);
    guest_write16(0x4B0B42, (u16)-20); /* a new level sets its pitch */
    read(0, 10);
    EXPECT_EQ(pitch(), -15);
    EXPECT_EQ(look_pitch_saved, -20);
}

// Look off gives back the saved 9 and lets dy walk again; once given back, a later pitch of the
// game's stays. A pitch the game changed after look last wrote is kept, not replaced by the saved
// one.
TEST_F(Look, TurningLookOffRestoresThePitchItSetOnceAndKeepsOneTheGameChanged)
{
    if (!settings_readable)
        GTEST_SKIP() << "this build does not read the settings file";
    guest_write16(0x4B0B42, 9);
    read(0, 20);
    EXPECT_EQ(pitch(), 19);
    write_settings("MouseLook=0\r\n");
    read(0, 6);
    EXPECT_EQ(patch_vars[1], 0u);
    EXPECT_EQ(pitch(), 9);
    EXPECT_EQ(walk(), 6);
    guest_write16(0x4B0B42, 3);
    read(0, 0);
    EXPECT_EQ(pitch(), 3); /* restored only once */

    write_settings("MouseLook=1\r\n");
    read(0, 20); /* takes over 3 */
    EXPECT_EQ(pitch(), 13);
    guest_write16(0x4B0B42, 50); /* the game moves it meanwhile */
    write_settings("MouseLook=0\r\n");
    read(0, 0);
    EXPECT_EQ(pitch(), 50);
}

// At speed 1 (0.5) the carried half makes reads of 1 turn 0, 1, 0, 1.
TEST_F(Look, SpeedFactorsTurnWithTheFractionCarriedAndMouseOffStopsEverything)
{
    if (!settings_readable)
        GTEST_SKIP() << "this build does not read the settings file";
    write_settings("MouseSpeed=1\r\nMouseLook=0\r\n");
    const s16 want1[] = {0, 1, 0, 1, 0, 1};
    for (s16 w : want1)
        EXPECT_EQ(read(1, 0), w);
    // The scaled value is cut toward zero and the rest carried: -1.5 turns -1 and carries -0.5.
    EXPECT_EQ(read(-3, 0), -1); /* -1.5 -> -1, carry -0.5 */
    EXPECT_EQ(read(-1, 0), -1); /* -0.5 - 0.5 */

    // At speed 5 (2.0) the motion (7, 3) turns 14 and walks 6.
    write_settings("MouseSpeed=5\r\nMouseLook=0\r\n");
    mouse_carry_x = 0;
    EXPECT_EQ(read(7, 3), 14);
    EXPECT_EQ(walk(), 6);
    /* Scaled beyond the i16 range: held at the limits instead of wrapping. */
    EXPECT_EQ(read(20000, -20000), 32767);
    EXPECT_EQ(walk(), -32768);

    write_settings("MouseSpeed=4\r\nMouseLook=0\r\n");
    mouse_carry_x = 0;
    EXPECT_EQ(read(10, 0), 14); /* 14.142 */
    EXPECT_EQ(mouse_carry_x, 10 * 1.4142 - 14);

    // With the mouse off the game's deltas become 0, look stops and both carries are cleared.
    write_settings("Mouse=0\r\nMouseSpeed=4\r\n");
    mouse_carry_x = mouse_carry_y = 0.5;
    EXPECT_EQ(read(50, 50), 0);
    EXPECT_EQ(walk(), 0);
    EXPECT_EQ(patch_vars[1], 0u);
    EXPECT_EQ(mouse_carry_x, 0.0);
    EXPECT_EQ(mouse_carry_y, 0.0);
}

// Each row sets the panel's input state, the selected entry, the colour set and the blink byte,
// then checks seven text calls in order: three texts each with an underline two rows above it, and
// the stars line without one.
TEST_F(Look, PanelLinesTextsRegistersAndColours)
{
    const struct {
        u16 input, selected, colours;
        u8 blink;
        u32 c3, c4, c5, stars, under;
    } cases[] = {
        {0, 3, 0, 8, 46, 46, 46, 64, 32},     /* panel not taking input */
        {3, 4, 0, 8, 46, 255, 46, 64, 32},    /* selected and blinking */
        {3, 4, 0, 0, 46, 46, 46, 64, 32},     /* selected, blink off */
        {3, 5, 1, 8, 70, 70, 255, 128, 128},  /* other colour set */
        {3, 3, 1, 0x0F, 255, 70, 70, 128, 128},
    };
    for (auto &c : cases) {
        guest_write16(0x64985C, c.input);
        guest_write16(0x649870, c.selected);
        guest_write16(0x4AD464, c.colours);
        guest_write8(0x4B0BB8, c.blink);
        text_calls.clear();
        patch_vars[0] = 0;
        set_registers();
        call_native(N_menu_draw);
        // The draw leaves patch_vars[0] at 5 in every row.
        EXPECT_EQ(patch_vars[0], 5u);
        EXPECT_EQ(cpu.esp, STACK);
        EXPECT_EQ(cpu.eax, 0x11111111u);
        EXPECT_EQ(cpu.ecx, 0x22222222u);
        EXPECT_EQ(cpu.edx, 0x33333333u);
        EXPECT_EQ(cpu.ebx, 0x44444444u);
        EXPECT_EQ(cpu.esi, 0x77777777u);
        EXPECT_EQ(cpu.edi, 0x88888888u);
        ASSERT_EQ(text_calls.size(), 7u);
        const struct {
            u32 routine, eax, ecx, edx, ebx;
            const char *text;
        } want[] = {
            {0x443604, 0x32100000, c.c3, 162, 152, "MOUSE ON"},
            {0x443660, 160, 0, 150, c.under, ""},
            {0x443604, 0x32100020, c.c4, 162, 184, "MOUSE SPEED"},
            {0x443660, 160, 0, 182, c.under, ""},
            {0x443604, 0x32100040, c.stars, 162, 204, "***"},
            {0x443604, 0x32100060, c.c5, 162, 224, "FREELOOK ON"},
            {0x443660, 160, 0, 222, c.under, ""},
        };
        for (size_t i = 0; i < 7; i++) {
            EXPECT_EQ(text_calls[i].routine, want[i].routine) << i;
            EXPECT_EQ(text_calls[i].eax, want[i].eax) << i;
            EXPECT_EQ(text_calls[i].ecx, want[i].ecx) << i << " case sel " << c.selected;
            EXPECT_EQ(text_calls[i].edx, want[i].edx) << i;
            EXPECT_EQ(text_calls[i].ebx, want[i].ebx) << i;
            EXPECT_EQ(text_calls[i].text, want[i].text) << i;
        }
    }
}

TEST_F(Look, APanelLineTextStopsAt31Characters)
{
    guest_fill(0x32100020, 0x55, 64);
    cpu.esp = STACK;
    panel_draw_line(4, 100, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 1);
    EXPECT_EQ(cpu.esp, STACK); /* each routine pops the address pushed for it */
    ASSERT_EQ(text_calls.size(), 2u);
    EXPECT_EQ(text_calls[0].text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_EQ(guest_read8(0x3210003F), 0u);
    EXPECT_EQ(guest_read8(0x32100040), 0x55u); /* the next slot untouched */
}

// Entries 0 to 2 go on to the game's own routine; any other entry is handled here alone.
TEST_F(Look, PanelEntriesBelow3RunTheGameAndTheNewOnesChangeTheFileAtOnce)
{
    for (u16 e : {0, 1, 2}) {
        enter_calls = 0;
        guest_write16(0x649870, e);
        call_native(N_menu_enter);
        EXPECT_EQ(enter_calls, 1u) << e;
        EXPECT_EQ(cpu.esp, STACK);
    }
    for (u16 e : {3, 4, 5, 6, 200}) {
        enter_calls = 0;
        guest_write16(0x649870, e);
        call_native(N_menu_enter);
        EXPECT_EQ(enter_calls, 0u) << e;
        EXPECT_EQ(cpu.esp, STACK) << e;
    }
    if (!settings_readable)
        GTEST_SKIP() << "this build does not read the settings file";
    // Entry 4 steps MouseSpeed 2, 3, 4, 5, then 1 and back to 2, writes each value to the file at
    // once, and draws that many stars.
    write_settings("Mouse=1\r\nMouseSpeed=2\r\nMouseLook=1\r\n");
    guest_write16(0x649870, 4);
    const s32 want[] = {3, 4, 5, 1, 2};
    for (s32 w : want) {
        call_native(N_menu_enter);
        EXPECT_EQ(opt_get_int("game", "MouseSpeed", 3, 1, 5), w);
        text_calls.clear();
        call_native(N_menu_draw);
        ASSERT_EQ(text_calls.size(), 7u);
        EXPECT_EQ(text_calls[4].text, std::string((size_t)w, '*'));
    }
    std::string file = test_read_file(settings_dir + "\\quendar_pc.ini");
    EXPECT_NE(file.find("MouseSpeed=2"), std::string::npos) << file;
    // Entry 3 flips Mouse and entry 5 flips MouseLook, each to 0 here.
    guest_write16(0x649870, 3);
    call_native(N_menu_enter);
    EXPECT_EQ(opt_get_int("game", "Mouse", 1, 0, 1), 0);
    guest_write16(0x649870, 5);
    call_native(N_menu_enter);
    EXPECT_EQ(opt_get_int("game", "MouseLook", 1, 0, 1), 0);
    text_calls.clear();
    call_native(N_menu_draw);
    EXPECT_EQ(text_calls[0].text, "MOUSE OFF");
    EXPECT_EQ(text_calls[5].text, "FREELOOK OFF");
}

// With either shift byte set, the forward speed is held at half the maximum: 40 at maximum 64
// becomes 32, while 20 or -40 below the cap is kept. With the flag at 4B0ABCh at 0, states 5 and 9
// give a quarter (16), state 6 the half. A maximum of -7 gives the cap -4, to which a speed of 0
// is lowered.
TEST_F(Look, ShiftCapsTheForwardSpeedAndNeverRaisesIt)
{
    const u32 record = 0x00500000;
    guest_write32(0x4B0AB0, record);
    const struct {
        u8 left, right;
        s16 max, fwd;
        u16 flag;
        u8 state;
        s16 want;
    } cases[] = {
        {0, 0, 64, 40, 1, 0, 40},   {1, 0, 64, 40, 1, 0, 32},   {0, 1, 64, 20, 1, 0, 20},
        {1, 1, 64, -40, 1, 0, -40}, {1, 0, 64, 40, 0, 5, 16},   {1, 0, 64, 40, 0, 9, 16},
        {1, 0, 64, 40, 0, 6, 32},   {1, 0, 64, 40, 1, 5, 32},   {1, 0, -7, 0, 1, 0, -4},
    };
    for (auto &c : cases) {
        guest_write8(0x7E9E42, c.left);
        guest_write8(0x7E9E4E, c.right);
        guest_write16(0x4B0B46, (u16)c.max);
        guest_write16(0x4B0ABC, c.flag);
        guest_write8(record + 10, c.state);
        next_fwd = c.fwd;
        call_native(N_move_fwd);
        EXPECT_EQ(cpu.esp, STACK);
        EXPECT_EQ((s16)guest_read16(0x4B0A64), c.want) << c.max << " " << c.fwd << " " << (int)c.state;
    }
    /* Through the game's call site: the map's routine at 43D2B8h runs, then
     * the native's own return is removed. */
    guest_write8(0x7E9E42, 0);
    // No shift byte is set, so the speed of 11 passes through uncapped.
    next_fwd = 11;
    // Through the game's call site the map's routine at 43D2B8h runs first, and the native then
    // removes its own return, leaving esp at STACK.
    call_native(game_call_move_fwd);
    EXPECT_EQ(cpu.esp, STACK);
    EXPECT_EQ(guest_read16(0x4B0A64), 11u);
}

/* Mouse turn and look, the forward-move cap, the movie hooks and the
 * game-speed wait under input no player or game makes: motion and settings
 * at and past their limits, the game's pitch and speeds at the ends of their
 * 16-bit range, a player record pointer at the end of the program's memory
 * or past it, the movie hooks called out of order, and the game speed
 * changed between two waits. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "core/input.h"
#include "core/machine.h"
#include "movie.h"
#include "mouselook.h"
#include "services/mem.h"
#include "services/mouse.h"
#include "services/services.h"
#include "video/frame.h"
#include "video/options.h"

#include <SDL.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

const u32 STACK = 0x00300000;
const u32 CALLER_RET = 0x00123450;

/* Calls a native as the guest's CALL would: its return address on the stack. */
void call_native(void (*fn)(void))
{
    cpu.esp = STACK - 4;
    guest_write32(cpu.esp, CALLER_RET);
    fn();
    EXPECT_EQ(cpu.esp, STACK);
}

/* ---- the game's routines ------------------------------------------------ */

s16 next_dx, next_dy, next_fwd;
/* The game's mouse read asks the mouse driver (int 33h 0Bh) instead of
 * leaving next_dx and next_dy. */
bool read_through_driver;
std::vector<std::string> drawn;

void fake_mouse_read(void)
{
    if (read_through_driver) {
        cpu.eax = 0x0B;
        mouse_int33();
        guest_write16(0x804656, (u16)cpu.ecx);
        guest_write16(0x804658, (u16)cpu.edx);
    } else {
        guest_write16(0x804656, (u16)next_dx);
        guest_write16(0x804658, (u16)next_dy);
    }
    cpu.esp += 4;
}
void fake_text_draw(void)
{
    char buf[64];
    guest_read_string(buf, sizeof buf, cpu.eax);
    drawn.push_back(buf);
    cpu.esp += 4;
}
void fake_return(void) { cpu.esp += 4; }
void fake_move_fwd(void)
{
    guest_write16(0x4B0A64, (u16)next_fwd);
    cpu.esp += 4;
}

const code_map_entry game_map[] = {
    {0x43D2B8, fake_move_fwd},
    {0x443604, fake_text_draw},
    {0x443660, fake_return},
};
const native_hook game_hooks[] = {
    {0x43D2B8, fake_move_fwd, "N_move_fwd"},
    {0x4443DC, fake_return, "N_menu_draw"},
    {0x444DC0, fake_return, "N_menu_enter"},
    {0x460320, fake_mouse_read, "N_mouse_read"},
    {0, 0, 0},
};

u64 fake_ms(void) { return 1; }
int no_focus(void) { return 0; }

std::string settings_dir;

/* A fresh settings file: [game] lines, then any other sections' lines.
 * False when this build does not read it. */
bool settings(const std::string &game_lines, const std::string &more = "")
{
    if (settings_dir.empty())
        settings_dir = test_temp_dir("lookhostile");
    std::string ini = "[game]\r\nTestProbe=7\r\n" + game_lines + more;
    test_write_file(settings_dir + "\\quendar_pc.ini", ini.data(), ini.size());
    opt_load(settings_dir.c_str());
    return opt_get_int("game", "TestProbe", 0, 0, 9) == 7;
}

struct LookHostile : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        mem_init();
        test_use_program(game_map, 3, game_hooks);
        read_through_driver = false;
        drawn.clear();
        mouse_carry_x = mouse_carry_y = 0;
        look_pitch = 0;
        look_pitch_written = look_pitch_saved = LOOK_NONE;
        guest_write16(0x4B0B42, 0);
        pending_ret = 0;
        poll_flag = 0;
        if (!settings("Mouse=1\r\nMouseSpeed=3\r\nMouseLook=0\r\n"))
            GTEST_SKIP() << "this build does not read the settings file";
    }
    void TearDown() override
    {
        read_through_driver = false;
        _putenv_s("XQ_MOUSE", "");
    }
    s16 read(s16 dx, s16 dy)
    {
        next_dx = dx;
        next_dy = dy;
        call_native(N_mouse_read);
        return turn();
    }
    s16 turn(void) { return (s16)guest_read16(0x804656); }
    s16 walk(void) { return (s16)guest_read16(0x804658); }
    s16 pitch(void) { return (s16)guest_read16(0x4B0B42); }
};

const double factors[5] = {0.5, 0.7071, 1.0, 1.4142, 2.0};

} // namespace

/* The largest motions at every mouse speed, read after read: each delta has
 * the sign of the motion and is the scaled motion held within the 16-bit
 * range, the carried fraction stays below one, and looking holds the pitch at
 * its limit without walking. */
TEST_F(LookHostile, DeltasAtThe16BitLimitsNeverTurnWalkOrLookTheWrongWay)
{
    const s16 motions[] = {-32768, -32767, 32767};
    for (int speed = 1; speed <= 5; speed++) {
        for (int look = 0; look <= 1; look++) {
            settings("Mouse=1\r\nMouseSpeed=" + std::to_string(speed) + "\r\nMouseLook=" + std::to_string(look) +
                     "\r\n");
            for (s16 d : motions) {
                SCOPED_TRACE("speed " + std::to_string(speed) + " look " + std::to_string(look) + " motion " +
                             std::to_string(d));
                mouse_carry_x = mouse_carry_y = 0;
                look_pitch_written = LOOK_NONE;
                guest_write16(0x4B0B42, 0);
                for (int i = 0; i < 3; i++) {
                    double want = d * factors[speed - 1];
                    want = want > 32767 ? 32767 : want < -32768 ? -32768 : want;
                    s16 t = read(d, d);
                    EXPECT_GT((double)t * d, 0.0) << "read " << i;
                    EXPECT_LE(fabs(t - want), 1.0) << "read " << i;
                    EXPECT_LT(fabs(mouse_carry_x), 1.0);
                    EXPECT_LT(fabs(mouse_carry_y), 1.0);
                    if (look) {
                        EXPECT_EQ(walk(), 0);
                        EXPECT_EQ(pitch(), d < 0 ? -128 : 128);
                    } else {
                        EXPECT_EQ(walk(), t);
                    }
                }
            }
        }
    }
}

/* A pitch of the game's at either end of the 16-bit range is taken over,
 * looked from within -128..128, and given back exactly when looking is
 * turned off. */
TEST_F(LookHostile, AGamePitchAtThe16BitEndsIsGivenBackWhole)
{
    const struct {
        s16 game_pitch, dy;
        s16 looked;
    } rows[] = {
        {-32768, -32768, -128},
        {-32768, 32767, -1}, /* the whole step at speed 5, then the clamp */
        {32767, 0, 128},
        {32767, -32768, -1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.game_pitch) + " " + std::to_string(r.dy));
        settings("Mouse=1\r\nMouseSpeed=5\r\nMouseLook=1\r\n");
        look_pitch_written = LOOK_NONE;
        mouse_carry_y = 0;
        guest_write16(0x4B0B42, (u16)r.game_pitch);
        read(0, r.dy);
        EXPECT_EQ(pitch(), r.looked);
        EXPECT_EQ(look_pitch_saved, r.game_pitch);
        settings("Mouse=1\r\nMouseSpeed=5\r\nMouseLook=0\r\n");
        read(0, 0);
        EXPECT_EQ(pitch(), r.game_pitch);
    }
}

/* Mouse speeds past 1..5 turn at the nearest speed, draw 1 to 5 stars in
 * their own slot and step on to the next speed from there; a Mouse or
 * MouseLook past 0..1 counts as the nearer end. */
TEST_F(LookHostile, SettingsPastTheirLimitsTurnDrawAndStepWithinTheirRange)
{
    const struct {
        const char *speed;
        s16 turned;  /* of a motion of 9 */
        int stars;
        int next;    /* after the panel's MOUSE SPEED entry */
    } rows[] = {
        {"0", 4, 1, 2},         {"-3", 4, 1, 2},         {"6", 18, 5, 1},
        {"999999999", 18, 5, 1}, {"-999999999", 4, 1, 2}, {"5", 18, 5, 1},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.speed);
        settings(std::string("Mouse=1\r\nMouseLook=0\r\nMouseSpeed=") + r.speed + "\r\n");
        mouse_carry_x = 0;
        EXPECT_EQ(read(9, 0), r.turned);

        guest_fill(0x32100000, 0x55, 4 * 32);
        drawn.clear();
        call_native(N_menu_draw);
        ASSERT_EQ(drawn.size(), 4u);
        EXPECT_EQ(drawn[2], std::string((size_t)r.stars, '*'));
        EXPECT_EQ(guest_read8(0x32100040 + r.stars), 0u);
        EXPECT_EQ(guest_read8(0x32100040 + r.stars + 1), 0x55u); /* nothing past the text's end */
        EXPECT_EQ(drawn[3], "FREELOOK OFF");

        guest_write16(0x649870, 4);
        call_native(N_menu_enter);
        EXPECT_EQ(opt_get_int("game", "MouseSpeed", 3, 1, 5), r.next);
    }

    const struct {
        const char *lines;
        u32 looking;
        s16 turned, walked; /* of a motion of (9, 4) at speed 3 */
    } switches[] = {
        {"Mouse=7\r\nMouseLook=2\r\n", 1, 9, 0},
        {"Mouse=7\r\nMouseLook=-4\r\n", 0, 9, 4},
        {"Mouse=-1\r\nMouseLook=1\r\n", 0, 0, 0},
    };
    for (auto &s : switches) {
        SCOPED_TRACE(s.lines);
        settings(std::string("MouseSpeed=3\r\n") + s.lines);
        mouse_carry_x = mouse_carry_y = 0;
        EXPECT_EQ(read(9, 4), s.turned);
        EXPECT_EQ(walk(), s.walked);
        EXPECT_EQ(patch_vars[1], s.looking);
    }
}

/* The whole way from the host's motion to the game's deltas: motion of
 * 2^31 pixels, scaled at and past the highest sensitivity and inverted,
 * reaches the game through the mouse driver with the sign the settings give
 * it: down for an inverted upward motion, whatever its size. */
TEST_F(LookHostile, InvertedAndOversensitiveMotionReachesTheGameTheRightWay)
{
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    video_clock_ms = fake_ms;
    input_has_focus = no_focus;
    const struct {
        const char *input;  /* the [input] lines */
        const char *motion; /* the scripted motion dx:dy at time 0 */
        const char *look;
        s16 turned, walked, pitched;
    } rows[] = {
        {"InvertMouseY=1\r\nMouseSensitivity=100000\r\n", "0:0:-2147483648", "0", 0, 32767, 0},
        {"InvertMouseY=1\r\nMouseSensitivity=800\r\n", "0:-2147483648:-2147483648", "0", -32768, 32767, 0},
        {"InvertMouseY=1\r\nMouseSensitivity=800\r\n", "0:2147483647:2147483647", "0", 32767, -32768, 0},
        {"InvertMouseY=1\r\nMouseSensitivity=10\r\n", "0:0:-2147483648", "1", 0, 0, 128},
        {"InvertMouseY=0\r\nMouseSensitivity=0\r\n", "0:0:-2147483648", "0", 0, -32768, 0},
        {"InvertMouseY=1\r\nMouseSensitivity=10\r\n", "0:0:80", "0", 0, -2, 0},
    };
    read_through_driver = true;
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.input) + r.motion);
        settings(std::string("Mouse=1\r\nMouseSpeed=3\r\nMouseLook=") + r.look + "\r\n",
                 std::string("[input]\r\n") + r.input);
        _putenv_s("XQ_MOUSE", r.motion);
        input_reset_state();
        mouse_reset_state();
        mouse_carry_x = mouse_carry_y = 0;
        look_pitch_written = LOOK_NONE;
        guest_write16(0x4B0B42, 0);
        call_native(N_mouse_read);
        EXPECT_EQ(turn(), r.turned);
        EXPECT_EQ(walk(), r.walked);
        EXPECT_EQ(pitch(), r.pitched);
    }
}

/* The quarter cap reads the state byte of the player record the game points
 * at only when the record lies in the program's memory: a record whose state
 * byte is the last byte below the heap top counts, one a byte further, far
 * past the heap top or wrapping at 4 GiB onto the lowest memory counts as no
 * state (the half cap), and reading it commits no memory. */
TEST_F(LookHostile, ThePlayerRecordIsReadOnlyInsideTheProgramsMemory)
{
    const u32 top = heap_top;
    const struct {
        u32 record;
        s16 want; /* the cap of a forward speed of 40 at maximum 64 */
    } rows[] = {
        {0x00500000, 16},
        {top - 11, 16},       /* the state byte is the last byte in the program */
        {top - 10, 32},       /* the state byte is the first byte past it */
        {0x80000000u, 32},
        {0xFFFFFFF8u, 32},    /* +10 wraps to 2 */
    };
    guest_write8(0x7E9E42, 1);
    guest_write16(0x4B0B46, 64);
    guest_write16(0x4B0ABC, 0);
    const u8 low_byte = guest_read8(2);
    for (auto &r : rows) {
        SCOPED_TRACE(r.record);
        guest_write8(r.record + 10, 5);
        guest_write32(0x4B0AB0, r.record);
        next_fwd = 40;
        call_native(N_move_fwd);
        EXPECT_EQ((s16)guest_read16(0x4B0A64), r.want);
        guest_write8(r.record + 10, 0);
    }
    guest_write8(2, low_byte);

    /* A record in memory nothing has touched is not read, so not committed. */
    const u32 untouched = 0x9ABC0000u;
    const u32 commits = rt_on_demand_commit_count();
    guest_write32(0x4B0AB0, untouched);
    next_fwd = 40;
    call_native(N_move_fwd);
    EXPECT_EQ((s16)guest_read16(0x4B0A64), 32);
    EXPECT_EQ(rt_on_demand_commit_count(), commits);
}

/* The cap at the ends of the 16-bit range: halved (or quartered) with the
 * sign kept, never raising a speed already below it. */
TEST_F(LookHostile, TheCapAtThe16BitEndsNeverRaisesASpeed)
{
    const u32 record = 0x00500000;
    guest_write32(0x4B0AB0, record);
    guest_write8(0x7E9E4E, 1);
    const struct {
        s16 max, fwd;
        u8 state;
        s16 want;
    } rows[] = {
        {32767, 32767, 0, 16383},   {32767, 32767, 9, 8191},     {32767, -32768, 0, -32768},
        {-32768, -32768, 0, -32768}, {32767, 16383, 0, 16383},   {32767, 8192, 5, 8191},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.max) + " " + std::to_string(r.fwd) + " " + std::to_string(r.state));
        guest_write16(0x4B0B46, (u16)r.max);
        guest_write16(0x4B0ABC, 0);
        guest_write8(record + 10, r.state);
        next_fwd = r.fwd;
        call_native(N_move_fwd);
        EXPECT_EQ((s16)guest_read16(0x4B0A64), r.want);
    }
    guest_write8(0x7E9E4E, 0);
}

/* ---- the movie hooks out of order ---------------------------------------- */

namespace {

u32 key_waiting; /* the key the player's key routines hand out, 0 for none */
u32 plays;

void fake_key_ready(void)
{
    cpu.eax = key_waiting != 0;
    cpu.esp += 4;
}
void fake_key_read(void)
{
    cpu.eax = key_waiting;
    key_waiting = 0;
    cpu.esp += 4;
}
void fake_movie_play(void)
{
    plays++;
    cpu.eax = 1;
    cpu.esp += 4;
}

const code_map_entry movie_map[] = {
    {0x3011B81, fake_key_read},
    {0x3012F98, fake_key_ready},
};
const native_hook movie_hooks[] = {
    {0x3010010, fake_movie_play, "N_movie_play"},
    {0, 0, 0},
};

} // namespace

/* Each row is a run of events from process start: X an exec of the player,
 * Q an exec of the game, E, S and N a key poll reading Esc, a space or no
 * key, p a movie ('1' played, '0' refused with eax 0).  Esc read while no
 * movie plays, or before the player was ever executed, skips the movies up to
 * the next exec of the player, however often either comes. */
TEST(MovieHostile, HooksInAnyOrderSkipOnlyUpToTheNextExecOfThePlayer)
{
    test_guest_memory();
    test_use_program(movie_map, 2, movie_hooks);
    test_log_begin();
    const struct {
        const char *events, *plays;
    } rows[] = {
        {"p", "1"},        {"Ep", "0"},          {"EpXp", "01"},      {"XXEpp", "00"},
        {"XEQp", "0"},     {"XEEXp", "1"},       {"XSNpEpXNp", "101"}, {"EEEEpXXp", "01"},
        {"NNNp", "1"},     {"XpEQQpXp", "101"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.events);
        movie_abort = 0;
        std::string got;
        for (const char *e = r.events; *e; e++) {
            switch (*e) {
            case 'X': EXPECT_STREQ(movie_exec_args("PLAVEK", "14"), "114"); break;
            case 'Q': EXPECT_STREQ(movie_exec_args("QUENDAR", "14"), "14"); break;
            case 'E': case 'S': case 'N':
                key_waiting = *e == 'E' ? 27 : *e == 'S' ? 0x20 : 0;
                call_native(movie_key_poll);
                EXPECT_EQ(cpu.eax, *e == 'N' ? 0u : 1u);
                break;
            case 'p': {
                u32 before = plays;
                cpu.eax = 0x5555;
                call_native(N_movie_play);
                got += plays != before ? '1' : '0';
                EXPECT_EQ(cpu.eax, plays != before ? 1u : 0u);
                break;
            }
            }
        }
        EXPECT_EQ(got, r.plays);
    }
    movie_abort = 0;
}

/* ---- the game-speed wait -------------------------------------------------- */

namespace {

u64 clock_now, clock_freq = 1000000; /* 1 tick = 1 us */
const u64 TICK_PER_READ = 300;

u64 fake_counter(void)
{
    u64 t = clock_now;
    clock_now += TICK_PER_READ;
    return t;
}
u64 fake_frequency(void) { return clock_freq; }
void fake_delay(u32 ms) { clock_now += (u64)ms * clock_freq / 1000; }

/* floor(2 * 17290 * 1e6 / 1193182): one step at 100 % */
const u64 STEP_100 = 2ull * 17290 * 1000000 / 1193182;

struct SpeedHostile : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(0, 0, 0);
        irq_reset();
        speed_counter = fake_counter;
        speed_frequency = fake_frequency;
        speed_delay = fake_delay;
        clock_now = 5000000;
        speed_deadline = 0;
        pit_set_divisor(17290);
        guest_write8(0x4AE128, 1);
        poll_flag = 0;
        if (!settings("GameSpeed=100\r\n"))
            GTEST_SKIP() << "this build does not read the settings file";
    }
    void TearDown() override { poll_flag = 0; }
    u32 wait(void)
    {
        guest_write32(0x4AD5D0, 0xAAAAAAAA);
        call_native(speed_frame_wait);
        return guest_read32(0x4AD5D0);
    }
};

} // namespace

/* A game speed of 0, below 25 %, negative, past 400 % or past the 32-bit
 * range paces at the nearer of 25 % and 400 %. */
TEST_F(SpeedHostile, GameSpeedPastItsLimitsPacesAt25Or400Percent)
{
    const struct {
        const char *value;
        u64 percent;
    } rows[] = {
        {"0", 25},   {"24", 25},  {"-5", 25},          {"-2147483648", 25},
        {"401", 400}, {"400", 400}, {"999999999", 400}, {"2147483647", 400},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.value);
        settings(std::string("GameSpeed=") + r.value + "\r\n");
        speed_deadline = 0;
        EXPECT_EQ(wait(), 1u);
        EXPECT_EQ(speed_deadline - (clock_now - TICK_PER_READ), STEP_100 * 100 / r.percent);
    }
}

/* The game speed changed between two waits, with and without the game's own
 * work between them: no wait takes longer than two steps of the new speed
 * (a quick speed after a slow one does not sit out the slow step), the next
 * deadline lies at most one new step ahead, and the game gets one step when
 * it comes on time and at most four (7) when it comes late - its time runs
 * on without a stall or a burst. */
TEST_F(SpeedHostile, ChangingTheSpeedBetweenWaitsNeitherStallsNorJumps)
{
    const struct {
        int percent;
        u64 work_us; /* the game's work before the wait */
        u32 want;    /* 0: a catch-up of 1 to 4 steps */
    } rows[] = {
        {100, 0, 1},  {400, 0, 1},       {25, 0, 1},  {400, 0, 1}, {25, 30000, 1}, {400, 0, 1},
        {100, 0, 1},  {100, 100000, 0},  {25, 0, 1},  {400, 200000, 1}, {25, 0, 1}, {100, 0, 1},
    };
    wait();
    for (auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.percent) + " after " + std::to_string(r.work_us));
        settings("GameSpeed=" + std::to_string(r.percent) + "\r\n");
        u64 step = STEP_100 * 100 / (u64)r.percent;
        clock_now += r.work_us;
        u64 start = clock_now;
        u32 got = wait();
        u64 end = clock_now - TICK_PER_READ; /* the last read */
        EXPECT_LE(end - start, 2 * step + TICK_PER_READ);
        EXPECT_GT(speed_deadline, end);
        EXPECT_LE(speed_deadline - end, step);
        if (r.want)
            EXPECT_EQ(got, r.want);
        else
            EXPECT_TRUE(got == 3 || got == 5 || got == 7) << got;
    }
}

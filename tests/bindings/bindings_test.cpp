/* The game's bindings on the synthetic stand-ins of its two programs,
 * translated with the real profiles: map entries, hooks, direct calls,
 * inserted calls and patched operands.  Every native and both inserted-call
 * functions are recorders of this test (the generated code is compiled with
 * redirect.h). */
#include "test_support.h"
#include "hires.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stand_in_tables.h"

extern const guest_program game_program;
extern const guest_program movie_program;

#define STACK_TOP 0x00300000u
#define RET_MARK 0x00123450u /* the fake return address of a call made by the test */
#define EBX_SENTINEL 0xB0B0B0B0u

/* ---- recorders ------------------------------------------------------------ */

struct bind_call {
    std::string name;
    u32 ret;   /* [esp] at entry: the address after the guest CALL */
    u32 ebx;   /* a register that the caller set and no stand-in changes */
};
static std::vector<bind_call> bind_calls;
static bool run_originals; /* hook recorders run the routine they replace */

static void bind_record(const char *name)
{
    bind_calls.push_back({name, guest_read32(cpu.esp), cpu.ebx});
    cpu.ebp += 1; /* what the native leaves in cpu, for the caller to go on with */
    if (run_originals && call_original(name))
        return;
    native_return();
}

#define BIND_NATIVE(n) \
    void rec_##n(void) { bind_record(#n); }
#include "natives_list.h"
#undef BIND_NATIVE

static const struct {
    const char *name;
    host_fn fn;
} recorders[] = {
#define BIND_NATIVE(n) {#n, rec_##n},
#include "natives_list.h"
#undef BIND_NATIVE
};

static host_fn recorder_of(const std::string &name)
{
    for (auto &r : recorders)
        if (name == r.name)
            return r.fn;
    return 0;
}

static bool is_recorder(host_fn fn)
{
    for (auto &r : recorders)
        if (r.fn == fn)
            return true;
    return false;
}

static std::vector<u32> near_asked;
static u32 near_answer; /* 0: the address itself */
u32 rec_hr_near_patch(u32 addr)
{
    near_asked.push_back(addr);
    return near_answer ? near_answer : addr;
}

static int intro_answer, intro_asks;
int rec_game_intro_skip(void)
{
    intro_asks++;
    return intro_answer;
}

/* ---- running the stand-ins ---------------------------------------------- */

static void load_file_at(const char *name, u32 addr)
{
    std::string bytes = test_read_file(test_exe_dir() + "\\" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    guest_write_block(addr, bytes.data(), (u32)bytes.size());
}
static void load_game(void) { load_file_at("QSTAND.bin", 0x410000); }
static void load_movie(void) { load_file_at("PSTAND.bin", 0x3010000); }

static void reset_variables(void)
{
    memset(patch_vars, 0, sizeof patch_vars);
    render_width = 320;
    render_scale = 1;
    hr_active = 0;
    hr_lowres_target = 0;
}

/* Calls fn as a guest CALL would: the return address on the stack. */
static void call_fn(host_fn fn)
{
    cpu.esp = STACK_TOP - 4;
    guest_write32(cpu.esp, RET_MARK);
    pending_ret = 0;
    fn();
    EXPECT_EQ(cpu.esp, STACK_TOP) << "the routine did not return to its caller";
}

/* A translated function of the map, or a hook's routine. */
static host_fn routine(u32 addr)
{
    host_fn fn = rt_find_code(addr);
    if (fn && !is_recorder(fn))
        return fn;
    for (const native_hook *h = hook_table; h->fn; h++)
        if (h->addr == addr)
            return h->fn;
    return 0;
}

static void run(u32 addr)
{
    host_fn fn = routine(addr);
    ASSERT_NE(fn, nullptr) << std::hex << addr;
    call_fn(fn);
}

static u32 out(int k) { return guest_read32(IO_OUT + 4u * (u32)k); }

class Bindings : public ::testing::Test {
protected:
    void start(bool movie)
    {
        test_start_translated(movie ? load_movie : load_game, movie ? &movie_program : &game_program, STACK_TOP);
        reset_variables();
        bind_calls.clear();
        near_asked.clear();
        near_answer = 0;
        intro_answer = intro_asks = 0;
        run_originals = false;
        for (u32 i = 0; i < 32; i++)
            guest_write32(IO_MARKS + 4 * i, 0);
    }
    void SetUp() override { start(false); }
    void TearDown() override { reset_variables(); }
};

/* ---- map entries and hooks ---------------------------------------------- */

TEST_F(Bindings, EveryBoundAddressGivesItsNativeAndHooksKeepTheirRoutines)
{
    for (int movie = 0; movie < 2; movie++) {
        start(movie);
        const bind_entry *table = movie ? movie_bindings : game_bindings;
        size_t n = movie ? sizeof movie_bindings / sizeof *movie_bindings : sizeof game_bindings / sizeof *game_bindings;
        EXPECT_EQ(n, movie ? 88u : 118u);
        int hooks = 0;
        for (size_t i = 0; i < n; i++) {
            host_fn fn = rt_find_code(table[i].addr);
            EXPECT_EQ(fn, recorder_of(table[i].name)) << std::hex << table[i].addr << " " << table[i].name;
            if (!table[i].hook)
                continue;
            hooks++;
            u32 at = 0;
            host_fn original = rt_find_hook(table[i].name, &at);
            EXPECT_EQ(at, table[i].addr) << table[i].name;
            ASSERT_NE(original, nullptr) << table[i].name;
            EXPECT_FALSE(is_recorder(original)) << table[i].name;
            /* the replaced routine has no map entry of its own */
            for (u32 k = 0; k < code_map_count; k++)
                EXPECT_NE(code_map[k].fn, original) << table[i].name;
        }
        EXPECT_EQ(hooks, movie ? 1 : 19);
        /* the sound library's internal routines stay translated */
        const u32 *internal = movie ? MOVIE_SOUND_INTERNAL_FUNCS : GAME_SOUND_INTERNAL_FUNCS;
        for (int k = 0; k < 3; k++) {
            host_fn fn = rt_find_code(internal[k]);
            EXPECT_NE(fn, nullptr) << std::hex << internal[k];
            EXPECT_FALSE(is_recorder(fn)) << std::hex << internal[k];
        }
        /* no other map entry is a native */
        u32 natives = 0;
        for (u32 k = 0; k < code_map_count; k++)
            natives += is_recorder(code_map[k].fn);
        EXPECT_EQ(natives, n);
    }
    /* the hook table keeps the game's order */
    start(false);
    for (int i = 0; i < 19; i++)
        EXPECT_STREQ(hook_table[i].name, game_hook_order[i]);
    EXPECT_EQ(hook_table[19].fn, nullptr);
}

TEST_F(Bindings, AHookRecorderRunsTheMarkedRoutineThroughCallOriginal)
{
    for (int movie = 0; movie < 2; movie++) {
        start(movie);
        run_originals = true;
        int index = 0;
        for (const native_hook *h = hook_table; h->fn; h++, index++) {
            for (u32 i = 0; i < 32; i++)
                guest_write32(IO_MARKS + 4 * i, 0);
            bind_calls.clear();
            call_fn(rt_find_code((u32)h->addr));
            EXPECT_EQ(guest_read32(IO_MARKS + 4u * (u32)index), 1u) << h->name;
            ASSERT_FALSE(bind_calls.empty());
            EXPECT_EQ(bind_calls[0].name, h->name);
            EXPECT_EQ(bind_calls[0].ret, RET_MARK);
        }
    }
}

/* ---- direct calls ---------------------------------------------------------- */

/* The native bound at the target of the CALL that ends just before ret. */
static std::string called_native(const bind_entry *table, size_t n, u32 ret)
{
    if (guest_read8(ret - 5) != 0xE8)
        return "(no CALL before the return address)";
    u32 target = ret + guest_read32(ret - 4);
    for (size_t i = 0; i < n; i++)
        if (table[i].addr == target)
            return table[i].name;
    return "(a CALL of no native)";
}

TEST_F(Bindings, EachCallerReachesItsNativesTheListedNumberOfTimes)
{
    for (int movie = 0; movie < 2; movie++) {
        start(movie);
        const call_count *calls = movie ? movie_calls : game_calls;
        size_t ncalls = movie ? sizeof movie_calls / sizeof *movie_calls : sizeof game_calls / sizeof *game_calls;
        const bind_entry *table = movie ? movie_bindings : game_bindings;
        size_t n = movie ? sizeof movie_bindings / sizeof *movie_bindings : sizeof game_bindings / sizeof *game_bindings;
        guest_write32(0x4b0ab0, IO_IN);
        std::map<u32, std::map<std::string, int>> expected;
        for (size_t i = 0; i < ncalls; i++)
            expected[calls[i].caller][calls[i].native] += calls[i].count;
        for (auto &c : expected) {
            bind_calls.clear();
            cpu.ebx = EBX_SENTINEL;
            cpu.ebp = 1000;
            SCOPED_TRACE(testing::Message() << std::hex << "caller " << c.first);
            run(c.first);
            std::map<std::string, int> got;
            for (const bind_call &b : bind_calls) {
                got[b.name]++;
                EXPECT_EQ(b.ebx, EBX_SENTINEL) << b.name;
                EXPECT_EQ(called_native(table, n, b.ret), b.name) << std::hex << b.ret;
                EXPECT_GT(b.ret, c.first);
                EXPECT_LT(b.ret, c.first + 0x200);
            }
            EXPECT_EQ(got, c.second);
            /* the caller went on with the cpu that each native left */
            EXPECT_EQ(cpu.ebp, 1000u + (u32)bind_calls.size());
            /* no hook's translated routine ran but the caller's own (when the
             * caller is a hook's routine, run here through the hook table) */
            u32 marks = 0;
            for (u32 i = 0; i < 20; i++) {
                marks += guest_read32(IO_MARKS + 4 * i);
                guest_write32(IO_MARKS + 4 * i, 0);
            }
            EXPECT_EQ(marks, is_recorder(rt_find_code(c.first)) ? 1u : 0u);
        }
    }
}

/* ---- inserted calls -------------------------------------------------------- */

static const u32 depth_words[4] = {0x64b9d8, 0x64b9e8, 0x64b9f8, 0x64ba08};

TEST_F(Bindings, TheNearGuardAsksForExactlyTheGuardedDepthWords)
{
    const u32 depths[4] = {4, 8, 16, 32};
    size_t asked = 0;
    for (const near_fn &f : NEAR_FUNCS) {
        SCOPED_TRACE(testing::Message() << std::hex << f.fn);
        for (int w = 0; w < 4; w++)
            guest_write32(depth_words[w], depths[w]);
        near_asked.clear();
        near_answer = 0;
        /* nothing is pushed for an inserted call: the stack below stays as it was */
        for (u32 a = STACK_TOP - 4 - 256; a < STACK_TOP - 4; a += 4)
            guest_write32(a, 0xDEADBEEF);
        run(f.fn);
        for (u32 a = STACK_TOP - 4 - 256; a < STACK_TOP - 4; a += 4)
            ASSERT_EQ(guest_read32(a), 0xDEADBEEFu) << std::hex << a;
        std::vector<u32> want;
        int d = 0;
        for (int k = 0; k < f.n; k++) {
            want.push_back(f.words[k].word);
            if (!f.words[k].divisor)
                continue;
            u32 depth = depths[(f.words[k].word - 0x64b9d8) / 16];
            EXPECT_EQ(out(22 + d), 0x100000u / depth) << d;
            d++;
        }
        EXPECT_EQ(near_asked, want);
        asked += near_asked.size();

        /* an answer of 32300000h makes every guarded read take 32 from there, so a
         * depth of 0 raises no divide error */
        near_answer = 0x32300000;
        guest_write32(0x32300000, 32);
        for (int w = 0; w < 4; w++)
            guest_write32(depth_words[w], 0);
        run(f.fn);
        for (int k = 0; k < d; k++)
            EXPECT_EQ(out(22 + k), 0x100000u / 32) << k;
        if (f.n > d) { /* the guarded addend reads 32, the unguarded ones the real 0 */
            EXPECT_EQ(out(20), 32u);
        }
        EXPECT_EQ(out(21), 0u); /* the read that feeds no divide is not guarded */
    }
    EXPECT_EQ(asked, 15u);
}

TEST_F(Bindings, TheIntroLoopRunsItsPassesUnlessTheSkipAnswers)
{
    /* the pass routine is called from 452218h, returning to 45221Dh */
    EXPECT_EQ(guest_read8(INTRO_RETURN - 5), 0xE8);
    EXPECT_EQ(INTRO_RETURN + guest_read32(INTRO_RETURN - 4), INTRO_CALLEE);
    const struct {
        int answer;
        u32 passes;
    } cases[] = {{0, 260}, {1, 1}, {0, 260}};
    for (auto &c : cases) {
        guest_write32(IO_PASSES, 0);
        intro_answer = c.answer;
        intro_asks = 0;
        run(INTRO_FN);
        EXPECT_EQ(guest_read32(IO_PASSES), c.passes) << c.answer;
        EXPECT_EQ((u32)intro_asks, c.passes);
    }
}

/* ---- patched operands ------------------------------------------------------- */

struct settings {
    u32 wide_width, view_angle_extra, mouse_look, panel_entries;
    u32 width, scale, active, lowres;
};
static void apply(const settings &s)
{
    patch_vars[0] = s.panel_entries;
    patch_vars[1] = s.mouse_look;
    patch_vars[2] = s.wide_width;
    patch_vars[3] = s.view_angle_extra;
    render_width = s.width;
    render_scale = s.scale;
    hr_active = s.active;
    hr_lowres_target = s.lowres;
}
static const settings initial = {0, 0, 0, 0, 320, 1, 0, 0};

/* Runs a compare routine with IN = v and returns its result word k. */
static u32 compare_at(u32 fn, u32 v, int k)
{
    guest_write32(IO_IN, v);
    guest_write32(IO_OUT + 4u * (u32)k, 0xFFFFFFFFu);
    run(fn);
    return guest_read32(IO_OUT + 4u * (u32)k);
}

TEST_F(Bindings, TheWideViewPatchesMoveTheEdgesAndWindows)
{
    const struct {
        u32 wide;
        u32 edge; /* the last x that is not beyond the edge */
    } edges[] = {{0, 319}, {426, 425}, {0, 319}};
    for (auto &e : edges) {
        settings s = initial;
        s.wide_width = e.wide;
        apply(s);
        for (u32 f : P1_FUNCS) {
            EXPECT_EQ(compare_at(f, e.edge, 0), 0u) << std::hex << f;
            EXPECT_EQ(compare_at(f, e.edge + 1, 0), 1u) << std::hex << f;
        }
        u32 width = e.wide ? e.wide : 320;
        for (u32 f : P2_FUNCS) {
            EXPECT_EQ(compare_at(f, width - 1, 0), 0u) << std::hex << f;
            EXPECT_EQ(compare_at(f, width, 0), 1u) << std::hex << f;
        }
        EXPECT_EQ(compare_at(P2_FUNCS[0], width - 1, 1), 0u);
        EXPECT_EQ(compare_at(P2_FUNCS[0], width, 1), 1u);
        /* the same constants in unlisted functions stay the game's */
        EXPECT_EQ(compare_at(0x419000, 320, 0), 1u);
        EXPECT_EQ(compare_at(0x42d000, 320, 0), 1u);
    }
    /* the four view windows around the angle */
    for (u32 extra : {0u, 100u, 0u}) {
        settings s = initial;
        s.view_angle_extra = extra;
        apply(s);
        guest_write16(0x4b0ba2, 1000);
        run(P3_FN);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ((s32)out(2 * k), 1000 - (s32)(P3_K[k] + extra)) << k;
            EXPECT_EQ((s32)out(2 * k + 1), 1000 + (s32)(P3_K[k] + extra)) << k;
        }
    }
}

TEST_F(Bindings, TheLookLimitAndThePanelEntriesFollowTheirVariables)
{
    guest_write32(0x4b0ab0, IO_IN);
    guest_write8(IO_IN + 0x0a, 0x80);
    for (u32 look : {0u, 1u, 0u}) {
        settings s = initial;
        s.mouse_look = look;
        apply(s);
        for (u32 f : P4_FUNCS) {
            run(f);
            /* 80h against 2Dh is above; against FFh below */
            EXPECT_EQ(out(15), look ? 1u : 0u) << std::hex << f;
        }
    }
    for (u32 entries : {0u, 5u}) {
        settings s = initial;
        s.panel_entries = entries;
        apply(s);
        u32 last = entries ? entries : 2;
        EXPECT_EQ(compare_at(P5_FN, last - 1, 0), 1u);
        EXPECT_EQ(compare_at(P5_FN, last, 0), 0u);
        EXPECT_EQ(guest_read16(0x649870), last);
    }
}

TEST_F(Bindings, TheFramePointerAndViewportStoresFollowTheRenderer)
{
    const struct {
        u32 width, scale, active, lowres;
        u32 first, second; /* the stores of 64C288h and 671A88h */
    } cases[] = {
        {320, 1, 0, 0, 0x64c288, 0x671a88},
        {320, 1, 1, 0, 0x30000000, 0x31000000},
        {426, 4, 1, 0x32000000, 0x32000000, 0x32000000},
        {426, 4, 0, 0x32000000, 0x32000000, 0x32000000},
        {426, 4, 0, 0, 0x64c288, 0x671a88},
    };
    for (auto &c : cases) {
        settings s = initial;
        s.width = c.width;
        s.scale = c.scale;
        s.active = c.active;
        s.lowres = c.lowres;
        apply(s);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.scale << " active " << c.active << " lowres " << c.lowres);
        run(P8_FULL_FN);
        EXPECT_EQ(out(0), c.first);
        EXPECT_EQ(guest_read32(0x4ad58c), c.second);
        EXPECT_EQ(guest_read32(0x800294), c.width * c.scale);
        EXPECT_EQ(guest_read16(0x80029c), 240 * c.scale);
        const u32 handlers[3] = {P8_MAX_FUNCS[1], P8_MAX_FUNCS[2], P8_MAX_FUNCS[3]};
        const u32 stored[3] = {c.first, c.second, c.first};
        for (int h = 0; h < 3; h++) {
            guest_write32(0x4ad548, 0);
            guest_write16(0x4ad54c, 0);
            run(handlers[h]);
            EXPECT_EQ(guest_read32(0x4ad58c), stored[h]) << std::hex << handlers[h];
            EXPECT_EQ(guest_read32(0x4ad548), c.width * c.scale - 1) << std::hex << handlers[h];
            EXPECT_EQ(guest_read16(0x4ad54c), 240 * c.scale - 1) << std::hex << handlers[h];
        }
        /* the low-resolution store knows no hi-res case */
        run(P7_FN);
        EXPECT_EQ(guest_read32(0x4ad58c), c.lowres ? c.lowres : 0x64c288u);
    }
}

TEST_F(Bindings, TheClipsPitchLastRowAndFillFollowTheRenderWidthAndScale)
{
    const struct {
        u32 width, scale;
        u32 clip, pitch, last_row, fill_bytes;
    } cases[] = {
        {320, 1, 319, 640, 0x25580, 153600},
        {426, 4, 1703, 3408, 3268272, 3271680},
        {320, 1, 319, 640, 0x25580, 153600},
    };
    for (auto &c : cases) {
        settings s = initial;
        s.width = c.width;
        s.scale = c.scale;
        apply(s);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.scale);
        for (u32 f : P9_FUNCS)
            for (int k = 8; k <= 10; k++) {
                EXPECT_EQ(compare_at(f, c.clip, k), 0u) << std::hex << f << " " << k;
                EXPECT_EQ(compare_at(f, c.clip + 1, k), 1u) << std::hex << f << " " << k;
            }
        for (u32 f : P10_FUNCS) {
            EXPECT_EQ(compare_at(f, c.clip << 16, 11), 0u) << std::hex << f;
            EXPECT_EQ(compare_at(f, (c.clip << 16) + 1, 11), 1u) << std::hex << f;
        }
        const u32 row = 0x01000000;
        for (u32 f : P11_FUNCS) {
            guest_write32(IO_IN, row);
            run(f);
            EXPECT_EQ(out(0) - row, f == P12_FN ? c.last_row + c.pitch : c.pitch) << std::hex << f;
        }
        guest_write32(IO_IN, row);
        run(P12_FN);
        EXPECT_EQ(out(1) - row, c.last_row);
        const u32 frame = 0x02000000;
        for (u32 f : P13_FUNCS) {
            guest_fill(frame, 0, c.fill_bytes + 16);
            guest_write32(0x4ad58c, frame);
            guest_write32(IO_IN, 0xA5A5A5A5);
            run(f);
            EXPECT_EQ(guest_read32(frame), 0xA5A5A5A5u) << std::hex << f;
            EXPECT_EQ(guest_read32(frame + c.fill_bytes - 4), 0xA5A5A5A5u) << std::hex << f;
            EXPECT_EQ(guest_read32(frame + c.fill_bytes), 0u) << std::hex << f; /* the word after it */
        }
    }
}

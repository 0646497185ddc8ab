/* DOS exec (int 21h 4Bh) asked for by a guest in ways meant to mislead it:
 * execs that nest back into a program that is running, command tails and
 * parameter blocks at the edges of their sizes and of the address space,
 * and every way a child ends, with what the parent finds afterwards. */
#include "test_support.h"
#include "runner.h"
#include "run_programs.h"
#include "machine.h"
#include "../../runtime/services/dos.h"
#include "../../runtime/services/descriptors.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

static void int21(u32 eax, u32 ebx = 0, u32 edx = 0)
{
    cpu.eax = eax;
    cpu.ebx = ebx;
    cpu.edx = edx;
    rt_int(0x21, 0);
}

static const u32 PATH_AT = 0x20000, BLOCK_AT = 0x20400, TAIL_AT = 0x20500;

/* Puts a DOS exec of `program` in guest memory: its path at PATH_AT, its
 * parameter block at BLOCK_AT pointing at the command tail at TAIL_AT (the
 * length byte n, then `bytes`); DS and ES are the data selector. */
static void put_exec(const char *program, u8 n = 0, const std::string &bytes = "\r")
{
    guest_write_block(PATH_AT, program, (u32)strlen(program) + 1);
    guest_write8(TAIL_AT, n);
    guest_write_block(TAIL_AT + 1, bytes.data(), (u32)bytes.size());
    guest_fill(BLOCK_AT, 0, 14);
    guest_write32(BLOCK_AT + 6, TAIL_AT);
    guest_write16(BLOCK_AT + 10, SEL_DATA);
    seg_load(SEG_ES, SEL_DATA);
    seg_load(SEG_DS, SEL_DATA);
}

static void exec_through_dos(const char *program, u8 n = 0, const std::string &bytes = "\r")
{
    put_exec(program, n, bytes);
    int21(0x4B00, BLOCK_AT, PATH_AT);
}

class ExecHostile : public ::testing::Test {
  protected:
    std::string root;
    void SetUp() override { root = run_programs_setup("exec"); }
};

/* ---- execs that nest back into a running program ----------------------------- */

static int game_runs, movie_runs, direct_result;
static u32 back_exec_cf, back_exec_ax, self_exec_cf, game_data_after, child_code;

static void movie_execs_the_game_back(void)
{
    movie_runs++;
    exec_through_dos("C:\\QUENDAR.EXE");
    back_exec_cf = cpu.cf;
    back_exec_ax = cpu.eax & 0xFFFF;
    exec_through_dos("C:\\PLAVEK.EXE");
    self_exec_cf = cpu.cf;
    direct_result = rt_exec_program("quendar", "");
    int21(0x4C09);
}

static void game_execs_the_movie(void)
{
    if (game_runs++)
        return; /* a second run of the game, loaded over the first */
    guest_write32(GAME_DATA, 0xC0FFEE);
    exec_through_dos("C:\\PLAVEK.EXE");
    game_data_after = guest_read32(GAME_DATA);
    int21(0x4D00);
    child_code = cpu.eax & 0xFFFF;
}

/* The game runs the movie player, which asks to run the game: that is the
 * program the exec is suspended in, and loading it again would place it
 * over the game's own code and data, which the game resumes on.  The exec
 * is refused like one of the running program itself (so execs cannot nest
 * past one level), and the game finds its data as it left it. */
TEST_F(ExecHostile, AProgramRunningFurtherOutIsNotLoadedAgain)
{
    game_runs = movie_runs = 0;
    direct_result = 99;
    back_exec_cf = self_exec_cf = 0;
    game_body = game_execs_the_movie;
    movie_body = movie_execs_the_game_back;
    rt_run_program("QUENDAR", "");
    std::string log = test_log_text();
    EXPECT_EQ(game_runs, 1) << log;
    EXPECT_EQ(movie_runs, 1) << log;
    EXPECT_EQ(back_exec_cf, 1u);
    EXPECT_EQ(back_exec_ax, 2u);
    EXPECT_EQ(self_exec_cf, 1u);
    EXPECT_EQ(direct_result, -1);
    EXPECT_EQ(game_data_after, 0xC0FFEEu);
    EXPECT_EQ(child_code, 9u);
    EXPECT_NE(log.find("dos: exec C:\\QUENDAR.EXE '' refused (al=0)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("==== exec QUENDAR"), std::string::npos) << log;

    /* once the movie player has ended the game may run it again */
    game_runs = 0;
    movie_body = 0;
    rt_run_program("QUENDAR", "");
    EXPECT_EQ(game_runs, 1);
    EXPECT_EQ(game_data_after, 0xC0FFEEu);
    EXPECT_EQ(child_code, 0u);
}

/* ---- command tails --------------------------------------------------------------- */

static std::string psp_tail; /* the child's PSP from 80h: length byte, text, CR */

static void movie_keeps_its_psp_tail(void)
{
    u32 n = guest_read8(PSP_BASE + 0x80);
    psp_tail.assign(n + 2, 0);
    guest_read_block(&psp_tail[0], PSP_BASE + 0x80, n + 2);
}

static void (*exec_shape)(void);
static void game_execs_a_shape(void) { exec_shape(); }

/* A tail whose length byte says more than the 126 characters the tail area
 * holds is empty; a tail of 126 characters without a CR is taken whole and
 * its CR lands at 1100h; a tail ends at a CR; a parameter block or a tail
 * that wraps at the end of the address space is read byte by byte across
 * the wrap (its bytes at 0 included), not past the end of guest memory. */
TEST_F(ExecHostile, CommandTailShapes)
{
    static const std::string x126(126, 'x');
    struct {
        const char *what;
        void (*shape)(void);
        std::string psp; /* expected at the child's 80h */
    } cases[] = {
        {"126 characters without a CR", [] { exec_through_dos("C:\\PLAVEK.EXE", 126, x126); },
         std::string(1, '\x7F') + " " + x126 + "\r"},
        {"length 127", [] { exec_through_dos("C:\\PLAVEK.EXE", 127, std::string(127, 'y') + "\r"); },
         "\x01 \r"},
        {"length 255", [] { exec_through_dos("C:\\PLAVEK.EXE", 255, std::string(255, 'y')); }, "\x01 \r"},
        {"length 0", [] { exec_through_dos("C:\\PLAVEK.EXE", 0, "ab\r"); }, "\x01 \r"},
        {"cut at a CR, leading blanks gone", [] { exec_through_dos("C:\\PLAVEK.EXE", 9, "   AB\rCD\r"); },
         "\x03 AB\r"},
        {"parameter block across the end of the space",
         [] {
             put_exec("C:\\PLAVEK.EXE", 2, "QQ");
             guest_write32(0xFFFFFFFE, TAIL_AT); /* the block at FFFFFFF8h: offset 6 at FFFFFFFEh..1 */
             guest_write16(0x2, SEL_DATA);       /* its selector (offset 10) at 2..3 */
             int21(0x4B00, 0xFFFFFFF8, PATH_AT);
         },
         "\x03 QQ\r"},
        {"tail across the end of the space",
         [] {
             put_exec("C:\\PLAVEK.EXE");
             guest_write32(BLOCK_AT + 6, 0xFFFFFFFF); /* the length byte at the last address */
             guest_write8(0xFFFFFFFF, 3);
             guest_write_block(0, "abc", 3);
             int21(0x4B00, BLOCK_AT, PATH_AT);
         },
         "\x04 abc\r"},
    };
    for (auto &c : cases) {
        exec_shape = c.shape;
        game_body = game_execs_a_shape;
        movie_body = movie_keeps_its_psp_tail;
        psp_tail = "not run";
        rt_run_program("QUENDAR", "");
        EXPECT_EQ(psp_tail, c.psp) << c.what << "\n" << test_log_text();
    }
}

/* ---- how the child ends, and what the parent finds ------------------------------ */

static void child_exits_0(void) { int21(0x4C00); }
static void child_exits_255(void) { int21(0xFF4CFF); }
static void child_returns_80h(void) { cpu.eax = 0xFFFFFF80; }
static void child_tries_other_ends(void)
{
    int21(0x0000); /* terminate (00h) and stay resident (31h) are not provided: the child goes on */
    int21(0x3100);
    int21(0x4C21);
}

struct parent_view {
    cpu_state cpu;
    u8 low[0x400];   /* PSP, tail and environment */
    u32 dta, vector, drive;
    std::string cwd;
};

/* Every register, flag, selector and x87 control field but EAX and CF. */
static bool same_but_ax_and_cf(const cpu_state &a, const cpu_state &b)
{
    bool same = a.ecx == b.ecx && a.edx == b.edx && a.ebx == b.ebx && a.esp == b.esp && a.ebp == b.ebp &&
                a.esi == b.esi && a.edi == b.edi && a.zf == b.zf && a.sf == b.sf && a.of == b.of &&
                a.pf == b.pf && a.af == b.af && a.df == b.df && a.fpu_top == b.fpu_top &&
                a.fpu_status == b.fpu_status && a.fpu_control == b.fpu_control;
    for (int i = 0; i < 6; i++)
        same = same && a.sel[i] == b.sel[i] && a.seg_base[i] == b.seg_base[i];
    return same;
}

static parent_view before, after;
static u32 exec_cf, exec_ax, code_4d;
static const char *exec_name;

static void take_view(parent_view *v)
{
    v->cpu = cpu;
    guest_read_block(v->low, PSP_BASE, sizeof v->low);
    v->dta = dos_dta;
    v->vector = irq_get_vector(0x1C);
    v->drive = dos_drive;
    v->cwd = dos_cwd[2];
}

static void game_execs_and_looks(void)
{
    int21(0x1A00, 0, 0x60000); /* a DTA of its own */
    irq_set_vector(0x1C, GAME_ENTRY);
    guest_write_block(0x30000, "C:\\WORK", 8);
    int21(0x3900, 0, 0x30000);
    int21(0x3B00, 0, 0x30000);
    cpu.ebx = 0x1B1B;
    cpu.ecx = 0x2C2C;
    cpu.edx = 0x3D3D;
    cpu.esi = 0x5151;
    cpu.edi = 0x7171;
    cpu.ebp = 0x9191;
    cpu.fpu_control = 0x27F;
    seg_load(SEG_FS, SEL_PSP);
    /* what the exec sets up itself, so that the view is taken with it in place */
    guest_write_block(PATH_AT, exec_name, (u32)strlen(exec_name) + 1);
    guest_write8(TAIL_AT, 2);
    guest_write_block(TAIL_AT + 1, "ab\r", 3);
    guest_fill(BLOCK_AT, 0, 14);
    guest_write32(BLOCK_AT + 6, TAIL_AT);
    guest_write16(BLOCK_AT + 10, SEL_DATA);
    seg_load(SEG_ES, SEL_DATA);
    cpu.eax = 0x4B00;
    cpu.ebx = BLOCK_AT;
    cpu.edx = PATH_AT;
    take_view(&before);
    rt_int(0x21, 0);
    exec_cf = cpu.cf;
    exec_ax = cpu.eax & 0xFFFF;
    take_view(&after);
    int21(0x4D00);
    code_4d = cpu.eax & 0xFFFF;
}

/* However the child ends (DOS exit with any code, a return from its entry,
 * after calls of the terminate functions that are not provided) the parent
 * gets every register but AX and CF back, its PSP, environment, DTA,
 * vectors and current folder, and 4Dh reports the child's code.  A child
 * that cannot be loaded reports 0; an exec refused by name runs nothing and
 * leaves 4Dh at the last child's code. */
TEST_F(ExecHostile, EveryEndingOfTheChildLeavesTheParentAsItWas)
{
    struct {
        const char *what;
        const char *program;
        void (*child)(void);
        bool remove_child_file;
        u32 cf, ax, code;
    } cases[] = {
        {"exit 0", "C:\\PLAVEK.EXE", child_exits_0, false, 0, 0x4B00, 0},
        {"exit 255 with AH's high bits set", "C:\\PLAVEK.EXE", child_exits_255, false, 0, 0x4B00, 255},
        {"return from the entry with AL = 80h", "C:\\PLAVEK.EXE", child_returns_80h, false, 0, 0x4B00, 0x80},
        {"00h and 31h, then exit 21h", "C:\\PLAVEK.EXE", child_tries_other_ends, false, 0, 0x4B00, 0x21},
        /* refused by name: 4Dh keeps the code of the row before */
        {"a program that is not there", "C:\\SETUP.EXE", child_exits_255, false, 1, 2, 0x21},
        {"a child whose file is missing", "C:\\PLAVEK.EXE", child_exits_255, true, 1, 2, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string movie = root + "\\hd\\PLAVEK.EXE";
        if (c.remove_child_file)
            DeleteFileA(movie.c_str());
        exec_name = c.program;
        game_body = game_execs_and_looks;
        movie_body = c.child;
        rt_run_program("QUENDAR", "");
        if (c.remove_child_file)
            CopyFileA((test_exe_dir() + "\\RUNMOVIE.EXE").c_str(), movie.c_str(), FALSE);
        EXPECT_EQ(exec_cf, c.cf);
        EXPECT_EQ(exec_ax, c.ax);
        EXPECT_EQ(code_4d, c.code) << test_log_text();
        EXPECT_TRUE(same_but_ax_and_cf(before.cpu, after.cpu));
        EXPECT_EQ(memcmp(before.low, after.low, sizeof before.low), 0);
        EXPECT_EQ(after.dta, 0x60000u);
        EXPECT_EQ(after.vector, GAME_ENTRY);
        EXPECT_EQ(after.drive, 2u);
        EXPECT_EQ(after.cwd, "\\WORK");
    }
}

/* ---- file handles ------------------------------------------------------------------ */

static u32 parent_read_cf, parent_read_ax, child_handle;

static void child_closes_and_reopens(void)
{
    int21(0x3E00, 5); /* the parent's file */
    guest_write_block(0x30000, "C:\\CHILD.TXT", 13);
    cpu.ecx = 0;
    int21(0x3C00, 0, 0x30000);
    child_handle = cpu.cf ? 0 : cpu.eax & 0xFFFF;
    guest_write_block(0x30100, "child data", 10);
    cpu.ecx = 10;
    int21(0x4000, child_handle, 0x30100);
    int21(0x4C00);
}

static void game_reads_after_the_child(void)
{
    guest_write_block(0x30000, "C:\\PARENT.TXT", 14);
    int21(0x3D00, 0, 0x30000); /* handle 5 */
    exec_through_dos("C:\\PLAVEK.EXE");
    cpu.ecx = 5;
    int21(0x3F00, 5, 0x30200);
    parent_read_cf = cpu.cf;
    parent_read_ax = cpu.eax & 0xFFFF;
}

/* A child that closes a file of the parent and opens its own into the same
 * handle number: after the child that handle holds the child's file, which
 * is closed with the child's other files.  The parent's handle stays closed
 * (as any of its files that the child closed) and never reads the child's
 * file in place of its own. */
TEST_F(ExecHostile, AHandleTheChildReusedIsNotTheParentsAfterwards)
{
    std::string parent_file = root + "\\hd\\PARENT.TXT";
    test_write_file(parent_file, "parent", 6);
    child_handle = 0;
    game_body = game_reads_after_the_child;
    movie_body = child_closes_and_reopens;
    rt_run_program("QUENDAR", "");
    ASSERT_EQ(child_handle, 5u) << test_log_text();
    EXPECT_EQ(parent_read_cf, 1u);
    EXPECT_EQ(parent_read_ax, 6u) << "the parent read " << parent_read_ax << " bytes";
    EXPECT_EQ(dos_count_open_files(), 0);
    EXPECT_TRUE(DeleteFileA((root + "\\hd\\CHILD.TXT").c_str())) << "the child's file is still open";
}

/* ---- DPMI memory blocks ----------------------------------------------------------- */

static u32 parent_handle, child_handle_got, parent_free_cf, parent_free_ax;

static void dpmi(u32 ax, u32 ebx = 0, u32 ecx = 0, u32 esi = 0, u32 edi = 0)
{
    cpu.eax = ax;
    cpu.ebx = ebx;
    cpu.ecx = ecx;
    cpu.esi = esi;
    cpu.edi = edi;
    rt_int(0x31, 0);
}

static void child_frees_the_parents_block_and_allocates(void)
{
    dpmi(0x0502, 0, 0, parent_handle >> 16, parent_handle & 0xFFFF);
    dpmi(0x0501, 0, 0x3000);
    child_handle_got = cpu.cf ? 0 : (cpu.esi & 0xFFFF) << 16 | (cpu.edi & 0xFFFF);
    int21(0x4C00);
}

static void game_allocates_then_execs(void)
{
    dpmi(0x0501, 0, 0x2000);
    parent_handle = (cpu.esi & 0xFFFF) << 16 | (cpu.edi & 0xFFFF);
    exec_through_dos("C:\\PLAVEK.EXE");
    dpmi(0x0502, 0, 0, parent_handle >> 16, parent_handle & 0xFFFF);
    parent_free_cf = cpu.cf;
    parent_free_ax = cpu.eax & 0xFFFF;
}

/* A child that frees a memory block of the parent and allocates one of its
 * own into the same handle: that block is the child's and is released
 * after it, and the parent's handle stays freed (its free fails) instead of
 * naming the child's block. */
TEST_F(ExecHostile, AMemoryHandleTheChildReusedIsReleasedAfterIt)
{
    parent_handle = child_handle_got = 0;
    game_body = game_allocates_then_execs;
    movie_body = child_frees_the_parents_block_and_allocates;
    rt_run_program("QUENDAR", "");
    std::string log = test_log_text();
    ASSERT_NE(parent_handle, 0u) << log;
    ASSERT_EQ(child_handle_got, parent_handle) << log;
    EXPECT_NE(log.find("exec: 1 memory blocks of the child released\n"), std::string::npos) << log;
    EXPECT_EQ(parent_free_cf, 1u);
    EXPECT_EQ(parent_free_ax, 0x8023u);
}

/* ---- execs refused before anything runs ------------------------------------------ */

static u32 refused_cf, refused_ax;
static int movie_started;

static void movie_counts_its_start(void) { movie_started++; }

/* Each shape is answered with CF and the DOS error, and no child runs: a
 * path longer than 259 characters (error 3), one that names no program of
 * this build or only a folder, a function code other than 0 (load and
 * execute), a path that runs to the end of the address space without its
 * zero.  The folder and the extension are not looked at: "PLAVEK.TXT" in any
 * folder is the movie player. */
TEST_F(ExecHostile, RefusedExecShapes)
{
    static const std::string long_path = "C:\\" + std::string(248, 'D') + "\\PLAVEK.EXE"; /* 262 */
    struct {
        const char *what;
        void (*shape)(void);
        u32 cf, ax;
        int runs;
    } cases[] = {
        {"path of 262 characters", [] { exec_through_dos(long_path.c_str()); }, 1, 3, 0},
        {"path of 259 characters", [] { exec_through_dos(long_path.substr(3).c_str()); }, 0, 0x4B00, 1},
        {"a name of no program", [] { exec_through_dos("C:\\SETUP.EXE"); }, 1, 2, 0},
        {"a folder", [] { exec_through_dos("C:\\GAMES\\"); }, 1, 2, 0},
        {"load without running (AL = 1)", [] { put_exec("C:\\PLAVEK.EXE"); int21(0x4B01, BLOCK_AT, PATH_AT); },
         1, 2, 0},
        {"overlay (AL = 3)", [] { put_exec("C:\\PLAVEK.EXE"); int21(0x4B03, BLOCK_AT, PATH_AT); }, 1, 2, 0},
        {"path to the end of the space without its zero",
         [] {
             put_exec("C:\\PLAVEK.EXE");
             guest_write_block(0xFFFFFFF0, "C:\\XXXXXXXXXXXXX", 16);
             guest_fill(0, 'Y', 0x400); /* after the wrap: the low bytes */
             int21(0x4B00, BLOCK_AT, 0xFFFFFFF0);
         },
         1, 3, 0},
        {"another folder and extension", [] { exec_through_dos("D:\\MOVIES\\PLAVEK.TXT"); }, 0, 0x4B00, 1},
    };
    for (auto &c : cases) {
        exec_shape = c.shape;
        game_body = [] {
            exec_shape();
            refused_cf = cpu.cf;
            refused_ax = cpu.eax & 0xFFFF;
        };
        movie_body = movie_counts_its_start;
        movie_started = 0;
        rt_run_program("QUENDAR", "");
        EXPECT_EQ(refused_cf, c.cf) << c.what;
        EXPECT_EQ(refused_ax, c.ax) << c.what;
        EXPECT_EQ(movie_started, c.runs) << c.what;
    }
}

/*
 * Tests the runner: a program's start, its PSP and environment, DOS exit from deep host frames,
 * DOS exec of the movie player from the game and what the parent gets back, refused and fatal
 * starts, the game module's exec hooks, the real-mode view over exec and exit, and zeroed memory
 * for each program. Each test sets game_body and movie_body to host functions that act as the
 * guest code, calls rt_run_program, then checks the log, values the bodies recorded and the
 * runtime's state. The Runner fixture's SetUp gives every test fresh guest memory, a fresh log and
 * a fresh root. Fatal cases run as death tests and read a fixed log file once the child process is
 * gone.
 */
#include "test_support.h"
#include "le.h"
#include "../loader/le_image.h"
#include "runner.h"
#include "run_programs.h"
#include "machine.h"
#include "../../runtime/services/dos.h"
#include "../../runtime/services/mem.h"
#include "../../runtime/services/mouse.h"
#include "../../runtime/services/descriptors.h"
#include "../../runtime/services/dpmi.h"
#include "../../runtime/sound/samples.h"

#include <gtest/gtest.h>
#include <windows.h>

// Loads the four registers and raises INT 21h as guest code would; results come back in cpu, where
// the caller reads them.
static void int21(u32 eax, u32 ebx = 0, u32 ecx = 0, u32 edx = 0)
{
    cpu.eax = eax;
    cpu.ebx = ebx;
    cpu.ecx = ecx;
    cpu.edx = edx;
    rt_int(0x21, 0);
}

/* Puts a DOS exec of `program` with `tail` in guest memory and runs it. */
static void exec_through_dos(const char *program, const char *tail, u32 al = 0)
{
    // The path, the 14-byte parameter block and the command tail sit at fixed low guest addresses.
    // The tail is a length byte, the text and a CR: "  INTRO 7" gives 09h, its nine bytes, then
    // 0Dh.
    const u32 path = 0x20000, block = 0x20100, dos_tail = 0x20200;
    guest_write_block(path, program, (u32)strlen(program) + 1);
    u32 n = (u32)strlen(tail);
    guest_write8(dos_tail, (u8)n);
    guest_write_block(dos_tail + 1, tail, n);
    guest_write8(dos_tail + 1 + n, 0x0D);
    // The block is zeroed first, so only its far pointer to the tail is set: the offset at byte 6
    // and the selector at byte 10.
    guest_fill(block, 0, 14);
    guest_write32(block + 6, dos_tail);
    guest_write16(block + 10, SEL_DATA);
    // ES:BX addresses the block and DX the path; AL picks the exec subfunction.
    seg_load(SEG_ES, SEL_DATA);
    int21(0x4B00 | al, block, 0, path);
}

class Runner : public ::testing::Test {
  protected:
    std::string root;
    // Each test gets its own fresh memory, log and root folder before its body runs.
    void SetUp() override { root = run_programs_setup("runner"); }
};

/* ---- program start -------------------------------------------------------- */

static std::string seen_tail;
static u32 seen_esp, seen_sel[6], seen_fpu_control, seen_value;

// Records what the game sees at its entry: ESP, the six selectors, the FPU control word and the
// first dword of the data object. The test checks all of them after the run.
static void record_start(void)
{
    seen_esp = cpu.esp;
    for (int i = 0; i < 6; i++)
        seen_sel[i] = cpu.sel[i];
    seen_fpu_control = cpu.fpu_control;
    seen_value = guest_read32(0x411000); /* the data object, placed by the loader */
    // Only AL becomes the exit code, so rt_run_program returns 7 here.
    cpu.eax = 0x1234507;               /* returns from its entry with AL = 7 */
}

TEST_F(Runner, StartsTheProgramAndItsEntryReturns)
{
    game_body = record_start;
    int code = rt_run_program("quendar", "a tail");
    EXPECT_EQ(code, 7);
    std::string log = test_log_text();
    // The start line must be the log's very first text, at offset 0.
    EXPECT_EQ(log.find("==== QUENDAR a tail\n"), 0u) << log;
    EXPECT_NE(log.find("loaded QUENDAR: entry 00410000 stack "), std::string::npos) << log;
    EXPECT_NE(log.find("QUENDAR returned from its entry point\n"), std::string::npos) << log;
    EXPECT_STREQ(program_name, "QUENDAR");
    EXPECT_EQ(seen_sel[SEG_CS], SEL_CODE);
    EXPECT_EQ(seen_sel[SEG_DS], SEL_DATA);
    EXPECT_EQ(seen_sel[SEG_SS], SEL_DATA);
    EXPECT_EQ(seen_sel[SEG_ES], SEL_PSP);
    EXPECT_EQ(seen_sel[SEG_FS], 0u);
    EXPECT_EQ(seen_fpu_control, 0x37Fu);
    // The dword at the entry's ESP is the return address the runtime pushed; returning through it
    // ends the program.
    EXPECT_EQ(guest_read32(seen_esp), RT_RET_GUEST);
    EXPECT_EQ(seen_value, 0x12345678u);
    EXPECT_EQ(code_start, 0x410000u);
    EXPECT_GT(code_end, code_start);
}

TEST_F(Runner, PspAndEnvironment)
{
    // Each case gives the length byte at 1080h and where the CR lands. A blank precedes the tail
    // and is counted, so "14" gives 3 and a CR at 1084h. 200 characters are cut to 126, so the
    // length is 127 and the CR sits at 1082h + 7Eh = 1100h.
    struct {
        std::string tail;
        u32 length_byte;
        u32 cr_at;
    } cases[] = {
        {"", 1, 0x1082},
        {"14", 3, 0x1084},
        {std::string(200, 'x'), 127, 0x1100},
    };
    for (auto &c : cases) {
        rt_build_psp("C:\\PLAVEK.EXE", c.tail.c_str());
        // The PSP at 1000h starts with the bytes CD 20 (INT 20h) and holds the environment
        // selector at 2Ch.
        EXPECT_EQ(guest_read16(0x1000), 0x20CD);
        EXPECT_EQ(guest_read16(0x102C), SEL_ENV);
        EXPECT_EQ(guest_read8(0x1080), c.length_byte);
        EXPECT_EQ(guest_read8(0x1081), ' ');
        EXPECT_EQ(guest_read8(c.cr_at), 0x0D) << c.tail.size();
        // The characters after the blank, compared with the start of the tail they came from.
        u32 n = c.length_byte - 1;
        std::string in_psp(n, 0);
        guest_read_block(&in_psp[0], 0x1082, n);
        EXPECT_EQ(in_psp, c.tail.substr(0, n));
    }
    // Four NUL-ended strings and the closing NUL take 3Dh bytes from 1200h. A word of 1 follows at
    // 123Dh, then the program's path at 123Fh.
    char env[0x60];
    guest_read_block(env, 0x1200, sizeof env);
    EXPECT_EQ(memcmp(env, "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0DOS4G=QUIET\0DOS4GPATH=.;..;\0\0", 0x3D),
              0);
    EXPECT_EQ(guest_read16(0x123D), 1);
    char path[16];
    guest_read_string(path, sizeof path, 0x123F);
    EXPECT_STREQ(path, "C:\\PLAVEK.EXE");
}

/* ---- DOS exit -------------------------------------------------------------- */

static int frames_left_after_exit;

// Recurses 50 host frames deep, then exits with code 5. The counter stays 0 only if no frame
// continues past its call, so the exit has to abandon every host frame and go straight back to the
// runner.
static void nested_exit(int depth)
{
    if (depth == 0) {
        int21(0x4C05); /* never returns */
        frames_left_after_exit++;
        return;
    }
    nested_exit(depth - 1);
    frames_left_after_exit++;
}

static void exit_from_deep_frames(void) { nested_exit(50); }

TEST_F(Runner, DosExitAbandonsTheTranslatedFrames)
{
    frames_left_after_exit = 0;
    game_body = exit_from_deep_frames;
    // The exit code given in AL of 4Ch is what rt_run_program returns.
    EXPECT_EQ(rt_run_program("QUENDAR", ""), 5);
    EXPECT_EQ(frames_left_after_exit, 0);
    EXPECT_NE(test_log_text().find("==== QUENDAR exit 5\n"), std::string::npos);
}

/* ---- DOS exec -------------------------------------------------------------- */

static std::string child_tail, child_cwd;
static u32 child_vector, child_mouse, parent_regs_ok, child_code_seen, exec_cf;
static int child_file;

/* Calls a sound native as guest code would, with its arguments on the stack. */
static u32 call_sound(host_fn native, u32 first = 0, u32 second = 0, u32 third = 0)
{
    // Pushes the arguments last to first, then a zero return address, so the native finds them as
    // after a guest CALL. Once EAX is taken, ESP is put back as it was.
    u32 esp = cpu.esp;
    guest_push(third);
    guest_push(second);
    guest_push(first);
    guest_push(0); /* return address */
    native();
    u32 result = cpu.eax;
    cpu.esp = esp;
    return result;
}

static u32 child_voice_status;

// The child reads its tail from its own PSP and records the timer vector and mouse handler it
// starts with. It then changes vector 8, the PIT divisor, the directory, the DTA and the mouse
// handler, creates a file, starts a voice and lowers the master volume. It exits with 3 without
// undoing any of it.
static void movie_exits_with_3(void)
{
    char tail[128];
    u32 n = guest_read8(0x1080);
    guest_read_block(tail, 0x1081, n);
    child_tail.assign(tail, n);
    child_vector = irq_get_vector(8);
    u32 mask;
    mouse_get_handler(&child_mouse, &mask);
    /* the child's own state, which must not survive it */
    irq_set_vector(8, 0x3010000);
    pit_set_divisor(0x4DAE);
    const char *file = "C:\\CHILD.TXT";
    guest_write_block(0x30000, file, (u32)strlen(file) + 1);
    int21(0x3C00, 0, 0, 0x30000);
    // INT 21h 3Ch returns the new handle in AX.
    child_file = (int)(cpu.eax & 0xFFFF);
    guest_write_block(0x30000, "D:\\", 4);
    int21(0x3B00, 0, 0, 0x30000);
    int21(0x1A00, 0, 0, 0x50000);
    mouse_set_handler(0x3010000, 0xFF);
    /* a voice playing from the child's own memory and a quieter mix */
    u32 voice = call_sound(snd_sample_allocate);
    // The sample lies at 3010100h, inside the child's memory, which begins at 3000000h.
    guest_fill(0x3010100, 0x40, 256);
    call_sound(snd_sample_set_address, voice, 0x3010100, 256);
    call_sound(snd_sample_set_loop_count, voice, 0);
    call_sound(snd_sample_start, voice);
    child_voice_status = call_sound(snd_sample_get_status, voice);
    call_sound(snd_set_master_volume, 0, 50);
    int21(0x4C03);
}

// The parent sets its own vector 8, timer divisor and mouse handler, creates C:\SAVE and goes into
// it, and marks ESI, EDI and EBP. It then execs the movie with a tail that has two leading blanks.
static void game_execs_movie(void)
{
    irq_set_vector(8, 0x410000);
    pit_set_divisor(0x2000);
    mouse_set_handler(0x410000, 0x1F);
    guest_write_block(0x30000, "C:\\SAVE", 8);
    int21(0x3900, 0, 0, 0x30000);
    int21(0x3B00, 0, 0, 0x30000);
    cpu.esi = 0x5151;
    cpu.edi = 0x7171;
    cpu.ebp = 0x9191;
    u32 esp = cpu.esp;
    exec_through_dos("C:\\GAMES\\PLAVEK.EXE", "  INTRO 7");
    exec_cf = cpu.cf;
    // The exec must hand back the parent's registers and the same ESP it had before the call.
    parent_regs_ok = cpu.esi == 0x5151 && cpu.edi == 0x7171 && cpu.ebp == 0x9191 && cpu.esp == esp;
    // INT 21h 4Dh gives the child's exit code in AX.
    int21(0x4D00);
    child_code_seen = cpu.eax & 0xFFFF;
}

TEST_F(Runner, ExecRunsTheChildAndPutsTheParentBack)
{
    game_body = game_execs_movie;
    movie_body = movie_exits_with_3;
    child_file = -1;
    rt_run_program("QUENDAR", "");
    std::string log = test_log_text();
    // The tail appears in the log without its leading blanks; the child sees it in its PSP with
    // one blank.
    EXPECT_NE(log.find("==== exec PLAVEK INTRO 7 (from QUENDAR)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("==== exec PLAVEK exit 3, back in QUENDAR\n"), std::string::npos) << log;
    EXPECT_EQ(child_tail, " INTRO 7");
    EXPECT_EQ(child_vector, RT_THUNK_BASE + 8); /* the child starts on reset vectors */
    EXPECT_EQ(child_mouse, 0u);
    EXPECT_EQ(exec_cf, 0u);
    EXPECT_TRUE(parent_regs_ok);
    EXPECT_EQ(child_code_seen, 3u);
    /* the parent's vectors, timer, directory, DTA and mouse handler are back */
    EXPECT_EQ(irq_get_vector(8), 0x410000u);
    EXPECT_EQ(pit_get_divisor(), 0x2000u);
    EXPECT_STREQ(dos_cwd[2], "\\SAVE");
    EXPECT_EQ(dos_drive, 2u);
    // 1080h is the PSP's 80h, the parent's DTA, not the 50000h the child set.
    EXPECT_EQ(dos_dta, 0x1080u);
    u32 handler, mask;
    mouse_get_handler(&handler, &mask);
    EXPECT_EQ(handler, 0x410000u);
    EXPECT_EQ(mask, 0x1Fu);
    /* the child's file was closed for it */
    ASSERT_GE(child_file, 5);
    EXPECT_EQ(dos_count_open_files(), 0u);
    EXPECT_STREQ(program_name, "QUENDAR");
    EXPECT_EQ(code_map, game_map);
    /* no sound of the child plays on from its memory in the parent */
    EXPECT_EQ(child_voice_status, 4u) << "the child's voice played";
    for (u32 i = 0; i < SND_VOICES; i++)
        EXPECT_EQ(snd_samples[i].allocated, 0u) << "voice " << i;
    EXPECT_EQ(call_sound(snd_active_sample_count), 0u);
    // The master volume is back to 127, not the child's 50, and every voice is free.
    EXPECT_EQ(snd_master_volume, 127u);
    EXPECT_EQ(snd_block_base, 0u);
}

static int self_exec_result, unknown_exec_result;

// Inside the child, both calls give -1: the running program, named in lower case, and a name the
// runner does not know. EAX 0 then returns from the entry with code 0.
static void movie_execs_itself(void)
{
    self_exec_result = rt_exec_program("plavek", "");
    unknown_exec_result = rt_exec_program("SETUP", "");
    cpu.eax = 0;
}

static void game_execs_movie_that_returns(void)
{
    exec_through_dos("C:\\PLAVEK.EXE", "");
    child_code_seen = (u32)-1;
    int21(0x4D00);
    child_code_seen = cpu.eax & 0xFFFF;
}

// In the first run the child returns from its entry with AL 0, so 4Dh reports 0.
TEST_F(Runner, RefusedExecsAndAChildReturningFromItsEntry)
{
    game_body = game_execs_movie_that_returns;
    movie_body = movie_execs_itself;
    rt_run_program("QUENDAR", "");
    EXPECT_EQ(self_exec_result, -1);
    EXPECT_EQ(unknown_exec_result, -1);
    EXPECT_EQ(child_code_seen, 0u);

    // On a return from the entry only AL counts: 0ABCD0007h gives a code of 7.
    auto returns_7 = []() { cpu.eax = 0xABCD0007; };
    movie_body = returns_7;
    rt_run_program("QUENDAR", "");
    EXPECT_EQ(child_code_seen, 7u);
}

// Sets vector 9 before the exec and reads it after, showing that a refused exec leaves the
// parent's vectors alone and sets CF.
static void game_execs_missing_movie(void)
{
    irq_set_vector(9, 0x410000);
    exec_through_dos("C:\\PLAVEK.EXE", "");
    exec_cf = cpu.cf;
    child_vector = irq_get_vector(9);
}

TEST_F(Runner, ChildThatCannotBeLoadedIsRefused)
{
    DeleteFileA((root + "\\hd\\PLAVEK.EXE").c_str());
    game_body = game_execs_missing_movie;
    rt_run_program("QUENDAR", "");
    std::string log = test_log_text();
    EXPECT_NE(log.find("exec: cannot load " + root + "\\hd\\PLAVEK.EXE\n"), std::string::npos) << log;
    // On a refused exec, the exit line with -1 comes right before the DOS line that reports the
    // refusal.
    EXPECT_NE(log.find("==== exec PLAVEK exit -1, back in QUENDAR\n"
                       "dos: exec C:\\PLAVEK.EXE '' refused (al=0)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(exec_cf, 1u);
    EXPECT_EQ(child_vector, 0x410000u);
}

/* A child program of one code object of 3000h bytes whose one page holds
 * its first 100h bytes; the stack is at the object's end. */
static std::vector<u8> movie_with_zero_part(u32 virtual_size = 0x3000)
{
    // One object at 3010000h, which is the address the log of ChildPastItsMemoryIsRefused shows.
    // Only its first 100h bytes come from the file's one page, and the rest up to virtual_size is
    // left for the loader to zero.
    le_spec s;
    s.objects = {{virtual_size, 0x10000, 5, 1, 1}};
    s.page_numbers = {1};
    s.data_pages = {le_pattern(0x100, 1)};
    s.esp = 0x3000;
    return le_build(s).bytes;
}

// 1800h into the object: past the 100h loaded bytes and inside its 3000h, so it lies in the zero
// part.
static const u32 movie_zero_part = 0x3011800;
static u32 leftover_seen[2];
static int movie_runs;

static void movie_looks_then_dirties(void)
{
    // movie_runs++ & 1 stores the first run's read at index 0 and the second's at 1. The mark
    // written after each read must not survive into the next run.
    leftover_seen[movie_runs++ & 1] = guest_read32(movie_zero_part);
    guest_write32(movie_zero_part, 0xBADC0DE);
}

static void game_execs_movie_twice(void)
{
    exec_through_dos("C:\\PLAVEK.EXE", "");
    exec_through_dos("C:\\PLAVEK.EXE", "");
}

/* An exec loads the child into memory an earlier run of it has used: the
 * zero part of its object is zero again for the second run. */
TEST_F(Runner, ExecClearsWhatAnEarlierRunLeftInTheChildsObject)
{
    std::vector<u8> movie = movie_with_zero_part();
    test_write_file(root + "\\hd\\PLAVEK.EXE", movie.data(), movie.size());
    movie_runs = 0;
    // Started nonzero, so a run that never reads cannot pass as a zero.
    leftover_seen[0] = leftover_seen[1] = 1;
    game_body = game_execs_movie_twice;
    movie_body = movie_looks_then_dirties;
    rt_run_program("QUENDAR", "");
    // Both execs have to have run before the two reads mean anything.
    ASSERT_EQ(movie_runs, 2) << test_log_text();
    EXPECT_EQ(leftover_seen[0], 0u);
    EXPECT_EQ(leftover_seen[1], 0u) << "the first run's data is left";
}

/* A child whose object would pass the end of its memory (the linear heap)
 * is refused with a line that says which object and where. */
TEST_F(Runner, ChildPastItsMemoryIsRefused)
{
    // 1000001h bytes placed at 3010000h would end at 4010001h, past the 4000000h end of the
    // movie's memory.
    std::vector<u8> movie = movie_with_zero_part(0x1000001);
    test_write_file(root + "\\hd\\PLAVEK.EXE", movie.data(), movie.size());
    // Reused for the CF it records: a refused exec must set it.
    game_body = game_execs_missing_movie;
    rt_run_program("QUENDAR", "");
    std::string log = test_log_text();
    EXPECT_NE(log.find("exec: " + root + "\\hd\\PLAVEK.EXE: object 1 (01000001 bytes at 03010000) does not fit "
                       "in the program's memory 03000000-04000000\n"
                       "exec: cannot load "),
              std::string::npos)
        << log;
    EXPECT_EQ(exec_cf, 1u);
}

/* ---- fatal starts ------------------------------------------------------------ */

/* An object of F0000000h bytes would commit nearly 4 GiB: the start is
 * refused before anything is placed. */
TEST_F(Runner, ProgramPastItsMemoryIsFatal)
{
    le_spec s;
    // Placed at 410000h, F0000000h bytes would reach far past the 4000000h end of the game's
    // memory.
    s.objects = {{0xF0000000u, 0x10000, 5, 1, 1}};
    s.page_numbers = {1};
    s.data_pages = {le_pattern(0x100, 1)};
    std::vector<u8> game = le_build(s).bytes;
    test_write_file(root + "\\hd\\QUENDAR.EXE", game.data(), game.size());
    // The death test's child process writes its log to this fixed file, which the parent reads
    // back after the exit.
    std::string log = test_log_fixed("quendar_runner_object.log");
    // A fatal start ends the process with exit code 1.
    EXPECT_EXIT(rt_run_program("QUENDAR", ""), ::testing::ExitedWithCode(1), "");
    std::string text = test_read_file(log);
    /* the death test's process has a root folder of its own */
    EXPECT_NE(text.find("FATAL: "), std::string::npos) << text;
    EXPECT_NE(text.find("\\hd\\QUENDAR.EXE: object 1 (f0000000 bytes at 00410000) does not fit in the "
                        "program's memory 00400000-04000000\n"),
              std::string::npos)
        << text;
}

/* A descriptor records the file its code was translated from: a file of
 * another size, or of the same size with other bytes, is refused.  At a
 * start the movie player's file is checked too, before the game runs. */
TEST_F(Runner, AnotherProgramFileThanTheTranslatedOneIsFatalAtTheStart)
{
    std::string movie = test_read_file(test_exe_dir() + "\\RUNMOVIE.EXE");
    // Each case records a file that differs from the real one in one way: one byte longer with the
    // same CRC-32, or the same size with the CRC's lowest bit flipped.
    u32 crc = le_crc32((const u8 *)movie.data(), movie.size());
    char longer[96], other_bytes[128];
    snprintf(longer, sizeof longer, ": it is %zu bytes long, the translated program %zu bytes\n", movie.size(),
             movie.size() + 1);
    snprintf(other_bytes, sizeof other_bytes,
             ": its CRC-32 is %08x, the translated program's %08x (both %zu bytes)\n", crc, crc ^ 1, movie.size());
    const struct {
        u64 size;
        u32 crc;
        const char *differs;
    } cases[] = {{movie.size() + 1, crc, longer}, {movie.size(), crc ^ 1, other_bytes}};
    /* static: the runtime keeps the pointer until the next test's set-up */
    static guest_program recorded = {"PLAVEK", movie_map, &one_entry, no_hooks, "hd\\PLAVEK.EXE", "C:\\PLAVEK.EXE",
                              0x3000000, 0, 0};
    rt_movie_program = &recorded;
    for (const auto &c : cases) {
        // The last two fields of the program record hold the file's size and CRC, which are
        // checked against the file on disk.
        recorded.file_size = c.size;
        recorded.file_crc = c.crc;
        std::string log = test_log_fixed("quendar_runner_identity.log");
        EXPECT_EXIT(rt_run_program("QUENDAR", ""), ::testing::ExitedWithCode(1), "");
        std::string text = test_read_file(log);
        EXPECT_NE(text.find("FATAL: "), std::string::npos) << text;
        EXPECT_NE(text.find("\\hd\\PLAVEK.EXE is not the program this build was made from" +
                            std::string(c.differs)),
                  std::string::npos)
            << c.differs << text;
        // The game's entry never ran, so the check came before any guest code.
        EXPECT_EQ(text.find("QUENDAR returned"), std::string::npos) << text;
    }
}

TEST_F(Runner, MissingProgramFileIsFatalWithTheInstallerHint) {
  // With the game's file gone, the start fails and the log tells the user to run the installer.
  DeleteFileA((root + "\\hd\\QUENDAR.EXE").c_str());
  std::string log = test_log_fixed("quendar_runner_missing.log");
  EXPECT_EXIT(rt_run_program("QUENDAR", ""), ::testing::ExitedWithCode(1), "");
  std::string text = test_read_file(log);
  EXPECT_NE(text.find("FATAL: Could not load "), std::string::npos) << text;
  EXPECT_NE(text.find("\\hd\\QUENDAR.EXE\nRun the installer first (it needs "
                      "your Xandrel Quendar CD).\n"),
            std::string::npos)
      << text;
}

TEST_F(Runner, UnknownProgramIsFatal)
{
    std::string log = test_log_fixed("quendar_runner_unknown.log");
    // A name that matches neither program is fatal instead of giving -1 as it does for an exec.
    EXPECT_EXIT(rt_run_program("SETUP", ""), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(test_read_file(log).find("FATAL: unknown program SETUP\n"), std::string::npos);
}

/* ---- the game module's exec hooks ------------------------------------------- */

/* The game module's optional hooks, present in this test program: by default
 * every exec is allowed and keeps its tail. */
static int exec_allowed = 1, allowed_calls;
static std::string allowed_name, allowed_tail;
static const char *replaced_tail;

// Counts its calls, keeps the name and tail it was asked about and returns exec_allowed; 0 makes
// the runtime skip the exec.
int game_exec_allowed(const char *name, const char *tail)
{
    allowed_calls++;
    allowed_name = name;
    allowed_tail = tail;
    return exec_allowed;
}

const char *movie_exec_args(const char *name, const char *tail)
{
    (void)name;
    // With no replacement set, the child gets the tail the exec asked for.
    return replaced_tail ? replaced_tail : tail;
}

static int self_result_with_hook, other_result_with_hook;
static u32 skipped_eax;

static void game_execs_skipped_movie(void)
{
    // Cleared first so the EAX seen after the skipped exec shows what the exec left there.
    cpu.eax = 0;
    exec_through_dos("C:\\PLAVEK.EXE", "  14");
    exec_cf = cpu.cf;
    // A skipped exec reports success: CF is clear and EAX still holds the 4B00h the call was made
    // with.
    skipped_eax = cpu.eax;
    self_result_with_hook = rt_exec_program("Quendar", "x");
    other_result_with_hook = rt_exec_program("SETUP", "x");
}

TEST_F(Runner, ExecSkippedByTheGameModule)
{
    // Made to refuse for this test only; it is set back to allowing right after the run, since the
    // static would otherwise carry over to later tests.
    exec_allowed = 0;
    allowed_calls = 0;
    game_body = game_execs_skipped_movie;
    movie_body = movie_exits_with_3;
    child_tail = "not run";
    rt_run_program("QUENDAR", "");
    exec_allowed = 1;
    std::string log = test_log_text();
    EXPECT_NE(log.find("==== exec PLAVEK 14 skipped\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("(from QUENDAR)"), std::string::npos) << log;
    EXPECT_EQ(child_tail, "not run");
    EXPECT_EQ(exec_cf, 0u);
    EXPECT_EQ(skipped_eax, 0x4B00u);
    /* consulted once, with the tail without its leading blanks; the running
     * program and unknown names are refused before it is asked */
    EXPECT_EQ(allowed_calls, 1);
    EXPECT_EQ(allowed_name, "PLAVEK");
    EXPECT_EQ(allowed_tail, "14");
    EXPECT_EQ(self_result_with_hook, -1);
    EXPECT_EQ(other_result_with_hook, -1);
}

TEST_F(Runner, ExecRunsTheChildWithTheTailOfTheMovieHook)
{
    replaced_tail = "INTRO 14 /fast";
    game_body = game_execs_movie_that_returns;
    movie_body = movie_exits_with_3;
    rt_run_program("QUENDAR", "");
    replaced_tail = 0;
    std::string log = test_log_text();
    // The log shows the hook's tail in place of the empty one the game passed, and the child reads
    // it after one blank.
    EXPECT_NE(log.find("==== exec PLAVEK INTRO 14 /fast (from QUENDAR)\n"), std::string::npos) << log;
    EXPECT_EQ(child_tail, " INTRO 14 /fast");
    EXPECT_EQ(child_code_seen, 3u);
}

/* ---- what the parent gets back ----------------------------------------------- */

static std::string parent_psp_before, parent_psp_after;
static u32 parent_fpu_after, parent_fs_after, child_block, block_in_use_after;

static void movie_allocates_and_exits(void)
{
    // DPMI 0501h with BX:CX = 2000h asks for 8 KiB. The linear address comes back in BX:CX and is
    // kept to show the allocation happened. The child exits without freeing the block.
    cpu.ebx = 0;
    cpu.ecx = 0x2000;
    cpu.eax = 0x0501;
    rt_int(0x31, 0);
    child_block = (cpu.ebx << 16) | (cpu.ecx & 0xFFFF);
    int21(0x4C00);
}

static void game_keeps_its_state_over_an_exec(void)
{
    // Snapshots 400h bytes from PSP_BASE, enough to cover the PSP and its environment. It then
    // changes the FPU control word and FS and execs with a tail longer than its own, so any
    // leftover of the child's PSP would show in the second snapshot.
    parent_psp_before.assign(0x400, 0);
    guest_read_block(&parent_psp_before[0], PSP_BASE, 0x400);
    cpu.fpu_control = 0x27F;
    seg_load(SEG_FS, SEL_PSP);
    exec_through_dos("C:\\PLAVEK.EXE", "a much longer tail than the parent's");
    parent_fpu_after = cpu.fpu_control;
    parent_fs_after = cpu.sel[SEG_FS];
    parent_psp_after.assign(0x400, 0);
    guest_read_block(&parent_psp_after[0], PSP_BASE, 0x400);
    // The flag of the last DPMI block record; 99 stands for no record at all.
    block_in_use_after = dpmi_block_count ? dpmi_blocks[dpmi_block_count - 1].in_use : 99;
}

TEST_F(Runner, ExecPutsBackThePspAndTheWholeCpuAndFreesTheChildsBlocks)
{
    game_body = game_keeps_its_state_over_an_exec;
    movie_body = movie_allocates_and_exits;
    child_block = 0;
    rt_run_program("QUENDAR", "short");
    EXPECT_TRUE(parent_psp_before == parent_psp_after);
    // The parent's tail " short" is the blank plus five characters, 6, followed by a CR.
    EXPECT_EQ(parent_psp_after[0x80], 6);
    EXPECT_EQ(parent_psp_after.substr(0x81, 7), " short\r");
    // Offset 23Fh is where the path follows the environment, as at 123Fh in PspAndEnvironment.
    EXPECT_EQ(parent_psp_after.substr(0x23F, 15), std::string("C:\\QUENDAR.EXE", 15));
    EXPECT_EQ(parent_fpu_after, 0x27Fu);
    EXPECT_EQ(parent_fs_after, SEL_PSP);
    EXPECT_NE(child_block, 0u);
    EXPECT_EQ(block_in_use_after, 0u);
    EXPECT_NE(test_log_text().find("exec: 1 memory blocks of the child released\n"), std::string::npos);
}

/* ---- exec and exit through a simulated real-mode interrupt ------------------ */

/* DPMI 0300h with INT 21h: AX, DS:DX and ES:BX as real-mode segments. */
static void int21_through_dpmi(u32 eax, u16 ds, u32 edx, u16 es, u32 ebx)
{
    // Fills a real-mode call structure at 21000h, points ES:EDI at it, and asks DPMI 0300h with BL
    // = 21h to simulate INT 21h. CX = 0 copies no stack words.
    const u32 rmcs = 0x21000;
    guest_fill(rmcs, 0, RMCS_SIZE);
    guest_write32(rmcs + RMCS_EAX, eax);
    guest_write32(rmcs + RMCS_EDX, edx);
    guest_write32(rmcs + RMCS_EBX, ebx);
    guest_write16(rmcs + RMCS_DS, ds);
    guest_write16(rmcs + RMCS_ES, es);
    seg_load(SEG_ES, SEL_DATA);
    cpu.eax = 0x0300;
    cpu.ebx = 0x21;
    cpu.ecx = 0;
    cpu.edi = rmcs;
    rt_int(0x31, 0);
}

static void exec_through_dpmi(const char *program)
{
    const u32 path = 0x20000, block = 0x20100, dos_tail = 0x20200;
    guest_write_block(path, program, (u32)strlen(program) + 1);
    // An empty tail: a length byte of 0 followed at once by the CR.
    guest_write8(dos_tail, 0);
    guest_write8(dos_tail + 1, 0x0D);
    guest_fill(block, 0, 14);
    guest_write32(block + 6, dos_tail);
    guest_write16(block + 10, SEL_DATA);
    // Real-mode segments are paragraphs: 20000h becomes segment 2000h and 20100h becomes 2010h,
    // each with offset 0.
    int21_through_dpmi(0x4B00, (u16)(path >> 4), 0, (u16)(block >> 4), 0);
}

static u32 child_view, parent_view_after;

static void movie_exits_through_dpmi(void)
{
    // Records whether the real-mode view is on when the child starts, then exits with 4 from
    // inside a simulated interrupt.
    child_view = rm_active;
    int21_through_dpmi(0x4C04, 0, 0, 0, 0);
}

static void movie_exits_plainly(void)
{
    child_view = rm_active;
    int21(0x4C05);
}

static void game_execs_plainly(void)
{
    exec_through_dos("C:\\PLAVEK.EXE", "");
    parent_view_after = rm_active;
    int21(0x4D00);
    child_code_seen = cpu.eax & 0xFFFF;
}

static void game_execs_through_dpmi(void)
{
    exec_through_dpmi("C:\\PLAVEK.EXE");
    parent_view_after = rm_active;
    int21(0x4D00);
    child_code_seen = cpu.eax & 0xFFFF;
}

/* The real-mode view of a simulated interrupt belongs to the program that
 * asked for it: a child starts in the protected-mode view, and a DOS exit
 * that leaves from inside a simulated interrupt does not leave the view on
 * for the parent, nor for the next program. */
TEST_F(Runner, TheRealModeViewStaysWithItsProgramOverExecAndExit)
{
    struct {
        void (*game)(void);
        void (*movie)(void);
        u32 code;
    } cases[] = {
        {game_execs_plainly, movie_exits_through_dpmi, 4},
        {game_execs_through_dpmi, movie_exits_plainly, 5},
        {game_execs_through_dpmi, movie_exits_through_dpmi, 4},
    };
    for (auto &c : cases) {
        game_body = c.game;
        movie_body = c.movie;
        // Set to 99 so that a body which never ran fails the checks.
        child_view = parent_view_after = 99;
        child_code_seen = 0;
        rt_run_program("QUENDAR", "");
        EXPECT_EQ(child_view, 0u);
        EXPECT_EQ(parent_view_after, 0u);
        EXPECT_EQ(child_code_seen, c.code) << test_log_text();
        EXPECT_EQ(rm_active, 0u);
    }

    // The game itself exits from inside a simulated interrupt; the code 6 still comes back, and
    // the view is off afterwards.
    auto exits_through_dpmi = []() { int21_through_dpmi(0x4C06, 0, 0, 0, 0); };
    game_body = exits_through_dpmi;
    EXPECT_EQ(rt_run_program("QUENDAR", ""), 6);
    EXPECT_EQ(rm_active, 0u);
}

/* ---- fresh memory ------------------------------------------------------------ */

static const u32 dirty_addrs[] = {0x2000, 0x500000, 0x0FFFFFFC, 0x20000000, 0x7FFF0000, 0xF0000000};
// One dword per address, as the game read it at its entry.
static u32 dirty_seen[sizeof dirty_addrs / sizeof dirty_addrs[0]];

static void record_memory(void)
{
    for (size_t i = 0; i < sizeof dirty_addrs / sizeof dirty_addrs[0]; i++)
        dirty_seen[i] = guest_read32(dirty_addrs[i]);
}

/* What a previous program wrote anywhere in the space, in the first 256 MiB
 * or in blocks committed on demand, is zero when the next program starts. */
TEST_F(Runner, EveryProgramStartsOnZeroMemory)
{
    // Each run writes its run number into the mark, 0DEAD0000h and then 0DEAD0001h, between runs.
    // Zero at the next start shows every address was cleared, not just left from the first run.
    for (int run = 0; run < 2; run++) {
        for (u32 a : dirty_addrs)
            guest_write32(a, 0xDEAD0000u + run);
        game_body = record_memory;
        rt_run_program("QUENDAR", "");
        for (size_t i = 0; i < sizeof dirty_addrs / sizeof dirty_addrs[0]; i++)
            EXPECT_EQ(dirty_seen[i], 0u) << std::hex << dirty_addrs[i];
    }
}

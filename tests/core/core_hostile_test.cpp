/* Hostile shapes against the core: guest strings into buffers without room,
 * guest images that wrap at 4 GiB, computed targets at the edges of the
 * thunk range and the code map, callbacks and interrupts nested inside each
 * other, and guest code that nests without end. */
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

/* ---- start-up with a game folder that cannot hold the game --------------- */

/* A root that is missing or is a file: start-up goes on to the game program,
 * which stops with its fatal line naming the path and exit code 1; the
 * missing root is not made, the file is left as it was. */
TEST(CoreHostile, RootThatCannotHoldTheGame)
{
    std::string dir = test_temp_dir("badroot");
    test_write_file(dir + "\\afile", "keep", 4);
    for (std::string root : {dir + "\\no\\such", dir + "\\afile"}) {
        std::string log = dir + "\\q.log";
        int code = test_run_process(test_exe_dir() + "\\quendar.exe", "--root " + root,
                                    {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"});
        std::string text = test_read_file(log);
        EXPECT_EQ(code, 1) << root << "\n" << text;
        EXPECT_NE(text.find("FATAL: Could not load " + root + "\\hd\\QUENDAR.EXE\nRun the installer first"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("game finished"), std::string::npos) << text;
    }
    EXPECT_EQ(GetFileAttributesA((dir + "\\no").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(test_read_file(dir + "\\afile"), "keep");
}

/* An empty --root (a script's unset variable) stops start-up with its own
 * fatal line and exit code 1 before anything is made: taken as it is, drive
 * C: would be the folder hd at the root of the current drive, which start-up
 * would make there. */
TEST(CoreHostile, EmptyRootStopsBeforeAnythingIsMade)
{
    std::string dir = test_temp_dir("emptyroot");
    std::string drive_hd = dir.substr(0, 2) + "\\hd";
    bool had_hd = GetFileAttributesA(drive_hd.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string log = dir + "\\q.log";
    int code = test_run_process(test_exe_dir() + "\\quendar.exe", "--root \"\"",
                                {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"}, dir);
    std::string text = test_read_file(log);
    EXPECT_EQ(code, 1) << text;
    EXPECT_EQ(text, "Xandrel Quendar - Tesmar runtime\nroot: \n"
                    "FATAL: --root names no folder: give the game folder, or leave --root out for the default\n"
                    "regs: eax=00000000 ecx=00000000 edx=00000000 ebx=00000000 esp=00000000 ebp=00000000 "
                    "esi=00000000 edi=00000000\n\n");
    if (!had_hd) {
        EXPECT_EQ(GetFileAttributesA(drive_hd.c_str()), INVALID_FILE_ATTRIBUTES) << drive_hd << " was made";
        RemoveDirectoryA(drive_hd.c_str()); /* only when empty: what a failing run made */
    }
}

/* ---- guest strings into host buffers ------------------------------------ */

/* A buffer of size n never gets more than n bytes, the terminator included;
 * with no room at all nothing is written. */
TEST(CoreHostile, GuestStringNeverWritesPastItsBuffer)
{
    test_guest_memory();
    guest_write_block(0x2000, "abcdef", 7);
    struct {
        u32 size;
        u32 len;
        const char *text;
    } cases[] = {{0, 0, ""}, {1, 0, ""}, {2, 1, "a"}, {7, 6, "abcdef"}, {100, 6, "abcdef"}};
    for (auto &c : cases) {
        char buf[128];
        memset(buf, '#', sizeof buf);
        char *at = buf + 8; /* a guard before the buffer too */
        EXPECT_EQ(guest_read_string(at, c.size, 0x2000), c.len) << c.size;
        if (c.size) {
            EXPECT_STREQ(at, c.text) << c.size;
        }
        u32 written = c.size ? c.len + 1 : 0; /* the text and its terminator */
        for (u32 i = 0; i < sizeof buf; i++) {
            if (i < 8 || i >= 8 + written) {
                ASSERT_EQ(buf[i], '#') << "size " << c.size << ", byte " << i;
            }
        }
    }
}

/* ---- guest images that wrap at 4 GiB ------------------------------------ */

/* An FSAVE image whose 108 bytes straddle the top of the address space (or
 * end exactly there) is written and read through the wrap, and no byte
 * around it changes. */
TEST(CoreHostile, FpuImageAcrossTheTopOfTheAddressSpace)
{
    test_guest_memory();
    for (u32 at : {0xFFFFFFF0u, 0xFFFFFF94u, 0xFFFFFFFFu, 0xFFFFFFA0u}) {
        test_guest_mark(at - 16, 108 + 32);
        memset(&cpu, 0, sizeof cpu);
        cpu.fpu_top = 6;
        cpu.fpu_status = 0x4101;
        cpu.fpu_control = 0x0E7F;
        for (int i = 0; i < 8; i++)
            cpu.fpr[i] = (f80)(i + 3) / 7.0L;
        cpu_state before = cpu;
        fpu_save(at);
        EXPECT_TRUE(test_guest_marked(at - 16, 16)) << std::hex << at;
        EXPECT_TRUE(test_guest_marked(at + 108, 16)) << std::hex << at;
        EXPECT_EQ(guest_read16(at), 0x0E7F) << std::hex << at;
        EXPECT_EQ(guest_read16(at + 4), 0x4101 | 6 << 11) << std::hex << at;
        for (int i = 0; i < 8; i++)
            cpu.fpr[i] = 0;
        fpu_restore(at);
        EXPECT_EQ(cpu.fpu_top, 6u);
        EXPECT_EQ(cpu.fpu_status, 0x4101);
        EXPECT_EQ(cpu.fpu_control, 0x0E7F);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(cpu.fpr[i], before.fpr[i]) << std::hex << at << " register " << i;
    }
    memset(&cpu, 0, sizeof cpu);
}

/* Accesses of every width as generated code makes them (straight through
 * the host pointer) that straddle the end of the first 256 MiB or the edge
 * of two untouched blocks: each block they reach is committed on the way
 * and the access completes whole. */
TEST(CoreHostile, AccessesStraddlingUncommittedBlocks)
{
    test_guest_memory();
    const u8 pattern[10] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    u32 edge = 0x61000000; /* a fresh pair of blocks for every case */
    for (u32 width : {2u, 4u, 8u, 10u}) {
        for (u32 at : {GUEST_INITIAL_COMMIT - width / 2, edge - width / 2}) {
            u8 back[10] = {0};
            memcpy(guest_ptr(at), pattern, width);
            memcpy(back, guest_ptr(at), width);
            EXPECT_EQ(memcmp(back, pattern, width), 0) << std::hex << at;
            guest_read_block(back, at, width);
            EXPECT_EQ(memcmp(back, pattern, width), 0) << std::hex << at;
            MEMORY_BASIC_INFORMATION mbi;
            ASSERT_TRUE(VirtualQuery(guest_ptr(at + width - 1), &mbi, sizeof mbi));
            EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT) << std::hex << at;
        }
        /* a read that straddles first commits as a write does */
        u32 fresh = edge + 0x100000;
        u8 zero[10];
        memcpy(zero, guest_ptr(fresh - width / 2), width);
        EXPECT_EQ(memcmp(zero, "\0\0\0\0\0\0\0\0\0\0", width), 0);
        edge += 0x1000000;
    }
}

/* Block helpers with a length of 0 touch nothing, at the top of the space
 * as anywhere; a copy that wraps on both sides moves every byte. */
TEST(CoreHostile, BlockHelpersAtTheTop)
{
    test_guest_memory();
    test_guest_mark(0xFFFFFFF0u, 0x20);
    u8 host[4] = {1, 2, 3, 4};
    guest_write_block(0xFFFFFFFFu, host, 0);
    guest_read_block(host, 0xFFFFFFFFu, 0);
    guest_fill(0xFFFFFFFFu, 0, 0);
    guest_clear(0xFFFFFFFFu, 0);
    guest_copy(0xFFFFFFFFu, 0xFFFFFFF0u, 0);
    EXPECT_TRUE(test_guest_marked(0xFFFFFFF0u, 0x20));
    EXPECT_EQ(host[0], 1);

    for (u32 i = 0; i < 0x20; i++)
        guest_write8(0xFFFFFFF0u + i, (u8)i);
    guest_copy(0xFFFFFFF8u, 0xFFFFFFF4u, 0x14); /* overlapping, both wrap */
    for (u32 i = 0; i < 0x14; i++)
        EXPECT_EQ(guest_read8(0xFFFFFFF8u + i), (u8)(i + 4)) << i;
    guest_clear(0xFFFFFFFCu, 8);
    EXPECT_EQ(guest_read32(0xFFFFFFFCu), 0u);
    EXPECT_EQ(guest_read32(0), 0u);
    EXPECT_EQ(guest_read8(4), 0x10); /* the byte after the cleared range */
}

/* ---- computed targets at the edges --------------------------------------- */

static int calls_edge;
static void fn_edge(void)
{
    calls_edge++;
    cpu.esp += 4;
}
static const code_map_entry edge_map[] = {{0x401000, fn_edge}, {0x401100, fn_edge}};

/* The first and last thunk are thunks (the pushed return address goes, no
 * lookup); the addresses just outside the thunk range, 0, the top of the
 * space, inside a routine and past the map's last entry are no code, for a
 * call, a computed jump or return and a far call alike. */
static u32 edge_target;
static void call_edge(void) { rt_call_indirect(edge_target, 0x400123); }
static void jump_edge(void) { rt_jump_indirect(edge_target, 0x400123); }
static void far_edge(void) { rt_call_far(edge_target, 0x400123); }

TEST(CoreHostile, ThunkRangeEdges)
{
    test_guest_memory();
    test_use_program(edge_map, 2, 0);
    poll_flag = 0;
    for (u32 target : {0xFFF00000u, 0xFFF000FFu}) {
        cpu.esp = 0x90000 - 4;
        calls_edge = 0;
        rt_call_indirect(target, 0x400123);
        EXPECT_EQ(cpu.esp, 0x90000u) << std::hex << target;
        EXPECT_EQ(calls_edge, 0);
    }
}

TEST(CoreHostileDeath, TransfersToNoCodeStop)
{
    struct {
        void (*transfer)(void);
        const char *text;
    } kinds[] = {
        {call_edge, "FATAL: call to unknown code %08x from 00400123\n"},
        {jump_edge, "FATAL: jump to unknown code %08x from 00400123\n"},
        {far_edge, "FATAL: call to unknown code %08x from 00400123\n"},
    };
    test_guest_memory();
    for (auto &k : kinds) {
        for (u32 target : {0xFFEFFFFFu, 0xFFF00100u, 0u, 0xFFFFFFFFu, 0x401001u, 0x401104u}) {
            test_use_program(edge_map, 2, 0);
            cpu.esp = 0x90000;
            edge_target = target;
            std::string log = test_log_fixed("quendar_core_hostile.log");
            EXPECT_EXIT(k.transfer(), ::testing::ExitedWithCode(1), "");
            char line[80];
            snprintf(line, sizeof line, k.text, target);
            std::string text = test_read_file(log);
            EXPECT_EQ(text.rfind(line, 0), 0u) << text;
        }
    }
}

/* ---- callbacks and interrupts nested in each other ---------------------- */

/* A callback routine that runs another callback, which raises a guest
 * interrupt: each level sees its own arguments and frame, and each caller
 * finds its registers, flags, selectors and stack as it left them. */
static u32 nest_seen[3][3]; /* esp, first word, second word per level */

static void nest_inner_handler(void)
{
    nest_seen[2][0] = cpu.esp;
    nest_seen[2][1] = guest_read32(cpu.esp);
    nest_seen[2][2] = guest_read32(cpu.esp + 8);
    cpu.eax = cpu.ebx = cpu.esi = 0x33333333;
    cpu.cf = cpu.zf = 1;
    cpu.sel[SEG_ES] = 0x33;
    cpu.esp += 12;
}

static void nest_inner_callback(void)
{
    nest_seen[1][0] = cpu.esp;
    nest_seen[1][1] = guest_read32(cpu.esp + 4);
    nest_seen[1][2] = guest_read32(cpu.esp + 8);
    cpu_state mine = cpu;
    cpu.eax = cpu.edx = 0x22222222;
    rt_int(0x61, 0x402010);
    EXPECT_EQ(cpu.eax, 0x22222222u); /* the handler's registers are not kept */
    cpu = mine;
    cpu.eax = 0x22222222;
    cpu.esp += 4;
}

static void nest_outer_callback(void)
{
    nest_seen[0][0] = cpu.esp;
    nest_seen[0][1] = guest_read32(cpu.esp + 4);
    nest_seen[0][2] = guest_read32(cpu.esp + 8);
    cpu_state mine = cpu;
    rt_call_callback(0x402010, 0xB1, 0xB2);
    EXPECT_EQ(memcmp(&cpu, &mine, offsetof(cpu_state, fpr)), 0) << "the outer callback's state";
    cpu.eax = 0x11111111;
    cpu.esp += 4;
}

static const code_map_entry nest_map[] = {
    {0x402000, nest_outer_callback}, {0x402010, nest_inner_callback}, {0x402020, nest_inner_handler}};

TEST(CoreHostile, CallbacksAndInterruptsNested)
{
    test_guest_memory();
    test_use_program(nest_map, 3, 0);
    poll_flag = 0;
    for (u32 n = 0; n < 256; n++)
        pm_vectors[n] = RT_THUNK_BASE + n;
    pm_vectors[0x61] = 0x402020;
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90002;
    cpu.ecx = 0x1234;
    cpu.df = 1;
    cpu.sel[SEG_DS] = 0x18;
    cpu_state before = cpu;
    rt_call_callback(0x402000, 0xA1, 0xA2);
    EXPECT_EQ(memcmp(&cpu, &before, offsetof(cpu_state, fpr)), 0);
    u32 outer = (0x90002u - 16) & ~3u, inner = (outer - 16) & ~3u;
    EXPECT_EQ(nest_seen[0][0], outer);
    EXPECT_EQ(nest_seen[0][1], 0xA1u);
    EXPECT_EQ(nest_seen[0][2], 0xA2u);
    EXPECT_EQ(nest_seen[1][0], inner);
    EXPECT_EQ(nest_seen[1][1], 0xB1u);
    EXPECT_EQ(nest_seen[1][2], 0xB2u);
    EXPECT_EQ(nest_seen[2][0], inner - 12);
    EXPECT_EQ(nest_seen[2][1], RT_RET_IRQ);
    EXPECT_EQ(nest_seen[2][2], 0x202u);
}

/* ---- guest code that nests without end ----------------------------------- */

/* The host stack follows the guest's calls and interrupts: a guest routine
 * that calls itself through a pointer, or a handler that raises its own
 * interrupt, uses it up.  That ends in the fatal report with the registers
 * and exit code 1, not in a crash the log says nothing about. */
TEST(CoreHostile, EndlessNestingIsAFatalReport)
{
    for (const char *how : {"call", "int"}) {
        std::string log = test_temp_dir("deep") + "\\deep.log";
        int code = test_run_process(test_exe_dir() + "\\rt_probe.exe", std::string("deep ") + how,
                                    {"XQ_LOG=" + log, "XQ_HIDDEN=1"});
        std::string text = test_read_file(log);
        EXPECT_EQ(code, 1) << how << "\n" << text;
        EXPECT_EQ(text.rfind("FATAL: host stack overflow: guest calls or interrupts nested too deep\n"
                             "regs: eax=",
                             0),
                  0u)
            << how << "\n" << text;
        size_t stack = text.find("\n [esp+00]=");
        EXPECT_NE(stack, std::string::npos) << how << "\n" << text;
        EXPECT_NE(text.find(" [esp+3c]=", stack), std::string::npos) << how << "\n" << text;
        /* the guest stack went down with the nesting */
        size_t esp = text.find(" esp=");
        ASSERT_NE(esp, std::string::npos) << text;
        EXPECT_LT(strtoul(text.c_str() + esp + 5, 0, 16), 0x8000000ul - 0x1000) << how << "\n" << text;
    }
}

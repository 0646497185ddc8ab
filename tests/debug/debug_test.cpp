/* The debug aids in-process, on the tick seam: variable readers, dumps,
 * statistics, the keyboard log, the write watch on host writes, and the
 * profiler's counting step. */
#include "test_support.h"
#include "core/debug.h"
#include "core/debug_text.h"
#include "core/machine.h"
#include "video/profiler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

static u64 fake_ms;
static u64 fake_clock(void) { return fake_ms; }

struct DebugAids : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        test_log_begin();
        for (const char *v : {"XQ_WATCH", "XQ_WATCH_AT", "XQ_WATCH_BT", "XQ_DUMP", "XQ_DUMPMEM", "XQ_PEEK",
                              "XQ_STATS", "XQ_KBDLOG"})
            set_env(v, 0);
        debug_reset();
        debug_clock = fake_clock;
        fake_ms = 0;
    }
    void TearDown() override { debug_reset(); }
    static void set_env(const char *name, const char *value)
    {
        std::string s = std::string(name) + "=" + (value ? value : "");
        _putenv(s.c_str());
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

/* ---- variable readers --------------------------------------------------- */

TEST(DebugText, WatchSpecWithDefaultsAndRangesPast4GiB)
{
    struct {
        const char *text;
        u32 addr;
        u64 end;
        u32 count;
        int whole; /* the text is the form to its end */
    } cases[] = {
        {"4AD574", 0x4AD574, 0x4AD578, 200, 1},
        {"4ad574,8", 0x4AD574, 0x4AD57C, 200, 1},
        {"4AD574,10,50", 0x4AD574, 0x4AD584, 50, 1},
        {"0x4AD574,0X10,50", 0x4AD574, 0x4AD584, 50, 1},
        {"0x46c", 0x46C, 0x470, 200, 1},
        {"0", 0, 4, 200, 1},
        {"FFFFFFFC,10", 0xFFFFFFFC, 0x10000000Cull, 200, 1},
        {"", 0, 4, 200, 0},
        {",", 0, 0, 200, 0},
        {"zz", 0, 4, 200, 0},
        {"0x", 0, 4, 200, 0},
        {"1,2,", 1, 3, 0, 1},
        {"123456789ABC,4", 0x56789ABC, 0x56789AC0, 200, 1}, /* digits past 32 bits shift out */
        {"10,4,99999999999", 0x10, 0x14, 0xFFFFFFFFu, 1},
        {"10;4", 0x10, 0x14, 200, 0},
        {"46C h", 0x46C, 0x470, 200, 0},
    };
    for (auto &c : cases) {
        u32 addr, count;
        u64 end;
        EXPECT_EQ(debug_parse_watch(c.text, &addr, &end, &count), c.whole) << c.text;
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
}

TEST(DebugText, DumpRangeAndPeekList)
{
    u32 addr, len;
    debug_parse_dumpmem("400000", &addr, &len);
    EXPECT_EQ(addr, 0x400000u);
    EXPECT_EQ(len, 0x10000u);
    debug_parse_dumpmem("400000,200", &addr, &len);
    EXPECT_EQ(len, 0x200u);
    debug_parse_dumpmem("400000 20", &addr, &len);
    EXPECT_EQ(len, 0x20u);
    debug_parse_dumpmem("0x400000,0x200", &addr, &len);
    EXPECT_EQ(addr, 0x400000u);
    EXPECT_EQ(len, 0x200u);

    struct {
        const char *text;
        std::vector<u32> addrs;
    } cases[] = {
        {"100,200,300", {0x100, 0x200, 0x300}},
        {"0x100,0X200", {0x100, 0x200}},
        {"100,", {0x100}},
        {"100,,200", {0x100, 0, 0x200}},
        {"zz", {0, 0}},
        {"", {}},
    };
    for (auto &c : cases) {
        std::vector<u32> got;
        const char *p = c.text;
        u32 a;
        while (debug_next_peek(&p, &a) && got.size() < 100)
            got.push_back(a);
        EXPECT_EQ(got, c.addrs) << c.text;
    }
}

/* ---- dumps, statistics and the keyboard log ------------------------------- */

TEST_F(DebugAids, DumpEveryPeriodWithBacktraceAndEmptyLineWithoutPeeks)
{
    set_env("XQ_DUMP", "1000");
    cpu.eax = 0x11;
    cpu.esp = 0x1FF00;
    for (u64 t : {0, 400, 999, 1000, 1500, 2100})
        fake_ms = t, dump_service((void *)0x1234);
    std::string log = test_log_text();
    EXPECT_EQ(count(log, "dump: eax=00000011 ebx="), 3) << log;
    EXPECT_NE(log.find("esp=0001ff00 host 0000000000001234 base "), std::string::npos) << log;
    EXPECT_EQ(count(log, "\n\n"), 3) << log; /* the closing empty line of each block */
}

TEST_F(DebugAids, DumpPeeksAndMemoryAcross4GiB)
{
    guest_write32(0x500000, 0xCAFEBABE);
    guest_write32(0x500010, 0x01020304);
    for (u32 i = 0; i < 16; i++)
        guest_write8(0xFFFFFFF0u + i, (u8)(0xA0 + i)), guest_write8(i, (u8)(0x10 + i));
    std::string dir = test_temp_dir("dumpmem");
    CreateDirectoryA((dir + "\\build").c_str(), 0);
    char old_dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    SetCurrentDirectoryA(dir.c_str());
    set_env("XQ_DUMP", "1");
    set_env("XQ_PEEK", "500000,500010");
    set_env("XQ_DUMPMEM", "FFFFFFF0,20");
    dump_service(0);
    SetCurrentDirectoryA(old_dir);

    std::string log = test_log_text();
    EXPECT_NE(log.find("\n  [00500000]=cafebabe  [00500010]=01020304\n"), std::string::npos) << log;
    std::string mem = test_read_file(dir + "\\build\\mem.bin");
    ASSERT_EQ(mem.size(), 32u);
    for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ((u8)mem[i], 0xA0 + i);
        EXPECT_EQ((u8)mem[16 + i], 0x10 + i);
    }
}

/* A dump over memory the guest never touched writes the zeros it holds but
 * commits none of it: XQ_DUMPMEM=0,FFFFFFFF would otherwise commit the whole
 * 4 GiB.  The touched page before it is dumped as it is. */
TEST_F(DebugAids, DumpOfUntouchedMemoryCommitsNothing)
{
    const u32 untouched = 0xC0000000u;
    MEMORY_BASIC_INFORMATION mbi;
    ASSERT_EQ(VirtualQuery(guest_mem + untouched, &mbi, sizeof mbi), sizeof mbi);
    ASSERT_EQ(mbi.State, (DWORD)MEM_RESERVE);
    for (u32 i = 0; i < 16; i++)
        guest_write8(untouched - 16 + i, (u8)(0xC0 + i));
    std::string dir = test_temp_dir("dumpreserved");
    CreateDirectoryA((dir + "\\build").c_str(), 0);
    char old_dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    SetCurrentDirectoryA(dir.c_str());
    set_env("XQ_DUMP", "1");
    set_env("XQ_DUMPMEM", "BFFFFFF0,100010");
    u32 commits = rt_on_demand_commit_count();
    dump_service(0);
    SetCurrentDirectoryA(old_dir);

    EXPECT_EQ(rt_on_demand_commit_count(), commits);
    ASSERT_EQ(VirtualQuery(guest_mem + untouched + 0xF0000, &mbi, sizeof mbi), sizeof mbi);
    EXPECT_EQ(mbi.State, (DWORD)MEM_RESERVE);
    std::string mem = test_read_file(dir + "\\build\\mem.bin");
    ASSERT_EQ(mem.size(), 0x100010u);
    for (u32 i = 0; i < 16; i++)
        EXPECT_EQ((u8)mem[i], 0xC0 + i);
    EXPECT_EQ(mem.find_first_not_of('\0', 16), std::string::npos);
}

/* Without a build folder in the current folder the dump cannot be written:
 * one log line says so, however many dumps follow. */
TEST_F(DebugAids, UnwritableMemoryDumpIsLoggedOnce)
{
    std::string dir = test_temp_dir("nodump");
    char old_dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    SetCurrentDirectoryA(dir.c_str());
    set_env("XQ_DUMP", "100");
    set_env("XQ_DUMPMEM", "400000,10");
    for (u64 t : {0, 100, 200})
        fake_ms = t, dump_service(0);
    SetCurrentDirectoryA(old_dir);
    std::string log = test_log_text();
    EXPECT_EQ(count(log, "dump: eax="), 3) << log;
    EXPECT_EQ(count(log, "dump: cannot write build/mem.bin in the current folder ("), 1) << log;
}

TEST_F(DebugAids, StatisticsLineAlwaysReportsNoVoices)
{
    set_env("XQ_STATS", "250");
    for (u64 t : {0, 100, 250, 499})
        fake_ms = t, stats_service();
    std::string log = test_log_text();
    EXPECT_EQ(count(log, "stats t="), 2) << log;
    EXPECT_NE(log.find("stats t=0 heap "), std::string::npos) << log;
    EXPECT_NE(log.find("stats t=250 heap "), std::string::npos) << log;
    EXPECT_EQ(count(log, " voices -1\n"), 2) << log;
}

TEST_F(DebugAids, PeriodsAreReadOncePerProcess)
{
    stats_service(); /* XQ_STATS unset at the first call: off for good */
    set_env("XQ_STATS", "1");
    fake_ms = 5000;
    stats_service();
    EXPECT_EQ(test_log_text().find("stats"), std::string::npos);
}

TEST_F(DebugAids, KeyboardLogLinePerScancode)
{
    set_env("XQ_KBDLOG", "1");
    irq_reset();
    kbd_ring_push(0x1E);
    kbd_ring_push(0x9E);
    rt_service();
    std::string log = test_log_text();
    EXPECT_NE(log.find("kbd irq 1e host "), std::string::npos) << log;
    EXPECT_NE(log.find("kbd irq 9e host "), std::string::npos) << log;
    EXPECT_EQ(count(log, "kbd irq "), 2) << log;
}

/* ---- write watch ------------------------------------------------------------- */

TEST_F(DebugAids, WatchLogsCountedWritesWithTheValueAfterThenEnds)
{
    const u32 at = 0x4AD574;
    guest_write32(at, 100);
    set_env("XQ_WATCH", "4AD574,4,5");
    set_env("XQ_WATCH_AT", "1000");
    watch_service(); /* before its time: nothing armed */
    guest_write32(at, 100);
    EXPECT_EQ(test_log_text().find("watch:"), std::string::npos);
    fake_ms = 1000;
    watch_service();
    for (u32 v = 101; v <= 110; v++) {
        guest_write32(at, v);
        guest_write32(at + 8, v); /* elsewhere on the page: single-stepped, not logged */
    }
    EXPECT_EQ(guest_read32(at), 110u); /* no write was lost */
    EXPECT_EQ(guest_read32(at + 8), 110u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("watch: armed on 004ad574-004ad578\n"), std::string::npos) << log;
    EXPECT_EQ(count(log, "watch: write to"), 5) << log;
    for (u32 v = 101; v <= 105; v++) { /* the value each write left */
        char line[64];
        snprintf(line, sizeof line, "watch: write to 004ad574 (now %08x) host ", v);
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    /* the count is used up: the page stays writable */
    MEMORY_BASIC_INFORMATION mbi;
    VirtualQuery(guest_mem + at, &mbi, sizeof mbi);
    EXPECT_EQ(mbi.Protect, (DWORD)PAGE_READWRITE);
}

TEST_F(DebugAids, WatchBacktraceAndNeverArmedWithoutTheTime)
{
    set_env("XQ_WATCH", "4AD574");
    watch_service();
    guest_write32(0x4AD574, 1);
    EXPECT_EQ(test_log_text().find("watch:"), std::string::npos);

    debug_reset();
    set_env("XQ_WATCH_AT", "0");
    set_env("XQ_WATCH_BT", "1");
    watch_service();
    guest_write32(0x4AD574, 2);
    std::string log = test_log_text();
    EXPECT_NE(log.find("watch: write to 004ad574 (now 00000002)"), std::string::npos) << log;
    EXPECT_NE(log.find("watch backtrace"), std::string::npos) << log;
}

TEST_F(DebugAids, WatchCommitsAFreshPageBeforeProtectingIt)
{
    const u32 at = 0x3F000100; /* above the memory committed at start */
    set_env("XQ_WATCH", "3F000100,4,1");
    set_env("XQ_WATCH_AT", "0");
    watch_service();
    guest_write32(at, 7);
    EXPECT_EQ(guest_read32(at), 7u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("watch: write to 3f000100 (now 00000007)"), std::string::npos) << log;
}

/* Every address may be watched: the first page too, where the runtime
 * writes the BIOS tick count at 46Ch, and address 0 itself.  The spelling
 * with 0x reads as the same address. */
TEST_F(DebugAids, WatchOnTheFirstPageAndAddressZero)
{
    struct {
        const char *spec;
        u32 at;
        const char *armed;
    } cases[] = {
        {"0x46C,4,3", 0x46C, "watch: armed on 0000046c-00000470\n"},
        {"46c,4,3", 0x46C, "watch: armed on 0000046c-00000470\n"},
        {"0,4,3", 0, "watch: armed on 00000000-00000004\n"},
    };
    set_env("XQ_WATCH_AT", "0");
    for (auto &c : cases) {
        debug_reset();
        test_log_begin();
        set_env("XQ_WATCH", c.spec);
        watch_service();
        for (u32 v = 1; v <= 4; v++)
            guest_write32(c.at, 0x1000 + v);
        EXPECT_EQ(guest_read32(c.at), 0x1004u) << c.spec;
        std::string log = test_log_text();
        EXPECT_NE(log.find(c.armed), std::string::npos) << c.spec << "\n" << log;
        EXPECT_EQ(count(log, "watch: write to"), 3) << c.spec << "\n" << log;
        char line[64];
        snprintf(line, sizeof line, "watch: write to %08x (now 00001003) host ", c.at);
        EXPECT_NE(log.find(line), std::string::npos) << c.spec << "\n" << log;
    }
}

/* A text that is not address[,length[,count]] arms nothing and says so. */
TEST_F(DebugAids, WatchTextThatIsNotAnAddressIsRefusedWithALine)
{
    set_env("XQ_WATCH_AT", "0");
    for (const char *spec : {"zz", "46C h", "0x", ",4"}) {
        debug_reset();
        test_log_begin();
        set_env("XQ_WATCH", spec);
        watch_service();
        guest_write32(0, 5); /* the first page is not protected */
        std::string log = test_log_text();
        EXPECT_NE(log.find(std::string("watch: XQ_WATCH=") + spec + " not used: expected address[,length[,count]]"),
                  std::string::npos)
            << spec << "\n" << log;
        EXPECT_EQ(log.find("watch: armed"), std::string::npos) << spec << "\n" << log;
    }
}

/* ---- profiler counting ------------------------------------------------------- */

/* 16-byte lines whose offsets all have the home slot given: (offset >> 4)
 * times 9E3779B1h has that slot in its top 20 bits, so the lines come from
 * the multiplier's inverse modulo 2^32. */
static std::vector<u32> lines_with_home(u32 slot, size_t want)
{
    u32 inverse = 1;
    for (int i = 0; i < 5; i++)
        inverse *= 2 - 0x9E3779B1u * inverse;
    std::vector<u32> lines;
    for (u32 low = 0; low < 0x1000 && lines.size() < want; low++) {
        u32 line = ((slot << 12) | low) * inverse;
        if (line < 0x10000000u)
            lines.push_back(line);
    }
    return lines;
}

TEST(Profiler, OffsetsOfOneHomeSlotTakeNeighboursAndTheSixtyFifthIsDropped)
{
    std::vector<u32> offsets(PROF_SLOTS), hits(PROF_SLOTS);
    u32 base = 0x12340;
    u32 home = prof_home_slot(base);
    for (u32 i = 0; i < 16; i++) /* one 16-byte line: one home slot */
        EXPECT_EQ(prof_count(offsets.data(), hits.data(), base + i), (s32)((home + i) % PROF_SLOTS));
    EXPECT_EQ(prof_count(offsets.data(), hits.data(), base + 3), (s32)((home + 3) % PROF_SLOTS));
    EXPECT_EQ(hits[(home + 3) % PROF_SLOTS], 2u);

    /* 65 offsets of the last slot: the probe wraps round to slot 62, the
     * 65th finds no place */
    std::vector<u32> o2(PROF_SLOTS), h2(PROF_SLOTS);
    std::vector<u32> same;
    for (u32 line : lines_with_home(PROF_SLOTS - 1, 8))
        for (u32 b = 0; b < 16 && same.size() < 65; b++)
            same.push_back((line << 4) + b);
    ASSERT_EQ(same.size(), 65u);
    for (u32 i = 0; i < 65; i++)
        ASSERT_EQ(prof_home_slot(same[i]), PROF_SLOTS - 1);
    for (u32 i = 0; i < 64; i++)
        EXPECT_EQ(prof_count(o2.data(), h2.data(), same[i]), (s32)((PROF_SLOTS - 1 + i) % PROF_SLOTS)) << i;
    EXPECT_EQ(prof_count(o2.data(), h2.data(), same[64]), -1);
    EXPECT_EQ(h2[62], 1u);
    EXPECT_EQ(h2[63], 0u);
}

/* The histogram's lines: every slot with a count, offset 0 included, in
 * slot order; a stream that takes no writes (as a full disk) is a failure,
 * never a whole report. */
TEST(Profiler, HistogramLinesAndAFailedWrite)
{
    std::vector<u32> offsets(PROF_SLOTS), hits(PROF_SLOTS);
    offsets[5] = 0, hits[5] = 3;
    offsets[7] = 0xABC, hits[7] = 1;
    offsets[9] = 0x10, hits[9] = 0;
    offsets[PROF_SLOTS - 1] = 0xFFFFFFFFu, hits[PROF_SLOTS - 1] = 0xFFFFFFFFu;
    std::string path = test_temp_dir("profwrite") + "\\lines.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    EXPECT_EQ(prof_write_lines(f, offsets.data(), hits.data()), 1);
    fclose(f);
    EXPECT_EQ(test_read_file(path), "0 3\r\nabc 1\r\nffffffff 4294967295\r\n");

    f = fopen(path.c_str(), "r"); /* open, but every write fails */
    ASSERT_TRUE(f);
    EXPECT_EQ(prof_write_lines(f, offsets.data(), hits.data()), 0);
    fclose(f);
    EXPECT_EQ(test_read_file(path), "0 3\r\nabc 1\r\nffffffff 4294967295\r\n");
}

/* ---- profiler stop ------------------------------------------------------- */

struct profiler_stop {
    HANDLE main_thread;
    bool stopped;
    DWORD main_suspended; /* the main thread's suspend count after the stop */
};

static DWORD WINAPI stop_profiler(void *arg)
{
    profiler_stop *s = (profiler_stop *)arg;
    s->stopped = prof_stop();
    s->main_suspended = SuspendThread(s->main_thread);
    ResumeThread(s->main_thread);
    return 0;
}

/* The stop ends the sampler whether it samples or still waits out
 * XQ_PROF_AFTER, and leaves the main thread running. */
TEST(Profiler, StopEndsTheSamplerAndLeavesTheMainThreadRunning)
{
    struct {
        const char *prof, *after;
        bool running;
    } cases[] = {
        {"", "", false},
        {"1", "", true},
        {"1", "600000", true},
    };
    HANDLE self;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    for (auto &c : cases) {
        _putenv((std::string("XQ_PROF=") + c.prof).c_str());
        _putenv((std::string("XQ_PROF_AFTER=") + c.after).c_str());
        prof_start();
        for (volatile u32 spin = 0; spin < 20000000u; spin++) /* samples of a busy thread */
            ;
        profiler_stop s = {self, false, ~0u};
        HANDLE stopper = CreateThread(0, 0, stop_profiler, &s, 0, 0);
        ASSERT_TRUE(stopper);
        ASSERT_EQ(WaitForSingleObject(stopper, 30000), WAIT_OBJECT_0) << c.prof << " " << c.after;
        CloseHandle(stopper);
        EXPECT_EQ(s.stopped, c.running) << c.prof << " " << c.after;
        EXPECT_EQ(s.main_suspended, 0u) << "the main thread was left suspended";
        EXPECT_FALSE(prof_stop());
    }
    CloseHandle(self);
    _putenv("XQ_PROF=");
    _putenv("XQ_PROF_AFTER=");
}

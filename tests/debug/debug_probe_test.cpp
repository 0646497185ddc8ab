/* The debug aids and the profiler in a process that starts like quendar.exe
 * and runs the translated spin guest: host addresses in the log and in
 * prof.txt are turned into functions with the probe's own symbol list. */
#include "test_support.h"
#include "../guests/roundtrip_check.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <windows.h>

struct host_symbol {
    u64 addr;
    std::string name;
};

/* The probe's text symbols (nm -n), sorted by address. */
static const std::vector<host_symbol> &probe_symbols(void)
{
    static std::vector<host_symbol> syms;
    if (!syms.empty())
        return syms;
    std::istringstream in(test_read_file(test_exe_dir() + "\\debug_probe.syms"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long addr;
        char kind;
        char name[512];
        if (sscanf(line.c_str(), "%llx %c %511[^\r\n]", &addr, &kind, name) == 3 && (kind == 'T' || kind == 't'))
            syms.push_back({addr, name});
    }
    return syms;
}

/* A field of the probe's PE32+ optional header, 0 when the file is short. */
static u64 probe_optional_header(u32 field, u32 bytes)
{
    std::string exe = test_read_file(test_exe_dir() + "\\debug_probe.exe");
    if (exe.size() < 0x40)
        return 0;
    u32 pe = *(const u32 *)&exe[0x3C];
    if ((u64)pe + 24 + field + bytes > exe.size())
        return 0;
    return bytes == 8 ? *(const u64 *)&exe[pe + 24 + field] : *(const u32 *)&exe[pe + 24 + field];
}

/* The preferred image base: symbol addresses are relative to it. */
static u64 probe_image_base(void) { return probe_optional_header(24, 8); }

/* SizeOfImage: offsets at or beyond it lie in other modules (a DLL that the
 * loader placed just above the program), not in the program's functions. */
static u64 probe_image_size(void) { return probe_optional_header(56, 4); }

/* The translated function at a host offset.  A guest routine may have two
 * bodies besides its entry: the direct-call body (named with _direct) and the
 * one the code map reaches (named with _map): each counts as the routine. */
static std::string function_at_offset(u64 offset)
{
    const std::vector<host_symbol> &syms = probe_symbols();
    u64 addr = probe_image_base() + offset;
    auto it = std::upper_bound(syms.begin(), syms.end(), addr,
                               [](u64 a, const host_symbol &s) { return a < s.addr; });
    if (it == syms.begin())
        return "";
    std::string name = std::prev(it)->name;
    for (const char *suffix : {"_map(", "_direct("}) {
        size_t body = name.find(suffix);
        if (body != std::string::npos)
            name.erase(body, strlen(suffix) - 1);
    }
    return name;
}

static u32 guest_symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\SPIN.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

static std::string spin_function(void)
{
    char name[32];
    snprintf(name, sizeof name, "spin_%x()", guest_symbol("spin")); /* demangled */
    return name;
}

struct probe_run {
    int code;
    std::string dir, log;
};

/* Runs the probe on a fresh installation holding the spin guest (or the
 * program bytes given), for the seconds given, in a working folder of its
 * own that has a build folder. */
static probe_run run_probe_in(const std::string &dir, int seconds, std::vector<std::string> env,
                              const std::string &program = "")
{
    probe_run r;
    r.dir = dir;
    std::string root = r.dir + "\\game";
    CreateDirectoryA(root.c_str(), 0);
    CreateDirectoryA((root + "\\hd").c_str(), 0);
    CreateDirectoryA((r.dir + "\\build").c_str(), 0);
    if (program.empty())
        CopyFileA((test_exe_dir() + "\\SPIN.EXE").c_str(), (root + "\\hd\\QUENDAR.EXE").c_str(), FALSE);
    else
        test_write_file(root + "\\hd\\QUENDAR.EXE", program.data(), program.size());
    env.push_back("XQ_LOG=" + r.dir + "\\quendar.log");
    env.push_back("XQ_ARGS=" + std::to_string(seconds));
    r.code = test_run_process(test_exe_dir() + "\\debug_probe.exe", "--root \"" + root + "\"", env, r.dir);
    r.log = test_read_file(r.dir + "\\quendar.log");
    return r;
}

static probe_run run_probe(const char *tag, int seconds, std::vector<std::string> env,
                           const std::string &program = "")
{
    return run_probe_in(test_temp_dir(tag), seconds, env, program);
}

static std::vector<std::string> lines_with(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

/* "host %p base %p" of a log line as an offset into the image. */
static u64 host_offset(const std::string &line)
{
    unsigned long long host = 0, base = 0;
    size_t at = line.find(" host ");
    if (at == std::string::npos || sscanf(line.c_str() + at, " host %llx base %llx", &host, &base) != 2)
        return ~0ull;
    return host - base;
}

/* The probe's last exit step found the profiler's sampler still running. */
static bool sampler_left_at_exit(const probe_run &r)
{
    return r.log.find("probe: sampler still running at exit") != std::string::npos;
}

static bool file_exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(DebugProbe, ProfilerFindsTheSpinFunction)
{
    probe_run r = run_probe("prof", 4, {"XQ_PROF=1"});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NE(r.log.find("prof: sampling the game thread\n"), std::string::npos) << r.log;
    EXPECT_FALSE(sampler_left_at_exit(r)) << r.log;
    std::string text = test_read_file(r.dir + "\\prof.txt");
    ASSERT_FALSE(text.empty());

    std::map<std::string, u64> per_function;
    std::map<u32, int> seen;
    u64 in_image = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "lines end in CR LF";
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        unsigned offset, count;
        char tail;
        ASSERT_EQ(sscanf(line.c_str(), "%x %u%c", &offset, &count, &tail), 2) << line;
        ASSERT_EQ(line.find_first_of("ABCDEF"), std::string::npos) << line;
        EXPECT_EQ(seen[offset]++, 0) << "offset twice: " << line;
        std::string fn = function_at_offset(offset);
        if (fn.empty() || offset >= probe_image_size())
            continue;
        per_function[fn] += count;
        in_image += count;
    }
    std::string spin = spin_function();
    ASSERT_GT(in_image, 0u);
    u64 spin_hits = per_function[spin];
    EXPECT_GT(spin_hits * 2, in_image) << spin << " " << spin_hits << " of " << in_image;
    for (auto &f : per_function) {
        if (f.first != spin) {
            EXPECT_GT(spin_hits, f.second) << f.first;
        }
    }
}

/* prof.txt cannot be written where a folder of its working name is in the
 * way: one log line, though the sampler tries every two seconds. */
TEST(DebugProbe, UnwritableProfileIsLoggedOnce)
{
    std::string dir = test_temp_dir("noprof");
    CreateDirectoryA((dir + "\\prof.txt.tmp").c_str(), 0);
    probe_run r = run_probe_in(dir, 5, {"XQ_PROF=1"});
    ASSERT_EQ(r.code, 0) << r.log;
    std::vector<std::string> lines = lines_with(r.log, "prof: cannot write");
    ASSERT_EQ(lines.size(), 1u) << r.log;
    EXPECT_EQ(lines[0].rfind("prof: cannot write prof.txt.tmp in the current folder (", 0), 0u) << lines[0];
    EXPECT_FALSE(file_exists(dir + "\\prof.txt"));
}

/* A folder named prof.txt: the histogram is written whole beside it but
 * cannot take its place; one log line says so, and the folder stays. */
TEST(DebugProbe, ProfileThatCannotReplaceItsFileIsLoggedOnce)
{
    std::string dir = test_temp_dir("profdir");
    CreateDirectoryA((dir + "\\prof.txt").c_str(), 0);
    probe_run r = run_probe_in(dir, 5, {"XQ_PROF=1"});
    ASSERT_EQ(r.code, 0) << r.log;
    std::vector<std::string> lines = lines_with(r.log, "prof: cannot write");
    ASSERT_EQ(lines.size(), 1u) << r.log;
    EXPECT_EQ(lines[0].rfind("prof: cannot write prof.txt in the current folder (cannot replace it)", 0), 0u)
        << lines[0];
    EXPECT_EQ(GetFileAttributesA((dir + "\\prof.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

TEST(DebugProbe, WatchLogsFiftyConsecutiveWritesFromTheSpinFunction)
{
    char watch[64];
    snprintf(watch, sizeof watch, "XQ_WATCH=%x,4,50", guest_symbol("counter"));
    /* each watched write is a fault and a single step through Wine: three
     * seconds leave room for fifty on a loaded machine */
    probe_run r = run_probe("watch", 3, {watch, "XQ_WATCH_AT=0", "XQ_WATCH_BT=1"});
    ASSERT_EQ(r.code, 0) << r.log; /* no write lost: the counter ran */
    std::vector<std::string> writes = lines_with(r.log, "watch: write to");
    ASSERT_EQ(writes.size(), 50u) << r.log;
    u32 first = 0;
    for (size_t i = 0; i < writes.size(); i++) {
        unsigned addr, before;
        ASSERT_EQ(sscanf(writes[i].c_str(), "watch: write to %x (now %x)", &addr, &before), 2) << writes[i];
        EXPECT_EQ(addr, guest_symbol("counter"));
        if (i == 0)
            first = before;
        EXPECT_EQ(before, first + i) << writes[i];
        EXPECT_EQ(function_at_offset(host_offset(writes[i])), spin_function()) << writes[i];
    }
    EXPECT_EQ(lines_with(r.log, "  watch backtrace:").size(), 50u);
    /* without XQ_PROF no profiler */
    EXPECT_EQ(r.log.find("prof:"), std::string::npos);
    EXPECT_FALSE(file_exists(r.dir + "\\prof.txt"));
}

/* The runtime's own write of the BIOS tick count at 46Ch lies on the first
 * page: watched (spelled with 0x), each tick is logged with the count it
 * left, one more than the line before, and the program runs to its end. */
TEST(DebugProbe, WatchOnTheBiosTickCountSeesEachTick)
{
    probe_run r = run_probe("watch46c", 2, {"XQ_WATCH=0x46C,4,5", "XQ_WATCH_AT=0"});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NE(r.log.find("watch: armed on 0000046c-00000470\n"), std::string::npos) << r.log;
    std::vector<std::string> writes = lines_with(r.log, "watch: write to");
    ASSERT_EQ(writes.size(), 5u) << r.log;
    unsigned first = 0;
    for (size_t i = 0; i < writes.size(); i++) {
        unsigned addr, now;
        ASSERT_EQ(sscanf(writes[i].c_str(), "watch: write to %x (now %x)", &addr, &now), 2) << writes[i];
        EXPECT_EQ(addr, 0x46Cu);
        if (i == 0)
            first = now;
        EXPECT_EQ(now, first + i) << writes[i];
    }
    EXPECT_GT(first, 0u) << "the value after the first tick";
}

TEST(DebugProbe, DumpsPeeksMemoryAndStatistics)
{
    char mem[64], peek[64];
    snprintf(mem, sizeof mem, "XQ_DUMPMEM=%x,20", guest_symbol("pattern"));
    snprintf(peek, sizeof peek, "XQ_PEEK=%x,%x", guest_symbol("spin_ptr"), guest_symbol("pattern"));
    probe_run r = run_probe("dump", 2, {"XQ_DUMP=250", mem, peek, "XQ_STATS=250", "XQ_PROF=1", "XQ_PROF_AFTER=60000"});
    ASSERT_EQ(r.code, 0) << r.log;
    std::vector<std::string> dumps = lines_with(r.log, "dump: eax=");
    ASSERT_GE(dumps.size(), 3u) << r.log;
    int in_spin = 0;
    for (const std::string &d : dumps)
        in_spin += function_at_offset(host_offset(d)) == spin_function();
    EXPECT_GE(in_spin, 2) << r.log;

    char site[32], peeked[64];
    snprintf(site, sizeof site, " %08x", guest_symbol("call_site"));
    int backtraces_with_site = 0;
    for (const std::string &b : lines_with(r.log, "  dump backtrace:"))
        backtraces_with_site += b.find(site) != std::string::npos;
    EXPECT_GE(backtraces_with_site, 2) << r.log;
    snprintf(peeked, sizeof peeked, "  [%08x]=%08x  [%08x]=%08x", guest_symbol("spin_ptr"), guest_symbol("spin"),
             guest_symbol("pattern"), 0x4E455551u /* "QUEN" */);
    EXPECT_GE(lines_with(r.log, peeked).size(), 3u) << r.log;

    EXPECT_EQ(test_read_file(r.dir + "\\build\\mem.bin"), std::string("QUENDAR-DUMP-PATTERN-0123456789\0", 32));
    std::vector<std::string> stats = lines_with(r.log, "stats t=");
    ASSERT_GE(stats.size(), 3u);
    for (const std::string &s : stats)
        EXPECT_NE(s.find(" voices -1"), std::string::npos) << s;

    /* the profiler waits longer than the run: no file, and the exit ends
     * the waiting sampler too */
    EXPECT_NE(r.log.find("prof: sampling the game thread\n"), std::string::npos);
    EXPECT_FALSE(sampler_left_at_exit(r)) << r.log;
    EXPECT_FALSE(file_exists(r.dir + "\\prof.txt"));
}

/* ---- the program file checked against the translated one -------------------- */

static std::string fatal_line(const std::string &log)
{
    std::vector<std::string> lines = lines_with(log, "FATAL: ");
    return lines.empty() ? "" : lines[0];
}

/* A game program that is not the file the build translated (a damaged
 * header, another version of the file) is refused before it runs, with a
 * line that names the file and what differs. */
TEST(DebugProbe, AProgramFileUnlikeTheTranslatedOneIsFatal)
{
    std::string spin = test_read_file(test_exe_dir() + "\\SPIN.EXE");
    ASSERT_GT(spin.size(), 0x100u);
    u32 le = *(const u32 *)&spin[0x3C];
    ASSERT_EQ(spin.compare(le, 2, "LE"), 0);
    std::string damaged = spin;
    damaged[le + 0x28] = 1, damaged[le + 0x29] = damaged[le + 0x2A] = damaged[le + 0x2B] = 0; /* page size 1 */
    std::string longer = spin + std::string(16, '\0');
    char sizes[96], crc_text[32];
    snprintf(sizes, sizeof sizes, "it is %zu bytes long, the translated program %zu bytes", longer.size(),
             spin.size());
    snprintf(crc_text, sizeof crc_text, "(both %zu bytes)", spin.size());
    struct {
        const char *tag;
        std::string program;
        std::string differs;
    } cases[] = {
        {"damaged", damaged, crc_text},
        {"longer", longer, sizes},
    };
    for (auto &c : cases) {
        probe_run r = run_probe(c.tag, 1, {}, c.program);
        EXPECT_EQ(r.code, 1) << c.tag << "\n" << r.log;
        std::string line = fatal_line(r.log);
        EXPECT_NE(line.find("\\game\\hd\\QUENDAR.EXE is not the program this build was made from: "),
                  std::string::npos)
            << c.tag << "\n" << r.log;
        EXPECT_NE(line.find(c.differs), std::string::npos) << c.tag << "\n" << r.log;
        EXPECT_EQ(r.log.find("loaded QUENDAR"), std::string::npos) << c.tag << ": nothing ran\n" << r.log;
    }
}

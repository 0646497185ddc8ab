#include "test_support.h"
#include "startup.h"

#include <gtest/gtest.h>
#include <windows.h>

/* ---- argument walk ---------------------------------------------------- */

TEST(Startup, RootArgumentCases)
{
    struct {
        std::vector<const char *> args;
        const char *root;
    } cases[] = {
        {{}, "C:\\prog\\game"},
        {{"--root", "D:\\data"}, "D:\\data"},
        {{"--root"}, "C:\\prog\\game"},
        {{"--root", "A", "--root", "B"}, "B"},
        {{"--state", "--root", "D:\\x"}, "C:\\prog\\game"},
        {{"--state"}, "C:\\prog\\game"},
        {{"-x", "--ROOT", "E", "--root", "F", "junk"}, "F"},
        {{"--state", "s", "--root", "G"}, "G"},
    };
    for (auto &c : cases) {
        std::vector<char *> argv;
        argv.push_back((char *)"quendar.exe");
        for (const char *a : c.args)
            argv.push_back((char *)a);
        rt_parse_args((int)argv.size(), argv.data(), "C:\\prog");
        EXPECT_STREQ(root_dir, c.root);
    }
}

TEST(Startup, RootIsCutTo511Characters)
{
    std::string longer(600, 'r');
    char *argv[] = {(char *)"q", (char *)"--root", (char *)longer.c_str()};
    rt_parse_args(3, argv, "C:\\p");
    EXPECT_EQ(strlen(root_dir), 511u);
}

/* ---- the real program, as a child process ----------------------------- */

static std::string quendar_exe(void) { return test_exe_dir() + "\\quendar.exe"; }

TEST(Startup, BannerAndRootInTheLog)
{
    std::string dir = test_temp_dir("banner");
    std::string log = dir + "\\q.log";
    int code = test_run_process(quendar_exe(), "--state x --root " + dir + "\\inst extra",
                                {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"});
    std::string text = test_read_file(log);
    EXPECT_EQ(text.rfind("Xandrel Quendar - Tesmar runtime\nroot: " + dir + "\\inst\n", 0), 0u)
        << text;
    /* start-up went on to the game program, which this empty root cannot run */
    EXPECT_NE(text.find("FATAL: "), std::string::npos) << text;
    EXPECT_EQ(code, 1);
}

/* An XQ_LOG that cannot be written falls back to quendar.log beside the
 * program, which names the path that failed. */
TEST(Startup, LogInAMissingFolderFallsBackToTheDefaultLog)
{
    std::string dir = test_temp_dir("nolog");
    std::string exe = dir + "\\quendar.exe";
    ASSERT_TRUE(CopyFileA(quendar_exe().c_str(), exe.c_str(), FALSE));
    std::string log = dir + "\\no\\such\\folder\\q.log";
    int code = test_run_process(exe, "--root " + dir, {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(code, 1); /* the same end as with a log: no game to run */
    std::string text = test_read_file(dir + "\\quendar.log");
    EXPECT_EQ(text.rfind("log: cannot write XQ_LOG=" + log + " (Windows error 3); logging to " + dir +
                             "\\quendar.log instead\n"
                             "Xandrel Quendar - Tesmar runtime\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("FATAL: "), std::string::npos) << text;
    /* drive C: was prepared under the root all the same */
    EXPECT_NE(GetFileAttributesA((dir + "\\hd").c_str()), INVALID_FILE_ATTRIBUTES);
}

/* A second instance started from the same folder while the first runs logs
 * to quendar-2.log and says so; the first keeps its log whole. */
TEST(Startup, SecondInstanceLeavesTheFirstInstancesLogAlone)
{
    std::string dir = test_temp_dir("twice");
    std::string exe = dir + "\\rt_probe.exe";
    ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\rt_probe.exe").c_str(), exe.c_str(), FALSE));
    std::string first_log = dir + "\\quendar.log", second_log = dir + "\\quendar-2.log";
    std::string event_name = "quendar_log_hold_" + std::to_string(GetCurrentProcessId());
    HANDLE go = CreateEventA(0, TRUE, FALSE, event_name.c_str());
    ASSERT_TRUE(go);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cmd = "\"" + exe + "\" log-hold " + event_name;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    ASSERT_TRUE(CreateProcessA(exe.c_str(), line.data(), 0, 0, FALSE, 0, 0, dir.c_str(), &si, &pi));
    /* the first instance has its log open once its first line is there */
    for (int i = 0; i < 600 && test_read_file(first_log).empty(); i++)
        Sleep(100);
    EXPECT_EQ(test_read_file(first_log), "first instance begins\n");

    EXPECT_EQ(test_run_process(exe, "log-line", {}, dir), 0);
    SetEvent(go);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD first_code = 99;
    GetExitCodeProcess(pi.hProcess, &first_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(go);

    EXPECT_EQ(first_code, 0u);
    EXPECT_EQ(test_read_file(first_log), "first instance begins\nfirst instance ends\n");
    EXPECT_EQ(test_read_file(second_log), "log: " + first_log + " is in use by another instance; this one logs to " +
                                              second_log + "\na line of its own\n");
    /* with the first instance gone, the next start takes quendar.log again */
    EXPECT_EQ(test_run_process(exe, "log-line", {}, dir), 0);
    EXPECT_EQ(test_read_file(first_log), "a line of its own\n");
}

TEST(Startup, NumberedLogNames)
{
    struct {
        const char *base, *name;
    } cases[] = {
        {"C:\\g\\quendar.log", "C:\\g\\quendar-3.log"},
        {"C:\\g.d\\run", "C:\\g.d\\run-3"},
        {"log", "log-3"},
        {"C:\\a.b\\x.y.txt", "C:\\a.b\\x.y-3.txt"},
    };
    for (auto &c : cases) {
        char out[64];
        rt_log_numbered_name(out, sizeof out, c.base, 3);
        EXPECT_STREQ(out, c.name) << c.base;
    }
}

/* ---- fatal report ------------------------------------------------------ */

static std::string run_probe(const std::string &args, int *code)
{
    std::string log = test_temp_dir("probe") + "\\probe.log";
    *code = test_run_process(test_exe_dir() + "\\rt_probe.exe", args,
                             {"XQ_LOG=" + log, "XQ_HIDDEN=1"});
    return test_read_file(log);
}

TEST(Startup, FatalReportWithRegistersAndStack)
{
    int code;
    std::string text = run_probe("fatal 2000", &code);
    EXPECT_EQ(code, 1);
    std::string expect =
        "FATAL: probe failure 42\n"
        "regs: eax=11111111 ecx=22222222 edx=33333333 ebx=44444444 esp=00002000 ebp=66666666 "
        "esi=77777777 edi=88888888\n"
        " [esp+00]=a0000000 [esp+04]=a0000001 [esp+08]=a0000002 [esp+0c]=a0000003"
        " [esp+10]=a0000004 [esp+14]=a0000005 [esp+18]=a0000006 [esp+1c]=a0000007"
        " [esp+20]=a0000008 [esp+24]=a0000009 [esp+28]=a000000a [esp+2c]=a000000b"
        " [esp+30]=a000000c [esp+34]=a000000d [esp+38]=a000000e [esp+3c]=a000000f\n";
    EXPECT_EQ(text, expect);
}

TEST(Startup, FatalStackAddressesWrap)
{
    int code;
    std::string text = run_probe("fatal fffffff8", &code);
    EXPECT_EQ(code, 1);
    /* the probe wrote a0000000+i at FFFFFFF8h + 4i, wrapping to 0, 4, ... */
    EXPECT_NE(text.find("esp=fffffff8"), std::string::npos) << text;
    EXPECT_NE(text.find(" [esp+00]=a0000000 [esp+04]=a0000001 [esp+08]=a0000002"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" [esp+3c]=a000000f\n"), std::string::npos) << text;
}

/* Reading the stack words commits the two untouched blocks 30000000h and
 * 30010000h; their notes come before the stack line, which stays whole. */
TEST(Startup, FatalStackLineStaysWholeWhenItsReadsCommitMemory)
{
    int code;
    std::string text = run_probe("fatal-fresh 3000fff0", &code);
    EXPECT_EQ(code, 1);
    std::string words;
    for (u32 off = 0; off < 64; off += 4) {
        char w[32];
        snprintf(w, sizeof w, " [esp+%02x]=00000000", off);
        words += w;
    }
    size_t regs = text.find("esi=77777777 edi=88888888\n");
    ASSERT_NE(regs, std::string::npos) << text;
    size_t note1 = text.find("note: committed guest page at 3000fff0 on demand host ", regs);
    size_t note2 = text.find("note: committed guest page at 30010000 on demand host ", regs);
    EXPECT_NE(note1, std::string::npos) << text;
    EXPECT_NE(note2, std::string::npos) << text;
    size_t line = text.find("\n" + words + "\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(line + 1 + words.size() + 1, text.size()) << "the stack line ends the report";
    EXPECT_LT(note2, line);
}

/* A 4-byte write at FFFFFFFEh that does not wrap reaches the never-committed
 * guard after the 4 GiB: a fatal stop naming the address, not a write into
 * host memory that follows the reservation. */
TEST(Startup, AccessPastTheTopOfTheGuestSpaceIsFatal)
{
    int code;
    std::string text = run_probe("top", &code);
    EXPECT_EQ(code, 1);
    /* the first bytes commit their block below the top; the ones past it stop */
    EXPECT_NE(text.find("FATAL: guest access past the top of the guest space at 100000000\n"), std::string::npos)
        << text;
}

/* Execute faults in the guest space are not committed (which would only
 * fault again for ever): they go on down the handler chain, on a reserved
 * page and on a committed one alike. */
TEST(Startup, ExecuteFaultsInTheGuestSpaceGoDownTheChain)
{
    for (const char *addr : {"60000000", "2000"}) {
        int code;
        std::string text = run_probe(std::string("execute ") + addr, &code);
        EXPECT_EQ(code, 3) << addr << "\n" << text;
        EXPECT_EQ(text.find("note: committed guest page"), std::string::npos) << text;
    }
}

/* The first 200 calls of a process are logged, each with its own address,
 * and none after them. */
TEST(Startup, TheFirst200UnimplementedInstructionsAreLogged)
{
    int code;
    std::string text = run_probe("unimplemented 260", &code);
    EXPECT_EQ(code, 0);
    std::string expect;
    for (u32 i = 0; i < 200; i++) {
        char line[64];
        snprintf(line, sizeof line, "unimplemented instruction at %08x: aas \n", 0x401000 + i);
        expect += line;
    }
    EXPECT_EQ(text, expect);
}

TEST(Startup, FatalBeforeGuestMemoryHasNoStackWords)
{
    int code;
    std::string text = run_probe("fatal-early", &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, "FATAL: early failure\nregs: eax=00000000 ecx=00000000 edx=00000000 "
                    "ebx=00000000 esp=00000000 ebp=00000000 esi=00000000 edi=00000000\n\n");
}

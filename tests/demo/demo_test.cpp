#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

/* The demo installation lies in the build tree (a Linux path, drive Z: under
 * Wine); each test runs on a copy of it in a temporary folder. */
static std::string demo_source(void)
{
    std::string path = std::string("Z:") + DEMO_INSTALLATION;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

static void copy_tree(const std::string &from, const std::string &to)
{
    CreateDirectoryA(to.c_str(), 0);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copy_tree(from + "\\" + name, to + "\\" + name);
        else
            CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

static int run_quendar(const std::string &root, const std::string &log, const std::string &args = "")
{
    return test_run_process(test_exe_dir() + "\\quendar.exe", "--root " + root + args,
                            {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"});
}

static void expect_in_order(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n"
                                            << text;
        at = found + line.size();
    }
}

TEST(Demo, RunsToItsEndWithTheMoviePlayer)
{
    std::string root = test_temp_dir("demo") + "\\game";
    copy_tree(demo_source(), root);
    std::string log = root + "\\..\\quendar.log";
    EXPECT_EQ(run_quendar(root, log), 0);
    std::string text = test_read_file(log);
    expect_in_order(text, {
        "Xandrel Quendar - Tesmar runtime\nroot: " + root + "\n",
        "==== QUENDAR \n",
        "loaded QUENDAR: entry ",
        "quendar demo: start",
        "quendar demo: read 28 bytes from D: Welcome to the quendar demo.",
        "quendar demo: wrote and read back 27 bytes on C:, same",
        "quendar demo: found INTRO.TXT size 28",
        "quendar demo: found NOTES.TXT size 13",
        "quendar demo: DPMI block at 04000000",
        "quendar demo: pi is about 314063 / 100000", /* (int) truncates 314063.8 */
        "==== exec PLAVEK INTRO 7 (from QUENDAR)\n",
        "plavek demo: playing 'INTRO 7'",
        "plavek demo: movie file has 15 bytes",
        "==== exec PLAVEK exit 7, back in QUENDAR\n",
        "quendar demo: movie player exit code 7",
        "quendar demo: all steps done",
        "==== QUENDAR exit 0\n",
        "game finished\n",
    });
    EXPECT_EQ(test_read_file(root + "\\hd\\SAVE\\DEMO.SAV"), "saved by the quendar demo\r\n");
}

TEST(Demo, MissingInstallationEndsWithTheInstallerHint)
{
    std::string root = test_temp_dir("empty");
    std::string log = root + "\\quendar.log";
    EXPECT_EQ(run_quendar(root, log), 1);
    std::string text = test_read_file(log);
    EXPECT_NE(text.find("FATAL: Could not load " + root +
                        "\\hd\\QUENDAR.EXE\nRun the installer first (it needs your Xandrel Quendar CD).\n"),
              std::string::npos)
        << text;
}

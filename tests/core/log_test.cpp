/* The log: whole lines from many threads, one line end throughout. */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sstream>
#include <windows.h>

#define LOG_THREADS 4
#define LOG_LINES_EACH 2000

/* Each line is written in three pieces, the way the runtime builds its
 * dumps and backtraces. */
static DWORD WINAPI log_lines(void *arg)
{
    int id = (int)(intptr_t)arg;
    for (int i = 0; i < LOG_LINES_EACH; i++) {
        rt_log("thread %d ", id);
        rt_log("line %d", i);
        rt_log(" end\n");
    }
    return 0;
}

TEST(Log, LinesOfManyThreadsStayWhole)
{
    test_log_begin();
    HANDLE threads[LOG_THREADS];
    for (int t = 0; t < LOG_THREADS; t++)
        threads[t] = CreateThread(0, 0, log_lines, (void *)(intptr_t)t, 0, 0);
    WaitForMultipleObjects(LOG_THREADS, threads, TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);

    std::istringstream in(test_log_text());
    std::string line;
    int next[LOG_THREADS] = {};
    int torn = 0;
    while (std::getline(in, line)) {
        int id, n;
        char tail[8];
        if (sscanf(line.c_str(), "thread %d line %d %7s", &id, &n, tail) != 3 || strcmp(tail, "end") != 0 ||
            id < 0 || id >= LOG_THREADS || n != next[id]) {
            if (torn++ < 5)
                ADD_FAILURE() << "torn line: " << line;
            continue;
        }
        next[id]++;
    }
    EXPECT_EQ(torn, 0);
    for (int t = 0; t < LOG_THREADS; t++)
        EXPECT_EQ(next[t], LOG_LINES_EACH) << t;
}

/* A guest's CR LF, even written a character at a time, ends its line like
 * the runtime's own LF; a CR elsewhere is the guest's text. */
TEST(Log, GuestLineEndsBecomeTheLogsOwn)
{
    test_log_begin();
    for (const char *c = "DOS says hi\r\n"; *c; c++)
        rt_log_guest(c, 1);
    rt_log("runtime line\n");
    rt_log("two\r\nin one\r\n");
    rt_log("a\rb\n\r\n");
    EXPECT_EQ(test_log_text(), "DOS says hi\nruntime line\ntwo\nin one\na\rb\n\n");
}

/* The runtime logs lines while the guest is half way through one of its
 * own (the periodic service runs between the characters of a DOS print):
 * they come before the guest's line, never inside it. */
TEST(Log, ARuntimeLineNeverLandsInsideTheGuestsLine)
{
    test_log_begin();
    const char *begun = "player: playing '", *rest = "DEMO 7'\r\n";
    rt_log_guest(begun, strlen(begun));
    rt_log("timer: 18 Hz\n");
    rt_log_guest(rest, strlen(rest));
    EXPECT_EQ(test_log_text(), "timer: 18 Hz\nplayer: playing 'DEMO 7'\n");
}

/* Text without a line end yet is written when asked, and a line longer than
 * the gathering buffer arrives complete. */
TEST(Log, OpenLineAndOverlongLine)
{
    test_log_begin();
    rt_log("no end yet");
    EXPECT_EQ(test_log_text(), "no end yet");
    test_log_begin();
    std::string longer(10000, 'x');
    rt_log("%s\n", longer.c_str());
    EXPECT_EQ(test_log_text(), longer + "\n");
}

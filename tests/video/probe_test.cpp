/* Start-up variants in a process of their own: XQ_WINSIZE and XQ_NOMENU. */
#include "video_fixture.h"

static std::string probe(const std::vector<std::string> &env)
{
    std::string out = test_temp_dir("probe") + "\\result.txt";
    int code = test_run_process(test_exe_dir() + "\\window_probe.exe", "\"" + out + "\"", env);
    EXPECT_EQ(code, 0);
    return test_read_file(out);
}

TEST(WindowStart, WindowSizeFromTheEnvironment)
{
    EXPECT_EQ(probe({"XQ_WINSIZE=800x600"}), "client 800x600 menu 1 events 1 cursor 0 menu-log 0\n");
    EXPECT_EQ(probe({}), "client 1280x960 menu 1 events 1 cursor 0 menu-log 0\n");
}

/* Without the menu bar everything else of start-up still happens. */
TEST(WindowStart, NoMenuKeepsOnlyTheMenuOff)
{
    EXPECT_EQ(probe({"XQ_NOMENU=1", "XQ_WINSIZE=800x600"}), "client 800x600 menu 0 events 1 cursor 0 menu-log 1\n");
}

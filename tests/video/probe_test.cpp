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
    EXPECT_EQ(probe({"XQ_WINSIZE=800x600"}),
              "client 800x600 menu 1 events 1 cursor 0 menu-log 0 dac255 63\nmenu after fullscreen 1\n");
    EXPECT_EQ(probe({}), "client 1280x960 menu 1 events 1 cursor 0 menu-log 0 dac255 63\nmenu after fullscreen 1\n");
}

/* Without the menu, start-up ends after building it: the window keeps its
 * creation size (XQ_WINSIZE is not read), system window events stay off,
 * the DAC keeps its zeros and the cursor stays visible; leaving fullscreen
 * attaches the menu all the same. */
TEST(WindowStart, NoMenuEndsStartUpEarly)
{
    EXPECT_EQ(probe({"XQ_NOMENU=1", "XQ_WINSIZE=800x600"}),
              "client 1280x960 menu 0 events 0 cursor 1 menu-log 1 dac255 0\nmenu after fullscreen 1\n");
}

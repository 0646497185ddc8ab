/* The movie hooks and the intro skip through the program runner: the
 * bindings' stand-ins of the game and the movie player, translated with the
 * real profiles and run from their entry points.  The game executes the
 * player twice with the tail "14" and then runs its intro loop; the player
 * logs its command tail, plays its seven movies and reads the keys space and
 * Esc from its key routines (the position in that list lives on across its
 * runs, so only the first run reads keys). */
#include "test_support.h"
#include "core/input.h"
#include "core/runner.h"
#include "video/frame.h"
#include "video/options.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

extern const guest_program game_program;
extern const guest_program movie_program;

#define MOVIE_MARKS 0x780300u /* the player's movie routine counts its runs here */

static u64 case_start_ms;
static u64 case_ms(void) { return SDL_GetTicks64() - case_start_ms; }
static int no_focus(void) { return 0; }

static size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

/* The number of the log's "intro passes" line, -1 without one. */
static int intro_passes(const std::string &log)
{
    size_t at = log.find("intro passes ");
    return at == std::string::npos ? -1 : (int)strtol(log.c_str() + at + 13, 0, 16);
}

class LookMovieRun : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        test_guest_memory();
        /* once for all cases: the runtime starts its periodic timer once */
        ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
        root = test_temp_dir("lookrun");
        CreateDirectoryA((root + "\\hd").c_str(), 0);
        const char *files[2][2] = {{"QRUN.EXE", "QUENDAR.EXE"}, {"PRUN.EXE", "PLAVEK.EXE"}};
        for (auto &f : files)
            ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\" + f[0]).c_str(), (root + "\\hd\\" + f[1]).c_str(), FALSE));
        snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
        rt_game_program = &game_program;
        rt_movie_program = &movie_program;
        input_has_focus = no_focus;
        settings("");
    }
    void TearDown() override
    {
        _putenv_s("XQ_KEYS", "");
        _putenv_s("XQ_CLICK", "");
        settings("");
    }
    void settings(const char *game_lines)
    {
        std::string ini = std::string("[game]\r\n") + game_lines;
        test_write_file(root + "\\quendar_pc.ini", ini.data(), ini.size());
        opt_load(root.c_str());
    }
    /* Runs the game with the given tail; returns its log. */
    std::string run(const char *tail)
    {
        test_log_begin();
        input_reset_state();
        case_start_ms = SDL_GetTicks64();
        video_clock_ms = case_ms;
        int code = rt_run_program("QUENDAR", tail);
        EXPECT_EQ(code, 0);
        std::string log = test_log_text();
        EXPECT_NE(log.find("==== QUENDAR exit 0\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("has no code"), std::string::npos) << log;
        EXPECT_EQ(log.find("not provided"), std::string::npos) << log;
        return log;
    }
};

/* Each exec of the player with "14" gives it the tail "114" in its program
 * segment prefix; Esc read in the first run's second movie refuses the five
 * that follow; the second run plays all seven; the game gets the player's
 * exit code each time; the intro loop runs its 260 passes without input. */
TEST_F(LookMovieRun, ThePlayerGets114AndEscSkipsTheRestOfOneRun)
{
    std::string log = run("");
    EXPECT_EQ(count_of(log, "==== exec PLAVEK 114 (from QUENDAR)\n"), 2u) << log;
    /* The timer's start line may fall between the two lines of the player's
     * tail, so they are counted one by one. */
    EXPECT_EQ(count_of(log, "psp length 0004\n"), 2u) << log;
    EXPECT_EQ(count_of(log, "psp tail [ 114]\n"), 2u) << log;
    size_t space = log.find("movie: key 00000020\n"), esc = log.find("movie: key 0000001b\n");
    ASSERT_NE(space, std::string::npos) << log;
    ASSERT_NE(esc, std::string::npos) << log;
    EXPECT_LT(space, esc);
    EXPECT_EQ(count_of(log, "movie: key "), 2u) << log;
    size_t first = log.find("movie plays 0002\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("movie plays 0007\n", first), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "exec carry 0000\nexec code 0003\n"), 2u) << log;
    EXPECT_EQ(guest_read32(MOVIE_MARKS), 9u);
    EXPECT_EQ(intro_passes(log), 260) << log;
}

/* The intro loop ends at its first check when a key-down byte is set, when
 * [game] SkipIntro is 1 (which also skips both execs of the player), or when
 * the scripted click holds a mouse button, or a scripted Enter reaches the
 * game's keyboard handler, while each pass waits for the timer. */
TEST_F(LookMovieRun, TheIntroLoopEndsOnAKeyByteSkipIntroAClickOrAKey)
{
    std::string log = run("key");
    EXPECT_EQ(intro_passes(log), 1) << log;
    EXPECT_EQ(count_of(log, "psp tail [ 114]\n"), 2u) << log;

    settings("SkipIntro=1\r\n");
    log = run("");
    EXPECT_EQ(count_of(log, "==== exec PLAVEK 14 skipped\n"), 2u) << log;
    EXPECT_EQ(log.find("psp tail"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "exec carry 0000\n"), 2u) << log;
    EXPECT_EQ(intro_passes(log), 1) << log;
    settings("");

    /* each pass waits three timer ticks (about 165 ms): the input arrives
     * after 500 ms, well before the 260 passes are over, and stays down longer
     * than a pass (the click for 300 ms, the key for 2 s) */
    const struct {
        const char *var, *script, *logged;
    } inputs[] = {
        {"XQ_CLICK", "10,10,500", "test: click 10,10\n"},
        {"XQ_KEYS", "500:1c:2000", "test: key 1c\n"},
    };
    for (auto &in : inputs) {
        SCOPED_TRACE(in.var);
        _putenv_s(in.var, in.script);
        log = run("wait");
        _putenv_s(in.var, "");
        EXPECT_NE(log.find(in.logged), std::string::npos) << log;
        int passes = intro_passes(log);
        EXPECT_GE(passes, 2) << log;
        EXPECT_LE(passes, 30) << log;
    }
}

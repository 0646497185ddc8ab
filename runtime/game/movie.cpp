/* movie.cpp: movie hooks, intro skip and game speed.
 *
 * The game plays its movies by executing the player PLAVEK; Esc read in one
 * run of the player skips the rest of that run's movies.  The intro wait ends
 * on a key, a mouse button or [game] SkipIntro, and the game's frame wait is
 * paced at [game] GameSpeed percent of two timer periods per logic step. */
#include "movie.h"

#include "input.h"
#include "machine.h"
#include "../video/options.h"

#include <SDL.h>
#include <string.h>

/* Movie player addresses. */
#define MOVIE_KEY_READY 0x3012F98u /* eax non-zero when a key waits */
#define MOVIE_KEY_READ 0x3011B81u  /* eax = the key */
#define KEY_ESC 27u

/* Game addresses. */
#define GAME_KEY_DOWN 0x7E9E19u /* one byte per set 1 scan code 1..127 */
#define GAME_KEY_COUNT 127u
#define GAME_SPEED_GATE 0x4AE128u
#define GAME_STEP_COUNT 0x4AD5D0u
#define GAME_STEP_FLAG 0x80415Fu

#define PIT_HZ 1193182u
#define SPEED_DEFAULT_DIVISOR 17290u

s32 movie_abort;
u64 speed_deadline;

static u64 sdl_counter(void) { return SDL_GetPerformanceCounter(); }
static u64 sdl_frequency(void) { return SDL_GetPerformanceFrequency(); }
static void sdl_delay(u32 ms) { SDL_Delay(ms); }

u64 (*speed_counter)(void) = sdl_counter;
u64 (*speed_frequency)(void) = sdl_frequency;
void (*speed_delay)(u32 ms) = sdl_delay;

const char *movie_exec_args(const char *name, const char *tail)
{
    if (!name || _stricmp(name, "PLAVEK") != 0)
        return tail;
    movie_abort = 0;
    if (tail && strcmp(tail, "14") == 0)
        return "114";
    return tail;
}

/* Calls a player routine: its own address as the return address, and the
 * stack put back as it was before. */
static void movie_call(u32 routine)
{
    u32 esp = cpu.esp;
    guest_call(routine);
    cpu.esp = esp;
}

void movie_key_poll(void)
{
    u32 saved[8];
    memcpy(saved, &cpu.eax, sizeof saved);
    u32 result = 0;
    movie_call(MOVIE_KEY_READY);
    if (cpu.eax != 0) {
        movie_call(MOVIE_KEY_READ);
        u32 key = cpu.eax;
        rt_log("movie: key %08x\n", key);
        if (key == KEY_ESC)
            movie_abort = 1;
        result = 1;
    }
    memcpy(&cpu.eax, saved, sizeof saved);
    cpu.eax = result;
    native_return();
}

void N_movie_play(void)
{
    if (movie_abort) {
        cpu.eax = 0;
        native_return();
        return;
    }
    if (!call_original("N_movie_play"))
        rt_fatal("native %s is not built yet", "N_movie_play");
}

int game_intro_skip(void)
{
    if (opt_get_int("game", "SkipIntro", 0, 0, 1) == 1)
        return 1;
    for (u32 i = 0; i < GAME_KEY_COUNT; i++)
        if (guest_read8(GAME_KEY_DOWN + i) != 0)
            return 1;
    return mouse_buttons != 0;
}

/* Counter ticks per game step at the given speed percent: two timer periods
 * at 100 %.  A counter too slow to give one tick still steps by one. */
static u64 speed_step_ticks(u64 freq, u32 divisor, u32 speed)
{
    u64 step = 2ull * divisor * freq / PIT_HZ * 100u / speed;
    return step ? step : 1;
}

void speed_frame_wait(void)
{
    if (guest_read8(GAME_SPEED_GATE) == 0) {
        native_return();
        return;
    }
    u64 freq = speed_frequency();
    u32 divisor = pit_get_divisor();
    if (divisor < 1000 || divisor > 65536)
        divisor = SPEED_DEFAULT_DIVISOR;
    u32 speed = (u32)opt_get_int("game", "GameSpeed", 100, 25, 400);
    u64 step = speed_step_ticks(freq, divisor, speed);

    u64 now = speed_counter();
    if (speed_deadline == 0 || speed_deadline + 8 * step < now || now + 2 * step < speed_deadline)
        speed_deadline = now;
    while (now < speed_deadline) {
        u64 ms = (speed_deadline - now) * 1000 / (freq ? freq : 1);
        if (ms >= 2)
            speed_delay((u32)(ms - 1));
        rt_service();
        now = speed_counter();
    }
    u64 steps = (now - speed_deadline) / step + 1;
    if (steps > 4)
        steps = 4;
    speed_deadline += steps * step;
    guest_write32(GAME_STEP_COUNT, (u32)(2 * steps - 1));
    guest_write8(GAME_STEP_FLAG, 0);
    native_return();
}

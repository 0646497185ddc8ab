/* speed_bench: the game-speed wait against the real performance counter.
 * For GameSpeed 75, 100 and 125 it calls speed_frame_wait for the given
 * seconds (default 10) with the timer at divisor 17290 and prints the steps a
 * second against the aimed rate and the CPU time the wait used. */
#include "test_support.h"

#include "machine.h"
#include "movie.h"
#include "../video/options.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static double process_cpu_seconds(void)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 1e7;
}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    log_file = stderr;
    test_guest_memory();
    test_use_program(0, 0, 0);
    irq_reset(); /* the timer interrupt the service delivers goes to the default handler */
    std::string dir = test_temp_dir("speedbench");
    pit_set_divisor(17290);
    guest_write8(0x4AE128, 1);
    const int speeds[] = {75, 100, 125};
    for (int speed : speeds) {
        char ini[64];
        int n = snprintf(ini, sizeof ini, "[game]\r\nGameSpeed=%d\r\n", speed);
        test_write_file(dir + "\\quendar_pc.ini", ini, (size_t)n);
        opt_load(dir.c_str());
        int used = opt_get_int("game", "GameSpeed", 100, 25, 400);
        double target = 1193182.0 / (2.0 * 17290.0) * used / 100.0;
        speed_deadline = 0;
        u64 freq = SDL_GetPerformanceFrequency();
        u64 start = SDL_GetPerformanceCounter();
        double cpu_start = process_cpu_seconds();
        u64 steps = 0;
        while (SDL_GetPerformanceCounter() - start < (u64)(seconds * (double)freq)) {
            cpu.esp = 0x300000 - 4;
            guest_write32(cpu.esp, 0x123450);
            speed_frame_wait();
            steps += (guest_read32(0x4AD5D0) + 1) / 2;
        }
        double elapsed = (double)(SDL_GetPerformanceCounter() - start) / (double)freq;
        double rate = (double)steps / elapsed;
        printf("GameSpeed %d (setting read: %d): %.2f steps/s, aimed %.2f, ratio %.4f, wait CPU %.1f%%\n", speed,
               used, rate, target, rate / target, 100.0 * (process_cpu_seconds() - cpu_start) / elapsed);
    }
    return 0;
}

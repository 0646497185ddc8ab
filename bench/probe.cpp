/* bench_probe: runs a benchmark guest's translated code the way quendar.exe
 * runs a program's entry and times the run of its entry alone.
 *
 *   bench_probe.exe NAME REPS EXE   prints "<milliseconds> <checksum>"
 * NAME is a guest (loops, calls, callbacks, interp, threaded, duff, empty)
 * built with gcc -O2, or with -o3, -os or -cl added (gcc -O3, gcc -Os, clang
 * -O2), or calls-full, callbacks-full or interp-full (translated without call
 * summaries), or threaded-map or duff-map (their jumps through a register
 * loaded from a table going through the code map); EXE the guest's LE
 * executable.  The names come from the build (bench_guests.inc). */
#include "test_support.h"

#include "le.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#define BENCH_GUEST(name, prefix) extern const guest_program prefix##_program;
#include "bench_guests.inc"
#undef BENCH_GUEST

static const struct {
    const char *name;
    const guest_program *prog;
} guests[] = {
#define BENCH_GUEST(name, prefix) {name, &prefix##_program},
#include "bench_guests.inc"
#undef BENCH_GUEST
};

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench_probe NAME REPS EXE\n");
        return 2;
    }
    const guest_program *prog = nullptr;
    for (const auto &g : guests)
        if (!strcmp(argv[1], g.name))
            prog = g.prog;
    if (!prog) {
        fprintf(stderr, "bench_probe: no guest %s\n", argv[1]);
        return 2;
    }
    test_guest_memory();
    le_info info;
    if (!le_load(argv[3], &info, (u32)prog->load_base)) {
        fprintf(stderr, "bench_probe: cannot load %s\n", argv[3]);
        return 1;
    }
    test_use_program(prog->map, *prog->map_count, prog->hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    guest_write32(0x80000, (u32)strtoul(argv[2], nullptr, 10));
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    rt_call_guest(info.entry_eip);
    QueryPerformanceCounter(&b);
    u32 sum = 0;
    for (u32 i = 0; i < 8; i++)
        sum = sum * 31 + guest_read32(cpu.eax + 4 * i);
    printf("%.3f %08x\n", (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart, sum);
    return 0;
}

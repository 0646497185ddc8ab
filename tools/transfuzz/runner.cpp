/* transfuzz runner: runs every translation of one guest executable linked
 * into it, each in every poll mode, and prints the guest's result words.
 *
 *   runner.exe EXE WORDS [FIRST]
 *
 * The translations linked in are listed by fuzz_guests[] (a table the
 * campaign writes for each runner).  Runs are numbered translation by
 * translation, poll mode by poll mode (none: no service; once: a poll
 * requested before the run; always: the request kept set by another thread,
 * so every backward branch calls the service); FIRST skips the runs before
 * it, so that a campaign can go on after a run that took the process down.
 * For each run, first "RUN k NAME POLL", then one of
 *   WORDS w0 w1 ...        8 hex digits each
 *   FAIL reason            the run did not come back as a call does
 * with the runtime's own log lines between (why a run stopped the process).
 * The guest image is loaded afresh before every run. */
#include "test_support.h"

#include "le.h"
#include "machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

struct fuzz_guest {
    const char *name;
    const guest_program *prog;
};
extern const fuzz_guest fuzz_guests[];
extern const u32 fuzz_guest_count;

static const char *const poll_names[] = {"none", "once", "always"};
enum { POLL_NONE, POLL_ONCE, POLL_ALWAYS };

static volatile LONG keep_polling, polling_started;

static DWORD WINAPI poll_thread(void *)
{
    polling_started = 1;
    while (keep_polling)
        poll_flag = 1;
    return 0;
}

#define RUN_STACK_TOP 0x90000u      /* where the reference CPU's stack starts too */
#define RUN_STACK_CLEARED 0x70000u  /* the bytes below it cleared before each run */

/* Loads the guest afresh, the bytes of its objects past their pages cleared
 * as the reference CPU has them, and calls its entry in the poll mode; the
 * result table's address, or 0 with the reason printed. */
static u32 run_one(const char *exe, const guest_program *prog, int poll)
{
    le_info info;
    if (!le_load(exe, &info, (u32)prog->load_base)) {
        printf("FAIL cannot load %s\n", exe);
        return 0;
    }
    for (u32 n = 0; n < info.object_count && n < LE_MAX_OBJECTS; n++)
        if (info.object_size[n] > info.object_paged[n])
            guest_clear(info.object_base[n] + info.object_paged[n], info.object_size[n] - info.object_paged[n]);
    /* the stack as fresh as the reference CPU's: a program may read a word
     * below its stack top before anything of this run wrote it, and the
     * run before would have left its own words there */
    guest_clear(RUN_STACK_TOP - RUN_STACK_CLEARED, RUN_STACK_CLEARED);
    test_use_program(prog->map, *prog->map_count, prog->hooks);
    irq_reset();
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = RUN_STACK_TOP;
    pending_ret = 0;
    cpu.fpu_control = 0x37F; /* as a program starts, and as the reference CPU starts it */
    u32 unimplemented = rt_unimplemented_count();
    HANDLE t = 0;
    if (poll == POLL_ALWAYS) {
        keep_polling = 1;
        polling_started = 0;
        t = CreateThread(0, 0, poll_thread, 0, 0, 0);
        if (!t) {
            printf("FAIL no polling thread\n");
            return 0;
        }
        while (!polling_started)
            SwitchToThread();
    }
    poll_flag = poll == POLL_NONE ? 0 : 1;
    rt_call_guest(info.entry_eip);
    if (t) {
        keep_polling = 0;
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    poll_flag = 0;
    if (cpu.esp != RUN_STACK_TOP) {
        printf("FAIL esp %08x after the call\n", cpu.esp);
        return 0;
    }
    if (rt_unimplemented_count() != unimplemented) {
        printf("FAIL unimplemented instruction met\n");
        return 0;
    }
    return cpu.eax;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: runner EXE WORDS [FIRST]\n");
        return 2;
    }
    setvbuf(stdout, 0, _IONBF, 0);
    log_file = stdout; /* a run that stops the process says why, in its run's lines */
    u32 words = (u32)strtoul(argv[2], nullptr, 10);
    u32 first = argc > 3 ? (u32)strtoul(argv[3], nullptr, 10) : 0;
    test_guest_memory();
    u32 k = 0;
    for (u32 n = 0; n < fuzz_guest_count; n++) {
        for (int poll = POLL_NONE; poll <= POLL_ALWAYS; poll++, k++) {
            if (k < first)
                continue;
            printf("RUN %u %s %s\n", k, fuzz_guests[n].name, poll_names[poll]);
            u32 table = run_one(argv[1], fuzz_guests[n].prog, poll);
            if (!table)
                continue;
            printf("WORDS");
            for (u32 i = 0; i < words; i++)
                printf(" %08x", guest_read32(table + 4 * i));
            printf("\n");
        }
    }
    return 0;
}

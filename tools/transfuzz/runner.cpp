/* transfuzz runner: runs the translations of one guest executable, each in
 * every poll mode, and prints the guest's result words.
 *
 *   fuzz_runner.exe EXE WORDS [NAME...]
 *
 * The translations linked in are listed by fuzz_guests[] (a table the
 * harness writes for each runner); without NAMEs every one runs.  For each
 * translation and poll mode (none: no service; once: a poll requested before
 * the run; always: the request kept set by another thread, so that every
 * backward branch calls the service) one line:
 *   NAME MODE w0 w1 ... w(WORDS-1)       the words, 8 hex digits each
 *   NAME MODE FAIL reason                the run did not end as a call should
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

enum { POLL_NONE, POLL_ONCE, POLL_ALWAYS };
static const char *const poll_names[] = {"none", "once", "always"};

static volatile LONG keep_polling, polling_started;

static DWORD WINAPI poll_thread(void *)
{
    polling_started = 1;
    while (keep_polling)
        poll_flag = 1;
    return 0;
}

/* Loads the guest afresh (objects' bytes past their pages cleared, as the
 * reference CPU has them) and calls its entry; false with the reason printed
 * when it could not load or did not come back as a call does. */
static bool run_one(const char *exe, const guest_program *prog, int poll, u32 *table)
{
    le_info info;
    if (!le_load(exe, &info, (u32)prog->load_base)) {
        printf("FAIL cannot load %s\n", exe);
        return false;
    }
    for (u32 n = 0; n < info.object_count && n < LE_MAX_OBJECTS; n++)
        if (info.object_size[n] > info.object_paged[n])
            guest_clear(info.object_base[n] + info.object_paged[n], info.object_size[n] - info.object_paged[n]);
    test_use_program(prog->map, *prog->map_count, prog->hooks);
    irq_reset();
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    cpu.fpu_control = 0x37F; /* as a program starts, and as the reference CPU starts it */
    pending_ret = 0;
    u32 unimplemented = rt_unimplemented_count();
    HANDLE t = 0;
    if (poll == POLL_ALWAYS) {
        keep_polling = 1;
        polling_started = 0;
        t = CreateThread(0, 0, poll_thread, 0, 0, 0);
        if (!t) {
            printf("FAIL no polling thread\n");
            return false;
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
    if (cpu.esp != 0x90000) {
        printf("FAIL esp %08x after the call\n", cpu.esp);
        return false;
    }
    if (rt_unimplemented_count() != unimplemented) {
        printf("FAIL unimplemented instruction met\n");
        return false;
    }
    *table = cpu.eax;
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: fuzz_runner EXE WORDS [NAME...]\n");
        return 2;
    }
    setvbuf(stdout, 0, _IONBF, 0);
    u32 words = (u32)strtoul(argv[2], nullptr, 10);
    test_guest_memory();
    int status = 0;
    for (u32 n = 0; n < fuzz_guest_count; n++) {
        const fuzz_guest &g = fuzz_guests[n];
        bool wanted = argc == 3;
        for (int i = 3; i < argc; i++)
            wanted |= !strcmp(argv[i], g.name);
        if (!wanted)
            continue;
        for (int poll = POLL_NONE; poll <= POLL_ALWAYS; poll++) {
            printf("%s %s ", g.name, poll_names[poll]);
            u32 table = 0;
            if (!run_one(argv[1], g.prog, poll, &table)) {
                status = 1;
                continue;
            }
            for (u32 i = 0; i < words; i++)
                printf(" %08x", guest_read32(table + 4 * i));
            printf("\n");
        }
    }
    return status;
}

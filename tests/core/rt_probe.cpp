/* rt_probe: runs one start-up or fatal-error path in a process of its own,
 * for the tests that need the process to end.
 *   rt_probe fatal ESP        guest memory reserved, registers set, stack
 *                             words written, rt_fatal
 *   rt_probe fatal-fresh ESP  the same without writing the stack words, so
 *                             the report's reads commit guest blocks
 *   rt_probe fatal-early      rt_fatal before guest memory exists
 *   rt_probe top              a 4-byte guest write at FFFFFFFEh done the way
 *                             generated code does it (no wrap)
 *   rt_probe unimplemented N  N calls of rt_unimplemented at 401000h + i
 *   rt_probe execute ADDR     a host call into guest memory at ADDR: exit code
 *                             3 when the access violation reaches the end of
 *                             the handler chain, 4 when it is still being
 *                             handled after 20 s
 *   rt_probe log-hold EVENT   logs a line, waits (at most 60 s) for the named
 *                             event, logs another: an instance that runs on
 *   rt_probe log-line         logs one line
 *   rt_probe deep call|int    a guest routine that calls itself through a
 *                             pointer, or an interrupt handler that raises
 *                             its own interrupt, without end */
#include "rt.h"
#include "startup.h"

#include <stdlib.h>

#include <windows.h>

static LONG CALLBACK last_handler(EXCEPTION_POINTERS *info)
{
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        ExitProcess(3);
    return EXCEPTION_CONTINUE_SEARCH;
}

static DWORD WINAPI watchdog(void *arg)
{
    (void)arg;
    Sleep(20000);
    ExitProcess(4);
    return 0;
}

/* The guest routine at 401000h calls itself as guest code calls through a
 * pointer; the handler at 402000h, installed for int 60h, raises int 60h. */
static void deep_call(void)
{
    guest_push(0x401000);
    rt_call_indirect(0x401000, 0x401000);
    cpu.esp += 4;
}

static void deep_int(void)
{
    rt_int(0x60, 0x402000);
    cpu.esp += 12;
}

static const code_map_entry deep_map[] = {{0x401000, deep_call}, {0x402000, deep_int}};

static int run_deep(const char *how)
{
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    rt_use_code_map(deep_map, 2);
    pm_vectors[0x60] = 0x402000;
    cpu.esp = 0x8000000;
    if (strcmp(how, "int") == 0)
        rt_int(0x60, 0x400000);
    else
        rt_call_guest(0x401000);
    return 0; /* never reached */
}

int main(int argc, char **argv)
{
    char folder[601];
    rt_program_folder(folder, sizeof folder);
    rt_open_log(folder);
    int fresh = argc >= 3 && strcmp(argv[1], "fatal-fresh") == 0;
    if (fresh || (argc >= 3 && strcmp(argv[1], "fatal") == 0)) {
        rt_reserve_guest_memory();
        rt_exception_handler_install();
        cpu.eax = 0x11111111;
        cpu.ecx = 0x22222222;
        cpu.edx = 0x33333333;
        cpu.ebx = 0x44444444;
        cpu.esp = (u32)strtoul(argv[2], 0, 16);
        cpu.ebp = 0x66666666;
        cpu.esi = 0x77777777;
        cpu.edi = 0x88888888;
        for (u32 i = 0; i < 16 && !fresh; i++)
            guest_write32(cpu.esp + 4 * i, 0xA0000000u + i);
        rt_fatal("probe failure %d", 42);
    }
    if (argc >= 3 && strcmp(argv[1], "unimplemented") == 0) {
        u32 n = (u32)strtoul(argv[2], 0, 10);
        for (u32 i = 0; i < n; i++)
            rt_unimplemented(0x401000 + i, "aas ");
        return rt_unimplemented_count() == n ? 0 : 5;
    }
    if (argc >= 2 && strcmp(argv[1], "top") == 0) {
        rt_reserve_guest_memory();
        rt_exception_handler_install();
        *(volatile u32 *)(guest_mem + 0xFFFFFFFEu) = 0x12345678;
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "execute") == 0) {
        rt_reserve_guest_memory();
        rt_exception_handler_install();
        AddVectoredExceptionHandler(0, last_handler);
        CreateThread(0, 0, watchdog, 0, 0, 0);
        void (*fn)(void) = (void (*)(void))(guest_mem + (u32)strtoul(argv[2], 0, 16));
        fn();
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "log-hold") == 0) {
        rt_log("first instance begins\n");
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        DWORD waited = go ? WaitForSingleObject(go, 60000) : WAIT_FAILED;
        rt_log("first instance ends\n");
        return waited == WAIT_OBJECT_0 ? 0 : 6;
    }
    if (argc >= 2 && strcmp(argv[1], "log-line") == 0) {
        rt_log("a line of its own\n");
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "deep") == 0)
        return run_deep(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "fatal-early") == 0)
        rt_fatal("early failure");
    return 2;
}

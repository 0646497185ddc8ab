/* rt_probe: runs one start-up or fatal-error path in a process of its own,
 * for the tests that need the process to end.
 *   rt_probe fatal ESP        guest memory reserved, registers set, stack
 *                             words written, rt_fatal
 *   rt_probe fatal-fresh ESP  the same without writing the stack words, so
 *                             the report's reads commit guest blocks
 *   rt_probe fatal-early      rt_fatal before guest memory exists */
#include "rt.h"
#include "startup.h"

#include <stdlib.h>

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
    if (argc >= 2 && strcmp(argv[1], "fatal-early") == 0)
        rt_fatal("early failure");
    return 2;
}

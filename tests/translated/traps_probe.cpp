/* A child program for the trap tests: runs one routine of the trap guest
 * (its address in hexadecimal as the argument) with the log in XQ_LOG. */
#include "test_support.h"

#include <stdlib.h>

extern const guest_program traps_program;
void traps_load_image(void);

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *log = getenv("XQ_LOG");
    if (log)
        log_file = fopen(log, "wb");
    test_guest_memory();
    traps_load_image();
    test_use_program(traps_program.map, *traps_program.map_count, traps_program.hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    rt_call_guest((u32)strtoul(argv[1], 0, 16));
    rt_log("routine came back\n");
    return 0;
}

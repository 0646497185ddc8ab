/* run_guest: loads an LE guest program with the runtime's loader, runs its
 * entry on a reference CPU (Unicorn) and prints the result table whose
 * address the entry returns in EAX, as a C array.  The tests use it for the
 * expected results of a whole guest program; this build machine need not be
 * able to run 32-bit programs itself.
 *
 *   run_guest EXE BASE WORDS NAME   (BASE hexadecimal) */
#include "ref_start.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

/* INT 21h functions 49h and 4Ah, which the runtime answers by clearing the
 * carry and nothing else for the guests run here (a free, and a resize that
 * grows no conventional block); any other interrupt stops the run. */
static void on_interrupt(uc_engine *uc, uint32_t intno, void *stopped)
{
    uint32_t eax = 0, eflags = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    if (intno == 0x21 && ((eax >> 8) & 0xFF) >= 0x49 && ((eax >> 8) & 0xFF) <= 0x4A) {
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
        eflags &= ~1u;
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
        return;
    }
    *(uint32_t *)stopped = intno;
    uc_emu_stop(uc);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: run_guest EXE BASE WORDS NAME\n");
        return 2;
    }
    uint32_t base = (uint32_t)strtoul(argv[2], nullptr, 16);
    uint32_t words = (uint32_t)strtoul(argv[3], nullptr, 10);
    le_host_init();
    le_info info;
    if (!le_load(argv[1], &info, base) || words > 4096) {
        fprintf(stderr, "run_guest: cannot load %s\n", argv[1]);
        return 1;
    }
    uc_engine *uc = ref_start("run_guest", &info);
    if (!uc)
        return 1;
    uint32_t stopped = 0xFFFFFFFFu;
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, (void *)on_interrupt, &stopped, 1, 0);
    uc_err err = uc_emu_start(uc, info.entry_eip, REF_RETURN_MARK, 0, 0);
    if (err == UC_ERR_OK && stopped != 0xFFFFFFFFu) {
        fprintf(stderr, "run_guest: interrupt %02x not provided\n", stopped);
        return 1;
    }
    if (err != UC_ERR_OK) {
        uint32_t eip = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &eip);
        fprintf(stderr, "run_guest: %s at %08x\n", uc_strerror(err), eip);
        return 1;
    }
    uint32_t eax = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    std::vector<uint32_t> out(words);
    if (uc_mem_read(uc, eax, out.data(), words * 4) != UC_ERR_OK) {
        fprintf(stderr, "run_guest: result table at %08x is outside memory\n", eax);
        return 1;
    }
    printf("/* results of the guest program on the reference CPU */\n");
    printf("static const unsigned int %s[%u] = {\n", argv[4], words);
    for (uint32_t v : out)
        printf("    0x%08xu,\n", v);
    printf("};\n");
    uc_close(uc);
    return 0;
}

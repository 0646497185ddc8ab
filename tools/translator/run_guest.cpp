/* run_guest: loads an LE guest program with the runtime's loader, runs its
 * entry on a reference CPU (Unicorn) and prints the result table whose
 * address the entry returns in EAX, as a C array.  The tests use it for the
 * expected results of a whole guest program; this build machine need not be
 * able to run 32-bit programs itself.
 *
 *   run_guest EXE BASE WORDS NAME   (BASE hexadecimal) */
#include "le_host.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

static const uint32_t MEM_SIZE = 0x1000000;   /* the first 16 MiB */
static const uint32_t STACK_TOP = 0x90000;
static const uint32_t RETURN_MARK = 0xF000;  /* the entry returns here: emulation stops */

/* INT 21h functions 49h and 4Ah, which the runtime answers by clearing the
 * carry and nothing else; any other interrupt stops the run. */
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
    for (uint32_t i = 0; i < info.object_count && i < LE_MAX_OBJECTS; i++) {
        if ((uint64_t)info.object_base[i] + info.object_size[i] > MEM_SIZE) {
            fprintf(stderr, "run_guest: object %u lies above %08x\n", i + 1, MEM_SIZE);
            return 1;
        }
    }
    uc_engine *uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK || uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL) != UC_ERR_OK) {
        fprintf(stderr, "run_guest: cannot start the reference CPU\n");
        return 1;
    }
    uc_mem_write(uc, 0, guest_ptr(0), MEM_SIZE);
    uint32_t esp = STACK_TOP - 4, mark = RETURN_MARK;
    uc_mem_write(uc, esp, &mark, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    /* the x87 control word a program starts with (64-bit precision, to
     * nearest, all exceptions masked); the reference CPU's own is 0000h */
    uint32_t fpcw = 0x037F;
    uc_reg_write(uc, UC_X86_REG_FPCW, &fpcw);
    uint32_t stopped = 0xFFFFFFFFu;
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, (void *)on_interrupt, &stopped, 1, 0);
    uc_err err = uc_emu_start(uc, info.entry_eip, RETURN_MARK, 0, 0);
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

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

/* The descriptors a guest allocated: entries from index 16 upward, named
 * index * 8 + 7, as the runtime gives them out. */
struct ref_selectors {
    uint32_t next;                      /* the next index to give out */
    uint32_t base[REF_DESC_COUNT];
    uint32_t limit[REF_DESC_COUNT];
    uint32_t vector[256];               /* a guest handler's offset, or 0 for none */
    uint32_t stopped;                   /* the vector that stopped the run, or FFFFFFFFh */
};

static const uint32_t REF_THUNK_BASE = 0xFFF00000; /* what an untouched vector holds in the runtime */

static void ref_write_descriptor(uc_engine *uc, const ref_selectors *sel, uint32_t index)
{
    uint64_t d = ref_descriptor(sel->base[index], sel->limit[index], REF_DATA_ANY);
    uc_mem_write(uc, REF_DESC_TABLE + index * 8, &d, 8);
}

/* DPMI functions 0000h (allocate CX descriptors, base 0 and limit 4 GiB),
 * 0007h (set the base of BX to CX:DX), 0008h (its limit), 0204h and 0205h
 * (get and set the handler of vector BL), the way the runtime answers them.
 * Returns false for any other function. */
static bool ref_dpmi(uc_engine *uc, ref_selectors *sel, uint32_t eax)
{
    uint32_t ebx = 0, ecx = 0, edx = 0;
    uc_reg_read(uc, UC_X86_REG_EBX, &ebx);
    uc_reg_read(uc, UC_X86_REG_ECX, &ecx);
    uc_reg_read(uc, UC_X86_REG_EDX, &edx);
    uint32_t cx_dx = (ecx & 0xFFFF) << 16 | (edx & 0xFFFF), index = (ebx & 0xFFFF) >> 3;
    switch (eax & 0xFFFF) {
    case 0x0000: {
        uint32_t count = (ecx & 0xFFFF) ? (ecx & 0xFFFF) : 1;
        if (sel->next + count > REF_DESC_COUNT)
            return false;
        eax = (eax & 0xFFFF0000u) | (sel->next * 8 + 7);
        uc_reg_write(uc, UC_X86_REG_EAX, &eax);
        for (uint32_t i = 0; i < count; i++, sel->next++) {
            sel->base[sel->next] = 0;
            sel->limit[sel->next] = 0xFFFFFFFFu;
            ref_write_descriptor(uc, sel, sel->next);
        }
        return true;
    }
    case 0x0007: case 0x0008:
        if (index < 16 || index >= sel->next)
            return false;
        ((eax & 0xFFFF) == 7 ? sel->base : sel->limit)[index] = cx_dx;
        ref_write_descriptor(uc, sel, index);
        return true;
    case 0x0204: {
        uint32_t handler = sel->vector[ebx & 0xFF] ? sel->vector[ebx & 0xFF] : REF_THUNK_BASE + (ebx & 0xFF);
        ecx = (ecx & 0xFFFF0000u) | 0x10;
        uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
        uc_reg_write(uc, UC_X86_REG_EDX, &handler);
        return true;
    }
    case 0x0205:
        sel->vector[ebx & 0xFF] = edx >= REF_THUNK_BASE && edx <= REF_THUNK_BASE + 0xFF ? 0 : edx;
        return true;
    default:
        return false;
    }
}

/* A vector the guest set, other than those the runtime serves itself: the
 * interrupt taken as the processor takes it, EFLAGS, CS and the return EIP
 * pushed and the handler entered. */
static bool ref_guest_interrupt(uc_engine *uc, ref_selectors *sel, uint32_t intno)
{
    static const uint8_t served[] = {0x10, 0x16, 0x21, 0x2F, 0x31, 0x33};
    for (uint8_t v : served)
        if (intno == v)
            return false;
    if (intno > 0xFF || !sel->vector[intno])
        return false;
    uint32_t esp = 0, eip = 0, eflags = 0, cs = 0x10;
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
    uint32_t frame[3] = {eip, cs, eflags};
    esp -= 12;
    uc_mem_write(uc, esp, frame, sizeof frame);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    eflags &= ~0x300u; /* IF and TF cleared, as an interrupt gate does */
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
    uc_reg_write(uc, UC_X86_REG_EIP, &sel->vector[intno]);
    return true;
}

/* INT 21h functions 49h and 4Ah, which the runtime answers by clearing the
 * carry and nothing else for the guests run here (a free, and a resize that
 * grows no conventional block), and the DPMI functions above, which clear it
 * too; an interrupt of a vector the guest set runs its handler; any other
 * interrupt stops the run. */
static void on_interrupt(uc_engine *uc, uint32_t intno, void *user)
{
    ref_selectors *sel = (ref_selectors *)user;
    uint32_t eax = 0, eflags = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    if ((intno == 0x21 && ((eax >> 8) & 0xFF) >= 0x49 && ((eax >> 8) & 0xFF) <= 0x4A) ||
        (intno == 0x31 && ref_dpmi(uc, sel, eax))) {
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
        eflags &= ~1u;
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
        return;
    }
    if (ref_guest_interrupt(uc, sel, intno))
        return;
    sel->stopped = intno;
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
    static ref_selectors sel;
    sel.next = 16;
    sel.stopped = 0xFFFFFFFFu;
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, (void *)on_interrupt, &sel, 1, 0);
    uc_err err = uc_emu_start(uc, info.entry_eip, REF_RETURN_MARK, 0, 0);
    if (err == UC_ERR_OK && sel.stopped != 0xFFFFFFFFu) {
        fprintf(stderr, "run_guest: interrupt %02x not provided\n", sel.stopped);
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

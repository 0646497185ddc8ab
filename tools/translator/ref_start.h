/* ref_start.h: the reference CPU (Unicorn) made ready to run a loaded guest's
 * entry, the same way for every tool that runs one: the first 16 MiB mapped
 * and filled with the guest's memory, the runtime's fixed selectors in a
 * descriptor table above it, the entry's return address a mark at which
 * emulation stops, and the x87 control word a program starts with. */
#ifndef QUENDAR_REF_START_H
#define QUENDAR_REF_START_H

#include "le_host.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>

static const uint32_t REF_MEM_SIZE = 0x1000000; /* the first 16 MiB */
static const uint32_t REF_STACK_TOP = 0x90000;
static const uint32_t REF_RETURN_MARK = 0xF000; /* the entry returns here: emulation stops */
static const uint32_t REF_DESC_TABLE = 0x1000000; /* the descriptor table, just above guest memory */
static const uint32_t REF_DESC_COUNT = 8192;
static const uint32_t REF_DATA_ANY = 0xF2; /* access byte: present, any privilege level, writable data */

/* One descriptor: base, byte-granular limit up to FFFFFh or 4 GiB
 * (FFFFFFFFh), access byte (present, privilege level, type). */
static inline uint64_t ref_descriptor(uint32_t base, uint32_t limit, uint32_t access)
{
    uint32_t gran = limit > 0xFFFFF ? 0xC : 0x4; /* 4 KiB units for 4 GiB; 32-bit either way */
    uint32_t units = limit > 0xFFFFF ? limit >> 12 : limit;
    uint32_t lo = (units & 0xFFFF) | (base << 16);
    uint32_t hi = ((base >> 16) & 0xFF) | (access << 8) | (units & 0xF0000) | (gran << 20) | (base & 0xFF000000);
    return (uint64_t)hi << 32 | lo;
}

/* The fixed selectors every program starts with, as the runtime's descriptor
 * table holds them: 10h code, 18h data, 24h the PSP (base 1000h, limit FFh),
 * 2Ch the environment (base 1200h, limit FFFh), 30h and 38h flat.  One table
 * serves as both the global and the local one, so that a selector names its
 * entry whatever its table bit.  Data entries 24h to 3Fh take any requested
 * privilege level; 18h stays loadable into SS.  CS is made 10h, the code
 * selector that a far call pushes, and SS 18h: the engine takes the stack's
 * width from the SS descriptor at every segment load, and the one it starts
 * with is not marked 32-bit. */
static inline bool ref_descriptors(uc_engine *uc)
{
    const uint32_t code = 0x9A, data = 0x92, data_any = REF_DATA_ANY, flat = 0xFFFFFFFF;
    uint64_t table[8] = {0,
                         0,
                         ref_descriptor(0, flat, code),
                         ref_descriptor(0, flat, data),
                         ref_descriptor(0x1000, 0xFF, data_any),
                         ref_descriptor(0x1200, 0xFFF, data_any),
                         ref_descriptor(0, flat, data_any),
                         ref_descriptor(0, flat, data_any)};
    if (uc_mem_map(uc, REF_DESC_TABLE, REF_DESC_COUNT * 8, UC_PROT_ALL) != UC_ERR_OK ||
        uc_mem_write(uc, REF_DESC_TABLE, table, sizeof table) != UC_ERR_OK)
        return false;
    uc_x86_mmr gdtr = {0, REF_DESC_TABLE, REF_DESC_COUNT * 8 - 1, 0};
    uc_x86_mmr ldtr = {0, REF_DESC_TABLE, REF_DESC_COUNT * 8 - 1, 0x8200}; /* present, type LDT */
    uint32_t cs = 0x10, ss = 0x18;
    return uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr) == UC_ERR_OK && uc_reg_write(uc, UC_X86_REG_LDTR, &ldtr) == UC_ERR_OK &&
           uc_reg_write(uc, UC_X86_REG_CS, &cs) == UC_ERR_OK && uc_reg_write(uc, UC_X86_REG_SS, &ss) == UC_ERR_OK;
}

/* The engine, or null after a message naming the tool when an object of the
 * guest lies above the mapped memory or the engine does not start. */
static inline uc_engine *ref_start(const char *tool, const le_info *info)
{
    for (uint32_t i = 0; i < info->object_count && i < LE_MAX_OBJECTS; i++) {
        if ((uint64_t)info->object_base[i] + info->object_size[i] > REF_MEM_SIZE) {
            fprintf(stderr, "%s: object %u lies above %08x\n", tool, i + 1, REF_MEM_SIZE);
            return nullptr;
        }
    }
    uc_engine *uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) {
        fprintf(stderr, "%s: cannot start the reference CPU\n", tool);
        return nullptr;
    }
    if (uc_mem_map(uc, 0, REF_MEM_SIZE, UC_PROT_ALL) != UC_ERR_OK) {
        fprintf(stderr, "%s: cannot start the reference CPU\n", tool);
        uc_close(uc);
        return nullptr;
    }
    uc_mem_write(uc, 0, guest_ptr(0), REF_MEM_SIZE);
    if (!ref_descriptors(uc)) {
        fprintf(stderr, "%s: cannot set up the descriptor table\n", tool);
        uc_close(uc);
        return nullptr;
    }
    uint32_t esp = REF_STACK_TOP - 4, mark = REF_RETURN_MARK;
    uc_mem_write(uc, esp, &mark, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    /* 64-bit precision, to nearest, all exceptions masked, as a program run
     * starts; the engine's own is 0000h (24-bit precision, all unmasked) */
    uint32_t fpcw = 0x037F;
    uc_reg_write(uc, UC_X86_REG_FPCW, &fpcw);
    /* interrupts enabled, as the runtime runs the game (PUSHFD shows IF set
     * there); the engine's own is 0002h */
    uint32_t eflags = 0x202;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
    return uc;
}

#endif

/* ref_start.h: the reference CPU (Unicorn) made ready to run a loaded guest's
 * entry, the same way for every tool that runs one: the first 16 MiB mapped
 * and filled with the guest's memory, the entry's return address a mark at
 * which emulation stops, and the x87 control word a program starts with. */
#ifndef QUENDAR_REF_START_H
#define QUENDAR_REF_START_H

#include "le_host.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>

static const uint32_t REF_MEM_SIZE = 0x1000000; /* the first 16 MiB */
static const uint32_t REF_STACK_TOP = 0x90000;
static const uint32_t REF_RETURN_MARK = 0xF000; /* the entry returns here: emulation stops */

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
    uint32_t esp = REF_STACK_TOP - 4, mark = REF_RETURN_MARK;
    uc_mem_write(uc, esp, &mark, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    /* 64-bit precision, to nearest, all exceptions masked, as a program run
     * starts; the engine's own is 0000h (24-bit precision, all unmasked) */
    uint32_t fpcw = 0x037F;
    uc_reg_write(uc, UC_X86_REG_FPCW, &fpcw);
    return uc;
}

#endif

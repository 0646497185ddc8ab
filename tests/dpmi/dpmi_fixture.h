/* dpmi_fixture.h: a fresh extender state for each test: descriptors, heap,
 * DOS memory, DPMI blocks and counters as after process start and mem_init,
 * the segment registers as a program run loads them, and a captured log. */
#ifndef QUENDAR_DPMI_FIXTURE_H
#define QUENDAR_DPMI_FIXTURE_H

#include "test_support.h"

#include "descriptors.h"
#include "dpmi.h"
#include "mem.h"
#include "services.h"

#include <gtest/gtest.h>

#define TEST_STACK 0x90000u

class Extender : public ::testing::Test {
  protected:
    void SetUp() override
    {
        test_guest_memory();
        heap_free_count = 0;
        memset(dpmi_blocks, 0, sizeof dpmi_blocks);
        dpmi_block_count = 0;
        mem_dos_frees = mem_dpmi_frees = 0;
        rm_active = 0;
        rm_es = rm_ds = 0;
        seg_log_count = 10; /* past the logged loads: tests log only what they call */
        mem_init();
        /* the heap as a program run finds it: zero */
        guest_fill(HEAP_BASE, 0, 0x200000);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = TEST_STACK;
        seg_load(SEG_CS, SEL_CODE);
        seg_load(SEG_DS, SEL_DATA);
        seg_load(SEG_SS, SEL_DATA);
        seg_load(SEG_ES, SEL_DATA);
        test_log_begin();
    }

    /* Calls int 31h as generated code does: registers in cpu. */
    void int31(u32 ax)
    {
        cpu.eax = (cpu.eax & 0xFFFF0000u) | ax;
        dpmi_int31();
    }

    static u16 ax() { return (u16)cpu.eax; }
    static u16 bx() { return (u16)cpu.ebx; }
    static u16 cx() { return (u16)cpu.ecx; }
    static u16 dx() { return (u16)cpu.edx; }
};

#endif

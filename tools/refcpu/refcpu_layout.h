/* refcpu_layout.h: the layout of a reference-CPU test image, shared by the
 * generator, the Unicorn runner and the native driver.
 *
 * The generated guest program holds one routine per case.  Each routine loads
 * the registers and EFLAGS from rc_in, runs its instruction sequence with ESP
 * at rc_stack_top (the end of the memory window rc_mem), then stores the eight
 * registers and EFLAGS into rc_out and returns.  Whoever runs a case first
 * copies the case's inputs (rc_inputs) into rc_in and rc_mem, and afterwards
 * reads rc_out and rc_mem.  rc_header at the start of the data holds the
 * addresses of everything, with its own address as a self check.
 */
#ifndef REFCPU_LAYOUT_H
#define REFCPU_LAYOUT_H

#define RC_MAGIC 0x46435251u  /* "QRCF" */
#define RC_MEM_SIZE 128u      /* window bytes compared after each case */
#define RC_WIN_SIZE 64u       /* data part of the window; the rest is stack */
#define RC_REGS 8u            /* eax ecx edx ebx esp ebp esi edi */
#define RC_SCRATCH_SIZE 48u   /* the prologue's stack after rc_mem */
#define RC_IN_SIZE 36u        /* eight registers and EFLAGS */
#define RC_INPUT_SIZE (RC_IN_SIZE + RC_MEM_SIZE) /* one record of rc_inputs */

/* Words of rc_header, in order. */
enum {
    RCH_MAGIC,
    RCH_SELF,
    RCH_COUNT,
    RCH_CASES,  /* u32[count]: case routine addresses */
    RCH_INPUTS, /* count records of RC_INPUT_SIZE bytes */
    RCH_MASKS,  /* u32[count]: EFLAGS bits defined after the case */
    RCH_TEXTS,  /* u32[count]: addresses of 0-terminated instruction texts */
    RCH_IN,     /* rc_in */
    RCH_OUT,    /* rc_out */
    RCH_MEM,    /* rc_mem */
    RCH_WORDS
};

/* EFLAGS bits that the cases can observe. */
#define RC_CF 0x001u
#define RC_PF 0x004u
#define RC_AF 0x010u
#define RC_ZF 0x040u
#define RC_SF 0x080u
#define RC_DF 0x400u
#define RC_OF 0x800u
#define RC_ARITH (RC_CF | RC_PF | RC_AF | RC_ZF | RC_SF | RC_OF)
#define RC_ALLFLAGS (RC_ARITH | RC_DF)

#endif

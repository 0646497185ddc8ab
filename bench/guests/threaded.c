/* Threaded-interpreter guest: a stack bytecode machine whose every handler
 * ends in its own dispatch through a table of label addresses
 * (`goto *ops[op]`: no bound check, no switch), as fast interpreters are
 * written.  The programs: Collatz step counts, a sieve of Eratosthenes over
 * the machine's memory and a hash loop over a linear-congruential stream. */
#include "bench.h"

static u32 results[BENCH_WORDS];

/* Opcode values index the ops table in vm_threaded, so this order must match that table's order.
   OP_COUNT sizes the table. PUSH, LD, ST, JZ, JNZ, JMP and INC each read one operand word that
   follows the opcode in code. */
enum {
    OP_PUSH, OP_LD, OP_ST, OP_ADD, OP_SUB, OP_MUL, OP_AND, OP_XOR, OP_SHR, OP_LT, OP_EQ,
    OP_JZ, OP_JNZ, OP_JMP, OP_LDM, OP_STM, OP_DUP, OP_INC, OP_HALT, OP_COUNT
};

/* Must stay a power of two: LDM and STM mask addresses with MEM_WORDS - 1, so address 4097 wraps
   to 1. */
#define MEM_WORDS 4096
static u32 mem[MEM_WORDS];
/* The three programs are assembled back to back in this one array, and prog_* hold each one's
   start offset. */
static u32 code[256];
static u32 code_len;
static u32 prog_collatz, prog_sieve, prog_hash;

/* Runs the code from `start` with the given locals; returns the stack top at HALT. */
static NOINLINE u32 vm_threaded(const u32 *c, u32 start, u32 *loc)
{
    static const void *const ops[OP_COUNT] = {
        &&op_push, &&op_ld, &&op_st, &&op_add, &&op_sub, &&op_mul, &&op_and, &&op_xor, &&op_shr,
        &&op_lt, &&op_eq, &&op_jz, &&op_jnz, &&op_jmp, &&op_ldm, &&op_stm, &&op_dup, &&op_inc,
        &&op_halt};
    /* The stack grows upward and sp points one past the top word, so sp[-1] is the top. */
    u32 stack[32];
    u32 *sp = stack;
    const u32 *pc = c + start;
/* Every handler ends in NEXT, which reads the next opcode at pc and jumps straight to its label. */
#define NEXT goto *ops[*pc++]
    NEXT;
op_push: *sp++ = *pc++; NEXT;
op_ld: *sp++ = loc[*pc++]; NEXT;
op_st: loc[*pc++] = *--sp; NEXT;
/* Binary operators pop the right operand and replace the left one. For example, stack 7 3 with SUB
   leaves 4. */
op_add: sp--; sp[-1] += sp[0]; NEXT;
op_sub: sp--; sp[-1] -= sp[0]; NEXT;
op_mul: sp--; sp[-1] *= sp[0]; NEXT;
op_and: sp--; sp[-1] &= sp[0]; NEXT;
op_xor: sp--; sp[-1] ^= sp[0]; NEXT;
/* The shift count is cut to 0..31. */
op_shr: sp--; sp[-1] >>= sp[0] & 31; NEXT;
op_lt: sp--; sp[-1] = sp[-1] < sp[0]; NEXT;
op_eq: sp--; sp[-1] = sp[-1] == sp[0]; NEXT;
/* Jump operands are absolute word offsets from c. The operand is read before the condition is
   popped, so pc has already moved past it when the jump is not taken. */
op_jz: { u32 t = *pc++; if (!*--sp) pc = c + t; } NEXT;
op_jnz: { u32 t = *pc++; if (*--sp) pc = c + t; } NEXT;
op_jmp: pc = c + *pc; NEXT;
op_ldm: sp[-1] = mem[sp[-1] & (MEM_WORDS - 1)]; NEXT;
/* STM expects the address below the value. After sp -= 2, sp[0] is the address and sp[1] the
   value, and both are popped. */
op_stm: sp -= 2; mem[sp[0] & (MEM_WORDS - 1)] = sp[1]; NEXT;
op_dup: sp[0] = sp[-1]; sp++; NEXT;
op_inc: loc[*pc++]++; NEXT;
/* An empty stack at HALT yields 0. */
op_halt: return sp > stack ? sp[-1] : 0;
#undef NEXT
}

/* ---- a small assembler ------------------------------------------------------------ */

static void e1(u32 op) { code[code_len++] = op; }
static void e2(u32 op, u32 a) { code[code_len++] = op; code[code_len++] = a; }
static u32 here(void) { return code_len; }
/* Emits a jump with a placeholder target and returns the operand's slot. land later patches that
   slot with the offset reached then. */
static u32 jump_fwd(u32 op) { e2(op, 0); return code_len - 1; }
static void land(u32 slot) { code[slot] = code_len; }

/* locals: 0 n, 1 x, 2 steps, 4 limit */
static void build_collatz(void)
{
    /* For each n from 1 while n < limit, this steps x from n to 1 and adds every step to local 2.
       A step is x/2 for even x and 3x+1 otherwise, so n=3 adds 7 steps. */
    prog_collatz = here();
    e2(OP_PUSH, 1); e2(OP_ST, 0);
    u32 outer = here();
    e2(OP_LD, 0); e2(OP_LD, 4); e1(OP_LT); u32 end = jump_fwd(OP_JZ);
    e2(OP_LD, 0); e2(OP_ST, 1);
    u32 inner = here();
    e2(OP_LD, 1); e2(OP_PUSH, 1); e1(OP_EQ); u32 next = jump_fwd(OP_JNZ);
    e2(OP_LD, 1); e2(OP_PUSH, 1); e1(OP_AND); u32 even = jump_fwd(OP_JZ);
    /* 3x+1 is built as x, DUP, ADD (2x), plus x, plus 1. */
    e2(OP_LD, 1); e1(OP_DUP); e1(OP_ADD); e2(OP_LD, 1); e1(OP_ADD); e2(OP_PUSH, 1); e1(OP_ADD); e2(OP_ST, 1);
    u32 count = jump_fwd(OP_JMP);
    land(even);
    e2(OP_LD, 1); e2(OP_PUSH, 1); e1(OP_SHR); e2(OP_ST, 1);
    land(count);
    e2(OP_INC, 2); e2(OP_JMP, inner);
    land(next);
    e2(OP_INC, 0); e2(OP_JMP, outer);
    land(end);
    e2(OP_LD, 2); e1(OP_HALT);
}

/* locals: 0 i, 1 j, 5 size, 6 primes */
static void build_sieve(void)
{
    /* Clears mem[0..size-1]. Then, for i from 2, each i still 0 counts as a prime and has its
       multiples from 2i onward marked 1. Returns the count of primes below size. */
    prog_sieve = here();
    e2(OP_PUSH, 0); e2(OP_ST, 0);
    u32 clear = here();
    e2(OP_LD, 0); e2(OP_LD, 5); e1(OP_LT); u32 cleared = jump_fwd(OP_JZ);
    e2(OP_LD, 0); e2(OP_PUSH, 0); e1(OP_STM); e2(OP_INC, 0); e2(OP_JMP, clear);
    land(cleared);
    e2(OP_PUSH, 2); e2(OP_ST, 0); e2(OP_PUSH, 0); e2(OP_ST, 6);
    u32 outer = here();
    e2(OP_LD, 0); e2(OP_LD, 5); e1(OP_LT); u32 end = jump_fwd(OP_JZ);
    e2(OP_LD, 0); e1(OP_LDM); u32 skip = jump_fwd(OP_JNZ);
    e2(OP_INC, 6);
    e2(OP_LD, 0); e1(OP_DUP); e1(OP_ADD); e2(OP_ST, 1);
    u32 inner = here();
    e2(OP_LD, 1); e2(OP_LD, 5); e1(OP_LT); u32 done = jump_fwd(OP_JZ);
    e2(OP_LD, 1); e2(OP_PUSH, 1); e1(OP_STM);
    e2(OP_LD, 1); e2(OP_LD, 0); e1(OP_ADD); e2(OP_ST, 1); e2(OP_JMP, inner);
    /* Both the skip of a marked i and the end of the marking loop continue at the increment of i. */
    land(skip);
    land(done);
    e2(OP_INC, 0); e2(OP_JMP, outer);
    land(end);
    e2(OP_LD, 6); e1(OP_HALT);
}

/* locals: 0 i, 1 h, 2 seed, 5 count */
static void build_hash(void)
{
    prog_hash = here();
    e2(OP_PUSH, 0); e2(OP_ST, 0); e2(OP_PUSH, 2166136261u); e2(OP_ST, 1);
    u32 loop = here();
    e2(OP_LD, 0); e2(OP_LD, 5); e1(OP_LT); u32 end = jump_fwd(OP_JZ);
    /* DUP leaves the new seed on the stack both for storing into local 2 and for the shift below. */
    e2(OP_LD, 2); e2(OP_PUSH, 1664525); e1(OP_MUL); e2(OP_PUSH, 1013904223); e1(OP_ADD); e1(OP_DUP); e2(OP_ST, 2);
    e2(OP_PUSH, 16); e1(OP_SHR); e2(OP_LD, 1); e1(OP_XOR); e2(OP_PUSH, 16777619); e1(OP_MUL); e2(OP_ST, 1);
    /* Stores h at mem[i & 1023], pushing the address before the value as STM requires. */
    e2(OP_LD, 0); e2(OP_PUSH, 1023); e1(OP_AND); e2(OP_LD, 1); e1(OP_STM);
    e2(OP_INC, 0); e2(OP_JMP, loop);
    land(end);
    e2(OP_LD, 1); e1(OP_HALT);
}

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    /* Each call assembles the three programs again from offset 0 rather than after the previous
       call's code. */
    code_len = 0;
    build_collatz();
    build_sieve();
    build_hash();
    for (u32 r = 0; r < reps; r++) {
        u32 loc[8] = {0};
        /* The limit cycles through 60..67, so for example r=9 gives 61. */
        loc[4] = 60 + (r & 7);
        results[0] += vm_threaded(code, prog_collatz, loc);
        u32 loc2[8] = {0};
        /* Sizes 700..715 stay below MEM_WORDS, so the sieve never wraps. */
        loc2[5] = 700 + (r & 15);
        results[1] += vm_threaded(code, prog_sieve, loc2);
        u32 loc3[8] = {0};
        loc3[2] = r;
        loc3[5] = 300;
        results[2] ^= vm_threaded(code, prog_hash, loc3);
    }
    /* Folds all of mem, as the last sieve and hash runs left it, into one word by sum*31 + word. */
    for (u32 k = 0; k < MEM_WORDS; k++)
        results[3] = results[3] * 31 + mem[k];
    results[4] = code_len;
    results[7] = reps;
    return results;
}

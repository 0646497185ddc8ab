/* Compiled computed jumps: a threaded interpreter whose handlers each end in
 * `goto *ops[op]`, Duff's device (a switch into an unrolled loop) and a fill
 * entered through a table of labels, with short lengths of every remainder. */
typedef unsigned int u32;
typedef unsigned char u8;

static u32 results[8];
static u32 mem[64];

enum { OP_PUSH, OP_LD, OP_ST, OP_ADD, OP_MUL, OP_LT, OP_JNZ, OP_STM, OP_INC, OP_HALT, OP_COUNT };

static __attribute__((noinline)) u32 vm(const u32 *c, u32 *loc)
{
    static const void *const ops[OP_COUNT] = {&&op_push, &&op_ld, &&op_st, &&op_add, &&op_mul,
                                              &&op_lt, &&op_jnz, &&op_stm, &&op_inc, &&op_halt};
    u32 stack[16];
    u32 *sp = stack;
    const u32 *pc = c;
#define NEXT goto *ops[*pc++]
    NEXT;
op_push: *sp++ = *pc++; NEXT;
op_ld: *sp++ = loc[*pc++]; NEXT;
op_st: loc[*pc++] = *--sp; NEXT;
op_add: sp--; sp[-1] += sp[0]; NEXT;
op_mul: sp--; sp[-1] *= sp[0]; NEXT;
op_lt: sp--; sp[-1] = sp[-1] < sp[0]; NEXT;
op_jnz: { u32 t = *pc++; if (*--sp) pc = c + t; } NEXT;
/* Pops two words: the deeper one is the index, masked so it stays within mem's 64 words, and the
   upper one is the value. */
op_stm: sp -= 2; mem[sp[0] & 63] = sp[1]; NEXT;
op_inc: loc[*pc++]++; NEXT;
/* Returns the top of the stack, or 0 when the stack is empty. */
op_halt: return sp > stack ? sp[-1] : 0;
#undef NEXT
}

/* h = h * 31 + byte over n > 0 bytes */
static __attribute__((noinline)) u32 duff_hash(const u8 *p, u32 n, u32 h)
{
    /* k counts passes through the loop. For n = 10, n % 8 = 2 enters at case 2 and does 2 bytes,
       then one full pass does 8 more. With n = 0, k would be 0 and the --k test would wrap, so n
       must be above zero. */
    u32 k = (n + 7) / 8;
    switch (n % 8) {
    case 0: do { h = h * 31 + *p++;
    case 7:      h = h * 31 + *p++;
    case 6:      h = h * 31 + *p++;
    case 5:      h = h * 31 + *p++;
    case 4:      h = h * 31 + *p++;
    case 3:      h = h * 31 + *p++;
    case 2:      h = h * 31 + *p++;
    case 1:      h = h * 31 + *p++;
            } while (--k > 0);
    }
    return h;
}

static __attribute__((noinline)) void fill(u32 *d, u32 v, u32 n)
{
    static const void *const entry[4] = {&&e0, &&e1, &&e2, &&e3};
    /* Works the same way in groups of four. For n = 6, k = 2, so it enters at e2 for 2 stores and
       then does one full pass. v grows by 5 after each store. */
    u32 k = (n + 3) >> 2;
    goto *entry[n & 3];
e0: do { *d++ = v; v += 5;
e3:      *d++ = v; v += 5;
e2:      *d++ = v; v += 5;
e1:      *d++ = v; v += 5;
    } while (--k);
}

/* locals: 0 i, 1 acc; for i < 40: acc = acc * 3 + i, mem[i] = acc */
static const u32 prog[] = {
    OP_PUSH, 1, OP_ST, 1,
    /* 4 */ OP_LD, 1, OP_PUSH, 3, OP_MUL, OP_LD, 0, OP_ADD, OP_ST, 1,
    OP_LD, 0, OP_LD, 1, OP_STM, OP_INC, 0,
    OP_LD, 0, OP_PUSH, 40, OP_LT, OP_JNZ, 4,
    OP_LD, 1, OP_HALT};

u32 *run(void)
{
    static u8 bytes[80];
    static u32 words[80];
    for (u32 k = 0; k < 80; k++) {
        bytes[k] = (u8)(k * 37 + 11);
        words[k] = 0;
    }
    for (u32 k = 0; k < 64; k++)
        mem[k] = 0;
    results[3] = results[4] = 0;
    u32 loc[4] = {0};
    /* The program sets acc to 1, then loops acc = acc * 3 + i, mem[i] = acc for i = 0 to 39, so
       results[1] is 40. */
    results[0] = vm(prog, loc);
    results[1] = loc[0];
    u32 h = 0;
    /* n = 1 to 17 covers every remainder of n % 8; the furthest byte read is bytes[33]. */
    for (u32 n = 1; n <= 17; n++)
        h = duff_hash(bytes + n, n, h);
    results[2] = h;
    /* Lengths 1 to 9 cover every remainder of n & 3, and the last store lands at words[71], inside
       the 80 words. */
    for (u32 n = 1; n <= 9; n++)
        fill(words + n * 7, n, n);
    /* Folds the filled words and mem into checksums so every stored value affects the result. */
    for (u32 k = 0; k < 80; k++)
        results[3] = results[3] * 31 + words[k];
    for (u32 k = 0; k < 64; k++)
        results[4] = results[4] * 31 + mem[k];
    return results;
}

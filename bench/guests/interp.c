/* Interpreter-style guest: a small stack-based bytecode machine.  Its loop
 * dispatches every opcode through a switch; library routines (numbers to
 * text, concatenation, joining, hashing, list helpers) are called through a
 * table of function pointers; pairs and strings live on a heap of fixed
 * cells whose mark-and-sweep collector also compacts the character arena.
 * The programs: a recursive Fibonacci, and a loop that builds a string per
 * number, gathers them in lists, joins, upper-cases and hashes them and
 * drops the lists again, so the collector runs often. */
#include "bench.h"

typedef int s32;
typedef unsigned short u16;

static u32 results[BENCH_WORDS];

/* ---- values and heap ------------------------------------------------------------ */

/* A value is an integer (bit 0 set, the number in the other bits) or a
 * reference: a cell index times 2, 0 being nil. */
#define MKINT(x) (((u32)(x) << 1) | 1u)
#define INTV(v) ((s32)(v) >> 1)
#define IS_INT(v) ((v) & 1u)
#define NIL 0u

enum { T_FREE, T_PAIR, T_STR };

struct cell {
    u8 type, mark;
    u16 len;     /* string: its length */
    u32 a, b;    /* pair: car, cdr; string: offset in the arena; free: next free index */
};

#define CELLS 1024
#define ARENA 24576
#define STACK 512
#define GLOBALS 8

static struct cell heap[CELLS];
static u8 arena_a[ARENA], arena_b[ARENA];
static u8 *arena = arena_a, *spare = arena_b;
static u32 arena_used, free_list, collections;
static u32 vstack[STACK], sp; /* the machine's value stack: a root */
static u32 globals[GLOBALS];  /* roots */
static u32 marks[CELLS];      /* the collector's work list */

static NOINLINE void mark_value(u32 v)
{
    u32 n = 0;
    if (v && !IS_INT(v))
        marks[n++] = v >> 1;
    while (n) {
        u32 i = marks[--n];
        while (i && !heap[i].mark) {
            heap[i].mark = 1;
            if (heap[i].type != T_PAIR)
                break;
            u32 car = heap[i].a, cdr = heap[i].b;
            if (car && !IS_INT(car) && !heap[car >> 1].mark && n < CELLS)
                marks[n++] = car >> 1;
            i = cdr && !IS_INT(cdr) ? cdr >> 1 : 0;
        }
    }
}

static NOINLINE void collect(void)
{
    collections++;
    for (u32 i = 0; i < sp; i++)
        mark_value(vstack[i]);
    for (u32 i = 0; i < GLOBALS; i++)
        mark_value(globals[i]);
    /* sweep, and copy the live strings into the spare arena */
    u32 used = 0;
    free_list = 0;
    for (u32 i = CELLS - 1; i > 0; i--) {
        struct cell *c = &heap[i];
        if (c->mark) {
            c->mark = 0;
            if (c->type == T_STR) {
                for (u32 k = 0; k < c->len; k++)
                    spare[used + k] = arena[c->a + k];
                c->a = used;
                used += c->len;
            }
        } else {
            c->type = T_FREE;
            c->a = free_list;
            free_list = i;
        }
    }
    u8 *t = arena;
    arena = spare;
    spare = t;
    arena_used = used;
}

static NOINLINE u32 new_cell(u32 type)
{
    if (!free_list)
        collect();
    u32 i = free_list;
    free_list = heap[i].a;
    heap[i].type = (u8)type;
    heap[i].mark = 0;
    return i;
}

static NOINLINE u32 cons(u32 car, u32 cdr)
{
    vstack[sp++] = car; /* keep both alive should the allocation collect */
    vstack[sp++] = cdr;
    u32 i = new_cell(T_PAIR);
    sp -= 2;
    heap[i].a = car;
    heap[i].b = cdr;
    return i << 1;
}

/* A string of len bytes, its characters left for the caller to fill; the
 * values in keep stay alive through a collection. */
static NOINLINE u32 new_string(u32 len, u32 *keep, u32 nkeep)
{
    for (u32 k = 0; k < nkeep; k++)
        vstack[sp++] = keep[k];
    if (arena_used + len > ARENA)
        collect();
    u32 i = new_cell(T_STR);
    if (arena_used + len > ARENA)
        collect(); /* the cell's own collection may have freed the arena */
    sp -= nkeep;
    heap[i].len = (u16)len;
    heap[i].a = arena_used;
    arena_used += len;
    return i << 1;
}

static u8 *chars(u32 s) { return arena + heap[s >> 1].a; }
static u32 length(u32 s) { return heap[s >> 1].len; }

/* ---- library routines, called through a table --------------------------------------- */

typedef u32 (*lib_fn)(const u32 *args);

static NOINLINE u32 lib_itoa(const u32 *args)
{
    s32 v = INTV(args[0]);
    u8 buf[12];
    u32 n = 0, neg = v < 0;
    u32 x = neg ? 0u - (u32)v : (u32)v;
    do {
        buf[n++] = (u8)('0' + x % 10);
        x /= 10;
    } while (x);
    u32 s = new_string(n + neg, 0, 0);
    u8 *p = chars(s);
    if (neg)
        *p++ = '-';
    while (n)
        *p++ = buf[--n];
    return s;
}

static NOINLINE u32 lib_char(const u32 *args)
{
    u32 s = new_string(1, 0, 0);
    chars(s)[0] = (u8)INTV(args[0]);
    return s;
}

static NOINLINE u32 lib_concat(const u32 *args)
{
    u32 keep[2] = {args[0], args[1]};
    u32 la = length(args[0]), lb = length(args[1]);
    u32 s = new_string(la + lb, keep, 2);
    const u8 *a = chars(keep[0]), *b = chars(keep[1]);
    u8 *d = chars(s);
    for (u32 i = 0; i < la; i++)
        d[i] = a[i];
    for (u32 i = 0; i < lb; i++)
        d[la + i] = b[i];
    return s;
}

static NOINLINE u32 lib_length(const u32 *args)
{
    u32 n = 0;
    for (u32 l = args[0]; l; l = heap[l >> 1].b)
        n++;
    return MKINT(n);
}

static NOINLINE u32 lib_reverse(const u32 *args)
{
    u32 out = NIL;
    vstack[sp++] = args[0];
    for (u32 l = args[0]; l; l = heap[l >> 1].b) {
        vstack[sp++] = out;
        out = cons(heap[l >> 1].a, out);
        sp--;
    }
    sp--;
    return out;
}

/* the strings of a list joined with sep between them */
static NOINLINE u32 lib_join(const u32 *args)
{
    u32 list = args[0], sep = args[1], total = 0, n = 0;
    for (u32 l = list; l; l = heap[l >> 1].b, n++)
        total += length(heap[l >> 1].a);
    if (n)
        total += (n - 1) * length(sep);
    u32 keep[2] = {list, sep};
    u32 s = new_string(total, keep, 2);
    u8 *d = chars(s);
    u32 at = 0;
    for (u32 l = list; l; l = heap[l >> 1].b) {
        u32 part = heap[l >> 1].a;
        if (at) {
            const u8 *p = chars(sep);
            for (u32 i = 0; i < length(sep); i++)
                d[at++] = p[i];
        }
        const u8 *p = chars(part);
        for (u32 i = 0; i < length(part); i++)
            d[at++] = p[i];
    }
    return s;
}

static NOINLINE u32 lib_upper(const u32 *args)
{
    u32 keep = args[0], n = length(args[0]);
    u32 s = new_string(n, &keep, 1);
    const u8 *a = chars(keep);
    u8 *d = chars(s);
    for (u32 i = 0; i < n; i++)
        d[i] = a[i] >= 'a' && a[i] <= 'z' ? (u8)(a[i] - 32) : a[i];
    return s;
}

static NOINLINE u32 lib_hash(const u32 *args)
{
    u32 h = 2166136261u, n = length(args[0]);
    const u8 *p = chars(args[0]);
    for (u32 i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return MKINT(h & 0x3FFFFFFFu);
}

enum { L_ITOA, L_CHAR, L_CONCAT, L_LENGTH, L_REVERSE, L_JOIN, L_UPPER, L_HASH };
static lib_fn const libs[8] = {lib_itoa, lib_char, lib_concat, lib_length, lib_reverse, lib_join, lib_upper, lib_hash};

/* ---- the machine ------------------------------------------------------------------------ */

enum {
    OP_HALT, OP_PUSHI, OP_NIL, OP_POP, OP_DUP, OP_LOADG, OP_STOREG, OP_LOADL, OP_STOREL,
    OP_ADD, OP_SUB, OP_MUL, OP_AND, OP_LT, OP_EQ, OP_JMP, OP_JZ, OP_CALL, OP_RET, OP_LIB,
    OP_CONS, OP_CAR, OP_CDR
};

/* Runs code from pc until HALT; returns the value on top of the stack.  A
 * CALL ADDR ARGC frame keeps its arguments on the value stack (LOADL 0 is
 * the first); RET leaves the result in their place. */
static NOINLINE u32 vm_run(const u8 *code, u32 pc)
{
    u32 rstack[256], rsp = 0, fp = 0;
    for (;;) {
        u32 op = code[pc++];
        switch (op) {
        case OP_HALT:
            return vstack[sp - 1];
        case OP_PUSHI:
            vstack[sp++] = MKINT((s32)(short)(code[pc] | code[pc + 1] << 8));
            pc += 2;
            break;
        case OP_NIL:
            vstack[sp++] = NIL;
            break;
        case OP_POP:
            sp--;
            break;
        case OP_DUP:
            vstack[sp] = vstack[sp - 1];
            sp++;
            break;
        case OP_LOADG:
            vstack[sp++] = globals[code[pc++]];
            break;
        case OP_STOREG:
            globals[code[pc++]] = vstack[--sp];
            break;
        case OP_LOADL:
            vstack[sp++] = vstack[fp + code[pc++]];
            break;
        case OP_STOREL:
            vstack[fp + code[pc++]] = vstack[--sp];
            break;
        case OP_ADD:
            sp--;
            vstack[sp - 1] = vstack[sp - 1] + vstack[sp] - 1;
            break;
        case OP_SUB:
            sp--;
            vstack[sp - 1] = vstack[sp - 1] - vstack[sp] + 1;
            break;
        case OP_MUL:
            sp--;
            vstack[sp - 1] = MKINT(INTV(vstack[sp - 1]) * INTV(vstack[sp]));
            break;
        case OP_AND:
            sp--;
            vstack[sp - 1] &= vstack[sp];
            break;
        case OP_LT:
            sp--;
            vstack[sp - 1] = MKINT(INTV(vstack[sp - 1]) < INTV(vstack[sp]));
            break;
        case OP_EQ:
            sp--;
            vstack[sp - 1] = MKINT(vstack[sp - 1] == vstack[sp]);
            break;
        case OP_JMP:
            pc = code[pc] | code[pc + 1] << 8;
            break;
        case OP_JZ:
            if (vstack[--sp] == MKINT(0))
                pc = code[pc] | code[pc + 1] << 8;
            else
                pc += 2;
            break;
        case OP_CALL: {
            u32 target = code[pc] | code[pc + 1] << 8, argc = code[pc + 2];
            rstack[rsp++] = pc + 3;
            rstack[rsp++] = fp;
            fp = sp - argc;
            pc = target;
            break;
        }
        case OP_RET: {
            u32 v = vstack[sp - 1];
            sp = fp;
            vstack[sp++] = v;
            fp = rstack[--rsp];
            pc = rstack[--rsp];
            break;
        }
        case OP_LIB: {
            u32 n = code[pc], argc = code[pc + 1];
            pc += 2;
            u32 v = libs[n](&vstack[sp - argc]);
            sp -= argc;
            vstack[sp++] = v;
            break;
        }
        case OP_CONS:
            sp--;
            vstack[sp - 1] = cons(vstack[sp - 1], vstack[sp]);
            break;
        case OP_CAR:
            vstack[sp - 1] = heap[vstack[sp - 1] >> 1].a;
            break;
        case OP_CDR:
            vstack[sp - 1] = heap[vstack[sp - 1] >> 1].b;
            break;
        default:
            return 0;
        }
    }
}

/* ---- programs ----------------------------------------------------------------------------- */

#define W16(x) (u8)((x) & 255), (u8)((x) >> 8)

/* fib(n) at 0; main at 34: fib(17), HALT */
static const u8 prog_fib[] = {
    /* 0: fib */
    OP_LOADL, 0, OP_PUSHI, W16(2), OP_LT, OP_JZ, W16(12), OP_LOADL, 0, OP_RET,
    /* 12 */
    OP_LOADL, 0, OP_PUSHI, W16(1), OP_SUB, OP_CALL, W16(0), 1,
    OP_LOADL, 0, OP_PUSHI, W16(2), OP_SUB, OP_CALL, W16(0), 1,
    OP_ADD, OP_RET,
    /* 34: main */
    OP_PUSHI, W16(17), OP_CALL, W16(0), 1, OP_HALT,
};

/* The text program, laid out by a tiny assembler so that its jump targets
 * are right.  Globals: 0 the list, 1 the number, 2 the sum of the hashes,
 * 3 the limit. */
static u8 text_code[256];

static u32 emit(u32 at, const u8 *bytes, u32 n)
{
    for (u32 i = 0; i < n; i++)
        text_code[at + i] = bytes[i];
    return at + n;
}

static NOINLINE void build_text(void)
{
    u32 at = 0;
    static const u8 init[] = {OP_NIL, OP_STOREG, 0, OP_PUSHI, W16(0), OP_STOREG, 1, OP_PUSHI, W16(0), OP_STOREG, 2};
    at = emit(at, init, sizeof init);
    u32 loop = at;
    static const u8 test[] = {OP_LOADG, 1, OP_LOADG, 3, OP_LT, OP_JZ, 0, 0};
    at = emit(at, test, sizeof test);
    u32 exit_patch = at - 2;
    static const u8 body[] = {
        OP_LOADG, 1, OP_PUSHI, W16(7), OP_MUL, OP_PUSHI, W16(300), OP_SUB, OP_LIB, L_ITOA, 1,
        OP_PUSHI, W16(','), OP_LIB, L_CHAR, 1, OP_LIB, L_CONCAT, 2,
        OP_LOADG, 0, OP_CONS, OP_STOREG, 0,
        OP_LOADG, 1, OP_PUSHI, W16(31), OP_AND, OP_PUSHI, W16(31), OP_EQ, OP_JZ, 0, 0};
    at = emit(at, body, sizeof body);
    u32 skip_patch = at - 2;
    static const u8 drop[] = {
        OP_LOADG, 0, OP_LIB, L_REVERSE, 1, OP_PUSHI, W16('-'), OP_LIB, L_CHAR, 1, OP_LIB, L_JOIN, 2,
        OP_LIB, L_UPPER, 1, OP_LIB, L_HASH, 1,
        OP_LOADG, 0, OP_LIB, L_LENGTH, 1, OP_ADD,
        OP_LOADG, 2, OP_ADD, OP_STOREG, 2,
        OP_NIL, OP_STOREG, 0};
    at = emit(at, drop, sizeof drop);
    u32 next = at;
    static const u8 step[] = {OP_LOADG, 1, OP_PUSHI, W16(1), OP_ADD, OP_STOREG, 1, OP_JMP, 0, 0};
    at = emit(at, step, sizeof step);
    text_code[at - 2] = (u8)loop;
    text_code[at - 1] = (u8)(loop >> 8);
    u32 done = at;
    static const u8 end[] = {OP_LOADG, 2, OP_HALT};
    at = emit(at, end, sizeof end);
    text_code[exit_patch] = (u8)done;
    text_code[exit_patch + 1] = (u8)(done >> 8);
    text_code[skip_patch] = (u8)next;
    text_code[skip_patch + 1] = (u8)(next >> 8);
}

static NOINLINE void reset_heap(void)
{
    free_list = 0;
    for (u32 i = CELLS - 1; i > 0; i--) {
        heap[i].type = T_FREE;
        heap[i].mark = 0;
        heap[i].a = free_list;
        free_list = i;
    }
    arena_used = 0;
    sp = 0;
    for (u32 i = 0; i < GLOBALS; i++)
        globals[i] = NIL;
}

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    build_text();
    collections = 0;
    for (u32 r = 0; r < reps; r++) {
        reset_heap();
        results[0] += INTV(vm_run(prog_fib, 34));
        sp = 0;
        globals[3] = MKINT(1200 + (r & 7));
        results[1] ^= INTV(vm_run(text_code, 0)) + r;
        results[2] += arena_used;
        results[3] += free_list;
        sp = 0;
    }
    results[4] = collections;
    results[7] = reps;
    return results;
}

/* Call-heavy guest: recursion, small helpers that are not inlined, callbacks
 * through function pointers, a binary tree built and walked recursively and
 * a dispatch table of small functions. */
#include "bench.h"

static u32 results[BENCH_WORDS];
/* `run` sets this to 7 before the repetitions, so results repeat across calls. */
static u32 seed;

static NOINLINE u32 rnd(void)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

/* Naive double recursion: fib(20) = 6765 costs 2 * fib(21) - 1 = 21891 calls. */
static NOINLINE u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Masking keeps both shift counts below 32; for s = 0 the right shift is by 0 and v comes back
   unchanged. */
static NOINLINE u32 rotl(u32 v, u32 s) { return (v << (s & 31)) | (v >> ((32 - s) & 31)); }
static NOINLINE u32 mix(u32 a, u32 b) { return rotl(a ^ b, 5) * 0x9E3779B1u + b; }
/* With lo above hi the v < lo test wins and lo is returned. */
static NOINLINE u32 clamp(u32 v, u32 lo, u32 hi) { return v < lo ? lo : v > hi ? hi : v; }
static NOINLINE int is_odd(u32 v) { return (int)(v & 1); }

/* callbacks */
static NOINLINE u32 square(u32 v) { return v * v; }
static NOINLINE u32 halve(u32 v) { return v >> 1; }
static NOINLINE u32 invert(u32 v) { return ~v; }
/* Each f result is folded through mix, so the order of the elements changes the result. */
static NOINLINE u32 apply_all(u32 (*f)(u32), const u32 *a, u32 n)
{
    u32 acc = 0;
    for (u32 i = 0; i < n; i++)
        acc = mix(acc, f(a[i]));
    return acc;
}

/* binary tree */
struct node {
    u32 key;
    struct node *left, *right;
};
static struct node pool[4096];
static u32 used;

/* Returns the root of the subtree after insertion; equal keys go right, and `used` ends up equal
   to the number of nodes. */
static NOINLINE struct node *insert(struct node *t, u32 key)
{
    if (!t) {
        struct node *n = &pool[used++];
        n->key = key;
        n->left = n->right = 0;
        return n;
    }
    if (key < t->key)
        t->left = insert(t->left, key);
    else
        t->right = insert(t->right, key);
    return t;
}

/* Every empty link contributes its depth, so the result depends on the tree's shape as well as its
   keys. */
static NOINLINE u32 walk(const struct node *t, u32 depth)
{
    if (!t)
        return depth;
    return mix(walk(t->left, depth + 1), t->key) ^ walk(t->right, depth + 1);
}

/* dispatch table */
static NOINLINE u32 op_add(u32 acc, u32 v) { return acc + v; }
static NOINLINE u32 op_xor(u32 acc, u32 v) { return acc ^ v; }
/* v | 1 keeps the multiplier odd, so a nonzero acc never becomes zero. */
static NOINLINE u32 op_mul(u32 acc, u32 v) { return acc * (v | 1); }
static NOINLINE u32 op_rot(u32 acc, u32 v) { return rotl(acc, v); }
static NOINLINE u32 op_clamp(u32 acc, u32 v) { return clamp(acc, v, v << 8); }
static NOINLINE u32 op_odd(u32 acc, u32 v) { return is_odd(v) ? acc + 1 : acc - 1; }
static NOINLINE u32 op_mix(u32 acc, u32 v) { return mix(acc, v); }
static NOINLINE u32 op_sub(u32 acc, u32 v) { return acc - v; }
static u32 (*const ops[8])(u32, u32) = {op_add, op_xor, op_mul, op_rot, op_clamp, op_odd, op_mix, op_sub};

/* The low three bits pick the operation, the other 29 its operand: code 43 runs op 3 (rotate) with
   operand 5. */
static NOINLINE u32 interpret(const u32 *code, u32 n)
{
    u32 acc = 1;
    for (u32 i = 0; i < n; i++)
        acc = ops[code[i] & 7](acc, code[i] >> 3);
    return acc;
}

static u32 values[1024], code[2048];

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    seed = 7;
    for (u32 r = 0; r < reps; r++) {
        results[0] += fib(20);
        u32 h = 0;
        for (u32 i = 0; i < 4000; i++)
            h = mix(h, clamp(rnd(), 1000, 1u << 22)) + (u32)is_odd(i);
        results[1] ^= h;
        for (u32 i = 0; i < 1024; i++)
            values[i] = rnd();
        results[2] ^= apply_all(square, values, 1024) ^ apply_all(halve, values, 1024) ^ apply_all(invert, values, 1024);
        used = 0;
        struct node *root = 0;
        for (u32 i = 0; i < 2000; i++)
            root = insert(root, rnd());
        results[3] ^= walk(root, 0);
        for (u32 i = 0; i < 2048; i++)
            code[i] = rnd();
        results[4] ^= interpret(code, 2048);
        /* Adds 2000 per repetition, the nodes inserted. */
        results[5] += used;
    }
    results[7] = reps;
    return results;
}

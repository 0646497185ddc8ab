/* Callback-heavy guest: a generic quicksort that compares through a callback
 * (three orders over words and over records), a loop that dispatches every
 * step through a table of handler pointers, and a binary tree whose insert
 * compares through a callback and whose walk calls a visitor for every node. */
#include "bench.h"

static u32 results[BENCH_WORDS];
/* State of `rnd`; `run` sets it to 11 before the repetitions, so every call of `run` draws the
   same sequence. */
static u32 seed;

/* Linear congruential step; the top 24 bits of the new state are returned, so values lie in
   0..2^24-1. */
static NOINLINE u32 rnd(void)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

/* ---- generic quicksort ------------------------------------------------------ */

typedef int (*cmp_fn)(const void *, const void *);

/* Swaps byte by byte, which lets `sort` handle elements of any size without knowing their type. */
static void swap_bytes(u8 *a, u8 *b, u32 size)
{
    for (u32 i = 0; i < size; i++) {
        u8 t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

/* Sorts n elements of size bytes; insertion sort below 8 elements, the
 * median of three as pivot, recursion into the smaller part. */
static NOINLINE void sort(u8 *base, u32 n, u32 size, cmp_fn cmp)
{
    /* Parts of at most seven elements are left to the insertion sort below; the loop keeps the
       larger part and recurses into the smaller, so recursion depth stays logarithmic in n. */
    while (n > 7) {
        u8 *lo = base, *mid = base + (n / 2) * size, *hi = base + (n - 1) * size;
        /* After these compares lo <= mid <= hi under cmp; for 5,1,3 at lo,mid,hi the first swap
           gives 1,5,3, the second 1,3,5, and mid holds the median 3. */
        if (cmp(mid, lo) < 0)
            swap_bytes(mid, lo, size);
        if (cmp(hi, mid) < 0) {
            swap_bytes(hi, mid, size);
            if (cmp(mid, lo) < 0)
                swap_bytes(mid, lo, size);
        }
        swap_bytes(mid, base, size); /* the pivot to the front */
        /* i starts past the pivot at index 0; elements equal to the pivot stop both scans, so runs
           of equal keys are split between the two parts instead of all going to one side. */
        u32 i = 1, j = n - 1;
        for (;;) {
            while (i <= j && cmp(base + i * size, base) < 0)
                i++;
            while (j >= i && cmp(base + j * size, base) > 0)
                j--;
            /* The scans have crossed; j indexes the last element not greater than the pivot. */
            if (i >= j)
                break;
            swap_bytes(base + i * size, base + j * size, size);
            i++;
            j--;
        }
        /* The pivot lands at its final index j: the left part is 0..j-1, the right part j+1..n-1. */
        swap_bytes(base, base + j * size, size);
        u32 left = j, right = n - j - 1;
        if (left < right) {
            sort(base, left, size, cmp);
            base += (j + 1) * size;
            n = right;
        } else {
            sort(base + (j + 1) * size, right, size, cmp);
            n = left;
        }
    }
    /* Also covers a whole input of fewer than eight elements; for n of 0 or 1 nothing is compared. */
    for (u32 i = 1; i < n; i++)
        for (u32 k = i; k > 0 && cmp(base + (k - 1) * size, base + k * size) > 0; k--)
            swap_bytes(base + (k - 1) * size, base + k * size, size);
}

/* Returns -1, 0 or 1 by comparison rather than subtraction, which would wrap for u32. */
static NOINLINE int cmp_up(const void *a, const void *b)
{
    u32 x = *(const u32 *)a, y = *(const u32 *)b;
    return x < y ? -1 : x > y;
}

/* Descending order by swapping the arguments. */
static NOINLINE int cmp_down(const void *a, const void *b) { return cmp_up(b, a); }

/* low byte first, then the whole word */
static NOINLINE int cmp_low(const void *a, const void *b)
{
    u32 x = *(const u32 *)a, y = *(const u32 *)b;
    /* The low bytes decide when they differ: 0x100 sorts before 0x0FF because 0x00 < 0xFF. */
    if ((x & 255) != (y & 255))
        return (x & 255) < (y & 255) ? -1 : 1;
    return x < y ? -1 : x > y;
}

/* In `run` key is 0..255, so keys repeat often and tag breaks the ties; weight is never compared
   and carries each record's original index. */
struct record {
    u32 key;
    u32 tag;
    u32 weight;
};

static NOINLINE int cmp_record(const void *a, const void *b)
{
    const struct record *x = a, *y = b;
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    return x->tag < y->tag ? -1 : x->tag > y->tag;
}

/* Counts adjacent pairs out of order under cmp; 0 means sorted, and n below 2 always gives 0. */
static NOINLINE u32 sorted_check(const u8 *base, u32 n, u32 size, cmp_fn cmp)
{
    u32 bad = 0;
    for (u32 i = 1; i < n; i++)
        bad += cmp(base + (i - 1) * size, base + i * size) > 0;
    return bad;
}

/* ---- dispatch through a table of handlers ------------------------------------ */

struct machine {
    u32 acc, count, state;
};

/* A handler updates the machine and returns the next state, which must be 0..3 to index `steps`. */
typedef u32 (*step_fn)(struct machine *, u32);

static NOINLINE u32 st_idle(struct machine *m, u32 in) { m->acc += in; return in & 3; }
static NOINLINE u32 st_count(struct machine *m, u32 in) { m->count++; return (in >> 2) & 3; }
static NOINLINE u32 st_mix(struct machine *m, u32 in)
{
    m->acc = (m->acc ^ in) * 0x01000193u;
    return (m->acc >> 7) & 3;
}
static NOINLINE u32 st_shift(struct machine *m, u32 in)
{
    /* Rotates left by in & 7; the & 31 keeps the right shift below 32 when the count is 0, where
       the result is acc itself. */
    m->acc = (m->acc << (in & 7)) | (m->acc >> ((32 - (in & 7)) & 31));
    /* in % 3 is 0..2, so this handler never selects itself. */
    return in % 3;
}
static step_fn const steps[4] = {st_idle, st_count, st_mix, st_shift};

static NOINLINE u32 run_machine(const u32 *input, u32 n)
{
    struct machine m = {1, 0, 0};
    for (u32 i = 0; i < n; i++)
        m.state = steps[m.state](&m, input[i]);
    /* Shift binds tighter than xor, so this is acc ^ (count << 16) ^ state. */
    return m.acc ^ m.count << 16 ^ m.state;
}

/* ---- a tree with a comparison callback and a visitor -------------------------- */

struct node {
    u32 key;
    struct node *left, *right;
};
/* Nodes are taken in order from `used`, which `run` resets each repetition; two trees of 1500
   nodes use 3000 of the 4096. */
static struct node pool[4096];
static u32 used;

typedef int (*key_cmp)(u32, u32);
typedef void (*visit_fn)(const struct node *, u32 *);

static NOINLINE int key_up(u32 a, u32 b) { return a < b ? -1 : a > b; }
/* Odd keys come before even ones, each group ascending. */
static NOINLINE int key_odd_first(u32 a, u32 b)
{
    if ((a & 1) != (b & 1))
        return (a & 1) ? -1 : 1;
    return key_up(a, b);
}

static NOINLINE struct node *insert(struct node *t, u32 key, key_cmp cmp)
{
    /* at points at the link to fill, starting with the local root, so an empty tree needs no
       special case: *at = n then sets t itself. */
    struct node **at = &t;
    while (*at)
        at = cmp(key, (*at)->key) < 0 ? &(*at)->left : &(*at)->right;
    struct node *n = &pool[used++];
    n->key = key;
    n->left = n->right = 0;
    *at = n;
    return t;
}

/* In-order walk: the left subtree by recursion, the right by iteration, so a long right spine does
   not deepen the stack. */
static NOINLINE void walk(const struct node *t, visit_fn visit, u32 *acc)
{
    while (t) {
        walk(t->left, visit, acc);
        visit(t, acc);
        t = t->right;
    }
}

/* Folds keys into acc[0] as a base-31 polynomial in visit order and counts nodes in acc[1]. */
static NOINLINE void visit_sum(const struct node *n, u32 *acc) { acc[0] = acc[0] * 31 + n->key; acc[1]++; }
static NOINLINE void visit_max(const struct node *n, u32 *acc)
{
    /* acc[0] holds the running maximum; acc[1] counts keys not above it, which for an in-order
       walk of an ascending tree means duplicates or a leading key of 0. */
    if (n->key > acc[0])
        acc[0] = n->key;
    else
        acc[1]++; /* not in order */
}

static u32 words[2048];
static struct record records[1024];
static u32 input[4096];

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    seed = 11;
    for (u32 r = 0; r < reps; r++) {
        for (u32 i = 0; i < 2048; i++)
            words[i] = rnd();
        sort((u8 *)words, 2048, 4, cmp_up);
        results[0] += sorted_check((u8 *)words, 2048, 4, cmp_up) + words[1000];
        /* The cmp_low sort starts from descending input, a different order than the first sort
           produced. */
        sort((u8 *)words, 2048, 4, cmp_down);
        sort((u8 *)words, 2048, 4, cmp_low);
        results[0] ^= sorted_check((u8 *)words, 2048, 4, cmp_low) + words[77];
        for (u32 i = 0; i < 1024; i++) {
            records[i].key = rnd() & 255;
            records[i].tag = rnd();
            records[i].weight = i;
        }
        sort((u8 *)records, 1024, sizeof(struct record), cmp_record);
        results[1] += sorted_check((u8 *)records, 1024, sizeof(struct record), cmp_record) + records[512].weight;

        for (u32 i = 0; i < 4096; i++)
            input[i] = rnd();
        results[2] ^= run_machine(input, 4096);

        /* Reusing the pool from index 0 abandons the previous repetition's trees. */
        used = 0;
        struct node *a = 0, *b = 0;
        for (u32 i = 0; i < 1500; i++) {
            u32 k = rnd();
            a = insert(a, k, key_up);
            b = insert(b, k, key_odd_first);
        }
        u32 acc[2] = {0, 0};
        walk(a, visit_sum, acc);
        results[3] ^= acc[0];
        results[4] += acc[1];
        acc[0] = acc[1] = 0;
        walk(a, visit_max, acc);
        results[5] += acc[1] + acc[0];
        acc[0] = acc[1] = 0;
        walk(b, visit_sum, acc);
        results[6] ^= acc[0];
    }
    /* The repeat count is stored so the runner can confirm how many repetitions ran. */
    results[7] = reps;
    return results;
}

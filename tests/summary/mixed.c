/* C half of the mixed guest: sibling calls that rewrite their own argument
 * words, a sort with a comparison callback, a table of functions, recursion
 * and a struct returned through memory. */
typedef int (*cmp_fn)(const void *, const void *);

__attribute__((noinline)) int twice(int x) { return x * 2; }

/* -O2 makes the call a jump after storing x over the argument word */
__attribute__((noinline)) int bump_then_twice(int x) { return twice(x * 3 + 1); }

__attribute__((noinline)) int pick(int a, int b)
{
    if (a > b)
        return bump_then_twice(a - b);
    return twice(b);
}

static int by_value(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}

static int by_low_digit(const void *a, const void *b)
{
    int x = *(const int *)a % 10, y = *(const int *)b % 10;
    return x - y;
}

static void sort(int *v, int n, cmp_fn cmp)
{
    for (int i = 1; i < n; i++) {
        int k = v[i], j = i - 1;
        while (j >= 0 && cmp(&v[j], &k) > 0) {
            v[j + 1] = v[j];
            j--;
        }
        v[j + 1] = k;
    }
}

int sorted_sum(int which)
{
    int v[8] = {35, 12, 99, 4, 58, 61, 27, 80};
    static const cmp_fn fns[2] = {by_value, by_low_digit};
    sort(v, 8, fns[which & 1]);
    int s = 0;
    for (int i = 0; i < 8; i++)
        s = s * 3 + v[i];
    return s;
}

struct pair { int lo, hi; };

__attribute__((noinline)) struct pair split(int x)
{
    struct pair p = {x & 0xFFFF, x >> 16};
    return p;
}

int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int pair_sum(int x)
{
    struct pair p = split(x);
    return p.lo * 7 + p.hi + fib(12);
}

/* a varargs sum: its argument pointer is an address of the caller's frame */
int vsum(int n, ...)
{
    __builtin_va_list ap;
    __builtin_va_start(ap, n);
    int s = 0;
    while (n-- > 0)
        s += __builtin_va_arg(ap, int);
    __builtin_va_end(ap);
    return s;
}

int via_varargs(int a) { return vsum(3, a, a + 1, pick(a, 3)); }

/* C half of the slots guest: the shapes gcc gives f(&local), a struct
 * filled through a pointer, a pointer handed back, a callee that reads its
 * argument's target, and a loop that hands the same local out again. */
struct pair {
    int a, b;
};

__attribute__((noinline)) void set_to(int *p, int v) { *p = v; }

__attribute__((noinline)) void fill(struct pair *p, int a, int b)
{
    p->a = a;
    p->b = b;
}

__attribute__((noinline)) int *bump(int *p)
{
    *p += 3;
    return p;
}

__attribute__((noinline)) int sum_of(const struct pair *p) { return p->a + p->b; }

__attribute__((noinline)) int by_pointer(int n)
{
    int x = 0;
    struct pair q;
    int s = 0;
    for (int i = 0; i < n; i++) {
        set_to(&x, i * 7);
        fill(&q, x, i);
        s = s * 5 + sum_of(&q) + *bump(&x);
    }
    return s ^ x;
}

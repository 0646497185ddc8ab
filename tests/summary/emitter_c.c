/* C half of the compiled emitter guest: multiplies by constants that the
 * compiler spells as chains of shifts, adds, subtractions and LEAs (i386
 * tuning), divides by constants (a one-operand multiply and shifts) and by
 * variables (CDQ or a cleared EDX before the divide), 64-bit sums and
 * products (ADC, MUL), and carries and comparisons read right after a
 * chain.  Every result goes into the table the caller hands over. */
typedef unsigned int u32;
typedef unsigned long long u64;

__attribute__((noinline)) u32 lcg(u32 x) { return x * 1103515245u + 12345u; }
__attribute__((noinline)) u32 golden(u32 x) { return x * 0x9E3779B9u; }
__attribute__((noinline)) int by37(int x) { return x * 37 - 5; }
__attribute__((noinline)) int by_minus7(int x) { return x * -7 + 3; }
__attribute__((noinline)) u32 by641(u32 x) { return x * 641u; }
__attribute__((noinline)) u32 hash_str(const unsigned char *s, int n)
{
    u32 h = 5381;
    for (int i = 0; i < n; i++)
        h = h * 33 + s[i];
    return h;
}
__attribute__((noinline)) u32 sdbm(const unsigned char *s, int n)
{
    u32 h = 0;
    for (int i = 0; i < n; i++)
        h = s[i] + h * 65599u;
    return h;
}
__attribute__((noinline)) int div7(int x) { return x / 7; }
__attribute__((noinline)) int mod_var(int x, int d) { return x % d; }
__attribute__((noinline)) u32 udiv_var(u32 x, u32 d) { return x / d + x % d; }
__attribute__((noinline)) u32 mod10(u32 x) { return x % 10; }
__attribute__((noinline)) u64 mul64(u64 a, u64 b) { return a * b + a; }
__attribute__((noinline)) u64 sum64(u64 a, u32 b) { return a + b * 9u; }
/* a chain whose result is compared at once: the flags of its last step */
__attribute__((noinline)) int chain_below(u32 x, u32 limit) { return x * 21u + 7u < limit; }
__attribute__((noinline)) int chain_sign(int x) { return x * 9 - 100 < 0 ? -1 : 1; }

void emit_c(u32 *out)
{
    static const unsigned char text[] = "multiply chains and divides";
    u32 seeds[4] = {0x9E3779B9u, 0x7F4A7C15u, 0x80000000u, 0xFFFFFFFFu};
    int k = 0;
    for (int i = 0; i < 4; i++) {
        u32 s = seeds[i];
        out[k++] = lcg(s);
        out[k++] = golden(s);
        out[k++] = (u32)by37((int)s);
        out[k++] = (u32)by_minus7((int)s);
        out[k++] = by641(s);
        out[k++] = (u32)div7((int)s);
        out[k++] = (u32)mod_var((int)s, (int)(i * 3 + 5));
        out[k++] = (u32)mod_var((int)s, -(int)(i + 2));
        out[k++] = udiv_var(s, i * 1000u + 3u);
        out[k++] = mod10(s);
        u64 p = mul64((u64)s << 20 | i, (u64)s * 3u + 1u);
        out[k++] = (u32)p;
        out[k++] = (u32)(p >> 32);
        u64 q = sum64((u64)s * s, s);
        out[k++] = (u32)q;
        out[k++] = (u32)(q >> 32);
        out[k++] = (u32)chain_below(s, 0x80000000u);
        out[k++] = (u32)chain_sign((int)s);
    }
    out[k++] = hash_str(text, sizeof text - 1);
    out[k++] = sdbm(text, sizeof text - 1);
}

/* A guest program in C with non-trivial integer code: a sort, hashes, 64-bit
 * arithmetic, a small bytecode interpreter and a compressor.  run() fills a
 * table of results and returns its address; the test compares the table of
 * the translated program with the table of the same object code run natively. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;
typedef unsigned char u8;
typedef unsigned short u16;
typedef short s16;

#define RESULTS 64
static u32 results[RESULTS];
static u32 nres;

static void put(u32 v)
{
    if (nres < RESULTS)
        results[nres++] = v;
}

/* block copy and fill through the string instructions */
static void copy_bytes(void *dst, const void *src, u32 n)
{
    __asm__ volatile("cld\n\trep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
}

static void fill_bytes(void *dst, u8 v, u32 n)
{
    __asm__ volatile("cld\n\trep stosb" : "+D"(dst), "+c"(n) : "a"(v) : "memory");
}

static u32 seed = 12345;
static u32 rnd(void)
{
    seed = seed * 1103515245u + 12345u;
    return seed ^ (seed >> 15);
}

/* ---- sort ---- */
#define N 1500
static s32 data[N];

static void insertion(s32 *a, int n)
{
    for (int i = 1; i < n; i++) {
        s32 v = a[i];
        int j = i - 1;
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

static void quick(s32 *a, int n)
{
    while (n > 12) {
        s32 p = a[n / 2];
        int i = 0, j = n - 1;
        while (i <= j) {
            while (a[i] < p)
                i++;
            while (a[j] > p)
                j--;
            if (i <= j) {
                s32 t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        if (j + 1 < n - i) {
            quick(a, j + 1);
            a += i;
            n -= i;
        } else {
            quick(a + i, n - i);
            n = j + 1;
        }
    }
    insertion(a, n);
}

/* ---- hashes ---- */
static u32 crc_table[256];

static void crc_init(void)
{
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static u32 crc32(const u8 *p, u32 n)
{
    u32 c = 0xFFFFFFFFu;
    while (n--)
        c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

static u32 fnv1a(const u8 *p, u32 n)
{
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

static u32 rotl(u32 x, int r) { return (x << r) | (x >> (32 - r)); }

/* ---- 64-bit and division ---- */

/* The compiler's 64-bit division helpers, as the guest's own code. */
static u64 udivmod(u64 n, u64 d, u64 *rem)
{
    u64 q = 0, r = 0;
    for (int i = 63; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ull << i;
        }
    }
    *rem = r;
    return q;
}

u64 __udivdi3(u64 n, u64 d)
{
    u64 r;
    return udivmod(n, d, &r);
}

u64 __umoddi3(u64 n, u64 d)
{
    u64 r;
    udivmod(n, d, &r);
    return r;
}

static void arith(void)
{
    u64 acc = 0x123456789ABCDEFull;
    s64 sacc = -987654321012345ll;
    u32 sum = 0;
    for (int i = 1; i < 200; i++) {
        u32 r = rnd();
        acc = acc * 6364136223846793005ull + r;
        acc ^= acc >> 29;
        sacc += (s64)(s32)r * (s64)i;
        u32 d = (r % 97) + 1;
        sum += (u32)(acc % d) + (u32)(acc / (d * 1000003ull));
        s32 sr = (s32)r;
        sum += (u32)(sr / (s32)(i - 100 ? i - 100 : 7)) + (u32)(sr % (s32)d);
        sum = rotl(sum, i & 31) + (u32)(sacc >> 17);
        sum ^= (u32)__builtin_clz(r | 1) << 8 | (u32)__builtin_ctz(r | 0x80000000u);
        if ((s32)sum < 0 && (sum & 0x10))
            sum = ~sum;
        u16 h = (u16)(r >> 7);
        s16 sh = (s16)h;
        sum += (u32)(h / 3) + (u32)(s32)(sh / 5) + (u32)((u8)r * (u8)(r >> 8));
    }
    put((u32)acc);
    put((u32)(acc >> 32));
    put((u32)sacc);
    put((u32)(sacc >> 32));
    put(sum);
}

/* ---- floating point: exact values, casts, a square root.  The casts take
 * integral values; truncation of fractions under every rounding mode is
 * tested by the x87 guests. ---- */
static void floats(void)
{
    double acc = 0;
    u32 s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (int i = 1; i <= 60; i++) {
        double x = (double)i * 0.5 - 7.0;
        acc += x * x;
        s1 += (u32)(s32)(x * 4.0);
        s2 += x > 10.0 ? 1u : 0u;
        float f = (float)i / 4.0f;
        s3 ^= (u32)(s32)(f * 8.0f) << (i & 7);
        s4 += (u32)(s64)(x * 1e9);
    }
    put((u32)(s64)acc);
    put(s1);
    put(s2);
    put(s3);
    put(s4);
    put((u32)(s32)__builtin_sqrt(acc * 4.0 + 1.0) * 2);
    put((u32)(s32)(-acc / 2.0));
}

/* ---- a small stack machine ---- */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_JNZ, OP_DEC, OP_OVER, OP_DROP, OP_MOD, OP_HALT, OP_ROT };

static s32 interp(const s32 *code)
{
    s32 stack[64];
    int sp = 0, pc = 0;
    for (int steps = 0; steps < 100000; steps++) {
        s32 op = code[pc++];
        if (op == OP_PUSH)
            stack[sp++] = code[pc++];
        else if (op == OP_ADD) {
            sp--;
            stack[sp - 1] += stack[sp];
        } else if (op == OP_SUB) {
            sp--;
            stack[sp - 1] -= stack[sp];
        } else if (op == OP_MUL) {
            sp--;
            stack[sp - 1] *= stack[sp];
        } else if (op == OP_MOD) {
            sp--;
            stack[sp - 1] %= stack[sp];
        } else if (op == OP_DUP) {
            stack[sp] = stack[sp - 1];
            sp++;
        } else if (op == OP_OVER) {
            stack[sp] = stack[sp - 2];
            sp++;
        } else if (op == OP_SWAP) {
            s32 t = stack[sp - 1];
            stack[sp - 1] = stack[sp - 2];
            stack[sp - 2] = t;
        } else if (op == OP_ROT) {
            s32 t = stack[sp - 3];
            stack[sp - 3] = stack[sp - 2];
            stack[sp - 2] = stack[sp - 1];
            stack[sp - 1] = t;
        } else if (op == OP_DROP) {
            sp--;
        } else if (op == OP_DEC) {
            stack[sp - 1]--;
        } else if (op == OP_JNZ) {
            s32 t = code[pc++];
            if (stack[--sp])
                pc = t;
        } else {
            break;
        }
    }
    return sp ? stack[sp - 1] : -1;
}

/* fibonacci-like: a b n -> loop: (a, b) = (b, a*3 + b - 7) n times, mod 1000003 */
static const s32 program[] = {
    OP_PUSH, 1, OP_PUSH, 2, OP_PUSH, 300,
    /* 6: */ OP_ROT, OP_ROT,          /* n a b */
    OP_DUP, OP_ROT,                     /* n b b a */
    OP_PUSH, 3, OP_MUL, OP_ADD, OP_PUSH, 7, OP_SUB, OP_PUSH, 1000003, OP_MOD, /* n b c */
    OP_ROT, OP_DEC, OP_DUP, OP_JNZ, 6,  /* b c n-1 */
    OP_DROP, OP_ADD, OP_HALT,
};

/* ---- run-length + back-reference compressor ---- */
static u8 text[4096], packed[8192], unpacked[4096];

static u32 pack(const u8 *in, u32 n, u8 *out)
{
    u32 o = 0, i = 0;
    while (i < n) {
        u32 best = 0, dist = 0;
        u32 lo = i > 255 ? i - 255 : 0;
        for (u32 j = lo; j < i; j++) {
            u32 l = 0;
            while (i + l < n && l < 255 && in[j + l] == in[i + l])
                l++;
            if (l > best) {
                best = l;
                dist = i - j;
            }
        }
        if (best >= 4) {
            out[o++] = 0;
            out[o++] = (u8)dist;
            out[o++] = (u8)best;
            i += best;
        } else {
            u32 run = 1;
            while (i + run < n && run < 127 && in[i + run] != 0 && !(in[i + run] == in[i + run - 1]))
                run++;
            out[o++] = (u8)run;
            copy_bytes(out + o, in + i, run);
            o += run;
            i += run;
        }
    }
    return o;
}

static u32 unpack(const u8 *in, u32 n, u8 *out)
{
    u32 o = 0, i = 0;
    while (i < n) {
        u8 c = in[i++];
        if (c == 0) {
            u32 d = in[i++], l = in[i++];
            for (u32 k = 0; k < l; k++, o++)
                out[o] = out[o - d];
        } else {
            copy_bytes(out + o, in + i, c);
            o += c;
            i += c;
        }
    }
    return o;
}

u32 *run(void)
{
    nres = 0;
    seed = 12345;
    fill_bytes(results, 0, sizeof results);

    for (int i = 0; i < N; i++)
        data[i] = (s32)(rnd() % 200001u) - 100000;
    quick(data, N);
    u32 ordered = 1, mix = 0;
    for (int i = 1; i < N; i++)
        ordered &= data[i - 1] <= data[i];
    for (int i = 0; i < N; i++)
        mix = rotl(mix, 5) ^ (u32)data[i];
    put(ordered);
    put(mix);
    put((u32)data[0]);
    put((u32)data[N - 1]);

    crc_init();
    put(crc32((const u8 *)data, sizeof data));
    put(fnv1a((const u8 *)data, sizeof data));
    put(crc32((const u8 *)"123456789", 9));

    arith();
    floats();
    put((u32)interp(program));

    /* text with repeats for the compressor */
    static const char words[] = "the quick brown fox jumps over the lazy dog ";
    for (u32 i = 0; i < sizeof text; i++)
        text[i] = (u8)(i % 7 == 0 ? words[(i / 7) % (sizeof words - 1)] : words[i % (sizeof words - 1)]);
    fill_bytes(text + 1000, 'z', 300);
    u32 plen = pack(text, sizeof text, packed);
    u32 ulen = unpack(packed, plen, unpacked);
    put(plen);
    put(ulen);
    put(crc32(packed, plen));
    u32 same = 1;
    for (u32 i = 0; i < sizeof text; i++)
        same &= text[i] == unpacked[i];
    put(same);
    put(nres);
    return results;
}

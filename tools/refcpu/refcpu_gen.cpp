/* refcpu_gen: writes the nasm source of a reference-CPU test program.
 *
 *   refcpu_gen --out FILE.asm [--out64 FILE64.asm] [--seed N] [--count N] [--list] [--stray]
 *
 * The program holds the hand-written edge cases first, then COUNT generated
 * cases.  Generated cases walk the table of instruction forms in turn (so
 * every form is used about COUNT / forms times) and put up to three random
 * instructions of any form around the chosen one.  For every case the
 * generator knows which EFLAGS bits IA-32 defines at the end: it tracks, per
 * instruction, the flags written, the flags left undefined and the flags read,
 * and never lets an instruction read a flag that is undefined at that point.
 * Counts of shifts, divisors, string lengths and memory addresses that must be
 * known are set by plain MOV instructions ("setup" lines) right before the
 * instruction that needs them; MOV leaves the flags alone.  --stray adds a case
 * that writes outside its window, which the runner must refuse (its test).
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "refcpu_flags.h"
#include "refcpu_layout.h"

typedef uint8_t u8;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int64_t s64;

/* ---- random numbers (splitmix64: same sequence on every host) ------------- */

static u64 rng_state;

static u64 rng_next(void)
{
    u64 z = (rng_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static u32 rnd32(void) { return (u32)rng_next(); }
/* A number in [lo, hi], both included. */
static int rnd_range(int lo, int hi) { return lo + (int)(rng_next() % (u64)(hi - lo + 1)); }
static bool chance(int percent) { return rnd_range(0, 99) < percent; }

/* A register or immediate value that favours the edges of the ranges. */
static u32 rnd_value(void)
{
    static const u32 edges[] = {0,          1,          2,          0x7F,      0x80,      0xFF,
                                0x100,      0x7FFF,     0x8000,     0xFFFF,    0x10000,   0x7FFFFFFF,
                                0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF8000, 0xFFFFFF80,
                                0x00018000, 0x0F0F0F0F, 0x55555555, 0xAAAAAAAA};
    int r = rnd_range(0, 99);
    if (r < 30)
        return edges[rnd_range(0, (int)(sizeof edges / sizeof edges[0]) - 1)];
    if (r < 40)
        return (u32)rnd_range(0, 40);
    return rnd32();
}

static u32 width_mask(int w) { return w == 32 ? 0xFFFFFFFFu : (1u << w) - 1; }

static std::string hex(u32 v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

static std::string dec(int v) { return std::to_string(v); }

/* ---- instructions and cases ------------------------------------------------------ */

/* One step of a sequence: the setup lines and the instruction itself (several
 * lines for pairs such as PUSH/POP), with its combined flag effect. */
struct insn {
    std::vector<std::string> lines;
    effect fx;
    int df = -1; /* 0 or 1 when the step fixes the direction flag */
};

struct gen_state {
    u32 undef;     /* flags undefined at this point */
    int df;        /* the direction flag, always known */
    int labels;    /* counter for local labels */
};

struct test_case {
    std::string form;
    std::vector<std::string> lines;
    u32 regs[8];
    u32 eflags;
    u8 mem[RC_MEM_SIZE];
    u32 mask;
};

static bool can_apply(const gen_state &st, const insn &in) { return (in.fx.reads & st.undef) == 0; }

static void apply(gen_state &st, const insn &in)
{
    st.undef = (st.undef & ~in.fx.writes) | in.fx.undef;
    if (in.df >= 0)
        st.df = in.df;
}

/* ---- operands --------------------------------------------------------------------- */

static const char *const R32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
static const char *const R16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
static const char *const R8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};

#define FAM(i) (1u << (i))
#define FAM_ESP FAM(4)

static const char *size_word(int w) { return w == 8 ? "byte" : w == 16 ? "word" : "dword"; }

static const char *reg_name(int w, int i) { return w == 8 ? R8[i] : w == 16 ? R16[i] : R32[i]; }
static u32 reg_family(int w, int i) { return w == 8 ? FAM(i & 3) : FAM(i); }

/* A register of width W whose 32-bit register is not in AVOID (never ESP). */
static int pick_reg(int w, u32 avoid)
{
    for (;;) {
        int i = rnd_range(0, 7);
        if (w != 8 && i == 4)
            continue;
        if (reg_family(w, i) & avoid)
            continue;
        return i;
    }
}

struct operand {
    std::vector<std::string> setup;
    std::string text;
    u32 families = 0; /* registers the operand uses */
    bool is_mem = false;
    int off = 0;      /* window offset of a memory operand */
};

static std::string disp_text(long long d)
{
    if (d == 0)
        return "";
    return d > 0 ? "+" + std::to_string(d) : "-" + std::to_string(-d);
}

/* A memory operand of SIZE bytes at a window offset in [lo, hi - size]; the
 * registers it needs are set up by MOV and avoid AVOID. */
static operand mem_operand(int size, u32 avoid, int lo = 0, int hi = (int)RC_MEM_SIZE, bool keyword = true)
{
    operand m;
    m.is_mem = true;
    m.off = rnd_range(lo, hi - size);
    std::string kw = keyword ? std::string(size_word(size * 8)) + " " : "";
    int kind = rnd_range(0, 9);
    if (kind < 4) {
        m.text = kw + "[rc_mem+" + dec(m.off) + "]";
    } else if (kind < 7) {
        int b = pick_reg(32, avoid);
        int j = rnd_range(0, (int)RC_MEM_SIZE);
        m.setup.push_back(std::string("mov ") + R32[b] + ", rc_mem+" + dec(j));
        m.text = kw + "[" + R32[b] + disp_text(m.off - j) + "]";
        m.families = FAM(b);
    } else if (kind < 9) {
        int b = pick_reg(32, avoid);
        int x = pick_reg(32, avoid | FAM(b));
        int j = rnd_range(0, (int)RC_MEM_SIZE);
        int idx = rnd_range(-8, 16);
        static const int scales[] = {1, 2, 4, 8};
        int s = scales[rnd_range(0, 3)];
        m.setup.push_back(std::string("mov ") + R32[b] + ", rc_mem+" + dec(j));
        m.setup.push_back(std::string("mov ") + R32[x] + ", " + dec(idx));
        m.text = kw + "[" + R32[b] + "+" + R32[x] + "*" + dec(s) + disp_text(m.off - j - idx * s) + "]";
        m.families = FAM(b) | FAM(x);
    } else {
        /* ESP is rc_mem + RC_MEM_SIZE between steps */
        m.text = kw + "[esp" + disp_text(m.off - (int)RC_MEM_SIZE) + "]";
        m.families = FAM_ESP;
    }
    return m;
}

static operand reg_operand(int w, u32 avoid)
{
    operand r;
    int i = pick_reg(w, avoid);
    r.text = reg_name(w, i);
    r.families = reg_family(w, i);
    return r;
}

/* A register or, with probability MEM_PCT, a memory operand. */
static operand rm_operand(int w, u32 avoid, int mem_pct = 40)
{
    if (chance(mem_pct))
        return mem_operand(w / 8, avoid);
    return reg_operand(w, avoid);
}

static std::string imm_text(int w, u32 v) { return hex(v & width_mask(w)); }

static insn make(const std::vector<std::string> &setup, const std::string &line, effect e)
{
    insn in;
    in.lines = setup;
    in.lines.push_back(line);
    in.fx = e;
    return in;
}

static void add_setup(std::vector<std::string> &to, const operand &o)
{
    to.insert(to.end(), o.setup.begin(), o.setup.end());
}

/* ---- the forms --------------------------------------------------------------------- */

enum form_kind {
    K_ALU, K_UNARY, K_SHIFT, K_SHD, K_MUL1, K_IMUL2, K_IMUL3, K_DIV, K_MOVX, K_SETCC, K_CMOV, K_JCC,
    K_BT, K_BSX, K_XCHG, K_CMPXCHG, K_XADD, K_BSWAP, K_CONV, K_LEA, K_FLAGOP, K_PUSHPOP, K_STRING, K_MOV
};

struct form {
    form_kind kind;
    std::string op;
    int w;
    int variant; /* shift count kind, string prefix, ... */
    std::string name;
};

static std::vector<form> forms;

static const char *const CONDS[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                      "s", "ns", "p", "np", "l", "ge", "le", "g"};

enum { CNT_ONE, CNT_IMM, CNT_CL };
enum { STR_NONE, STR_REP, STR_REPE, STR_REPNE };

static void add_form(form_kind k, const std::string &op, int w, int variant, const std::string &name)
{
    forms.push_back({k, op, w, variant, name});
}

static void build_forms(void)
{
    static const int widths[] = {8, 16, 32};
    for (const char *op : {"add", "adc", "sub", "sbb", "and", "or", "xor", "cmp", "test"})
        for (int w : widths)
            add_form(K_ALU, op, w, 0, std::string(op) + dec(w));
    for (const char *op : {"inc", "dec", "neg", "not"})
        for (int w : widths)
            add_form(K_UNARY, op, w, 0, std::string(op) + dec(w));
    for (const char *op : {"shl", "shr", "sar", "rol", "ror", "rcl", "rcr"})
        for (int w : widths)
            for (int c : {CNT_ONE, CNT_IMM, CNT_CL})
                add_form(K_SHIFT, op, w, c,
                         std::string(op) + dec(w) + (c == CNT_ONE ? "_1" : c == CNT_IMM ? "_imm" : "_cl"));
    for (const char *op : {"shld", "shrd"})
        for (int w : {16, 32})
            for (int c : {CNT_IMM, CNT_CL})
                add_form(K_SHD, op, w, c, std::string(op) + dec(w) + (c == CNT_IMM ? "_imm" : "_cl"));
    for (const char *op : {"mul", "imul"})
        for (int w : widths)
            add_form(K_MUL1, op, w, 0, std::string(op) + dec(w) + "_1op");
    for (int w : {16, 32}) {
        add_form(K_IMUL2, "imul", w, 0, "imul" + dec(w) + "_2op");
        add_form(K_IMUL3, "imul", w, 0, "imul" + dec(w) + "_3op");
    }
    for (const char *op : {"div", "idiv"})
        for (int w : widths)
            add_form(K_DIV, op, w, 0, std::string(op) + dec(w));
    for (const char *op : {"movzx", "movsx"}) {
        add_form(K_MOVX, op, 16, 8, std::string(op) + "16_8");
        add_form(K_MOVX, op, 32, 8, std::string(op) + "32_8");
        add_form(K_MOVX, op, 32, 16, std::string(op) + "32_16");
    }
    for (const char *cc : CONDS) {
        add_form(K_SETCC, cc, 8, 0, std::string("set") + cc);
        add_form(K_CMOV, cc, 16, 0, std::string("cmov") + cc + "16");
        add_form(K_CMOV, cc, 32, 0, std::string("cmov") + cc + "32");
        add_form(K_JCC, cc, 32, 0, std::string("j") + cc);
    }
    for (const char *op : {"bt", "bts", "btr", "btc"})
        for (int w : {16, 32})
            for (int v = 0; v < 4; v++)
                add_form(K_BT, op, w, v,
                         std::string(op) + dec(w) + (v & 1 ? "_mem" : "_reg") + (v & 2 ? "_imm" : "_r"));
    for (const char *op : {"bsf", "bsr"})
        for (int w : {16, 32})
            add_form(K_BSX, op, w, 0, std::string(op) + dec(w));
    for (int w : widths) {
        add_form(K_XCHG, "xchg", w, 0, "xchg" + dec(w));
        add_form(K_CMPXCHG, "cmpxchg", w, 0, "cmpxchg" + dec(w));
        add_form(K_XADD, "xadd", w, 0, "xadd" + dec(w));
        add_form(K_MOV, "mov", w, 0, "mov" + dec(w));
    }
    add_form(K_BSWAP, "bswap", 32, 0, "bswap");
    for (const char *op : {"cbw", "cwde", "cwd", "cdq"})
        add_form(K_CONV, op, 32, 0, op);
    add_form(K_LEA, "lea", 32, 0, "lea32");
    add_form(K_LEA, "lea", 16, 0, "lea16");
    for (const char *op : {"pushfd", "popfd", "lahf", "sahf", "clc", "stc", "cmc", "cld", "std"})
        add_form(K_FLAGOP, op, 32, 0, op);
    add_form(K_PUSHPOP, "push", 32, 0, "push_pop");
    for (const char *op : {"movs", "stos", "lods", "scas", "cmps"})
        for (int w : widths)
            for (int p : {STR_NONE, STR_REP, STR_REPE, STR_REPNE}) {
                bool compares = std::string(op) == "scas" || std::string(op) == "cmps";
                if ((p == STR_REPE || p == STR_REPNE) != compares && p != STR_NONE)
                    continue;
                if (std::string(op) == "lods" && p != STR_NONE)
                    continue;
                static const char *const pre[] = {"", "rep_", "repe_", "repne_"};
                add_form(K_STRING, op, w, p, std::string(pre[p]) + op + dec(w));
            }
}

static char suffix(int w) { return w == 8 ? 'b' : w == 16 ? 'w' : 'd'; }

static int shift_count(int w, bool shd)
{
    if (shd && w == 16) {
        /* counts above 16 leave a 16-bit SHLD/SHRD undefined */
        static const int c16[] = {0, 1, 2, 7, 8, 15, 16, 32, 33, 47, 48};
        return c16[rnd_range(0, (int)(sizeof c16 / sizeof c16[0]) - 1)];
    }
    int r = rnd_range(0, 15);
    switch (r) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return w - 1;
    case 4: return w;
    case 5: return w + 1;
    case 6: return 31;
    case 7: return 32;
    case 8: return 33;
    case 9: return rnd_range(34, 255);
    case 10: return 9;
    case 11: return 17;
    default: return rnd_range(0, 31);
    }
}

/* A division whose quotient fits: sets the dividend and divisor by MOV. */
static insn gen_div(const form &f)
{
    int w = f.w;
    bool is_signed = f.op == "idiv";
    s64 d, n;
    for (;;) {
        switch (rnd_range(0, 5)) {
        case 0: d = 1; break;
        case 1: d = is_signed ? -1 : (s64)width_mask(w); break;
        case 2: d = rnd_range(2, 10); break;
        default: d = (s64)(rnd32() & width_mask(w)); break;
        }
        if (is_signed) {
            d = w == 8 ? (int8_t)d : w == 16 ? (int16_t)d : (int32_t)d;
            if (chance(30))
                d = -d;
            if (d >= ((s64)1 << (w - 1))) /* the negated smallest value does not fit */
                continue;
        }
        if (d == 0)
            continue;
        s64 qmax = is_signed ? ((s64)1 << (w - 1)) - 1 : (s64)width_mask(w);
        s64 qmin = is_signed ? -((s64)1 << (w - 1)) : 0;
        s64 qq = chance(30) ? (chance(50) ? qmax : qmin) : qmin + (s64)(rng_next() % (u64)(qmax - qmin + 1));
        s64 ad = d < 0 ? -d : d;
        s64 r = (s64)(rng_next() % (u64)ad);
        __int128 big = (__int128)qq * d;
        if (is_signed && (big < 0 || (big == 0 && chance(50))))
            r = -r;
        big += r;
        /* the dividend must fit in 2w bits */
        __int128 lim = (__int128)1 << (2 * w);
        if (is_signed ? (big < -(lim / 2) || big >= lim / 2) : (big < 0 || big >= lim))
            continue;
        __int128 q = big / d; /* truncates toward zero, like the processor */
        if (q < qmin || q > qmax)
            continue;
        n = (s64)big;
        break;
    }
    u64 un = (u64)n;
    std::vector<std::string> setup;
    operand src;
    if (w == 8) {
        setup.push_back("mov eax, " + hex((rnd32() & 0xFFFF0000u) | (u32)(un & 0xFFFF)));
        if (chance(40)) {
            src = mem_operand(1, FAM(0));
            add_setup(setup, src);
            setup.push_back("mov " + src.text + ", " + imm_text(8, (u32)d));
        } else {
            src = reg_operand(8, FAM(0));
            setup.push_back("mov " + src.text + ", " + imm_text(8, (u32)d));
        }
    } else {
        u32 lo = w == 16 ? (rnd32() & 0xFFFF0000u) | (u32)(un & 0xFFFF) : (u32)un;
        u32 hi = w == 16 ? (rnd32() & 0xFFFF0000u) | (u32)((un >> 16) & 0xFFFF) : (u32)(un >> 32);
        setup.push_back("mov eax, " + hex(lo));
        setup.push_back("mov edx, " + hex(hi));
        if (chance(40)) {
            src = mem_operand(w / 8, FAM(0) | FAM(2));
            add_setup(setup, src);
            setup.push_back("mov " + src.text + ", " + imm_text(w, (u32)d));
        } else {
            src = reg_operand(w, FAM(0) | FAM(2));
            setup.push_back("mov " + src.text + ", " + imm_text(w, (u32)d));
        }
    }
    return make(setup, f.op + " " + src.text, fx(f.op, w));
}

/* A string instruction with ESI, EDI and ECX set so that every element stays
 * in the window whichever way DF points. */
static insn gen_string(const form &f, gen_state &st)
{
    insn in;
    int df = st.df;
    if (chance(40)) {
        df = rnd_range(0, 1);
        in.lines.push_back(df ? "std" : "cld");
        in.df = df;
    }
    int s = f.w / 8;
    int max_n = (int)(RC_MEM_SIZE / 2) / s;
    int n = f.variant == STR_NONE ? 1 : (chance(10) ? 0 : rnd_range(1, max_n));
    int span = n * s;
    /* forward: [a, a + span); backward: (a - span + s .. a + s) */
    int lo = df && span > 0 ? span - s : 0;
    int hi = df ? (int)RC_MEM_SIZE - s : (int)RC_MEM_SIZE - span;
    if (hi < lo)
        hi = lo;
    bool uses_src = f.op == "movs" || f.op == "lods" || f.op == "cmps";
    bool uses_dst = f.op != "lods";
    int src_off = rnd_range(lo, hi);
    if (uses_src)
        in.lines.push_back("mov esi, rc_mem+" + dec(src_off));
    if (uses_dst) {
        int a = rnd_range(lo, hi);
        if (uses_src && chance(30)) {
            /* overlapping copies and compares: destination near the source */
            a = src_off + rnd_range(-2, 2) * s + (chance(20) ? 1 : 0);
            if (a < lo)
                a = lo;
            if (a > hi)
                a = hi;
        }
        in.lines.push_back("mov edi, rc_mem+" + dec(a));
    }
    if (f.variant != STR_NONE)
        in.lines.push_back("mov ecx, " + dec(n));
    if ((f.op == "stos" || f.op == "scas") && chance(50)) {
        static const u32 vals[] = {0, 0x61, 0x6261, 0x61616161, 0xFF};
        in.lines.push_back(std::string("mov ") + reg_name(f.w, 0) + ", " +
                           imm_text(f.w, vals[rnd_range(0, 4)]));
    }
    static const char *const pre[] = {"", "rep ", "repe ", "repne "};
    in.lines.push_back(std::string(pre[f.variant]) + f.op + suffix(f.w));
    bool runs = f.variant == STR_NONE || n > 0;
    in.fx = (f.op == "cmps" || f.op == "scas") && runs ? fx(f.op) : NOFX;
    return in;
}

static insn gen_form(const form &f, gen_state &st)
{
    int w = f.w;
    std::vector<std::string> setup;
    switch (f.kind) {
    case K_ALU: {
        int v = rnd_range(0, 4);
        operand a, b;
        std::string imm = imm_text(w, rnd_value());
        if (v == 0) { /* r, r; the source may be ESP, which holds a known address */
            a = reg_operand(w, 0);
            b = reg_operand(w, 0);
            if (w != 8 && chance(10))
                b.text = reg_name(w, 4);
        } else if (v == 1) { /* r, m */
            a = reg_operand(w, 0);
            b = mem_operand(w / 8, 0);
        } else if (v == 2) { /* m, r */
            a = mem_operand(w / 8, 0);
            b = reg_operand(w, 0);
        } else { /* r/m, imm */
            a = rm_operand(w, 0);
            b.text = chance(40) && w > 8 ? dec(rnd_range(-128, 127)) : imm;
        }
        add_setup(setup, a);
        add_setup(setup, b);
        return make(setup, f.op + " " + a.text + ", " + b.text, fx(f.op, w));
    }
    case K_UNARY: {
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        return make(setup, f.op + " " + a.text, f.op == "not" ? NOFX : fx(f.op, w));
    }
    case K_SHIFT: {
        int c = f.variant == CNT_ONE ? 1 : shift_count(w, false);
        operand a = rm_operand(w, f.variant == CNT_CL ? FAM(1) : 0);
        add_setup(setup, a);
        std::string cnt;
        if (f.variant == CNT_ONE) {
            cnt = "1";
        } else if (f.variant == CNT_IMM) {
            cnt = dec(c);
        } else {
            setup.push_back("mov cl, " + dec(c));
            cnt = "cl";
        }
        return make(setup, f.op + " " + a.text + ", " + cnt, fx(f.op, w, c));
    }
    case K_SHD: {
        int c = shift_count(w, true);
        u32 avoid = f.variant == CNT_CL ? FAM(1) : 0;
        operand a = rm_operand(w, avoid);
        operand b = reg_operand(w, a.is_mem ? a.families : 0);
        add_setup(setup, a);
        std::string cnt = dec(c);
        if (f.variant == CNT_CL) {
            setup.push_back("mov cl, " + dec(c));
            cnt = "cl";
        }
        return make(setup, f.op + " " + a.text + ", " + b.text + ", " + cnt, fx(f.op, w, c));
    }
    case K_MUL1: {
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        return make(setup, f.op + " " + a.text, fx(f.op, w));
    }
    case K_IMUL2: {
        operand d = reg_operand(w, 0);
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        return make(setup, "imul " + d.text + ", " + a.text, fx("imul", w));
    }
    case K_IMUL3: {
        operand d = reg_operand(w, 0);
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        std::string imm = chance(50) ? dec(rnd_range(-128, 127)) : imm_text(w, rnd_value());
        if (!a.is_mem && chance(25)) /* the two-operand immediate form: imul r, imm */
            return make(setup, "imul " + d.text + ", " + imm, fx("imul", w));
        return make(setup, "imul " + d.text + ", " + a.text + ", " + imm, fx("imul", w));
    }
    case K_DIV:
        return gen_div(f);
    case K_MOVX: {
        operand d = reg_operand(w, 0);
        operand a = rm_operand(f.variant, 0);
        add_setup(setup, a);
        return make(setup, f.op + " " + d.text + ", " + a.text, NOFX);
    }
    case K_SETCC: {
        operand a = rm_operand(8, 0);
        add_setup(setup, a);
        return make(setup, "set" + f.op + " " + a.text, fx("set" + f.op));
    }
    case K_CMOV: {
        operand d = reg_operand(w, 0);
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        return make(setup, "cmov" + f.op + " " + d.text + ", " + a.text, fx("cmov" + f.op));
    }
    case K_JCC: {
        /* a forward branch over a flag-neutral instruction */
        std::string label = ".skip" + dec(st.labels++);
        operand d = reg_operand(32, 0);
        insn in = make({}, "j" + f.op + " " + label, fx("j" + f.op));
        in.lines.push_back(chance(50) ? "not " + d.text : "mov " + d.text + ", " + hex(rnd32()));
        in.lines.push_back(label + ":");
        return in;
    }
    case K_BT: {
        bool mem = f.variant & 1, imm = f.variant & 2;
        operand a;
        std::string off;
        if (!mem) {
            a = reg_operand(w, 0);
            off = imm ? dec(rnd_range(0, 255)) : reg_operand(w, 0).text;
        } else if (imm) {
            a = mem_operand(w / 8, 0);
            off = dec(rnd_range(0, 255));
        } else {
            /* a register bit offset may reach other words of the bit string */
            int bytes = w / 8;
            a = mem_operand(bytes, 0, 0, (int)RC_MEM_SIZE, true);
            int units_below = a.off / bytes, units_above = ((int)RC_MEM_SIZE - a.off) / bytes - 1;
            int bit = rnd_range(-units_below * w, units_above * w + w - 1);
            operand r = reg_operand(w, a.families);
            setup.push_back("mov " + r.text + ", " + imm_text(w, (u32)bit));
            off = r.text;
        }
        std::vector<std::string> all = a.setup;
        all.insert(all.end(), setup.begin(), setup.end());
        return make(all, f.op + " " + a.text + ", " + off, fx(f.op, w));
    }
    case K_BSX: {
        operand d = reg_operand(w, 0);
        operand a = rm_operand(w, 0);
        add_setup(setup, a);
        if (chance(20))
            setup.push_back("mov " + a.text + ", 0");
        else if (chance(20))
            setup.push_back("mov " + a.text + ", " + imm_text(w, 1u << rnd_range(0, w - 1)));
        return make(setup, f.op + " " + d.text + ", " + a.text, fx(f.op, w));
    }
    case K_XCHG: {
        operand a = rm_operand(w, 0);
        operand b = reg_operand(w, 0);
        add_setup(setup, a);
        return make(setup, "xchg " + a.text + ", " + b.text, NOFX);
    }
    case K_CMPXCHG:
    case K_XADD: {
        operand a = rm_operand(w, f.kind == K_CMPXCHG ? FAM(0) : 0);
        operand b = reg_operand(w, 0);
        add_setup(setup, a);
        if (f.kind == K_CMPXCHG && chance(40) && a.text != reg_name(w, 0))
            setup.push_back(std::string("mov ") + reg_name(w, 0) + ", " + a.text);
        return make(setup, f.op + " " + a.text + ", " + b.text, fx(f.op, w));
    }
    case K_BSWAP:
        return make({}, "bswap " + reg_operand(32, 0).text, NOFX);
    case K_CONV:
        return make({}, f.op, NOFX);
    case K_LEA: {
        /* no memory access: any registers, ESP included, any displacement */
        static const int scales[] = {1, 2, 4, 8};
        int b = rnd_range(0, 7), x = pick_reg(32, 0), shape = rnd_range(0, 2);
        std::string e = "[";
        if (shape == 0)
            e += R32[b];
        else if (shape == 1)
            e += std::string(R32[x]) + "*" + dec(scales[rnd_range(1, 3)]);
        else
            e += std::string(R32[b]) + "+" + R32[x] + "*" + dec(scales[rnd_range(0, 3)]);
        long long d = chance(30) ? 0 : (chance(50) ? rnd_range(-128, 127) : (long long)(int32_t)rnd32());
        e += disp_text(d) + "]";
        return make({}, "lea " + reg_operand(w, 0).text + ", " + e, NOFX);
    }
    case K_FLAGOP: {
        if (f.op == "pushfd") {
            std::string after = chance(50) ? "pop " + reg_operand(32, 0).text : "pop dword [rc_mem+" +
                                                                                dec(rnd_range(0, 60)) + "]";
            insn in = make({}, "pushfd", fx("pushfd"));
            in.lines.push_back(after);
            return in;
        }
        if (f.op == "popfd") {
            /* IF (200h) stays set: the translated model has no interrupt flag
             * and always pushes it as 1 */
            u32 v = 0x202 | (rnd32() & RC_ALLFLAGS);
            insn in = make({}, "push dword " + hex(v), fx("popfd"));
            in.lines.push_back("popfd");
            in.df = (v & RC_DF) ? 1 : 0;
            return in;
        }
        if (f.op == "sahf" && chance(50))
            setup.push_back("mov ah, " + hex(rnd32() & 0xFF));
        if (f.op == "cld" || f.op == "std") {
            insn in = make({}, f.op, NOFX);
            in.df = f.op == "std";
            return in;
        }
        return make(setup, f.op, fx(f.op));
    }
    case K_PUSHPOP: {
        operand src = chance(30) ? operand() : rm_operand(32, 0, 30);
        std::string push = src.text.empty() ? "push dword " + hex(rnd_value()) : "push " + src.text;
        if (src.text.empty() && chance(50))
            push = "push byte " + dec(rnd_range(-128, 127));
        add_setup(setup, src);
        operand dst = rm_operand(32, src.families, 30); /* keeps the source's address registers */
        add_setup(setup, dst);
        insn in = make(setup, push, NOFX);
        in.lines.push_back("pop " + dst.text);
        return in;
    }
    case K_STRING:
        return gen_string(f, st);
    case K_MOV: {
        int v = rnd_range(0, 3);
        operand a = v == 1 || (v == 3 && chance(50)) ? mem_operand(w / 8, 0) : reg_operand(w, 0);
        operand b = v == 2 ? mem_operand(w / 8, 0) : reg_operand(w, 0);
        add_setup(setup, a);
        add_setup(setup, b);
        std::string src = v == 3 ? imm_text(w, rnd_value()) : b.text;
        if (v == 0 && w != 8 && chance(15))
            src = reg_name(w, 4);
        return make(setup, "mov " + a.text + ", " + src, NOFX);
    }
    }
    return make({}, "nop", NOFX);
}

/* ---- cases -------------------------------------------------------------------------- */

static void random_inputs(test_case &c)
{
    for (int i = 0; i < 8; i++)
        c.regs[i] = rnd_value();
    c.regs[4] = 0; /* ESP is set by the case routine */
    c.eflags = 0x202 | (rnd32() & RC_ARITH) | (chance(25) ? RC_DF : 0);
    bool small_alphabet = chance(30);
    for (u32 i = 0; i < RC_MEM_SIZE; i++) {
        static const u8 alpha[] = {0x00, 0x61, 0x62, 0xFF};
        c.mem[i] = small_alphabet ? alpha[rnd_range(0, 3)] : (u8)rnd32();
    }
}

static test_case generated_case(const form &primary)
{
    test_case c;
    c.form = primary.name;
    random_inputs(c);
    gen_state st = {0, (c.eflags & RC_DF) ? 1 : 0, 0};
    int extras = rnd_range(0, 3);
    int primary_at = rnd_range(0, extras);
    for (int step = 0; step <= extras; step++) {
        for (int attempt = 0;; attempt++) {
            const form &f = step == primary_at ? primary : forms[rnd_range(0, (int)forms.size() - 1)];
            gen_state trial = st;
            insn in = gen_form(f, trial);
            if (!can_apply(st, in)) {
                if (step == primary_at && attempt > 20) {
                    /* give the primary form all flags defined by a CMP first */
                    insn cmp = make({}, "cmp eax, ebx", fx("cmp"));
                    c.lines.insert(c.lines.end(), cmp.lines.begin(), cmp.lines.end());
                    apply(st, cmp);
                }
                continue;
            }
            st.labels = trial.labels;
            c.lines.insert(c.lines.end(), in.lines.begin(), in.lines.end());
            apply(st, in);
            break;
        }
    }
    c.mask = RC_ALLFLAGS & ~st.undef;
    return c;
}

/* ---- multiply chains ------------------------------------------------------------------ */

/* A run of shifts, adds, subtractions, LEAs, negations and constant
 * multiplies over a few registers, as compilers spell a multiply by a
 * constant: the translation folds such runs, and every register and the
 * flags of the last step must still come out exact. */
static test_case chain_case(int number)
{
    static const int regs[] = {0, 1, 2, 3, 5, 6, 7};
    auto reg = [](void) { return std::string(R32[regs[rnd_range(0, 6)]]); };
    test_case c;
    c.form = "chain:" + dec(number);
    random_inputs(c);
    gen_state st = {0, (c.eflags & RC_DF) ? 1 : 0, 0};
    int steps = rnd_range(3, 12);
    for (int i = 0; i < steps; i++) {
        insn in;
        std::string r = reg(), q = reg();
        switch (rnd_range(0, 10)) {
        case 0: in = make({}, "mov " + r + ", " + q, NOFX); break;
        case 1: in = make({}, "mov " + r + ", " + hex(rnd32()), NOFX); break;
        case 2: in = make({}, "add " + r + ", " + (chance(50) ? q : hex(rnd32())), fx("add")); break;
        case 3: in = make({}, "sub " + r + ", " + (chance(50) ? q : dec(rnd_range(-128, 127))), fx("sub")); break;
        case 4: in = make({}, (chance(50) ? "inc " : "dec ") + r, fx("inc")); break;
        case 5: in = make({}, "neg " + r, fx("neg")); break;
        case 6: {
            int n = rnd_range(1, 31);
            in = make({}, "shl " + r + ", " + dec(n), fx("shl", 32, n));
            break;
        }
        case 7: in = make({}, "imul " + r + ", " + q + ", " + dec(rnd_range(-200, 200)), fx("imul")); break;
        case 8: {
            static const char *const scales[] = {"1", "2", "4", "8"};
            std::string x = chance(30) ? r : reg();
            in = make({}, "lea " + r + ", [" + q + "+" + x + "*" + scales[rnd_range(0, 3)] + disp_text(rnd_range(-300, 300)) + "]", NOFX);
            break;
        }
        case 9: in = make({}, "cmp " + r + ", " + q, fx("cmp")); break;
        default: in = make({}, "mov dword [rc_mem+" + dec(4 * rnd_range(0, 15)) + "], " + r, NOFX); break;
        }
        apply(st, in);
        c.lines.insert(c.lines.end(), in.lines.begin(), in.lines.end());
    }
    c.mask = RC_ALLFLAGS & ~st.undef;
    return c;
}

/* ---- hand-written edge cases ----------------------------------------------------------- */

struct edge_line {
    const char *text;
    effect e;
    int df;
};

static test_case edge(const char *name, std::vector<edge_line> lines, std::vector<std::pair<int, u32>> regs,
                      u32 flags, std::vector<std::pair<int, std::vector<u8>>> mem = {})
{
    test_case c;
    c.form = std::string("edge:") + name;
    /* fixed, recognisable register values unless the case sets them */
    for (int i = 0; i < 8; i++)
        c.regs[i] = 0x11111111u * (u32)(i + 1);
    c.regs[4] = 0;
    for (auto &r : regs)
        c.regs[r.first] = r.second;
    c.eflags = 0x202 | flags;
    for (u32 i = 0; i < RC_MEM_SIZE; i++)
        c.mem[i] = (u8)(0xA0 + i);
    for (auto &m : mem)
        for (size_t i = 0; i < m.second.size(); i++)
            c.mem[m.first + i] = m.second[i];
    gen_state st = {0, (flags & RC_DF) ? 1 : 0, 0};
    for (auto &l : lines) {
        insn in;
        in.lines.push_back(l.text);
        in.fx = l.e;
        in.df = l.df;
        if (!can_apply(st, in)) {
            fprintf(stderr, "refcpu_gen: edge case %s reads undefined flags at %s\n", name, l.text);
            exit(1);
        }
        apply(st, in);
        c.lines.push_back(l.text);
    }
    c.mask = RC_ALLFLAGS & ~st.undef;
    return c;
}

enum { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
#define L(t) edge_line{t, NOFX, -1}
#define F(t, ...) edge_line{t, fx(__VA_ARGS__), -1}
#define D(t, v) edge_line{t, NOFX, v}

static std::vector<test_case> edge_cases(void)
{
    const u32 CF = RC_CF, ZF = RC_ZF, SF = RC_SF, OF = RC_OF, PF = RC_PF, AF = RC_AF, DF = RC_DF;
    std::vector<test_case> v;
    v.push_back(edge("add_7fffffff_1", {F("add eax, 1", "add")}, {{EAX, 0x7FFFFFFF}}, 0));
    v.push_back(edge("add_ffffffff_1", {F("add eax, 1", "add")}, {{EAX, 0xFFFFFFFF}}, 0));
    v.push_back(edge("add8_carry_aux", {F("add al, bl", "add", 8)}, {{EAX, 0x1234568F}, {EBX, 0x71}}, 0));
    v.push_back(edge("add16_overflow", {F("add ax, bx", "add", 16)}, {{EAX, 0x7FFF}, {EBX, 1}}, CF));
    v.push_back(edge("sub_0_1", {F("sub eax, 1", "sub")}, {{EAX, 0}}, 0));
    v.push_back(edge("sub_80000000_1", {F("sub eax, ecx", "sub")}, {{EAX, 0x80000000}, {ECX, 1}}, 0));
    v.push_back(edge("adc_ffffffff_0_cf", {F("adc eax, 0", "adc")}, {{EAX, 0xFFFFFFFF}}, CF));
    v.push_back(edge("adc8_ff_ff_cf", {F("adc bl, bh", "adc", 8)}, {{EBX, 0xFFFF}}, CF));
    v.push_back(edge("sbb_0_ffffffff_cf", {F("sbb eax, ebx", "sbb")}, {{EAX, 0}, {EBX, 0xFFFFFFFF}}, CF));
    v.push_back(edge("sbb16_0_0_cf", {F("sbb cx, dx", "sbb", 16)}, {{ECX, 0xABCD0000}, {EDX, 0}}, CF));
    v.push_back(edge("neg_0", {F("neg eax", "neg")}, {{EAX, 0}}, CF | OF));
    v.push_back(edge("neg_80000000", {F("neg eax", "neg")}, {{EAX, 0x80000000}}, 0));
    v.push_back(edge("neg8_80", {F("neg ah", "neg", 8)}, {{EAX, 0x8000}}, 0));
    v.push_back(edge("inc_7fffffff_cf1", {F("inc eax", "inc")}, {{EAX, 0x7FFFFFFF}}, CF));
    v.push_back(edge("inc_7fffffff_cf0", {F("inc eax", "inc")}, {{EAX, 0x7FFFFFFF}}, 0));
    v.push_back(edge("dec_80000000_cf1", {F("dec eax", "dec")}, {{EAX, 0x80000000}}, CF));
    v.push_back(edge("inc8_ff", {F("inc dh", "inc", 8)}, {{EDX, 0xFF00}}, 0));
    v.push_back(edge("dec16_0", {F("dec si", "dec", 16)}, {{ESI, 0x12340000}}, CF));
    v.push_back(edge("xor_self", {F("xor eax, eax", "xor")}, {{EAX, 0xDEADBEEF}}, RC_ARITH));
    v.push_back(edge("and_sign", {F("and eax, ebx", "and")}, {{EAX, 0xF0F0F0F0}, {EBX, 0x80000001}}, CF | OF));
    v.push_back(edge("test8_ah", {F("test ah, 0x81", "test", 8)}, {{EAX, 0x8100}}, CF | OF));
    v.push_back(edge("shl_18000_16", {F("shl ecx, 16", "shl", 32, 16)}, {{ECX, 0x00018000}}, 0));
    v.push_back(edge("shr8_cl9", {L("mov cl, 9"), F("shr al, cl", "shr", 8, 9)}, {{EAX, 0xFF}}, CF | OF));
    v.push_back(edge("shl8_cl8", {L("mov cl, 8"), F("shl bl, cl", "shl", 8, 8)}, {{EBX, 0x01}}, 0));
    v.push_back(edge("shl16_cl17", {L("mov cl, 17"), F("shl dx, cl", "shl", 16, 17)}, {{EDX, 0xFFFF}}, 0));
    v.push_back(edge("shl_cl32_keeps", {L("mov cl, 32"), F("shl eax, cl", "shl", 32, 32)},
                     {{EAX, 0x80000001}}, CF | ZF | PF));
    v.push_back(edge("shr_cl32_keeps", {L("mov cl, 32"), F("shr eax, cl", "shr", 32, 32)},
                     {{EAX, 0x80000001}}, SF | OF | AF));
    v.push_back(edge("sar_cl0_keeps", {L("mov cl, 0"), F("sar eax, cl", "sar", 32, 0)}, {{EAX, 0x80000001}},
                     RC_ARITH));
    /* a count in CL that is 0 when the shift runs keeps the flags of the
     * instruction before it */
    v.push_back(edge("add_then_shl_cl0_keeps", {F("add edx, edx", "add"), L("mov cl, 0"), F("shl eax, cl", "shl", 32, 0)},
                     {{EDX, 0x80000001}}, 0));
    v.push_back(edge("sub_then_rol_cl0_keeps", {F("sub edx, ebx", "sub"), L("mov cl, 0"), F("rol eax, cl", "rol", 32, 0)},
                     {{EDX, 0}, {EBX, 1}}, 0));
    v.push_back(edge("add_then_shld_cl0_keeps",
                     {F("add edx, edx", "add"), L("mov cl, 0"), F("shld eax, ebx, cl", "shld", 32, 0)},
                     {{EDX, 0x80000001}}, 0));
    /* a multiply chain whose registers a loop changes: every pass must
     * start from the registers as they are at the loop's head */
    v.push_back(edge("chain_in_loop", {L("mov edx, eax"), L("lea eax, [eax+eax*4]"), L("mov ecx, 4"), L(".top:"),
                                       L("lea eax, [edx+eax*2]"), F("shl eax, 3", "shl", 32, 3),
                                       F("dec ecx", "dec"), L("jnz .top")},
                     {{EAX, 0x01234567}}, 0));
    v.push_back(edge("chain_over_loop_counter", {L("mov ecx, 3"), L(".top:"), F("add eax, 7", "add"),
                                                 L("lea ebx, [ecx+ecx*2]"), L("loop .top"), L("lea edx, [ecx+ecx*2]")},
                     {{EAX, 5}}, 0));
    /* with a 16-bit address size LOOP counts in CX and the upper half of ECX
     * stays: a CX of 1 ends after one pass even with the upper half set */
    v.push_back(edge("loop_a16_counts_cx", {L(".top:"), L("inc eax"), L("a16 loop .top")}, {{ECX, 0x12340003}}, 0));
    v.push_back(edge("loop_a16_upper_half_kept", {L(".top:"), L("inc eax"), L("a16 loop .top")}, {{ECX, 0x00010001}}, 0));
    v.push_back(edge("loope_a16_counts_cx", {L(".top:"), F("inc eax", "inc"), L("cmp eax, eax"), L("a16 loope .top")},
                     {{ECX, 0xFFFF0002}}, 0));
    v.push_back(edge("loopne_a16_counts_cx", {L(".top:"), F("inc eax", "inc"), L("a16 loopne .top")},
                     {{ECX, 0x00050004}, {EAX, 0xFFFFFFF0}}, 0));
    v.push_back(edge("rol_cl32_keeps", {L("mov cl, 32"), F("rol eax, cl", "rol", 32, 32)}, {{EAX, 0x80000001}},
                     CF | OF));
    v.push_back(edge("rcl_cl32_keeps", {L("mov cl, 32"), F("rcl eax, cl", "rcl", 32, 32)}, {{EAX, 0x80000001}},
                     CF | OF));
    v.push_back(edge("shl_by_1_of", {F("shl eax, 1", "shl", 32, 1)}, {{EAX, 0x40000000}}, 0));
    v.push_back(edge("shl_by_33_is_1", {L("mov cl, 33"), F("shl eax, cl", "shl", 32, 33)}, {{EAX, 0xC0000000}}, 0));
    v.push_back(edge("sar_8_by_200", {L("mov cl, 200"), F("sar bh, cl", "sar", 8, 200)}, {{EBX, 0x8000}}, 0));
    v.push_back(edge("sar_1_negative", {F("sar eax, 1", "sar", 32, 1)}, {{EAX, 0x80000001}}, OF));
    v.push_back(edge("shr_1_of_msb", {F("shr eax, 1", "shr", 32, 1)}, {{EAX, 0x80000000}}, 0));
    v.push_back(edge("rol_1", {F("rol eax, 1", "rol", 32, 1)}, {{EAX, 0x80000000}}, 0));
    v.push_back(edge("ror_1", {F("ror eax, 1", "ror", 32, 1)}, {{EAX, 0x00000001}}, 0));
    v.push_back(edge("ror8_by_8", {F("ror ch, 8", "ror", 8, 8)}, {{ECX, 0x8100}}, 0));
    v.push_back(edge("rcl_1_cf", {F("rcl eax, 1", "rcl", 32, 1)}, {{EAX, 0x80000000}}, CF));
    v.push_back(edge("rcr_1_cf", {F("rcr eax, 1", "rcr", 32, 1)}, {{EAX, 0x00000001}}, CF));
    v.push_back(edge("rcl8_by_9", {F("rcl dl, 9", "rcl", 8, 9)}, {{EDX, 0x81}}, CF));
    v.push_back(edge("rcr16_by_17", {F("rcr si, 17", "rcr", 16, 17)}, {{ESI, 0x8001}}, 0));
    v.push_back(edge("rcl16_by_5", {F("rcl si, 5", "rcl", 16, 5)}, {{ESI, 0x8421}}, CF));
    v.push_back(edge("shld_by_0", {F("shld eax, ebx, 0", "shld", 32, 0)}, {{EAX, 1}, {EBX, 2}}, RC_ARITH));
    v.push_back(edge("shld_by_31", {F("shld eax, ebx, 31", "shld", 32, 31)}, {{EAX, 3}, {EBX, 0xFFFFFFFE}}, 0));
    v.push_back(edge("shrd_cl_1", {L("mov cl, 1"), F("shrd eax, edx, cl", "shrd", 32, 1)},
                     {{EAX, 0x80000001}, {EDX, 0}}, 0));
    v.push_back(edge("shrd16_by_16", {F("shrd ax, bx, 16", "shrd", 16, 16)}, {{EAX, 0x1234}, {EBX, 0xABCD}}, 0));
    /* the case loads EBP and then ESI from neighbouring words: the result is
     * the low half of the one and the high half of the other */
    v.push_back(edge("shrd16_by_16_neighbour_words", {F("shrd si, bp, 16", "shrd", 16, 16)},
                     {{ESI, 0xBE4B8E73}, {EBP, 0x13D34D5C}}, 0));
    v.push_back(edge("imul3_7fffffff_2", {F("imul eax, ebx, 2", "imul")}, {{EBX, 0x7FFFFFFF}}, 0));
    v.push_back(edge("imul1_8_80_ff", {F("imul bl", "imul", 8)}, {{EAX, 0x80}, {EBX, 0xFF}}, 0));
    v.push_back(edge("imul1_8_fits", {F("imul bl", "imul", 8)}, {{EAX, 0x7F}, {EBX, 0x01}}, CF | OF));
    v.push_back(edge("mul_ffffffff_sq", {F("mul eax", "mul")}, {{EAX, 0xFFFFFFFF}}, 0));
    v.push_back(edge("mul16_no_high", {F("mul cx", "mul", 16)}, {{EAX, 0x00FF}, {ECX, 0x0100}, {EDX, 0x12345678}},
                     CF | OF));
    v.push_back(edge("imul2_16_overflow", {F("imul ax, bx", "imul", 16)}, {{EAX, 0x4000}, {EBX, 2}}, 0));
    v.push_back(edge("div_10_3", {F("div ebx", "div")}, {{EDX, 0}, {EAX, 10}, {EBX, 3}}, RC_ARITH));
    v.push_back(edge("idiv_m7_2", {F("idiv ecx", "idiv")}, {{EDX, 0xFFFFFFFF}, {EAX, 0xFFFFFFF9}, {ECX, 2}}, 0));
    v.push_back(edge("idiv_cdq_m80000000_1", {L("cdq"), F("idiv ebx", "idiv")}, {{EAX, 0x80000000}, {EBX, 1}}, 0));
    v.push_back(edge("div8_max", {F("div bl", "div", 8)}, {{EAX, 0xAAAAFEFF}, {EBX, 0xFF}}, 0));
    v.push_back(edge("idiv16_neg", {F("idiv si", "idiv", 16)}, {{EAX, 0x0000FFF9}, {EDX, 0x1234FFFF}, {ESI, 0xFFFE}},
                     0));
    v.push_back(edge("pushfd_zero", {F("pushfd", "pushfd"), L("pop eax")}, {}, 0));
    v.push_back(edge("pushfd_all", {F("pushfd", "pushfd"), L("pop ecx")}, {}, RC_ARITH | DF));
    v.push_back(edge("popfd_all_ones", {L("push dword 0xfffbfeff"), D("popfd", 1)}, {}, 0));
    v.push_back(edge("popfd_pushfd", {L("push dword 0xad7"), D("popfd", 1), F("pushfd", "pushfd"), L("pop ebx")},
                     {}, 0));
    v.push_back(edge("lahf_all", {F("lahf", "lahf")}, {{EAX, 0x12345678}}, RC_ARITH));
    v.push_back(edge("lahf_none", {F("lahf", "lahf")}, {{EAX, 0x12345678}}, OF));
    v.push_back(edge("sahf_lahf", {L("mov ah, 0xff"), F("sahf", "sahf"), F("lahf", "lahf")}, {}, OF));
    v.push_back(edge("clc_stc_cmc", {F("stc", "stc"), F("cmc", "cmc"), F("setc bl", "setc"), F("cmc", "cmc"),
                                     F("setc bh", "setc"), F("clc", "clc")}, {}, 0));
    v.push_back(edge("cld_std", {D("std", 1), L("mov edi, rc_mem+8"), L("stosb"), D("cld", 0), L("stosb")},
                     {{EAX, 0x77}}, 0));
    v.push_back(edge("bsr_zero_keeps", {L("mov ebx, 0"), F("bsr eax, ebx", "bsr")}, {{EAX, 0xCAFEBABE}}, 0));
    v.push_back(edge("bsf_zero_keeps", {F("bsf ecx, dword [rc_mem+4]", "bsf")}, {{ECX, 0xCAFEBABE}}, 0,
                     {{4, {0, 0, 0, 0}}}));
    v.push_back(edge("bsr_top", {F("bsr eax, ebx", "bsr")}, {{EBX, 0x80000001}}, ZF));
    v.push_back(edge("bsf16_low", {F("bsf ax, bx", "bsf", 16)}, {{EBX, 0xFFFF8000}, {EAX, 0x12345678}}, ZF));
    v.push_back(edge("bt_mem_far_bit", {L("mov ebx, 100"), F("bt dword [rc_mem+4], ebx", "bt")}, {}, 0,
                     {{16, {0x10}}}));
    v.push_back(edge("bts_mem_negative_bit", {L("mov ecx, -9"), F("bts dword [rc_mem+8], ecx", "bts")}, {}, CF));
    v.push_back(edge("btc_reg_masked", {F("btc eax, 35", "btc")}, {{EAX, 0x8}}, 0));
    v.push_back(edge("cmpxchg_equal", {F("cmpxchg ebx, ecx", "cmpxchg")}, {{EAX, 5}, {EBX, 5}, {ECX, 9}}, 0));
    v.push_back(edge("cmpxchg_differ", {F("cmpxchg ebx, ecx", "cmpxchg")}, {{EAX, 5}, {EBX, 6}, {ECX, 9}}, 0));
    v.push_back(edge("cmpxchg8_mem", {F("cmpxchg byte [rc_mem+3], dh", "cmpxchg", 8)}, {{EAX, 0xA3}, {EDX, 0x4400}},
                     0));
    v.push_back(edge("xadd_carry", {F("xadd eax, ebx", "xadd")}, {{EAX, 0xFFFFFFFF}, {EBX, 2}}, 0));
    v.push_back(edge("xadd_same_mem", {F("xadd word [rc_mem+6], cx", "xadd", 16)}, {{ECX, 0x8000}}, 0));
    v.push_back(edge("xchg_ah_al", {L("xchg ah, al"), L("xchg bh, cl")}, {{EAX, 0x1234}, {EBX, 0x5600}, {ECX, 0x78}},
                     0));
    v.push_back(edge("movzx_ah", {L("movzx eax, ah"), L("movsx ebx, bh"), L("movsx cx, dh")},
                     {{EAX, 0xFFFF80FF}, {EBX, 0x8000}, {EDX, 0x9000}}, 0));
    v.push_back(edge("partial_ah_add", {F("add ah, bh", "add", 8), F("adc ch, dh", "adc", 8)},
                     {{EAX, 0x12348000}, {EBX, 0x8000}, {ECX, 0xFF00}, {EDX, 0x0100}}, 0));
    v.push_back(edge("bswap", {L("bswap eax")}, {{EAX, 0x11223344}}, 0));
    v.push_back(edge("cbw_cwde_cdq", {L("cbw"), L("cwde"), L("cdq")}, {{EAX, 0x12345680}}, 0));
    v.push_back(edge("cwd_negative", {L("cwd")}, {{EAX, 0x8000}, {EDX, 0x12345678}}, 0));
    v.push_back(edge("lea_wrap", {L("lea eax, [ebx+ecx*8-4]")}, {{EBX, 0xFFFFFFF0}, {ECX, 0x20000003}}, 0));
    /* string instructions */
    v.push_back(edge("rep_movsb_ecx0",
                     {L("mov esi, rc_mem+0"), L("mov edi, rc_mem+32"), L("mov ecx, 0"), L("rep movsb")}, {}, CF | ZF));
    v.push_back(edge("repe_cmpsb_ecx0",
                     {L("mov esi, rc_mem+0"), L("mov edi, rc_mem+32"), L("mov ecx, 0"), L("repe cmpsb")}, {},
                     CF | ZF | OF));
    v.push_back(edge("rep_movsb_overlap_up",
                     {D("cld", 0), L("mov esi, rc_mem+10"), L("mov edi, rc_mem+11"), L("mov ecx, 4"), L("rep movsb")},
                     {}, 0));
    v.push_back(edge("rep_movsb_overlap_down",
                     {D("cld", 0), L("mov esi, rc_mem+11"), L("mov edi, rc_mem+10"), L("mov ecx, 4"), L("rep movsb")},
                     {}, 0));
    v.push_back(edge("rep_movsb_backward",
                     {D("std", 1), L("mov esi, rc_mem+20"), L("mov edi, rc_mem+21"), L("mov ecx, 4"), L("rep movsb")},
                     {}, 0));
    v.push_back(edge("rep_movsd_df_from_flags",
                     {L("mov esi, rc_mem+100"), L("mov edi, rc_mem+40"), L("mov ecx, 5"), L("rep movsd")}, {}, DF));
    v.push_back(edge("rep_movsd_forward",
                     {L("mov esi, rc_mem+0"), L("mov edi, rc_mem+64"), L("mov ecx, 8"), L("rep movsd")}, {}, 0));
    v.push_back(edge("rep_movsw_overlap_2",
                     {D("cld", 0), L("mov esi, rc_mem+0"), L("mov edi, rc_mem+2"), L("mov ecx, 9"), L("rep movsw")},
                     {}, 0));
    v.push_back(edge("repne_scasb_strlen",
                     {L("mov edi, rc_mem+16"), L("mov ecx, 0xffffffff"), L("mov al, 0"),
                      F("repne scasb", "scas")}, {}, 0, {{16, {0x61, 0x62, 0x63, 0x00}}}));
    v.push_back(edge("repe_cmpsb_mismatch",
                     {D("cld", 0), L("mov esi, rc_mem+0"), L("mov edi, rc_mem+8"), L("mov ecx, 6"),
                      F("repe cmpsb", "cmps")}, {}, 0, {{0, {1, 2, 3, 4}}, {8, {1, 2, 9, 4}}}));
    v.push_back(edge("repe_cmpsd_backward_equal",
                     {D("std", 1), L("mov esi, rc_mem+12"), L("mov edi, rc_mem+44"), L("mov ecx, 3"),
                      F("repe cmpsd", "cmps")}, {}, 0, {{4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
                                                        {36, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}}}));
    v.push_back(edge("rep_stosb_after_cld",
                     {D("cld", 0), L("mov edi, rc_mem+3"), L("mov ecx, 13"), L("mov al, 0x5a"), L("rep stosb")}, {},
                     DF));
    v.push_back(edge("rep_stosb_ecx0", {D("cld", 0), L("mov edi, rc_mem+3"), L("mov ecx, 0"), L("rep stosb")}, {}, 0));
    v.push_back(edge("rep_stosd_backward",
                     {D("std", 1), L("mov edi, rc_mem+60"), L("mov ecx, 4"), L("rep stosd")}, {{EAX, 0x01020304}}, 0));
    v.push_back(edge("lodsw_backward", {D("std", 1), L("mov esi, rc_mem+30"), L("lodsw"), L("lodsw")},
                     {{EAX, 0xFFFFFFFF}}, 0));
    v.push_back(edge("scasd_flags", {L("mov edi, rc_mem+0"), F("scasd", "scas")}, {{EAX, 0}}, 0,
                     {{0, {1, 0, 0, 0}}}));
    return v;
}

/* ---- output -------------------------------------------------------------------------------- */

static std::string asm_string(const std::string &s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"')
            out += "\", 34, \"";
        else
            out += ch;
    }
    return out + "\"";
}

/* The 64-bit variant of one line.  Stack instructions have other sizes in
 * 64-bit mode, so PUSH, POP, PUSHFD and POPFD become moves through R8D (no
 * case uses R8) and LEA on ESP, with RFLAGS passed through the scratch
 * stack; none of these changes a flag.  The other lines stay as they are. */
static std::vector<std::string> line64(const std::string &l)
{
    if (l == "pushfd")
        return {"mov r9, rsp", "mov esp, rc_scratch_top", "pushfq", "pop r8", "mov rsp, r9", "lea esp, [esp-4]",
                "mov [esp], r8d"};
    if (l == "popfd")
        return {"mov r8d, [esp]", "lea esp, [esp+4]", "mov r9, rsp", "mov esp, rc_scratch_top", "push r8", "popfq",
                "mov rsp, r9"};
    if (l.compare(0, 5, "push ") == 0) {
        std::string src = l.substr(5);
        if (src.compare(0, 5, "byte ") == 0)
            src = src.substr(5); /* an 8-bit immediate, sign-extended */
        else if (src.compare(0, 6, "dword ") == 0 && src[6] != '[')
            src = src.substr(6);
        return {"mov r8d, " + src, "lea esp, [esp-4]", "mov [esp], r8d"};
    }
    if (l.compare(0, 4, "pop ") == 0) /* the destination address is taken after ESP moved */
        return {"mov r8d, [esp]", "lea esp, [esp+4]", "mov " + l.substr(4) + ", r8d"};
    if (l.compare(0, 8, "a16 loop") == 0) {
        /* 64-bit mode has no 16-bit address size: CX is counted by moves,
         * and JRCXZ tests it on a copy swapped into RCX (no flag changes) */
        static int n;
        std::string mn = l.substr(4, l.find(' ', 4) - 4), target = l.substr(l.find(' ', 4) + 1);
        std::string skip = ".a16_skip" + std::to_string(n), out = ".a16_out" + std::to_string(n);
        n++;
        std::vector<std::string> v = {"lea r8d, [rcx-1]", "mov cx, r8w", "movzx r9d, cx", "xchg r9, rcx",
                                      "jrcxz " + skip, "xchg r9, rcx"};
        if (mn == "loope")
            v.push_back("jnz " + out);
        else if (mn == "loopne")
            v.push_back("jz " + out);
        v.insert(v.end(), {"jmp " + target, skip + ":", "xchg r9, rcx", out + ":"});
        return v;
    }
    return {l};
}

/* The test program; with BITS64 the same sequences in a 64-bit variant for
 * the native check.  Both put the same data at the same offsets from the
 * start of .data, so linked at one data address they share every window
 * address. */
static void write_asm(FILE *f, const std::vector<test_case> &cases, bool bits64)
{
    fprintf(f, "; Generated by refcpu_gen: reference-CPU test cases. Do not edit.\n");
    fprintf(f, "bits %d\n\n", bits64 ? 64 : 32);
    if (!bits64) {
        fprintf(f, "%%macro CASE_BEGIN 0\n"
                   "    mov [rc_save_esp], esp\n"
                   "    mov esp, rc_scratch_top\n"
                   "    push dword [rc_in+32]\n"
                   "    popfd\n");
    } else {
        fprintf(f, "%%macro CASE_BEGIN 0\n"
                   "    mov [rc_save_esp], rsp\n"
                   "    mov esp, rc_scratch_top\n"
                   "    mov eax, [rc_in+32]\n"
                   "    push rax\n"
                   "    popfq\n");
    }
    fprintf(f, "    mov eax, [rc_in+0]\n"
               "    mov ecx, [rc_in+4]\n"
               "    mov edx, [rc_in+8]\n"
               "    mov ebx, [rc_in+12]\n"
               "    mov ebp, [rc_in+20]\n"
               "    mov esi, [rc_in+24]\n"
               "    mov edi, [rc_in+28]\n"
               "    mov esp, rc_mem+%u\n"
               "%%endmacro\n\n", RC_MEM_SIZE);
    fprintf(f, "%%macro CASE_END 0\n"
               "    mov [rc_out+0], eax\n"
               "    mov [rc_out+4], ecx\n"
               "    mov [rc_out+8], edx\n"
               "    mov [rc_out+12], ebx\n"
               "    mov [rc_out+16], esp\n"
               "    mov [rc_out+20], ebp\n"
               "    mov [rc_out+24], esi\n"
               "    mov [rc_out+28], edi\n"
               "    mov esp, rc_scratch_top\n");
    if (!bits64)
        fprintf(f, "    pushfd\n"
                   "    pop dword [rc_out+32]\n"
                   "    cld\n"
                   "    mov esp, [rc_save_esp]\n");
    else
        fprintf(f, "    pushfq\n"
                   "    pop rax\n"
                   "    mov [rc_out+32], eax\n"
                   "    cld\n"
                   "    mov rsp, [rc_save_esp]\n");
    fprintf(f, "    ret\n"
               "%%endmacro\n\n");
    fprintf(f, "section .text\n");
    if (!bits64)
        fprintf(f, "global _start\n_start: ; the program entry: the cases are reached through rc_cases\n    ret\n");
    if (bits64)
        fprintf(f, "; rc_call64(case): calls a case from C, keeping the callee-saved registers\n"
                   "rc_call64:\n    push rbx\n    push rbp\n    push r12\n    push r13\n    push r14\n"
                   "    push r15\n    call rdi\n    pop r15\n    pop r14\n    pop r13\n    pop r12\n"
                   "    pop rbp\n    pop rbx\n    ret\n");
    for (size_t i = 0; i < cases.size(); i++) {
        fprintf(f, "\nglobal rc_case_%zu\nrc_case_%zu: ; %s\n    CASE_BEGIN\n", i, i, cases[i].form.c_str());
        for (const std::string &l : cases[i].lines)
            for (const std::string &out : bits64 ? line64(l) : std::vector<std::string>{l})
                fprintf(f, out.back() == ':' ? "%s\n" : "    %s\n", out.c_str());
        fprintf(f, "    CASE_END\n");
    }
    fprintf(f, "\nsection .data\nalign 16\nglobal rc_header\n");
    fprintf(f, "rc_header: dd 0x%x, rc_header, %zu, rc_cases, rc_inputs, rc_masks, rc_texts, rc_in, rc_out, rc_mem%s\n",
            RC_MAGIC, cases.size(), bits64 ? ", rc_call64" : "");
    fprintf(f, "align 16\nrc_in: times 9 dd 0\nrc_out: times 9 dd 0\nrc_save_esp: times 2 dd 0\n");
    fprintf(f, "align 16\nrc_mem: times %u db 0\n", RC_MEM_SIZE);
    fprintf(f, "rc_scratch: times %u db 0\nrc_scratch_top: times 16 db 0\n", RC_SCRATCH_SIZE - 16);
    fprintf(f, "align 4\nrc_cases:\n");
    for (size_t i = 0; i < cases.size(); i++)
        fprintf(f, "    dd rc_case_%zu\n", i);
    fprintf(f, "rc_masks:\n");
    for (const test_case &c : cases)
        fprintf(f, "    dd 0x%x\n", c.mask);
    fprintf(f, "rc_inputs:\n");
    for (const test_case &c : cases) {
        fprintf(f, "    dd");
        for (int r = 0; r < 8; r++)
            fprintf(f, " 0x%x,", c.regs[r]);
        fprintf(f, " 0x%x\n    db", c.eflags);
        for (u32 i = 0; i < RC_MEM_SIZE; i++)
            fprintf(f, "%s%u", i ? "," : " ", c.mem[i]);
        fprintf(f, "\n");
    }
    fprintf(f, "rc_texts:\n");
    for (size_t i = 0; i < cases.size(); i++)
        fprintf(f, "    dd rc_text_%zu\n", i);
    for (size_t i = 0; i < cases.size(); i++) {
        std::string t = cases[i].form + ":";
        for (const std::string &l : cases[i].lines)
            t += (l.back() == ':' ? " " : " ; ") + l;
        fprintf(f, "rc_text_%zu: db %s, 0\n", i, asm_string(t).c_str());
    }
    fprintf(f, "\nsection .note.GNU-stack noalloc noexec nowrite progbits\n");
}

static bool write_file(const char *path, const std::vector<test_case> &cases, bool bits64)
{
    FILE *f = fopen(path, "w");
    if (!f) {
        fprintf(stderr, "refcpu_gen: cannot write %s\n", path);
        return false;
    }
    write_asm(f, cases, bits64);
    if (fclose(f) != 0) {
        fprintf(stderr, "refcpu_gen: cannot write %s\n", path);
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    const char *out = 0, *out64 = 0;
    u64 seed = 1;
    int count = 1000;
    bool list = false, stray = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "--out64") && i + 1 < argc)
            out64 = argv[++i];
        else if (!strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = strtoull(argv[++i], 0, 0);
        else if (!strcmp(argv[i], "--count") && i + 1 < argc)
            count = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--list"))
            list = true;
        else if (!strcmp(argv[i], "--stray"))
            stray = true;
        else {
            fprintf(stderr, "usage: refcpu_gen --out FILE.asm [--out64 FILE64.asm] [--seed N] [--count N] [--list] [--stray]\n");
            return 2;
        }
    }
    rng_state = 0x5EED0000ull; /* the form table itself is fixed */
    build_forms();
    if (list) {
        for (const form &f : forms)
            printf("%s\n", f.name.c_str());
        printf("%zu forms\n", forms.size());
        if (!out)
            return 0;
    }
    if (!out) {
        fprintf(stderr, "refcpu_gen: --out missing\n");
        return 2;
    }
    rng_state = seed;
    std::vector<test_case> cases = edge_cases();
    for (int i = 0; i < 64; i++)
        cases.push_back(chain_case(i));
    for (int i = 0; i < count; i++)
        cases.push_back(generated_case(forms[(size_t)i % forms.size()]));
    if (stray) /* for the runner's own test: a case that writes outside its window */
        cases.push_back(edge("stray_write", {L("mov dword [rc_cases], 1")}, {}, 0));
    if (!write_file(out, cases, false) || (out64 && !write_file(out64, cases, true)))
        return 1;
    return 0;
}

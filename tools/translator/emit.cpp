/* emit.cpp: C++ text of the translated functions, the dispatch map, the hook
 * table and the program descriptor. */
#include "translator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <tuple>

static const char *const reg_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
static const char *const flag_names[6] = {"cf", "zf", "sf", "of", "pf", "af"};

std::string fn_name(const xl_program *p, u32 addr)
{
    auto it = p->profile.natives.find(addr);
    if (it != p->profile.natives.end())
        return it->second;
    char buf[64];
    snprintf(buf, sizeof buf, "%s_%x", p->prefix.c_str(), addr);
    return buf;
}

static std::string translated_name(const xl_program *p, u32 addr)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%s_%x", p->prefix.c_str(), addr);
    return buf;
}

/* The body that the code map reaches when the function has a second one
 * whose RETs also compute the flags that code through the map may read
 * (summary.cpp). */
static std::string map_body_name(const xl_program *p, u32 addr) { return translated_name(p, addr) + "_map"; }
static std::string direct_name(const xl_program *p, u32 addr) { return translated_name(p, addr) + "_direct"; }
/* The direct-call body as the code map's table of bodies calls it, with eax
 * alone: it takes the body's second register from cpu (see direct_arg). */
static std::string table_name(const xl_program *p, u32 addr) { return translated_name(p, addr) + "_table"; }
/* The exact body of a function with a checked body (summary.cpp,
 * checked_bodies): PREFIX_ADDR_exact(at, expect) goes on right after the
 * checked call at guest address at, with every register and flag in cpu and
 * the checked body's expected return address. */
static std::string exact_name(const xl_program *p, u32 addr) { return translated_name(p, addr) + "_exact"; }
static std::string resume_label(u32 a) { return xl_fmt("R_%x", a); }

/* Whether the translated function at addr has a direct-call body besides its
 * entry (summary.cpp: it ends only in RETs, tail calls and traps).  A direct
 * CALL enters it with pending_ret 0, its own return address at the stack top
 * and that address handed to it, with eax, and with ecx when it takes it
 * (direct_arg), in host registers as well as in cpu,
 * PREFIX_ADDR_direct(esp, expect, eax[, arg]); the code map's table reaches
 * a body with the fourth through PREFIX_ADDR_table(esp, expect, eax), which
 * takes it from cpu.  It returns
 * eax and the guest address of the RET that ended it.  A function whose
 * return address is never overwritten while it runs compares nothing: every
 * RET returns where it was called from, and its entry PREFIX_ADDR, for every
 * other way in, compares once: pending_ret 0 or equal to the stack top runs
 * the body as it is; any other expected address runs the body and then
 * continues at the popped address as the RET would have.  Any other function
 * (has_compare) compares at each RET as its entry does, and its entry hands
 * the body the expected address as the entry of a function without a
 * direct-call body would take it. */
static bool has_direct(const xl_program *p, u32 addr) { return p->direct_bodies.count(addr) != 0; }

/* Whether the function at addr reads register r before it writes it. */
static bool reads_at_entry(const xl_program *p, u32 addr, int r)
{
    auto it = p->functions.find(addr);
    return it == p->functions.end() || (it->second.entry_regs & (1 << r));
}

/* The register besides eax that a direct-call body takes in a host register,
 * as a fourth parameter, and in cpu: ecx (where clang's convention for local
 * routines passes the first argument) when the function reads it before it
 * writes it; -1 otherwise.  A callee that takes an argument there then waits
 * on no store and load of it, which lie on the path of every pointer it
 * follows down a recursion.  A body without one keeps three parameters, so
 * the code map's table reaches it with no step between: so does one whose
 * address the image holds (a function pointer, a table), which calls
 * through a pointer are likely to reach. */
static int direct_arg(const xl_program *p, u32 addr)
{
    const std::vector<u32> &refs = p->image.code_refs;
    if (!p->functions.count(addr) || std::binary_search(refs.begin(), refs.end(), addr))
        return -1;
    return reads_at_entry(p, addr, 1) ? 1 : -1;
}

static bool has_compare(const xl_program *p, u32 addr) { return p->direct_compares.count(addr) != 0; }

/* The bytes past its return address that a direct-call body surely releases:
 * a precise function that compares no return address RETs only at its entry
 * height, so esp comes back past the return address and those bytes, which
 * the caller then counts itself instead of reading esp back from cpu; -1
 * when that is not known. */
static int known_release(const xl_program *p, u32 addr)
{
    auto it = p->summaries.find(addr);
    if (it == p->summaries.end() || !has_direct(p, addr) || has_compare(p, addr))
        return -1;
    const xl_summary &g = it->second;
    if (g.fallback || !g.precise || g.observes || g.ret_pop < 0)
        return -1;
    return g.ret_pop;
}

/* The host function that a tail call at node n reaches from a body that
 * checks its return address. */
static std::string call_name(const xl_program *p, const xl_node *n, u32 t)
{
    return n->to_map_body ? map_body_name(p, t) : fn_name(p, t);
}

/* The host function of entry a in the code map. */
static std::string map_name(const xl_program *p, u32 a)
{
    return p->map_bodies.count(a) ? map_body_name(p, a) : fn_name(p, a);
}

/* printf into a string of any length: generated lines are never cut. */
std::string xl_fmt(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    va_start(ap, f);
    vsnprintf(&out[0], out.size() + 1, f, ap);
    va_end(ap);
    return out;
}

static std::string hex(u64 v) { return xl_fmt("0x%llxu", (unsigned long long)v); }

static u32 width_mask(int w) { return w == 32 ? 0xFFFFFFFFu : (1u << w) - 1; }

static std::string c_string(const std::string &s)
{
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            o += '\\';
        o += c;
    }
    return o + "\"";
}

/* A register's value as base * k + c (mod 2^32): base is a captured value
 * (lin_N), LIN_CONST for the constant c, LIN_UNKNOWN when not tracked. */
enum { LIN_UNKNOWN = -2, LIN_CONST = -1 };
struct lin_form {
    int base;
    u32 k, c;
};
struct lin_state {
    lin_form reg[8];
    int temps; /* lin_0 .. lin_{temps-1} are declared */
};

/* A byte written to AL, CL, DL or BL also goes to a variable of its own
 * (b8_eax .. b8_ebx) beside the merge into its register.  While the
 * translator knows that variable holds the register's low byte, a read of
 * the byte register reads the variable instead of masking the register: the
 * byte goes from where it was loaded to where it is used without waiting for
 * the merge, which ties each byte to the register's previous value (in a
 * byte-copy loop, a chain the host processor follows through every byte). */
struct lo8_state {
    bool valid[4]; /* b8_ holds the register's low byte here */
    bool set[4];   /* the instruction being emitted wrote it through wr() */
    bool used[4];  /* b8_ is declared */
};

struct emitter {
    xl_program *p;
    const xl_function *f;
    const xl_node *n;
    const xl_insn *in;
    std::string out;
    std::string mem_addr[ZYDIS_MAX_OPERAND_COUNT]; /* names of the computed addresses */
    bool direct = false; /* the direct-call body (see has_direct) */
    lin_state *lin = nullptr;
    lo8_state *lo8 = nullptr; /* none: every byte read masks its register */
    const xl_frame_slots *slots = nullptr; /* words of the frame kept in host variables */
    std::string slot_var[ZYDIS_MAX_OPERAND_COUNT]; /* memory operands that are one of them */
    const std::map<u32, int> *table_jumps = nullptr; /* the function's jumps through each table (table_jumps) */

    void line(const std::string &s) { out += "    " + s + "\n"; }
};

/* ---- state traffic --------------------------------------------------------------- */

/* The register and flag variables in the sets (register bits 1 << number,
 * flag bits F_*) go back to cpu.  The sets hold the variables that may differ
 * from cpu and that some reader needs there. */
static std::string store_text(int regs, int flags)
{
    std::string s;
    for (int r = 0; r < 8; r++)
        if (regs & (1 << r))
            s += xl_fmt("cpu.%s = %s; ", reg_names[r], reg_names[r]);
    for (int i = 0; i < 6; i++)
        if (flags & (1 << i))
            s += xl_fmt("cpu.%s = %s; ", flag_names[i], flag_names[i]);
    if (!s.empty())
        s.pop_back();
    return s;
}

static std::string reload_text(int regs = 255, int flags = F_ALL)
{
    std::string s;
    for (int r = 0; r < 8; r++)
        if (regs & (1 << r))
            s += xl_fmt("%s = cpu.%s; ", reg_names[r], reg_names[r]);
    for (int i = 0; i < 6; i++)
        if (flags & (1 << i))
            s += xl_fmt("%s = cpu.%s; ", flag_names[i], flag_names[i]);
    if (!s.empty())
        s.pop_back();
    return s;
}

/* ---- frame slots ------------------------------------------------------------------- */

/* A word of the frame kept in a host variable (frameslots.cpp): fs_N holds
 * the word N bytes below the entry esp (fs_sp).  It is loaded at entry,
 * since the function may read it before writing it, and written back to
 * guest memory wherever anything else could look: before every RET, around
 * the service of a poll (and loaded again after it), and before a fatal
 * trap. */
static std::string slot_name(int off) { return xl_fmt("fs_%d", -off); }

static std::string slots_store_text(const xl_frame_slots &fs)
{
    std::string s;
    for (int off : fs.offsets)
        s += xl_fmt("W32(fs_sp - %du, %s); ", -off, slot_name(off).c_str());
    return s;
}

static std::string slots_load_text(const xl_frame_slots &fs)
{
    std::string s;
    for (int off : fs.offsets)
        s += xl_fmt("%s = R32(fs_sp - %du); ", slot_name(off).c_str(), -off);
    return s;
}

/* Every place that writes the words back or loads them names the function's
 * macros (defined with its words after their declarations). */
static std::string slots_store(const emitter &e) { return e.slots ? "fs_store(); " : ""; }
static std::string slots_load(const emitter &e) { return e.slots ? "fs_load(); " : ""; }

/* ---- operands ---------------------------------------------------------------------- */

static const char *reg32_of(ZydisRegister r)
{
    ZydisRegisterClass c = ZydisRegisterGetClass(r);
    int id = ZydisRegisterGetId(r);
    if (c == ZYDIS_REGCLASS_GPR8)
        return reg_names[id & 3];
    if (c == ZYDIS_REGCLASS_GPR16 || c == ZYDIS_REGCLASS_GPR32)
        return reg_names[id];
    return nullptr;
}

static bool is_high8(ZydisRegister r)
{
    return r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH || r == ZYDIS_REGISTER_BH;
}

static bool supported_reg(ZydisRegister r) { return reg32_of(r) != nullptr; }

enum { SEG_INDEX_CS = 1 };

static int seg_index(ZydisRegister r)
{
    switch (r) {
    case ZYDIS_REGISTER_ES: return 0;
    case ZYDIS_REGISTER_CS: return 1;
    case ZYDIS_REGISTER_SS: return 2;
    case ZYDIS_REGISTER_DS: return 3;
    case ZYDIS_REGISTER_FS: return 4;
    case ZYDIS_REGISTER_GS: return 5;
    default: return -1;
    }
}

/* The segment base an operand adds: ES, FS and GS always, DS in a function
 * that loads DS, CS and SS never. */
static std::string seg_base_text(const emitter &e, ZydisRegister seg)
{
    int s = seg_index(seg);
    if (s == 0 || s == 4 || s == 5 || (s == 3 && e.f->ds_base))
        return xl_fmt("cpu.seg_base[%d] + ", s);
    return "";
}

/* Whether any of the n bytes at a are written by the program's own stores. */
static bool bytes_written(const xl_program *p, u32 a, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (p->code_written.count(a + i))
            return true;
    return false;
}

/* An operand field of the instruction read from guest memory when the program
 * rewrites it: size bits at the given offset, sign-extended when signed. */
static std::string field_read(const xl_insn &in, u32 offset, u32 size, bool is_signed)
{
    std::string at = xl_fmt("0x%xu", in.addr + offset);
    if (size == 32)
        return xl_fmt("R32(%s)", at.c_str());
    if (size == 16)
        return is_signed ? xl_fmt("(u32)(s32)(s16)R16(%s)", at.c_str()) : xl_fmt("R16(%s)", at.c_str());
    return is_signed ? xl_fmt("(u32)(s32)(s8)R8(%s)", at.c_str()) : xl_fmt("R8(%s)", at.c_str());
}

/* Where a branch whose displacement the program rewrites goes when taken:
 * the address after it plus the displacement read (in 16 bits for a 16-bit
 * operand size, as the processor truncates). */
static std::string rewritten_target(const xl_insn &in)
{
    const auto &raw = in.zi.raw.imm[0];
    std::string t = xl_fmt("0x%xu + %s", in.addr + in.zi.length, field_read(in, raw.offset, raw.size, true).c_str());
    return in.zi.operand_width == 16 ? "((" + t + ") & 0xffffu)" : t;
}

static std::string effective_address(const emitter &e, const ZydisDecodedOperand &o, bool with_segment)
{
    std::string s;
    if (o.mem.base != ZYDIS_REGISTER_NONE)
        s += reg32_of(o.mem.base);
    if (o.mem.index != ZYDIS_REGISTER_NONE) {
        if (!s.empty())
            s += " + ";
        s += reg32_of(o.mem.index);
        if (o.mem.scale > 1)
            s += xl_fmt(" * %d", o.mem.scale);
    }
    u32 disp = (u32)o.mem.disp.value;
    const ZydisDecodedInstruction &zi = e.in->zi;
    if (o.mem.disp.has_displacement && zi.raw.disp.size &&
        bytes_written(e.p, e.in->addr + zi.raw.disp.offset, zi.raw.disp.size / 8u)) {
        if (!s.empty())
            s += " + ";
        s += field_read(*e.in, zi.raw.disp.offset, zi.raw.disp.size, true);
    } else {
        auto dp = e.p->profile.patches.find(e.in->addr);
        if (dp != e.p->profile.patches.end() && dp->second.kind == PATCH_DISP && o.mem.disp.has_displacement) {
            e.p->patches_applied.insert(e.in->addr);
            std::string x = dp->second.expr, r;
            for (char c : x)
                r += c == '$' ? hex(disp) : std::string(1, c);
            if (!s.empty())
                s += " + ";
            s += "(u32)(" + r + ")";
        } else if (disp || s.empty()) {
            if (!s.empty())
                s += " + ";
            s += hex(disp);
        }
    }
    if (e.in->zi.address_width == 16)
        s = "((" + s + ") & 0xffffu)";
    if (with_segment) {
        std::string b = seg_base_text(e, o.mem.segment);
        if (!b.empty())
            s = b + s;
    }
    auto pt = e.p->profile.patches.find(e.in->addr);
    if (pt != e.p->profile.patches.end() && pt->second.kind == PATCH_MEM && with_segment) {
        e.p->patches_applied.insert(e.in->addr);
        std::string x = pt->second.expr, r;
        for (char c : x)
            r += c == '$' ? "(u32)(" + s + ")" : std::string(1, c);
        s = r;
    }
    return "(u32)(" + s + ")";
}

static bool operand_ok(const ZydisDecodedOperand &o)
{
    if (o.type == ZYDIS_OPERAND_TYPE_REGISTER)
        return supported_reg(o.reg.value);
    if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (o.mem.base != ZYDIS_REGISTER_NONE && !supported_reg(o.mem.base))
            return false;
        if (o.mem.index != ZYDIS_REGISTER_NONE && !supported_reg(o.mem.index))
            return false;
        return true;
    }
    return o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
}

/* Value of an operand, zero-extended to u32, at width w. */
static std::string rd(const emitter &e, int i, int w = 0)
{
    const ZydisDecodedOperand &o = e.in->ops[i];
    if (!w)
        w = o.size;
    switch (o.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER: {
        const char *r = reg32_of(o.reg.value);
        int rw = o.size;
        if (rw == 32)
            return r;
        if (rw == 16)
            return xl_fmt("(%s & 0xffffu)", r);
        if (is_high8(o.reg.value))
            return xl_fmt("((%s >> 8) & 0xffu)", r);
        if (e.lo8 && e.lo8->valid[ZydisRegisterGetId(o.reg.value) & 3])
            return xl_fmt("b8_%s", r);
        return xl_fmt("(%s & 0xffu)", r);
    }
    case ZYDIS_OPERAND_TYPE_MEMORY:
        if (!e.slot_var[i].empty())
            return e.slot_var[i];
        return xl_fmt("R%d(%s)", o.size, e.mem_addr[i].c_str());
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
        u32 v = (u32)o.imm.value.u & width_mask(w);
        auto pt = e.p->profile.patches.find(e.in->addr);
        if (pt != e.p->profile.patches.end() && pt->second.kind == PATCH_IMM) {
            e.p->patches_applied.insert(e.in->addr);
            std::string x = pt->second.expr, r;
            for (char c : x)
                r += c == '$' ? hex(v) : std::string(1, c);
            return xl_fmt("((u32)(%s) & 0x%xu)", r.c_str(), width_mask(w));
        }
        int k = 0; /* which immediate of the instruction this operand is */
        for (int j = 0; j < i; j++)
            k += e.in->ops[j].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        const auto &raw = e.in->zi.raw.imm[k < 2 ? k : 1];
        if (raw.size && bytes_written(e.p, e.in->addr + raw.offset, raw.size / 8u)) {
            std::string f = field_read(*e.in, raw.offset, raw.size, raw.is_signed);
            return w == 32 ? f : xl_fmt("(%s & 0x%xu)", f.c_str(), width_mask(w));
        }
        return hex(v);
    }
    default:
        return "0";
    }
}

/* Statement that writes value v (an expression of at least the operand's bits). */
static std::string wr(const emitter &e, int i, const std::string &v)
{
    const ZydisDecodedOperand &o = e.in->ops[i];
    if (o.type == ZYDIS_OPERAND_TYPE_MEMORY && !e.slot_var[i].empty())
        return xl_fmt("%s = %s;", e.slot_var[i].c_str(), v.c_str());
    if (o.type == ZYDIS_OPERAND_TYPE_MEMORY)
        return xl_fmt("W%d(%s, %s);", o.size, e.mem_addr[i].c_str(), v.c_str());
    const char *r = reg32_of(o.reg.value);
    if (o.size == 32)
        return xl_fmt("%s = %s;", r, v.c_str());
    if (o.size == 16)
        return xl_fmt("%s = (%s & 0xffff0000u) | ((%s) & 0xffffu);", r, r, v.c_str());
    if (is_high8(o.reg.value))
        return xl_fmt("%s = (%s & 0xffff00ffu) | (((%s) & 0xffu) << 8);", r, r, v.c_str());
    if (e.lo8) {
        int id = ZydisRegisterGetId(o.reg.value) & 3;
        e.lo8->set[id] = e.lo8->used[id] = true;
        return xl_fmt("b8_%s = (%s) & 0xffu; %s = (%s & 0xffffff00u) | b8_%s;", r, v.c_str(), r, r, r);
    }
    return xl_fmt("%s = (%s & 0xffffff00u) | ((%s) & 0xffu);", r, r, v.c_str());
}

/* ---- flags ---------------------------------------------------------------------------- */

static std::string masked(const std::string &x, int w)
{
    if (w == 32)
        return x;
    return xl_fmt("(%s) & 0x%xu", x.c_str(), width_mask(w));
}

/* ZF, SF and PF from the result r of width w, for the live ones in L. */
static void flags_zsp(emitter &e, int L, int w)
{
    if (L & F_ZF)
        e.line("zf = r == 0;");
    if (L & F_SF)
        e.line(xl_fmt("sf = r >> %d;", w - 1));
    if (L & F_PF)
        e.line("pf = parity_table[r & 0xffu];");
}

static void flags_logic(emitter &e, int L, int w)
{
    if (L & F_CF)
        e.line("cf = 0;");
    if (L & F_OF)
        e.line("of = 0;");
    if (L & F_AF)
        e.line("af = 0;");
    flags_zsp(e, L, w);
}

enum arith_kind { AK_ADD, AK_ADC, AK_SUB, AK_SBB };

/* a, b already declared; computes r and the live flags; r is declared here. */
static void arith(emitter &e, arith_kind k, int L, int w)
{
    std::string m = w == 32 ? "" : xl_fmt(" & 0x%xu", width_mask(w));
    switch (k) {
    case AK_ADD:
        e.line(xl_fmt("u32 r = (a + b)%s; (void)r;", m.c_str()));
        if (L & F_CF)
            e.line(w == 32 ? "cf = r < a;" : xl_fmt("cf = (a + b) >> %d;", w));
        if (L & F_OF)
            e.line(xl_fmt("of = ((a ^ r) & (b ^ r)) >> %d & 1;", w - 1));
        break;
    case AK_ADC:
        e.line("u64 t = (u64)a + b + cf;");
        e.line(xl_fmt("u32 r = (u32)t%s; (void)r;", m.c_str()));
        if (L & F_CF)
            e.line(xl_fmt("cf = (u32)(t >> %d) & 1;", w));
        if (L & F_OF)
            e.line(xl_fmt("of = ((a ^ r) & (b ^ r)) >> %d & 1;", w - 1));
        break;
    case AK_SUB:
        e.line(xl_fmt("u32 r = (a - b)%s; (void)r;", m.c_str()));
        if (L & F_CF)
            e.line("cf = a < b;");
        if (L & F_OF)
            e.line(xl_fmt("of = ((a ^ b) & (a ^ r)) >> %d & 1;", w - 1));
        break;
    case AK_SBB:
        e.line("u32 c = cf;");
        e.line(xl_fmt("u32 r = (a - b - c)%s; (void)r;", m.c_str()));
        if (L & F_CF)
            e.line("cf = (u64)a < (u64)b + c;");
        if (L & F_OF)
            e.line(xl_fmt("of = ((a ^ b) & (a ^ r)) >> %d & 1;", w - 1));
        break;
    }
    if (L & F_AF)
        e.line("af = (a ^ b ^ r) >> 4 & 1;");
    flags_zsp(e, L, w);
}

static std::string cond_text(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_CMOVO: return "of";
    case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_CMOVNO: return "!of";
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return "cf";
    case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return "!cf";
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return "zf";
    case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return "!zf";
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return "(cf | zf)";
    case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return "!(cf | zf)";
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_CMOVS: return "sf";
    case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_CMOVNS: return "!sf";
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_CMOVP: return "pf";
    case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_CMOVNP: return "!pf";
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return "(sf != of)";
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return "(sf == of)";
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return "(zf | (sf != of))";
    case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return "(!zf && sf == of)";
    case ZYDIS_MNEMONIC_JECXZ: return "ecx == 0";
    case ZYDIS_MNEMONIC_JCXZ: return "(ecx & 0xffffu) == 0";
    case ZYDIS_MNEMONIC_LOOP: return "ecx != 0";
    case ZYDIS_MNEMONIC_LOOPE: return "(ecx != 0 && zf)";
    case ZYDIS_MNEMONIC_LOOPNE: return "(ecx != 0 && !zf)";
    default: return "";
    }
}

/* The test of LOOP, LOOPE and LOOPNE when the address size is 16: CX counts. */
static std::string loop16_cond(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_LOOPE: return "((ecx & 0xffffu) != 0 && zf)";
    case ZYDIS_MNEMONIC_LOOPNE: return "((ecx & 0xffffu) != 0 && !zf)";
    default: return "(ecx & 0xffffu) != 0";
    }
}

/* ---- control transfers ------------------------------------------------------------ */

static void unimplemented(emitter &e)
{
    e.line(xl_fmt("rt_unimplemented(%s, %s);", hex(e.in->addr).c_str(), c_string(e.in->text).c_str()));
}

static std::string poll_text(const emitter &e)
{
    std::string st = store_text(e.n->poll_regs, e.n->poll_flags);
    std::string fs = slots_store(e), fl = slots_load(e);
    return xl_fmt("if (poll_flag) { %s%s%srt_service(); %s%s%s }", st.c_str(), st.empty() ? "" : " ", fs.c_str(),
                  reload_text().c_str(), fl.empty() ? "" : " ", fl.c_str());
}

static std::string label(u32 a) { return xl_fmt("L_%x", a); }

/* Register r as the site hands it on: the host variable where the site
 * stores it in cpu, else cpu's (a variable the function never read may not
 * hold it). */
static std::string handed_reg(const emitter &e, int r)
{
    return (e.n->st_regs & (1 << r)) ? std::string(reg_names[r]) : "cpu." + std::string(reg_names[r]);
}

/* The eax the direct-call body of t is handed: 0 to a body that does not
 * read it. */
static std::string handed_eax(const emitter &e, u32 t)
{
    return reads_at_entry(e.p, t, 0) ? handed_reg(e, 0) : "0";
}

/* The second register handed to the direct-call body of t, as a further
 * argument after a comma; nothing when the body takes none. */
static std::string handed_arg(const emitter &e, u32 t)
{
    int r = direct_arg(e.p, t);
    return r < 0 ? "" : ", " + handed_reg(e, r);
}

/* Transfer to target t of the current function: a branch inside, or a tail call. */
static std::string transfer(emitter &e, u32 t, bool tail)
{
    std::string st = store_text(e.n->st_regs, e.n->st_flags);
    /* a body goes on in a body of its own kind: one that compares hands its
     * expected address on, one that keeps its return address hands 0 */
    bool compares = has_compare(e.p, e.f->entry);
    if (tail && e.direct && has_direct(e.p, t) && compares == has_compare(e.p, t))
        return xl_fmt("%s%sreturn %s(esp, %s, %s%s);", st.c_str(), st.empty() ? "" : " ", direct_name(e.p, t).c_str(),
                      compares ? "expect" : "0", handed_eax(e, t).c_str(), handed_arg(e, t).c_str());
    if (tail) {
        bool native = e.p->profile.natives.count(t) != 0;
        return xl_fmt("%s%s%s%s(); return%s;", st.c_str(), st.empty() ? "" : " ",
                   native ? "" : "pending_ret = expect; ", call_name(e.p, e.n, t).c_str(),
                   e.direct ? " {cpu.eax, 0}" : "");
    }
    if (t <= e.in->addr)
        return poll_text(e) + " goto " + label(t) + ";";
    return "goto " + label(t) + ";";
}

/* ---- instructions ------------------------------------------------------------------- */

static int elem_size(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_LODSB:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_SCASB:
        return 1;
    case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_LODSW:
    case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_SCASW:
        return 2;
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_SCASD:
        return 4;
    default:
        return 0;
    }
}

/* The segment that the source of a string instruction uses (DS unless overridden). */
static ZydisRegister string_source_segment(const xl_insn &in)
{
    for (int i = 0; i < in.zi.operand_count; i++)
        if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && in.ops[i].mem.base == ZYDIS_REGISTER_ESI)
            return in.ops[i].mem.segment;
    return ZYDIS_REGISTER_DS;
}

static bool emit_string(emitter &e)
{
    ZydisMnemonic m = e.in->zi.mnemonic;
    int s = elem_size(m);
    if (!s || e.in->zi.address_width != 32)
        return false;
    int w = s * 8;
    u64 attr = e.in->zi.attributes;
    bool rep = (attr & ZYDIS_ATTRIB_HAS_REP) != 0;
    bool repe = (attr & ZYDIS_ATTRIB_HAS_REPE) != 0;
    bool repne = (attr & ZYDIS_ATTRIB_HAS_REPNE) != 0;
    std::string dst = "cpu.seg_base[0] + edi";
    std::string src = seg_base_text(e, string_source_segment(*e.in)) + "esi";
    int df = e.n->df_in;
    std::string step = df == 0 ? xl_fmt("%d", s) : df == 1 ? xl_fmt("-%d", s) : xl_fmt("(cpu.df ? -%d : %d)", s, s);
    std::string acc = w == 32 ? "eax" : xl_fmt("(eax & 0x%xu)", width_mask(w));
    std::string acc_set = w == 32 ? "eax = v;" : xl_fmt("eax = (eax & 0x%xu) | v;", ~width_mask(w));
    int L = e.n->live_out;
    bool is_movs = m == ZYDIS_MNEMONIC_MOVSB || m == ZYDIS_MNEMONIC_MOVSW || m == ZYDIS_MNEMONIC_MOVSD;
    bool is_stos = m == ZYDIS_MNEMONIC_STOSB || m == ZYDIS_MNEMONIC_STOSW || m == ZYDIS_MNEMONIC_STOSD;
    bool is_lods = m == ZYDIS_MNEMONIC_LODSB || m == ZYDIS_MNEMONIC_LODSW || m == ZYDIS_MNEMONIC_LODSD;
    bool is_cmps = m == ZYDIS_MNEMONIC_CMPSB || m == ZYDIS_MNEMONIC_CMPSW || m == ZYDIS_MNEMONIC_CMPSD;

    /* one element: the body of a single instruction or of an element loop */
    auto element = [&](bool in_loop) {
        std::string st = in_loop && (is_movs || is_stos) && df < 0 ? xl_fmt("(cpu.df ? -%d : %d)", s, s) : "st";
        if (is_movs) {
            e.line(xl_fmt("W%d(%s, R%d(%s));", w, dst.c_str(), w, src.c_str()));
            e.line(xl_fmt("esi += %s; edi += %s;", st.c_str(), st.c_str()));
        } else if (is_stos) {
            e.line(xl_fmt("W%d(%s, %s);", w, dst.c_str(), acc.c_str()));
            e.line(xl_fmt("edi += %s;", st.c_str()));
        } else if (is_lods) {
            e.line(xl_fmt("{ u32 v = R%d(%s); %s }", w, src.c_str(), acc_set.c_str()));
            e.line("esi += st;");
        } else {
            int live = L | ((repe || repne) ? F_ZF : 0);
            e.line("{");
            if (is_cmps)
                e.line(xl_fmt("u32 a = R%d(%s), b = R%d(%s);", w, src.c_str(), w, dst.c_str()));
            else
                e.line(xl_fmt("u32 a = %s, b = R%d(%s);", acc.c_str(), w, dst.c_str()));
            arith(e, AK_SUB, live, w);
            e.line("}");
            if (is_cmps)
                e.line("esi += st; edi += st;");
            else
                e.line("edi += st;");
        }
    };

    e.line("{");
    e.line(xl_fmt("const s32 st = %s; (void)st;", (is_movs || is_stos) && (rep || repe || repne) && df < 0 ? "0" : step.c_str()));
    if (!(rep || repe || repne)) {
        element(false);
        e.line("}");
        return true;
    }
    if (is_movs) {
        /* one memmove when copying forward and the ranges allow it */
        e.line(xl_fmt("u32 d = %s, s = %s; u64 n = (u64)ecx * %d;", dst.c_str(), src.c_str(), s));
        e.line(xl_fmt("if (%s(u64)(u32)(d - s) >= n && xl_fits(d, n) && xl_fits(s, n)) {", df == 0 ? "" : df == 1 ? "0 && " : "!cpu.df && "));
        e.line("    memmove(M + d, M + s, (size_t)n); esi += (u32)n; edi += (u32)n; ecx = 0;");
        e.line("}");
    } else if (is_stos && s == 1 && df == 0) {
        e.line("u32 d = cpu.seg_base[0] + edi;");
        e.line("if (xl_fits(d, ecx)) { memset(M + d, (int)(eax & 0xffu), ecx); edi += ecx; ecx = 0; }");
    }
    e.line("while (ecx) {");
    e.line("ecx--;");
    element(true);
    /* only CMPS and SCAS end on ZF: an F2 prefix on MOVS, STOS or LODS
     * repeats them as REP does */
    bool compares = !(is_movs || is_stos || is_lods);
    if (repe && compares)
        e.line("if (!zf) break;");
    if (repne && compares)
        e.line("if (zf) break;");
    e.line("}");
    e.line("}");
    return true;
}

static void emit_push(emitter &e, const std::string &v, int w)
{
    e.line(xl_fmt("{ u32 v = %s; esp -= %d; W%d(esp, v); }", v.c_str(), w / 8, w));
}

static std::string flags_image(void)
{
    return "(cf | 2u | (pf << 2) | (af << 4) | (zf << 6) | (sf << 7) | 0x200u | (cpu.df << 10) | (of << 11))";
}

/* The count of a shift or rotate: CL, the fixed immediate, or the immediate
 * as the program rewrote it or the profile patched it (read when it runs).
 * *fixed_zero: a fixed count that masks to 0 (the instruction changes nothing). */
static std::string shift_count(const emitter &e, int i, bool *fixed_zero)
{
    const ZydisDecodedOperand &c = e.in->ops[i];
    *fixed_zero = false;
    if (c.type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return "(ecx & 31u)";
    std::string v = rd(e, i, 8);
    u32 n = (u32)(c.imm.value.u & 31);
    if (v == hex(c.imm.value.u & 0xFF)) {
        *fixed_zero = n == 0;
        return xl_fmt("%uu", n);
    }
    return xl_fmt("(%s & 31u)", v.c_str());
}

static bool emit_shift(emitter &e)
{
    ZydisMnemonic m = e.in->zi.mnemonic;
    int w = e.in->ops[0].size;
    int L = e.n->live_out;
    bool fixed_zero = false;
    std::string count = shift_count(e, 1, &fixed_zero);
    if (fixed_zero)
        return true; /* a masked count of 0 changes nothing */
    e.line("{");
    e.line(xl_fmt("u32 n = %s;", count.c_str()));
    e.line("if (n) {");
    e.line(xl_fmt("u32 a = %s;", rd(e, 0).c_str()));
    std::string msb = xl_fmt(">> %d & 1", w - 1);
    switch (m) {
    case ZYDIS_MNEMONIC_SHL:
        /* n is 1 to 31: a 32-bit shift stays in 32 bits, so that the host
         * compiler can fold chains of shifts and adds back into a multiply */
        if (w == 32)
            e.line("u32 r = a << n; u32 c = (a >> (32 - n)) & 1; (void)c;");
        else
            e.line(xl_fmt("u64 t = (u64)a << n; u32 r = %s; u32 c = (u32)(t >> %d) & 1; (void)c;", masked("(u32)t", w).c_str(), w));
        if (L & F_CF) e.line("cf = c;");
        if (L & F_OF) e.line(xl_fmt("of = (r %s) ^ c;", msb.c_str()));
        break;
    case ZYDIS_MNEMONIC_SHR:
        e.line("u32 r = n < 32 ? a >> n : 0; u32 c = (a >> (n - 1)) & 1; (void)c;");
        if (L & F_CF) e.line("cf = c;");
        if (L & F_OF) e.line(xl_fmt("of = a %s;", msb.c_str()));
        break;
    case ZYDIS_MNEMONIC_SAR: {
        const char *ext = w == 8 ? "(s32)(s8)a" : w == 16 ? "(s32)(s16)a" : "(s32)a";
        e.line(xl_fmt("s32 sa = %s; u32 r = %s; u32 c = (u32)(sa >> (n - 1)) & 1; (void)c;", ext, masked("(u32)(sa >> n)", w).c_str()));
        if (L & F_CF) e.line("cf = c;");
        if (L & F_OF) e.line("of = 0;");
        break;
    }
    case ZYDIS_MNEMONIC_ROL:
        e.line(xl_fmt("u32 k = n %% %d; u32 r = k ? %s : a;", w, masked(xl_fmt("(a << k) | (a >> (%d - k))", w), w).c_str()));
        if (L & F_CF) e.line("cf = r & 1;");
        if (L & F_OF) e.line(xl_fmt("of = (r %s) ^ (r & 1);", msb.c_str()));
        break;
    case ZYDIS_MNEMONIC_ROR:
        e.line(xl_fmt("u32 k = n %% %d; u32 r = k ? %s : a;", w, masked(xl_fmt("(a >> k) | (a << (%d - k))", w), w).c_str()));
        if (L & F_CF) e.line(xl_fmt("cf = r %s;", msb.c_str()));
        if (L & F_OF) e.line(xl_fmt("of = (r %s) ^ (r >> %d & 1);", msb.c_str(), w - 2));
        break;
    case ZYDIS_MNEMONIC_RCL:
    case ZYDIS_MNEMONIC_RCR: {
        bool left = m == ZYDIS_MNEMONIC_RCL;
        e.line(xl_fmt("u32 k = n %% %d; u32 r = a;", w + 1));
        e.line("if (k) {");
        e.line(xl_fmt("u64 v = ((u64)cf << %d) | a; u64 all = (1ull << %d) - 1;", w, w + 1));
        if (left)
            e.line(xl_fmt("v = ((v << k) | (v >> (%d - k))) & all;", w + 1));
        else
            e.line(xl_fmt("v = ((v >> k) | (v << (%d - k))) & all;", w + 1));
        e.line(xl_fmt("r = (u32)v & 0x%xu; cf = (u32)(v >> %d) & 1;", width_mask(w), w));
        e.line("}");
        if (L & F_OF) {
            if (left)
                e.line(xl_fmt("of = (r %s) ^ cf;", msb.c_str()));
            else
                e.line(xl_fmt("of = (r %s) ^ (r >> %d & 1);", msb.c_str(), w - 2));
        }
        break;
    }
    default:
        break;
    }
    if (m == ZYDIS_MNEMONIC_SHL || m == ZYDIS_MNEMONIC_SHR || m == ZYDIS_MNEMONIC_SAR) {
        if (L & F_AF) e.line("af = 0;");
        flags_zsp(e, L, w);
    }
    e.line(wr(e, 0, "r"));
    e.line("}");
    e.line("}");
    return true;
}

/* SHLD and SHRD.  The count is masked to 5 bits.  A 16-bit form shifts the
 * 48-bit value dest:src:dest, which gives the processor's results for counts
 * above 16 too (the result the manuals leave undefined). */
static bool emit_double_shift(emitter &e)
{
    int w = e.in->ops[0].size;
    if (w != 32 && w != 16)
        return false;
    bool left = e.in->zi.mnemonic == ZYDIS_MNEMONIC_SHLD;
    bool fixed_zero = false;
    std::string count = shift_count(e, 2, &fixed_zero);
    int L = e.n->live_out;
    e.line("{");
    e.line(xl_fmt("u32 n = %s;", count.c_str()));
    e.line("if (n) {");
    e.line(xl_fmt("u32 a = %s, b = %s;", rd(e, 0).c_str(), rd(e, 1).c_str()));
    if (w == 32) {
        if (left)
            e.line("u32 r = (a << n) | (b >> (32 - n)); u32 c = (a >> (32 - n)) & 1; (void)c;");
        else
            e.line("u32 r = (a >> n) | (b << (32 - n)); u32 c = (a >> (n - 1)) & 1; (void)c;");
    } else {
        e.line("u64 x = (u64)a << 32 | (u64)b << 16 | a;");
        if (left)
            e.line("u32 r = (u32)(x >> (32 - n)) & 0xFFFFu; u32 c = (u32)(x >> (48 - n)) & 1; (void)c;");
        else
            e.line("u32 r = (u32)(x >> n) & 0xFFFFu; u32 c = (u32)(x >> (n - 1)) & 1; (void)c;");
    }
    if (L & F_CF) e.line("cf = c;");
    if (L & F_OF) e.line(xl_fmt("of = ((r ^ a) >> %d) & 1;", w - 1));
    flags_zsp(e, L, w);
    e.line(wr(e, 0, "r"));
    e.line("}");
    e.line("}");
    return true;
}

static bool emit_mul(emitter &e)
{
    ZydisMnemonic m = e.in->zi.mnemonic;
    int L = e.n->live_out;
    int vis = e.in->zi.operand_count_visible;
    if (m == ZYDIS_MNEMONIC_IMUL && vis >= 2) {
        int w = e.in->ops[0].size;
        std::string a = vis == 3 ? rd(e, 1) : rd(e, 0);
        std::string b = vis == 3 ? rd(e, 2, w) : rd(e, 1);
        e.line("{");
        if (w == 32)
            e.line(xl_fmt("s64 t = (s64)(s32)%s * (s32)%s; u32 r = (u32)t; u32 c = t != (s64)(s32)r; (void)c;", a.c_str(), b.c_str()));
        else
            e.line(xl_fmt("s32 t = (s32)(s16)%s * (s32)(s16)%s; u32 r = (u32)t & 0xffffu; u32 c = t != (s32)(s16)r; (void)c;", a.c_str(), b.c_str()));
        if (L & F_CF) e.line("cf = c;");
        if (L & F_OF) e.line("of = c;");
        if (L & F_AF) e.line("af = 0;");
        flags_zsp(e, L, w);
        e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    int w = e.in->ops[0].size;
    bool sign = m == ZYDIS_MNEMONIC_IMUL;
    std::string src = rd(e, 0);
    e.line("{");
    if (w == 8) {
        if (sign)
            e.line(xl_fmt("s32 t = (s32)(s8)eax * (s32)(s8)%s; u32 r = (u32)t & 0xffffu; u32 c = t != (s32)(s8)t; (void)c;", src.c_str()));
        else
            e.line(xl_fmt("u32 r = (eax & 0xffu) * %s; u32 c = (r >> 8) != 0; (void)c;", src.c_str()));
        e.line("eax = (eax & 0xffff0000u) | r;");
    } else if (w == 16) {
        if (sign)
            e.line(xl_fmt("s32 t = (s32)(s16)eax * (s32)(s16)%s; u32 r = (u32)t; u32 c = t != (s32)(s16)t; (void)c;", src.c_str()));
        else
            e.line(xl_fmt("u32 r = (eax & 0xffffu) * %s; u32 c = (r >> 16) != 0; (void)c;", src.c_str()));
        e.line("eax = (eax & 0xffff0000u) | (r & 0xffffu); edx = (edx & 0xffff0000u) | (r >> 16);");
        e.line("r &= 0xffffu;");
    } else {
        if (sign)
            e.line(xl_fmt("s64 t = (s64)(s32)eax * (s32)%s; u32 r = (u32)t; u32 c = t != (s64)(s32)r; (void)c;", src.c_str()));
        else
            e.line(xl_fmt("u64 t = (u64)eax * %s; u32 r = (u32)t; u32 c = (t >> 32) != 0; (void)c;", src.c_str()));
        e.line("eax = r; edx = (u32)((u64)t >> 32);");
    }
    if (L & F_CF) e.line("cf = c;");
    if (L & F_OF) e.line("of = c;");
    if (L & F_AF) e.line("af = 0;");
    flags_zsp(e, L, w == 8 ? 16 : w);
    e.line("}");
    return true;
}

static bool emit_div(emitter &e)
{
    bool sign = e.in->zi.mnemonic == ZYDIS_MNEMONIC_IDIV;
    int w = e.in->ops[0].size;
    std::string at = hex(e.in->addr);
    std::string src = rd(e, 0);
    e.line("{");
    if (!sign) {
        e.line(xl_fmt("u64 d = %s;", src.c_str()));
        e.line(xl_fmt("if (d == 0) { %srt_divide_error(%s); }", slots_store(e).c_str(), at.c_str()));
        if (w == 8)
            e.line("u64 n = eax & 0xffffu;");
        else if (w == 16)
            e.line("u64 n = ((edx & 0xffffu) << 16) | (eax & 0xffffu);");
        else
            e.line("u64 n = ((u64)edx << 32) | eax;");
        if (w == 32) /* a high half of 0 (xor edx, edx before the DIV) divides in 32 bits, which is faster */
            e.line("u64 q, r; if (edx == 0) { q = eax / (u32)d; r = eax % (u32)d; } else { q = n / d; r = n % d; }");
        else
            e.line("u64 q = n / d, r = n % d;");
        e.line(xl_fmt("if (q > 0x%xu) { %srt_divide_error(%s); }", width_mask(w), slots_store(e).c_str(), at.c_str()));
    } else {
        const char *ext = w == 8 ? "(s8)" : w == 16 ? "(s16)" : "(s32)";
        e.line(xl_fmt("s64 d = %s%s;", ext, src.c_str()));
        e.line(xl_fmt("if (d == 0) { %srt_divide_error(%s); }", slots_store(e).c_str(), at.c_str()));
        if (w == 8)
            e.line("s64 n = (s16)(eax & 0xffffu);");
        else if (w == 16)
            e.line("s64 n = (s32)(((edx & 0xffffu) << 16) | (eax & 0xffffu));");
        else {
            e.line("s64 n = (s64)(((u64)edx << 32) | eax);");
            e.line(xl_fmt("if (n == INT64_MIN && d == -1) { %srt_divide_error(%s); }", slots_store(e).c_str(), at.c_str()));
        }
        long long lo = -(1ll << (w - 1)), hi = (1ll << (w - 1)) - 1;
        if (w == 32) /* EDX the sign of EAX (cdq before the IDIV) divides in 32 bits; -2^31 / -1 does not fit */
            e.line("s64 q, r; if (edx == (u32)((s32)eax >> 31) && !(eax == 0x80000000u && d == -1)) "
                   "{ q = (s32)eax / (s32)d; r = (s32)eax % (s32)d; } else { q = n / d; r = n % d; }");
        else
            e.line("s64 q = n / d, r = n % d;");
        e.line(xl_fmt("if (q < %lldll || q > %lldll) { %srt_divide_error(%s); }", (long long)lo, (long long)hi,
                      slots_store(e).c_str(), at.c_str()));
    }
    if (w == 8)
        e.line("eax = (eax & 0xffff0000u) | (((u32)r & 0xffu) << 8) | ((u32)q & 0xffu);");
    else if (w == 16)
        e.line("eax = (eax & 0xffff0000u) | ((u32)q & 0xffffu); edx = (edx & 0xffff0000u) | ((u32)r & 0xffffu);");
    else
        e.line("eax = (u32)q; edx = (u32)r;");
    e.line("}");
    return true;
}

static bool emit_bit_test(emitter &e)
{
    ZydisMnemonic m = e.in->zi.mnemonic;
    int w = e.in->ops[0].size;
    int L = e.n->live_out;
    const ZydisDecodedOperand &d = e.in->ops[0];
    const ZydisDecodedOperand &b = e.in->ops[1];
    if (m == ZYDIS_MNEMONIC_BT && !(L & F_CF))
        return true; /* BT only sets CF, which nobody reads here */
    e.line("{");
    if (d.type == ZYDIS_OPERAND_TYPE_MEMORY && b.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        /* a register bit offset reaches beyond the addressed word */
        e.line(xl_fmt("s32 off = (s32)%s; u32 at = %s + (u32)((off >> %d) * %d); u32 bit = (u32)off & %d;",
                   (w == 16 ? xl_fmt("(s16)%s", rd(e, 1).c_str()) : rd(e, 1)).c_str(), e.mem_addr[0].c_str(),
                   w == 16 ? 4 : 5, w / 8, w - 1));
        e.line(xl_fmt("u32 v = R%d(at);", w));
    } else {
        e.line(xl_fmt("u32 bit = %s & %d; u32 v = %s;", rd(e, 1, w).c_str(), w - 1, rd(e, 0).c_str()));
    }
    if (L & F_CF)
        e.line("cf = (v >> bit) & 1;");
    std::string nv;
    if (m == ZYDIS_MNEMONIC_BTS) nv = "v | (1u << bit)";
    if (m == ZYDIS_MNEMONIC_BTR) nv = "v & ~(1u << bit)";
    if (m == ZYDIS_MNEMONIC_BTC) nv = "v ^ (1u << bit)";
    if (!nv.empty()) {
        if (d.type == ZYDIS_OPERAND_TYPE_MEMORY && b.type == ZYDIS_OPERAND_TYPE_REGISTER)
            e.line(xl_fmt("W%d(at, %s);", w, nv.c_str()));
        else
            e.line(wr(e, 0, nv));
    }
    e.line("}");
    return true;
}

static bool emit_port(emitter &e)
{
    ZydisMnemonic m = e.in->zi.mnemonic;
    std::string at = hex(e.in->addr);
    if (m == ZYDIS_MNEMONIC_IN) {
        const ZydisDecodedOperand &port = e.in->ops[1];
        /* an immediate port is read when the instruction runs if the program rewrites it */
        std::string pn = port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? rd(e, 1, 8) : "(u16)edx";
        int w = e.in->ops[0].size;
        if (w == 8)
            e.line(xl_fmt("eax = (eax & 0xffffff00u) | port_in8(%s, %s);", pn.c_str(), at.c_str()));
        else if (w == 32)
            e.line(xl_fmt("eax = port_in32(%s, %s);", pn.c_str(), at.c_str()));
        else
            e.line(xl_fmt("{ u16 pt = %s; u32 lo = port_in8(pt, %s); u32 hi = port_in8((u16)(pt + 1), %s); eax = (eax & 0xffff0000u) | lo | (hi << 8); }",
                       pn.c_str(), at.c_str(), at.c_str()));
        return true;
    }
    const ZydisDecodedOperand &port = e.in->ops[0];
    std::string pn = port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? rd(e, 0, 8) : "(u16)edx";
    int w = e.in->ops[1].size;
    if (w == 8)
        e.line(xl_fmt("port_out8(%s, (u8)eax, %s);", pn.c_str(), at.c_str()));
    else if (w == 16)
        e.line(xl_fmt("port_out16(%s, (u16)eax, %s);", pn.c_str(), at.c_str()));
    else
        e.line(xl_fmt("port_out32(%s, eax, %s);", pn.c_str(), at.c_str()));
    return true;
}

/* The memory operand of JMP [table + index*4]: no base, a 32-bit index
 * scaled by 4; null for any other operand. */
static const ZydisDecodedOperand *table_operand(const xl_insn &in)
{
    const ZydisDecodedOperand &o = in.ops[0];
    if (in.zi.mnemonic != ZYDIS_MNEMONIC_JMP || o.type != ZYDIS_OPERAND_TYPE_MEMORY ||
        o.mem.base != ZYDIS_REGISTER_NONE || o.mem.scale != 4 || o.mem.index == ZYDIS_REGISTER_NONE ||
        ZydisRegisterGetClass(o.mem.index) != ZYDIS_REGCLASS_GPR32)
        return nullptr;
    return &o;
}

/* The function's jumps with a known case set through each table, by the
 * table's address: counted once for the body, so the work stays linear in
 * the function's size however many jumps it has. */
static std::map<u32, int> table_jumps(const xl_function &f)
{
    std::map<u32, int> k;
    for (const auto &kv : f.nodes) {
        const ZydisDecodedOperand *o = table_operand(*kv.second.in);
        if (o && !kv.second.cases.empty())
            k[(u32)o->mem.disp.value]++;
    }
    return k;
}

/* JMP [table + index*4] with a known case set.  Its fast path goes to the
 * translation-time entry of the table that the index picks when the entry
 * read still holds it; any other index or value (a table the program
 * changed) goes on to the branch over the case set.
 *
 * A table that one jump reads (a switch) gets, once t holds the value read,
 * a multi-way branch on the index whose case k checks t: dense, so the
 * compiler makes one indexed jump of it.  A table that several jumps of the
 * function read (threaded code, each handler dispatching on its own) gets,
 * before the read, at each jump one indexed jump through two small tables
 * of that jump, a value to check and a label.  Tables of its own keep the
 * host compiler from merging the jumps into one, which would share one
 * indirect branch among all the handlers; they take no more room than a
 * multi-way branch at each jump would.  The read, bounded by the index,
 * needs no 32-bit wrap of its address.  Called before t is declared with
 * shared set, and after it with shared clear; emits the form that fits. */
static void table_switch(emitter &e, bool shared)
{
    const ZydisDecodedOperand *o = table_operand(*e.in);
    if (!o || e.n->cases.empty())
        return;
    const char *index = reg32_of(o->mem.index);
    u32 table = (u32)o->mem.disp.value;
    auto jumps = e.table_jumps->find(table);
    if ((jumps != e.table_jumps->end() && jumps->second >= 2) != shared)
        return;
    if (effective_address(e, *o, true) != xl_fmt("(u32)(%s * 4 + %s)", index, hex(table).c_str()))
        return; /* a segment base, a patched or rewritten displacement */
    std::set<u32> cases(e.n->cases.begin(), e.n->cases.end());
    std::vector<u32> entries;
    for (u32 k = 0; k < 4096; k++) {
        u32 avail = 0;
        const u8 *b = image_bytes(e.p->image, table + 4 * k, &avail);
        if (!b || avail < 4)
            break;
        u32 v = (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
        if (!cases.count(v))
            break;
        entries.push_back(v);
    }
    if (entries.size() < 4)
        return;
    unsigned n = (unsigned)entries.size();
    if (!shared) {
        e.line(xl_fmt("switch (%s) {", index));
        for (unsigned k = 0; k < n; k++)
            e.line(xl_fmt("case %u: if (t == %s) goto %s; break;", k, hex(entries[k]).c_str(), label(entries[k]).c_str()));
        e.line("default: break;");
        e.line("}");
        return;
    }
    std::string vals, labs;
    for (unsigned k = 0; k < n; k++) {
        vals += (k ? ", " : "") + hex(entries[k]);
        labs += (k ? ", &&" : "&&") + label(entries[k]);
    }
    e.line(xl_fmt("if (%s < %uu) { static const struct { void *l[%u]; u32 v[%u]; } tt = {{%s},", index, n, n, n,
                  labs.c_str()));
    e.line(xl_fmt("{%s}};", vals.c_str()));
    e.line(xl_fmt("if (xl_r32(M + (size_t)%s * 4, %s) == tt.v[%s]) goto *tt.l[%s]; }", index, hex(table).c_str(), index,
                  index));
}

/* Cases of a computed jump beyond which no hash is looked for: the search
 * over the moduli grows with the square of their number (the tables of the
 * input bound them only by its size), and a switch over the addresses is
 * as exact. */
#define HASHED_SWITCH_MAX_CASES 1024u

/* A multi-way branch over a sparse case set of a JMP through a register:
 * a hash of the target that tells every case apart (its offset from the
 * lowest case, shifted and masked, or taken modulo a small number) picks a
 * slot of a table of values and one of labels, and the jump goes to the
 * slot's label when the target equals its value: one comparison and one
 * indexed jump where a switch over the addresses would be a search.  False
 * when the set is dense enough as it is, too large to search, or no such
 * hash is found. */
static bool hashed_switch(emitter &e, const std::vector<u32> &sorted)
{
    size_t n = sorted.size();
    u32 lo = sorted.front();
    if (n < 4 || n > HASHED_SWITCH_MAX_CASES || sorted.back() - lo <= 8 * n)
        return false;
    /* the hash: ((t - lo) >> shift) & mask, or (t - lo) % modulus when modulus is not 0 */
    int shift = 0;
    u32 mask = 0, modulus = 0;
    auto hash = [&](u32 c) { return modulus ? (c - lo) % modulus : ((c - lo) >> shift) & mask; };
    auto distinct = [&]() {
        std::set<u32> seen;
        for (u32 c : sorted)
            if (!seen.insert(hash(c)).second)
                return false;
        return true;
    };
    int bits = 0;
    while ((1ull << bits) < n)
        bits++;
    bool found = false;
    for (int b = bits; b <= bits + 3 && !found; b++)
        for (shift = 0; shift <= 6 && !found; shift++) {
            mask = (1u << b) - 1;
            found = distinct();
        }
    shift--; /* the loop stepped past the shift it found */
    for (modulus = found ? 0 : (u32)n; !found && modulus <= 4 * n; modulus++)
        if (distinct()) {
            found = true;
            break;
        }
    if (!found)
        return false;
    u32 slots = modulus ? modulus : mask + 1;
    std::vector<u32> value(slots);
    std::vector<std::string> where(slots, label(sorted.front()));
    /* a slot no case fills holds a value of another slot's hash, which no
     * target of this slot can equal */
    for (u32 h = 0; h < slots; h++)
        value[h] = modulus ? lo + (h + 1) % modulus : lo + (((h + 1) & mask) << shift);
    for (u32 c : sorted) {
        value[hash(c)] = c;
        where[hash(c)] = label(c);
    }
    std::string vals, labs;
    for (u32 h = 0; h < slots; h++) {
        vals += (h ? ", " : "") + hex(value[h]);
        labs += (h ? ", &&" : "&&") + where[h];
    }
    e.line(xl_fmt("{ static const u32 hv[%u] = {%s};", slots, vals.c_str()));
    e.line(xl_fmt("static void *const hl[%u] = {%s};", slots, labs.c_str()));
    if (modulus)
        e.line(xl_fmt("u32 h = (t - %s) %% %uu;", hex(lo).c_str(), modulus));
    else
        e.line(xl_fmt("u32 h = ((t - %s) >> %d) & %uu;", hex(lo).c_str(), shift, mask));
    e.line("if (hv[h] == t) goto *hl[h]; }");
    return true;
}

/* Returns false when the instruction is not carried out (the caller emits the trap). */
/* A call checked on its return in a checked body: esp must come back past
 * the return address and the bytes the callee is expected to release, and
 * ebp as it was; otherwise the exact body goes on after the call (every
 * register and flag is in cpu after such a call, which the summaries treat
 * as one that sees and may change all of it). */
static std::string checked_call(const emitter &e, const std::string &call)
{
    if (e.n->check_pop < 0 || e.f->exact_body)
        return call;
    return xl_fmt("{ const u32 rs_esp = cpu.esp + %du, rs_ebp = cpu.ebp; %s "
                  "if (cpu.esp != rs_esp || cpu.ebp != rs_ebp) { %s(%s, expect); return; } }",
                  4 + e.n->check_pop, call.c_str(), exact_name(e.p, e.f->entry).c_str(), hex(e.n->next).c_str());
}

/* Where the exact body resumes after a check of its checked body failed:
 * right before the reload that follows the call. */
static void resume_point(emitter &e)
{
    if (e.n->check_pop >= 0 && e.f->exact_body)
        e.out += resume_label(e.n->in->addr) + ":\n";
}

static bool emit_insn(emitter &e)
{
    const xl_insn &in = *e.in;
    ZydisMnemonic m = in.zi.mnemonic;
    int L = e.n->live_out;
    std::string at = hex(in.addr);
    std::string next = hex(e.n->next);
    std::string st = store_text(e.n->st_regs, e.n->st_flags);
    std::string sp = st.empty() ? "" : " ";
    int vis = in.zi.operand_count_visible;

    for (int i = 0; i < vis; i++)
        if (!operand_ok(in.ops[i]) && in.ops[i].type != ZYDIS_OPERAND_TYPE_REGISTER)
            return false;
    if (x87_insn(in))
        return emit_x87(in, e.mem_addr, &e.out);
    auto regs_ok = [&](int k) {
        for (int i = 0; i < k && i < vis; i++)
            if (!operand_ok(in.ops[i]))
                return false;
        return true;
    };

    if (e.n->flow == FLOW_JCC || (xl_computed_branch(e.p, *e.n) && m != ZYDIS_MNEMONIC_JMP)) {
        std::string c = cond_text(m);
        if (c.empty())
            return false;
        if (m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE) {
            if (in.zi.address_width == 16) {
                /* a 16-bit address size counts in CX and leaves the upper half */
                e.line("ecx = (ecx & 0xffff0000u) | ((ecx - 1) & 0xffffu);");
                c = loop16_cond(m);
            } else {
                e.line("ecx--;");
            }
        }
        if (e.n->flow == FLOW_EXIT) {
            /* a displacement the program rewrites: taken, to the address after
             * it plus the displacement it reads; an instruction of this
             * function continues here, anything else through the map */
            e.line(xl_fmt("{ u32 t = %s; if (%s) t = %s;", next.c_str(), c.c_str(), rewritten_target(in).c_str()));
            std::vector<u32> sorted = e.n->cases;
            std::sort(sorted.begin(), sorted.end());
            e.line("switch (t) {");
            for (u32 cs : sorted)
                e.line(xl_fmt("case %s: goto %s;", hex(cs).c_str(), label(cs).c_str()));
            e.line("default: break;");
            e.line("}");
            e.line(xl_fmt("%s%sif (t == expect) return; pending_ret = expect; rt_jump_indirect(t, %s); return; }", st.c_str(),
                          sp.c_str(), at.c_str()));
            return true;
        }
        e.line(xl_fmt("if (%s) { %s }", c.c_str(), transfer(e, e.n->target, e.n->tail).c_str()));
        return true;
    }
    if (e.n->flow == FLOW_JMP) {
        e.line(transfer(e, e.n->target, e.n->tail));
        return true;
    }
    if (e.n->flow == FLOW_CALL) {
        u32 t = e.n->target;
        e.line(xl_fmt("esp -= 4; W32(esp, %s);", next.c_str()));
        if (!image_is_code(e.p->image, t) && !e.p->profile.natives.count(t)) {
            e.line(xl_fmt("rt_undecodable(%s);", hex(t).c_str()));
            return true;
        }
        if (!st.empty())
            e.line(st);
        /* a direct-call body takes esp and gives eax back in host registers
         * (an exact body reloads eax, since it resumes between the two) */
        bool direct = !e.n->to_map_body && has_direct(e.p, t);
        bool eax_back = direct && !e.f->exact_body && (e.n->ld_regs & 1);
        std::string call = e.n->to_map_body ? map_body_name(e.p, t) + "();"
                         : direct ? xl_fmt("%s%s(esp, %s, %s%s)%s;", eax_back ? "eax = " : "", direct_name(e.p, t).c_str(),
                                           has_compare(e.p, t) ? next.c_str() : "0", handed_eax(e, t).c_str(),
                                           handed_arg(e, t).c_str(), eax_back ? ".eax" : "")
                                  : fn_name(e.p, t) + "();";
        e.line(checked_call(e, call));
        if (e.p->noreturn.count(t)) {
            e.line(xl_fmt("rt_noreturn_returned(%s);", at.c_str()));
            return true;
        }
        resume_point(e);
        int ld_regs = e.n->ld_regs & (eax_back ? ~1 : ~0);
        int pop = direct ? known_release(e.p, t) : -1;
        if (pop >= 0 && !e.f->exact_body && (ld_regs & 16)) {
            ld_regs &= ~16;
            e.line(xl_fmt("esp += %du;", 4 + pop));
        }
        std::string ld = reload_text(ld_regs, e.n->ld_flags);
        if (!ld.empty())
            e.line(ld);
        return true;
    }

    /* segment registers: loads go through seg_load, which touches only the
     * selector and base in cpu */
    if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_POP) && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        seg_index(in.ops[0].reg.value) >= 0) {
        int sr = seg_index(in.ops[0].reg.value);
        if (sr == SEG_INDEX_CS)
            return false;
        if (m == ZYDIS_MNEMONIC_POP) {
            /* a 16-bit operand size pops a word */
            int w = in.zi.operand_width == 16 ? 16 : 32;
            e.line(xl_fmt("{ u32 v = R%d(esp); esp += %d; seg_load(%d, (u16)v); }", w, w / 8, sr));
        } else if (operand_ok(in.ops[1]))
            e.line(xl_fmt("seg_load(%d, (u16)%s);", sr, rd(e, 1, 16).c_str()));
        else
            return false;
        return true;
    }
    if (m == ZYDIS_MNEMONIC_LDS || m == ZYDIS_MNEMONIC_LES || m == ZYDIS_MNEMONIC_LFS || m == ZYDIS_MNEMONIC_LGS ||
        m == ZYDIS_MNEMONIC_LSS) {
        int sr = m == ZYDIS_MNEMONIC_LDS ? 3 : m == ZYDIS_MNEMONIC_LES ? 0 : m == ZYDIS_MNEMONIC_LFS ? 4
               : m == ZYDIS_MNEMONIC_LGS ? 5 : 2;
        if (in.ops[0].size != 32 || e.mem_addr[1].empty())
            return false;
        e.line(xl_fmt("{ u32 v = R32(%s); seg_load(%d, (u16)R16(%s + 4)); %s }", e.mem_addr[1].c_str(), sr,
                   e.mem_addr[1].c_str(), wr(e, 0, "v").c_str()));
        return true;
    }
    if (m == ZYDIS_MNEMONIC_LSL) {
        if (!operand_ok(in.ops[0]) || !operand_ok(in.ops[1]))
            return false;
        e.line(wr(e, 0, xl_fmt("sel_limit((u16)%s)", rd(e, 1, 16).c_str())));
        return true;
    }
    if (m == ZYDIS_MNEMONIC_CALL && in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR &&
        in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && in.zi.operand_width == 32 && !e.mem_addr[0].empty()) {
        /* far call through a pointer: the selector word is not read */
        e.line(xl_fmt("{ u32 t = R32(%s); esp -= 8; W32(esp + 4, 0x%xu); W32(esp, %s);%s%s rt_call_far(t, %s); }",
                   e.mem_addr[0].c_str(), 0x10u, next.c_str(), sp.c_str(), st.c_str(), at.c_str()));
        e.line(reload_text());
        return true;
    }

    /* every further operand must be a general register, memory or immediate */
    if (!regs_ok(vis) && m != ZYDIS_MNEMONIC_PUSH && m != ZYDIS_MNEMONIC_MOV)
        return false;

    switch (m) {
    case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_FWAIT: case ZYDIS_MNEMONIC_CLI: case ZYDIS_MNEMONIC_STI:
    case ZYDIS_MNEMONIC_ENDBR32: case ZYDIS_MNEMONIC_PAUSE:
        return true;
    case ZYDIS_MNEMONIC_TZCNT: case ZYDIS_MNEMONIC_LZCNT: {
        int w = in.ops[0].size;
        bool tz = m == ZYDIS_MNEMONIC_TZCNT;
        e.line("{");
        e.line(xl_fmt("u32 s = %s;", rd(e, 1).c_str()));
        if (tz)
            e.line(xl_fmt("u32 r = s ? (u32)__builtin_ctz(s) : %du;", w));
        else
            e.line(xl_fmt("u32 r = s ? (u32)__builtin_clz(s) - %du : %du;", 32 - w, w));
        if (L & F_CF)
            e.line("cf = s == 0;");
        if (L & F_ZF)
            e.line("zf = r == 0;");
        e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_MOV: {
        const ZydisDecodedOperand &d = in.ops[0], &s = in.ops[1];
        if (s.type == ZYDIS_OPERAND_TYPE_REGISTER && seg_index(s.reg.value) >= 0 && operand_ok(d)) {
            e.line(wr(e, 0, xl_fmt("(u32)cpu.sel[%d]", seg_index(s.reg.value))));
            return true;
        }
        if (!regs_ok(2))
            return false;
        e.line(wr(e, 0, rd(e, 1)));
        return true;
    }
    case ZYDIS_MNEMONIC_MOVZX:
        e.line(wr(e, 0, rd(e, 1)));
        return true;
    case ZYDIS_MNEMONIC_MOVSX: {
        int sw = in.ops[1].size;
        std::string v = xl_fmt("(u32)(s32)(%s)%s", sw == 8 ? "s8" : "s16", rd(e, 1).c_str());
        e.line(wr(e, 0, v));
        return true;
    }
    case ZYDIS_MNEMONIC_LEA:
        e.line(wr(e, 0, effective_address(e, in.ops[1], false)));
        return true;
    case ZYDIS_MNEMONIC_XCHG:
        e.line(xl_fmt("{ u32 x = %s, y = %s; %s %s }", rd(e, 0).c_str(), rd(e, 1).c_str(), wr(e, 0, "y").c_str(), wr(e, 1, "x").c_str()));
        return true;
    case ZYDIS_MNEMONIC_BSWAP:
        e.line(wr(e, 0, xl_fmt("__builtin_bswap32(%s)", rd(e, 0).c_str())));
        return true;
    case ZYDIS_MNEMONIC_XLAT: {
        ZydisRegister seg = ZYDIS_REGISTER_DS;
        for (int i = 0; i < in.zi.operand_count; i++)
            if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
                seg = in.ops[i].mem.segment;
        if (in.zi.address_width != 32)
            return false;
        e.line(xl_fmt("eax = (eax & 0xffffff00u) | R8((u32)(%sebx + (eax & 0xffu)));", seg_base_text(e, seg).c_str()));
        return true;
    }
    case ZYDIS_MNEMONIC_CBW:
        e.line("eax = (eax & 0xffff0000u) | ((u32)(s32)(s8)eax & 0xffffu);");
        return true;
    case ZYDIS_MNEMONIC_CWDE:
        e.line("eax = (u32)(s32)(s16)eax;");
        return true;
    case ZYDIS_MNEMONIC_CWD:
        e.line("edx = (edx & 0xffff0000u) | ((eax & 0x8000u) ? 0xffffu : 0);");
        return true;
    case ZYDIS_MNEMONIC_CDQ:
        e.line("edx = (u32)((s32)eax >> 31);");
        return true;
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: {
        int w = in.ops[0].size;
        arith_kind k = m == ZYDIS_MNEMONIC_ADD ? AK_ADD : m == ZYDIS_MNEMONIC_ADC ? AK_ADC
                     : m == ZYDIS_MNEMONIC_SBB ? AK_SBB : AK_SUB;
        if (m == ZYDIS_MNEMONIC_CMP && !(L & F_ALL)) {
            e.p->patches_applied.insert(in.addr); /* nothing reads its result: a patch changes nothing */
            return true;
        }
        e.line("{");
        e.line(xl_fmt("u32 a = %s, b = %s;", rd(e, 0).c_str(), rd(e, 1, w).c_str()));
        arith(e, k, L, w);
        if (m != ZYDIS_MNEMONIC_CMP)
            e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST: {
        int w = in.ops[0].size;
        const char *op = m == ZYDIS_MNEMONIC_OR ? "|" : m == ZYDIS_MNEMONIC_XOR ? "^" : "&";
        if (m == ZYDIS_MNEMONIC_TEST && !(L & F_ALL)) {
            e.p->patches_applied.insert(in.addr); /* nothing reads its result: a patch changes nothing */
            return true;
        }
        e.line("{");
        if (m == ZYDIS_MNEMONIC_XOR && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            in.ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER && in.ops[0].reg.value == in.ops[1].reg.value) {
            /* a register cleared by itself: every flag is a constant (a zero
             * result has even parity), which the compiler keeps out of the way */
            e.line("u32 r = 0;");
            flags_logic(e, L & ~F_PF, w);
            if (L & F_PF)
                e.line("pf = 1;");
        } else {
            e.line(xl_fmt("u32 r = %s %s %s; (void)r;", rd(e, 0).c_str(), op, rd(e, 1, w).c_str()));
            flags_logic(e, L, w);
        }
        if (m != ZYDIS_MNEMONIC_TEST)
            e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_NOT:
        e.line(wr(e, 0, xl_fmt("~%s", rd(e, 0).c_str())));
        return true;
    case ZYDIS_MNEMONIC_NEG: {
        int w = in.ops[0].size;
        e.line("{");
        e.line(xl_fmt("u32 a = 0, b = %s;", rd(e, 0).c_str()));
        arith(e, AK_SUB, L, w);
        e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: {
        int w = in.ops[0].size;
        bool inc = m == ZYDIS_MNEMONIC_INC;
        e.line("{");
        e.line(xl_fmt("u32 a = %s, b = 1;", rd(e, 0).c_str()));
        arith(e, inc ? AK_ADD : AK_SUB, L & ~F_CF, w);
        e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
        return emit_shift(e);
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
        return emit_double_shift(e);
    case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
        return emit_mul(e);
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
        return emit_div(e);
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
        return emit_bit_test(e);
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR: {
        bool fwd = m == ZYDIS_MNEMONIC_BSF;
        e.line(xl_fmt("{ u32 s = %s;", rd(e, 1).c_str()));
        if (L & F_ZF)
            e.line("zf = s == 0;");
        e.line(xl_fmt("if (s) { %s }", wr(e, 0, fwd ? "(u32)__builtin_ctz(s)" : "(u32)(31 - __builtin_clz(s))").c_str()));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_XADD: {
        int w = in.ops[0].size;
        e.line("{");
        e.line(xl_fmt("u32 a = %s, b = %s;", rd(e, 0).c_str(), rd(e, 1).c_str()));
        arith(e, AK_ADD, L, w);
        e.line(wr(e, 1, "a"));
        e.line(wr(e, 0, "r"));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_CMPXCHG: {
        int w = in.ops[0].size;
        std::string acc = w == 32 ? "eax" : xl_fmt("(eax & 0x%xu)", width_mask(w));
        e.line("{");
        e.line(xl_fmt("u32 a = %s, b = %s;", acc.c_str(), rd(e, 0).c_str()));
        arith(e, AK_SUB, L, w);
        std::string acc_set = w == 32 ? "eax = b;" : xl_fmt("eax = (eax & 0x%xu) | b;", ~width_mask(w));
        e.line(xl_fmt("if (a == b) { %s } else { %s }", wr(e, 0, rd(e, 1)).c_str(), acc_set.c_str()));
        e.line("}");
        return true;
    }
    case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_SETNLE:
        e.line(wr(e, 0, xl_fmt("(u32)(%s ? 1 : 0)", cond_text(m).c_str())));
        return true;
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVNB:
    case ZYDIS_MNEMONIC_CMOVZ: case ZYDIS_MNEMONIC_CMOVNZ: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVNP:
    case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVLE: case ZYDIS_MNEMONIC_CMOVNLE:
        e.line(xl_fmt("{ u32 v = %s; if (%s) { %s } }", rd(e, 1).c_str(), cond_text(m).c_str(), wr(e, 0, "v").c_str()));
        return true;
    case ZYDIS_MNEMONIC_CLC: e.line("cf = 0;"); return true;
    case ZYDIS_MNEMONIC_STC: e.line("cf = 1;"); return true;
    case ZYDIS_MNEMONIC_CMC: e.line("cf ^= 1;"); return true;
    case ZYDIS_MNEMONIC_CLD: e.line("cpu.df = 0;"); return true;
    case ZYDIS_MNEMONIC_STD: e.line("cpu.df = 1;"); return true;
    case ZYDIS_MNEMONIC_LAHF:
        e.line("eax = (eax & 0xffff00ffu) | (((sf << 7) | (zf << 6) | (af << 4) | (pf << 2) | 2u | cf) << 8);");
        return true;
    case ZYDIS_MNEMONIC_SAHF:
        e.line("{ u32 h = eax >> 8; cf = h & 1; pf = h >> 2 & 1; af = h >> 4 & 1; zf = h >> 6 & 1; sf = h >> 7 & 1; }");
        return true;
    case ZYDIS_MNEMONIC_PUSHFD:
        emit_push(e, flags_image(), 32);
        return true;
    case ZYDIS_MNEMONIC_POPFD:
        e.line("{ u32 v = R32(esp); esp += 4; cf = v & 1; pf = v >> 2 & 1; af = v >> 4 & 1; zf = v >> 6 & 1;"
               " sf = v >> 7 & 1; cpu.df = v >> 10 & 1; of = v >> 11 & 1; }");
        return true;
    case ZYDIS_MNEMONIC_PUSH: {
        const ZydisDecodedOperand &o = in.ops[0];
        int w = in.zi.operand_width;
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && seg_index(o.reg.value) >= 0) {
            /* a word with a 16-bit operand size, else a dword with a zero upper half */
            emit_push(e, xl_fmt("(u32)cpu.sel[%d]", seg_index(o.reg.value)), w == 16 ? 16 : 32);
            return true;
        }
        if (!operand_ok(o))
            return false;
        emit_push(e, rd(e, 0, w), w);
        return true;
    }
    case ZYDIS_MNEMONIC_POP: {
        const ZydisDecodedOperand &o = in.ops[0];
        int w = in.zi.operand_width;
        if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            /* the address of a memory destination is formed after esp moved */
            e.line(xl_fmt("{ u32 v = R%d(esp); esp += %d; W%d(%s, v); }", w, w / 8, w, effective_address(e, o, true).c_str()));
            return true;
        }
        e.line(xl_fmt("{ u32 v = R%d(esp); esp += %d; %s }", w, w / 8, wr(e, 0, "v").c_str()));
        return true;
    }
    case ZYDIS_MNEMONIC_PUSHAD:
        e.line("{ u32 t = esp; esp -= 32; W32(esp + 28, eax); W32(esp + 24, ecx); W32(esp + 20, edx); W32(esp + 16, ebx);"
               " W32(esp + 12, t); W32(esp + 8, ebp); W32(esp + 4, esi); W32(esp, edi); }");
        return true;
    case ZYDIS_MNEMONIC_POPAD:
        e.line("{ edi = R32(esp); esi = R32(esp + 4); ebp = R32(esp + 8); ebx = R32(esp + 16); edx = R32(esp + 20);"
               " ecx = R32(esp + 24); eax = R32(esp + 28); esp += 32; }");
        return true;
    case ZYDIS_MNEMONIC_LEAVE:
        if (in.zi.operand_width != 32)
            return false; /* the 16-bit form pops BP alone: not carried out, reported */
        e.line("esp = ebp; ebp = R32(esp); esp += 4;");
        return true;
    case ZYDIS_MNEMONIC_ENTER: {
        if (in.zi.operand_width != 32)
            return false; /* the 16-bit form pushes words: not carried out, reported */
        /* push ebp; with a nesting level L, the L - 1 frame pointers below
         * the old ebp are copied one by one and the new frame's own pointer
         * pushed last; then ebp = the new frame, esp lowered by the size */
        u32 level = (u32)in.ops[1].imm.value.u & 31;
        e.line("{ const u32 frame = esp - 4; esp -= 4; W32(esp, ebp);");
        for (u32 i = 1; i < level; i++)
            e.line(xl_fmt("  esp -= 4; W32(esp, R32(ebp - %uu));", 4 * i));
        if (level)
            e.line("  esp -= 4; W32(esp, frame);");
        e.line(xl_fmt("  ebp = frame; esp -= %s; }", hex(in.ops[0].imm.value.u & 0xFFFF).c_str()));
        return true;
    }
    case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT:
        return emit_port(e);
    case ZYDIS_MNEMONIC_INT:
        if (!st.empty())
            e.line(st);
        /* a vector the program rewrites is read when the INT runs */
        e.line(xl_fmt("rt_int(%s, %s);",
                      xl_imm_written(e.p, in, 0) ? field_read(in, in.zi.raw.imm[0].offset, 8, false).c_str()
                                                 : hex(in.ops[0].imm.value.u & 0xFF).c_str(),
                      at.c_str()));
        if (e.n->flow == FLOW_TERMINATE) {
            /* the program ends inside the service; reaching here is a fault */
            e.line(xl_fmt("rt_fell_off_block(%s);", at.c_str()));
            return true;
        }
        e.line(reload_text());
        return true;
    case ZYDIS_MNEMONIC_HLT:
        unimplemented(e);
        e.line(xl_fmt("rt_fell_off_block(%s);", at.c_str()));
        return true;
    case ZYDIS_MNEMONIC_RET: {
        if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
            /* a 16-bit operand size pops IP and CS as words; a 16-bit IP is
             * never a thunk */
            u32 extra = vis ? (u32)(in.ops[0].imm.value.u & 0xFFFF) : 0;
            if (in.zi.operand_width == 16) {
                e.line(xl_fmt("{ esp += %u;%s%s return; }", 4 + extra, sp.c_str(), st.c_str()));
                return true;
            }
            e.line(xl_fmt("{ u32 ip = R32(esp); esp += %u;%s%s if (rt_is_thunk(ip)) rt_thunk_iret(ip); return; }",
                       8 + extra, sp.c_str(), st.c_str()));
            return true;
        }
        u32 extra = vis ? (u32)(in.ops[0].imm.value.u & 0xFFFF) : 0;
        if (e.direct) {
            /* eax is current in its variable when stored here; else cpu holds it */
            std::string eax = handed_reg(e, 0);
            if (has_compare(e.p, e.f->entry))
                e.line(xl_fmt("{ u32 ra = R32(esp); esp += %u;%s%s if (ra == expect) return {%s, %s}; "
                              "rt_jump_indirect(ra, %s); return {cpu.eax, %s}; }",
                              4 + extra, sp.c_str(), st.c_str(), eax.c_str(), at.c_str(), at.c_str(), at.c_str()));
            else
                e.line(xl_fmt("{ esp += %u;%s%s return {%s, %s}; }", 4 + extra, sp.c_str(), st.c_str(), eax.c_str(),
                              at.c_str()));
            return true;
        }
        e.line(xl_fmt("{ u32 ra = R32(esp); esp += %u;%s%s if (ra == expect) return; rt_jump_indirect(ra, %s); return; }",
                   4 + extra, sp.c_str(), st.c_str(), at.c_str()));
        return true;
    }
    case ZYDIS_MNEMONIC_IRETD:
        e.line(xl_fmt("esp += 12;%s%s return;", sp.c_str(), st.c_str()));
        return true;
    case ZYDIS_MNEMONIC_CALL: {
        if (xl_branch_rewritten(e.p, in)) {
            /* a displacement the program rewrites: a call through the map */
            e.line(xl_fmt("{ u32 t = %s; esp -= 4; W32(esp, %s);%s%s rt_call_indirect(t, %s); }",
                          rewritten_target(in).c_str(), next.c_str(), sp.c_str(), st.c_str(), at.c_str()));
            e.line(reload_text());
            return true;
        }
        if (xl_call_to_next(in)) {
            e.line(xl_fmt("esp -= 4; W32(esp, %s);", next.c_str()));
            return true;
        }
        /* indirect near call through a register or memory */
        if (in.ops[0].type == ZYDIS_OPERAND_TYPE_POINTER || in.zi.operand_width != 32 ||
            in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ||
            (in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && in.ops[0].size != 32))
            return false;
        /* eax comes back from the call, except in an exact body, whose resume
         * point lies between the call and the reload */
        bool eax_back = !e.f->exact_body;
        e.line(xl_fmt("{ u32 t = %s; esp -= 4; W32(esp, %s);%s%s %s }", rd(e, 0).c_str(), next.c_str(), sp.c_str(), st.c_str(),
                      checked_call(e, xl_fmt("%sxl_call_indirect(t, %s, esp, %s);", eax_back ? "eax = " : "",
                                             at.c_str(), next.c_str())).c_str()));
        resume_point(e);
        e.line(reload_text(eax_back ? 255 & ~1 : 255));
        return true;
    }
    case ZYDIS_MNEMONIC_JMP: {
        if (in.ops[0].type == ZYDIS_OPERAND_TYPE_POINTER || in.zi.operand_width != 32 ||
            in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ||
            (in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && in.ops[0].size != 32))
            return false;
        if (xl_branch_rewritten(e.p, in)) {
            e.line(xl_fmt("{ u32 t = %s;", rewritten_target(in).c_str()));
        } else {
            table_switch(e, true);
            e.line(xl_fmt("{ u32 t = %s;", rd(e, 0).c_str()));
            table_switch(e, false);
        }
        if (!e.n->cases.empty()) {
            /* the known targets continue inside this function */
            std::vector<u32> sorted = e.n->cases;
            std::sort(sorted.begin(), sorted.end());
            if (in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && hashed_switch(e, sorted))
                goto no_case;
            e.line("switch (t) {");
            for (u32 c : sorted)
                e.line(xl_fmt("case %s: goto %s;", hex(c).c_str(), label(c).c_str()));
            e.line("default: break;");
            e.line("}");
        }
    no_case:
        /* to the address this function's caller expects: a return in all
         * but name, as a RET to it; any other target through the map */
        e.line(xl_fmt("%s%sif (t == expect) return; pending_ret = expect; rt_jump_indirect(t, %s); return; }", st.c_str(),
                      sp.c_str(), at.c_str()));
        return true;
    }
    default:
        break;
    }
    if (elem_size(m))
        return emit_string(e);
    return false;
}

/* ---- functions ------------------------------------------------------------------------ */

/* ---- multiply chains ------------------------------------------------------------------
 *
 * Compilers for older processors spell a multiply by a constant as a chain of
 * shifts, adds, subtractions and LEAs.  Along a straight run of such
 * instructions every register's value is tracked exactly as base * k + c
 * (mod 2^32) of one captured value; an instruction of the run whose flags
 * nobody reads then assigns its register that expression, so the chain's
 * steps become dead and the host compiler multiplies once.  Any other
 * instruction that writes a register, and every label, ends the run. */

static void lin_reset(lin_state *st)
{
    for (lin_form &f : st->reg)
        f = {LIN_UNKNOWN, 0, 0};
}

/* The register number of a 32-bit general register operand, or -1. */
static int lin_reg(const ZydisDecodedOperand &o)
{
    if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || o.size != 32 ||
        ZydisRegisterGetClass(o.reg.value) != ZYDIS_REGCLASS_GPR32)
        return -1;
    return ZydisRegisterGetId(o.reg.value);
}

/* The form of register r now; an untracked register is captured into a new
 * lin_N first (text appended to *pre). */
static lin_form lin_of_reg(lin_state *st, int r, std::string *pre)
{
    if (st->reg[r].base == LIN_UNKNOWN) {
        *pre += xl_fmt("lin_%d = %s; ", st->temps, reg_names[r]);
        st->reg[r] = {st->temps++, 1, 0};
    }
    return st->reg[r];
}

/* The form of operand i: a 32-bit register or an immediate; false for
 * anything else. */
static bool lin_of_operand(const emitter &e, int i, std::string *pre, lin_form *f)
{
    const ZydisDecodedOperand &o = e.in->ops[i];
    if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        *f = {LIN_CONST, 0, (u32)o.imm.value.u};
        return true;
    }
    int r = lin_reg(o);
    if (r < 0)
        return false;
    *f = lin_of_reg(e.lin, r, pre);
    return true;
}

/* a + b * scale, or false when they rest on two different captured values. */
static bool lin_add(lin_form a, lin_form b, u32 scale, lin_form *out)
{
    if (a.base >= 0 && b.base >= 0 && a.base != b.base)
        return false;
    *out = {a.base >= 0 ? a.base : b.base, a.k + b.k * scale, a.c + b.c * scale};
    if (out->base == LIN_CONST)
        out->k = 0;
    return true;
}

/* The form the instruction gives its destination register *dst, or false
 * when it is not a step of a chain. */
static bool lin_step(const emitter &e, std::string *pre, int *dst, lin_form *out)
{
    const xl_insn &in = *e.in;
    if (e.n->flow != FLOW_NEXT || bytes_written(e.p, in.addr, in.zi.length) || e.p->profile.patches.count(in.addr))
        return false;
    *dst = lin_reg(in.ops[0]);
    if (*dst < 0 || *dst == 4)
        return false;
    int count = in.zi.operand_count_visible;
    lin_form a, b;
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_MOV:
        return count == 2 && lin_of_operand(e, 1, pre, out);
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
        if (count != 2 || !lin_of_operand(e, 0, pre, &a) || !lin_of_operand(e, 1, pre, &b))
            return false;
        return lin_add(a, b, in.zi.mnemonic == ZYDIS_MNEMONIC_ADD ? 1u : ~0u, out);
    case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC:
        if (count != 1 || !lin_of_operand(e, 0, pre, &a))
            return false;
        return lin_add(a, {LIN_CONST, 0, in.zi.mnemonic == ZYDIS_MNEMONIC_INC ? 1u : ~0u}, 1, out);
    case ZYDIS_MNEMONIC_NEG:
        if (count != 1 || !lin_of_operand(e, 0, pre, &a))
            return false;
        return lin_add({LIN_CONST, 0, 0}, a, ~0u, out);
    case ZYDIS_MNEMONIC_SHL:
        if (count != 2 || in.ops[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !lin_of_operand(e, 0, pre, &a))
            return false;
        return lin_add({LIN_CONST, 0, 0}, a, 1u << (in.ops[1].imm.value.u & 31), out);
    case ZYDIS_MNEMONIC_IMUL:
        if (count != 3 || in.ops[2].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !lin_of_operand(e, 1, pre, &a))
            return false;
        return lin_add({LIN_CONST, 0, 0}, a, (u32)in.ops[2].imm.value.u, out);
    case ZYDIS_MNEMONIC_LEA: {
        const ZydisDecodedOperand &m = in.ops[1];
        if (count != 2 || m.type != ZYDIS_OPERAND_TYPE_MEMORY || in.zi.address_width != 32)
            return false;
        lin_form sum = {LIN_CONST, 0, (u32)m.mem.disp.value};
        const ZydisRegister parts[2] = {m.mem.base, m.mem.index};
        const u32 scales[2] = {1, m.mem.scale > 1 ? (u32)m.mem.scale : 1};
        for (int i = 0; i < 2; i++) {
            if (parts[i] == ZYDIS_REGISTER_NONE)
                continue;
            if (ZydisRegisterGetClass(parts[i]) != ZYDIS_REGCLASS_GPR32)
                return false;
            if (!lin_add(sum, lin_of_reg(e.lin, ZydisRegisterGetId(parts[i]), pre), scales[i], &sum))
                return false;
        }
        *out = sum;
        return true;
    }
    default:
        return false;
    }
}

/* Instructions that write no general register: the forms stay. */
static bool lin_keeps(const emitter &e)
{
    const xl_insn &in = *e.in;
    if (e.n->flow == FLOW_JCC) /* only the taken path polls; it goes to a label */
        return in.zi.mnemonic != ZYDIS_MNEMONIC_LOOP && in.zi.mnemonic != ZYDIS_MNEMONIC_LOOPE &&
               in.zi.mnemonic != ZYDIS_MNEMONIC_LOOPNE;
    if (e.n->flow != FLOW_NEXT)
        return false;
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_TEST:
    case ZYDIS_MNEMONIC_NOP:
        return true;
    case ZYDIS_MNEMONIC_MOV:
        return in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY;
    default:
        return false;
    }
}

/* Wraps the instruction's text in the captures before it and the assignment
 * of the tracked form after it, and moves the forms on. */
static void lin_follow(emitter &e, bool done, std::string *text)
{
    lin_state *st = e.lin;
    if (e.n->label)
        lin_reset(st);
    if (!done) {
        lin_reset(st);
        return;
    }
    lin_state before = *st;
    std::string pre;
    int dst = -1;
    lin_form f;
    if (!lin_step(e, &pre, &dst, &f)) {
        *st = before;
        if (!lin_keeps(e))
            lin_reset(st);
        return;
    }
    st->reg[dst] = f;
    bool flags_read = (e.n->live_out & F_ALL) != 0 && e.in->zi.mnemonic != ZYDIS_MNEMONIC_LEA &&
                      e.in->zi.mnemonic != ZYDIS_MNEMONIC_MOV;
    std::string post;
    if (!flags_read && e.in->zi.mnemonic != ZYDIS_MNEMONIC_MOV) {
        if (f.base == LIN_CONST)
            post = xl_fmt("    %s = %s;\n", reg_names[dst], hex(f.c).c_str());
        else
            post = xl_fmt("    %s = lin_%d * %s + %s;\n", reg_names[dst], f.base, hex(f.k).c_str(), hex(f.c).c_str());
    }
    if (!pre.empty())
        pre = "    " + pre + "\n";
    *text = pre + *text + post;
}

/* No byte variable holds its register's low byte any more. */
static void lo8_forget(lo8_state *st)
{
    for (bool &v : st->valid)
        v = false;
}

/* Instructions whose text writes no general register but the ones their
 * operands name (visible or not), and calls nothing that reloads registers
 * on the way to the next instruction: across them b8_ stays what it was for
 * each register they leave alone.  A conditional jump qualifies: only its
 * taken path polls, and that path goes to a label. */
static bool lo8_keeps(const emitter &e)
{
    const xl_insn &in = *e.in;
    if (e.n->flow == FLOW_JCC)
        return true;
    if (e.n->flow != FLOW_NEXT)
        return false;
    for (int i = 0; i < in.zi.operand_count; i++)
        if (in.ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            ZydisRegisterGetClass(in.ops[i].reg.value) == ZYDIS_REGCLASS_SEGMENT)
            return false;
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_BSWAP:
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
    case ZYDIS_MNEMONIC_IMUL: case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_NOP:
    case ZYDIS_MNEMONIC_CBW: case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CWD: case ZYDIS_MNEMONIC_CDQ:
    case ZYDIS_MNEMONIC_CLC: case ZYDIS_MNEMONIC_STC: case ZYDIS_MNEMONIC_CMC:
        return true;
    default:
        return in.zi.meta.category == ZYDIS_CATEGORY_SETCC || in.zi.meta.category == ZYDIS_CATEGORY_CMOV;
    }
}

/* Instructions whose text writes a byte register through wr() on every
 * path: after one, b8_ holds what it wrote. */
static bool lo8_sets(ZydisMnemonic m, ZydisInstructionCategory c)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_XADD:
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC:
        return true;
    default:
        return c == ZYDIS_CATEGORY_SETCC;
    }
}

/* Moves the known low bytes past the instruction just emitted: a register
 * it writes keeps a known low byte only when its one write is a byte
 * register written through wr() on every path; anything else ends them all. */
static void lo8_follow(emitter &e, bool done)
{
    lo8_state *st = e.lo8;
    if (!st)
        return;
    if (!done || !lo8_keeps(e)) {
        lo8_forget(st);
        return;
    }
    const xl_insn &in = *e.in;
    for (int r = 0; r < 4; r++) {
        int writes = 0;
        bool byte_write = false;
        for (int i = 0; i < in.zi.operand_count; i++) {
            const ZydisDecodedOperand &o = in.ops[i];
            if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
                continue;
            ZydisRegister big = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, o.reg.value);
            if (ZydisRegisterGetClass(big) != ZYDIS_REGCLASS_GPR32 || ZydisRegisterGetId(big) != r)
                continue;
            writes++;
            byte_write = o.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT &&
                         ZydisRegisterGetClass(o.reg.value) == ZYDIS_REGCLASS_GPR8 && !is_high8(o.reg.value);
        }
        if (writes)
            st->valid[r] = writes == 1 && byte_write && st->set[r] && lo8_sets(in.zi.mnemonic, in.zi.meta.category);
    }
}

static void emit_node(emitter &e)
{
    const xl_node &n = *e.n;
    if (n.label)
        e.out += label(n.in->addr) + ":\n";
    if (!n.in->ok) {
        e.line(xl_fmt("rt_undecodable(%s);", hex(n.in->addr).c_str()));
        return;
    }
    e.line(xl_fmt("// %x: %s", n.in->addr, n.in->text.c_str()));
    /* memory operands: addresses formed before the instruction changes any register */
    bool mem = false;
    ZydisMnemonic m = n.in->zi.mnemonic;
    bool skip_mem = m == ZYDIS_MNEMONIC_LEA || m == ZYDIS_MNEMONIC_POP || m == ZYDIS_MNEMONIC_NOP || elem_size(m) ||
                    n.flow != FLOW_NEXT;
    std::string pre;
    for (int i = 0; i < ZYDIS_MAX_OPERAND_COUNT; i++)
        e.slot_var[i].clear();
    for (int i = 0; i < n.in->zi.operand_count_visible; i++) {
        e.mem_addr[i].clear();
        const ZydisDecodedOperand &o = n.in->ops[i];
        if (skip_mem || o.type != ZYDIS_OPERAND_TYPE_MEMORY || !operand_ok(o) || o.mem.type != ZYDIS_MEMOP_TYPE_MEM)
            continue;
        if (e.slots) {
            auto sa = e.slots->access.find({n.in->addr, i});
            if (sa != e.slots->access.end()) {
                e.slot_var[i] = slot_name(sa->second);
                continue;
            }
        }
        e.mem_addr[i] = xl_fmt("m%d", i);
        pre += xl_fmt("const u32 m%d = %s; (void)m%d; ", i, effective_address(e, o, true).c_str(), i);
        mem = true;
    }
    if (n.flow == FLOW_EXIT || n.flow == FLOW_NEXT) {
        /* indirect transfers read their operand directly */
        if (m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_JMP) {
            for (int i = 0; i < n.in->zi.operand_count_visible; i++) {
                const ZydisDecodedOperand &o = n.in->ops[i];
                if (o.type == ZYDIS_OPERAND_TYPE_MEMORY && operand_ok(o) && o.mem.type == ZYDIS_MEMOP_TYPE_MEM)
                    e.mem_addr[i] = effective_address(e, o, true);
            }
            pre.clear();
            mem = false;
        }
    }
    if (e.lo8) {
        if (n.label)
            lo8_forget(e.lo8);
        for (bool &v : e.lo8->set)
            v = false;
    }
    /* the instruction's text is built apart; the function's text so far is
     * not copied with the emitter (that made long functions quadratic) */
    std::string so_far = std::move(e.out);
    e.out.clear();
    emitter sub = e;
    e.out = std::move(so_far);
    /* before a RET or a direct CALL, the frame as the instructions left
     * it; after the CALL, what the callee left there */
    if ((n.flow == FLOW_EXIT || n.flow == FLOW_CALL) && e.slots)
        sub.line(slots_store(e));
    bool done = emit_insn(sub);
    if (done && n.flow == FLOW_CALL && e.slots)
        sub.line(slots_load(e));
    if (!done) {
        sub.out.clear();
        if (e.slots)
            sub.line(slots_store(e));
        unimplemented(sub);
        if (n.flow == FLOW_EXIT)
            sub.line(xl_fmt("rt_fell_off_block(%s);", hex(n.in->addr).c_str()));
    } else if (mem) {
        sub.out = "    { " + pre + "\n" + sub.out + "    }\n";
    }
    lin_follow(sub, done, &sub.out);
    lo8_follow(sub, done);
    e.out += sub.out;
}

/* The body of a function: its own entry, or with direct set the direct-call
 * body (see has_direct), entered with pending_ret 0. */
static std::string emit_body(xl_program *p, const xl_function &f, bool direct)
{
    emitter e;
    e.p = p;
    e.f = &f;
    e.direct = direct;
    std::string name = f.map_body ? map_body_name(p, f.entry) : translated_name(p, f.entry);
    if (direct)
        e.out += "direct_ret " + direct_name(p, f.entry) + "(u32 sp, const u32 expect, const u32 in_eax" +
                 (direct_arg(p, f.entry) >= 0 ? ", const u32 in_arg" : "") + ")\n{\n";
    else if (f.exact_body)
        e.out += "void " + exact_name(p, f.entry) + "(u32 at, const u32 expect)\n{\n";
    else
        e.out += "void " + name + "(void)\n{\n";
    e.line("u8 *const M = guest_mem;");
    /* a direct-call body is handed its expected return address */
    if (direct) {
        e.line(direct_arg(p, f.entry) >= 0 ? "(void)expect; (void)in_eax; (void)in_arg;" : "(void)expect; (void)in_eax;");
    } else {
        if (f.needs_expect && !f.exact_body)
            e.line("const u32 expect = pending_ret ? pending_ret : R32(cpu.esp);");
        e.line("pending_ret = 0;");
    }
    /* only what the function reads before writing it comes from cpu; a
     * direct-call body takes eax and ecx from its parameters by the rule its
     * callers hand them by (reads_at_entry, direct_arg), else from cpu */
    std::string regs = "u32", flags = "u32";
    int arg = direct ? direct_arg(p, f.entry) : -1;
    for (int r = 0; r < 8; r++)
        regs += xl_fmt("%s %s = %s", r ? "," : "", reg_names[r],
                       direct && r == 4 ? "sp"
                       : !(f.entry_regs & (1 << r)) ? "0"
                       : direct && r == 0 ? "in_eax"
                       : r == arg ? "in_arg" : ("cpu." + std::string(reg_names[r])).c_str());
    for (int i = 0; i < 6; i++)
        flags += xl_fmt("%s %s = %s", i ? "," : "", flag_names[i],
                        (f.entry_flags & (1 << i)) ? ("cpu." + std::string(flag_names[i])).c_str() : "0");
    e.line(regs + ";");
    e.line(flags + ";");
    e.line("(void)M; (void)eax; (void)ecx; (void)edx; (void)ebx; (void)esp; (void)ebp; (void)esi; (void)edi;");
    e.line("(void)cf; (void)zf; (void)sf; (void)of; (void)pf; (void)af;");
    xl_frame_slots fs = frame_slots(p, f);
    if (!fs.offsets.empty()) {
        e.slots = &fs;
        e.line("const u32 fs_sp = esp;");
        for (int off : fs.offsets)
            e.line(xl_fmt("u32 %s = R32(fs_sp - %du); (void)%s;", slot_name(off).c_str(), -off, slot_name(off).c_str()));
        e.out += "#define fs_store() do { " + slots_store_text(fs) + "} while (0)\n";
        e.out += "#define fs_load() do { " + slots_load_text(fs) + "} while (0)\n";
    }
    const std::string lin_decls_at = "    /* lin */\n";
    e.out += lin_decls_at;
    lin_state lin;
    lin_reset(&lin);
    lin.temps = 0;
    e.lin = &lin;
    lo8_state lo8 = {};
    if (p->low_bytes)
        e.lo8 = &lo8;
    const std::map<u32, int> jumps = table_jumps(f);
    e.table_jumps = &jumps;
    if (f.exact_body) {
        e.line("switch (at) {");
        for (auto &nk : f.nodes)
            if (nk.second.check_pop >= 0)
                e.line(xl_fmt("case %s: goto %s;", hex(nk.second.next).c_str(), resume_label(nk.first).c_str()));
        e.line("default: rt_fatal(\"no resume point %08x in %s\", at, \"" + exact_name(p, f.entry) + "\");");
        e.line("}");
    }
    if (f.nodes.begin()->first != f.entry)
        e.line("goto " + label(f.entry) + ";");
    for (auto it = f.nodes.begin(); it != f.nodes.end(); ++it) {
        e.n = &it->second;
        e.in = it->second.in;
        emit_node(e);
        const xl_node &n = it->second;
        auto nx = std::next(it);
        bool ends = false;
        if (n.in->ok) {
            ZydisMnemonic m = n.in->zi.mnemonic;
            ends = n.flow == FLOW_EXIT || n.flow == FLOW_JMP || n.flow == FLOW_TERMINATE || m == ZYDIS_MNEMONIC_HLT;
        } else {
            ends = true;
        }
        if (!ends && n.has_next && (nx == f.nodes.end() || nx->first != n.next))
            e.line("goto " + label(n.next) + ";");
        if (!ends && n.falls_off)
            e.line(xl_fmt("rt_fell_off_block(%s);", hex(n.in->addr).c_str()));
        else if (!ends && !n.has_next && n.flow == FLOW_CALL)
            e.line(direct ? "return {cpu.eax, 0};" : "return;");
    }
    if (direct)
        e.line("return {cpu.eax, 0};");
    if (e.slots)
        e.out += "#undef fs_store\n#undef fs_load\n";
    e.out += "}\n\n";
    std::string decls;
    for (int i = 0; i < lin.temps; i++)
        decls += xl_fmt("%slin_%d = 0", i ? ", " : "    u32 ", i);
    if (!decls.empty())
        decls += ";\n";
    for (int r = 0; r < 4; r++)
        if (lo8.used[r])
            decls += xl_fmt("    u32 b8_%s = 0; (void)b8_%s;\n", reg_names[r], reg_names[r]);
    e.out.replace(e.out.find(lin_decls_at), lin_decls_at.size(), decls);
    return e.out;
}

std::string emit_function(xl_program *p, const xl_function &f)
{
    if (f.map_body || !has_direct(p, f.entry))
        return emit_body(p, f, false);
    std::string name = translated_name(p, f.entry);
    std::string out = emit_body(p, f, true);
    int arg = direct_arg(p, f.entry);
    std::string cpu_arg = arg < 0 ? "" : ", cpu." + std::string(reg_names[arg]);
    std::string args = "cpu.eax" + cpu_arg;
    if (arg >= 0) {
        out += "direct_ret " + table_name(p, f.entry) + "(u32 sp, u32 expect, u32 eax)\n{\n";
        out += "    return " + direct_name(p, f.entry) + "(sp, expect, eax" + cpu_arg + ");\n}\n\n";
    }
    out += "void " + name + "(void)\n{\n";
    if (has_compare(p, f.entry)) {
        out += "    const u32 expect = pending_ret ? pending_ret : xl_r32(guest_mem, cpu.esp);\n";
        out += "    pending_ret = 0;\n";
        out += "    " + direct_name(p, f.entry) + "(cpu.esp, expect, " + args + ");\n";
        out += "}\n\n";
        return out;
    }
    out += "    const u32 ra = xl_r32(guest_mem, cpu.esp);\n";
    out += "    const u32 expect = pending_ret;\n";
    out += "    pending_ret = 0;\n";
    out += "    if (!expect || expect == ra) {\n";
    out += "        " + direct_name(p, f.entry) + "(cpu.esp, 0, " + args + ");\n";
    out += "        return;\n";
    out += "    }\n";
    out += "    rt_jump_indirect(ra, " + direct_name(p, f.entry) + "(cpu.esp, 0, " + args + ").at);\n";
    out += "}\n\n";
    return out;
}

/* ---- files ---------------------------------------------------------------------------------- */

static bool write_file(const std::string &path, const std::string &text, std::string *err)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
        if (f)
            fclose(f);
        *err = "cannot write " + path;
        return false;
    }
    fclose(f);
    return true;
}

/* ---- parts ---------------------------------------------------------------------------------- */

/* Groups of functions that share a part: a function joins the group of a
 * caller when its text is small (the compiler inlines only small bodies, and
 * only into callers in its own file) and the joined group stays within one
 * part's share of the whole.  The smallest callees join first, each the
 * caller that calls it most often. */
static const u64 PART_SMALL_BODY = 16384;

static u32 group_root(std::map<u32, u32> &up, u32 a)
{
    while (up[a] != a)
        a = up[a] = up[up[a]];
    return a;
}

/* The part of every function (sizes: the text of each function's bodies). */
static std::map<u32, size_t> assign_parts(const xl_program *p, const std::map<u32, u64> &sizes, size_t nparts)
{
    u64 total = 0;
    std::map<u32, u32> up;
    std::map<u32, u64> group_size;
    for (auto &kv : sizes) {
        total += kv.second;
        up[kv.first] = kv.first;
        group_size[kv.first] = kv.second;
    }
    u64 share = total / nparts + 1;
    std::map<std::pair<u32, u32>, int> calls; /* (callee, caller) -> calls made */
    for (auto &fk : p->functions)
        for (auto &nk : fk.second.nodes) {
            const xl_node &n = nk.second;
            if (n.flow == FLOW_CALL && n.target != fk.first && sizes.count(n.target) &&
                sizes.at(n.target) <= PART_SMALL_BODY)
                calls[{n.target, fk.first}]++;
        }
    /* the smallest callee first, and of its callers the one that calls it most */
    std::vector<std::tuple<u64, u32, int, u32>> order; /* size, callee, -calls, caller */
    for (auto &c : calls)
        order.emplace_back(sizes.at(c.first.first), c.first.first, -c.second, c.first.second);
    std::sort(order.begin(), order.end());
    std::set<u32> placed; /* callees that joined a caller's group */
    for (auto &c : order) {
        u32 callee = std::get<1>(c), caller = std::get<3>(c);
        if (placed.count(callee))
            continue;
        u32 a = group_root(up, caller), b = group_root(up, callee);
        if (a == b || group_size[a] + group_size[b] > share)
            continue;
        placed.insert(callee);
        up[b] = a;
        group_size[a] += group_size[b];
    }
    /* the groups in the order of their first function, each to the part
     * whose share of the whole holds the group's middle */
    std::map<u32, size_t> group_part;
    u64 done = 0;
    for (auto &kv : sizes) {
        u32 r = group_root(up, kv.first);
        if (group_part.count(r))
            continue;
        size_t k = (size_t)((done + group_size[r] / 2) * nparts / (total ? total : 1));
        group_part[r] = std::min(k, nparts - 1);
        done += group_size[r];
    }
    std::map<u32, size_t> part;
    for (auto &kv : sizes)
        part[kv.first] = group_part.at(group_root(up, kv.first));
    return part;
}

bool emit_program(xl_program *p, const xl_options &opt, std::string *err)
{
    const std::string &px = p->prefix;
    if (!p->error.empty()) {
        *err = p->error;
        return false;
    }
    std::string head = "// Generated by the quendar translator; do not edit.\n";

    /* declarations */
    std::string decls = head + "#ifndef QUENDAR_GEN_" + px + "_DECLS_H\n#define QUENDAR_GEN_" + px + "_DECLS_H\n";
    decls += "#include \"translated.h\"\n\n";
    for (auto &kv : p->functions) {
        decls += "void " + translated_name(p, kv.first) + "(void);\n";
        if (has_direct(p, kv.first)) {
            bool arg = direct_arg(p, kv.first) >= 0;
            decls += "direct_ret " + direct_name(p, kv.first) + "(u32 sp, u32 expect, u32 eax" + (arg ? ", u32 arg" : "") +
                     ");\n";
            if (arg)
                decls += "direct_ret " + table_name(p, kv.first) + "(u32 sp, u32 expect, u32 eax);\n";
        }
        if (p->checked_bodies.count(kv.first))
            decls += "void " + exact_name(p, kv.first) + "(u32 at, u32 expect);\n";
    }
    for (auto &kv : p->map_bodies)
        decls += "void " + map_body_name(p, kv.first) + "(void);\n";
    for (auto &kv : p->profile.natives)
        decls += "void " + kv.second + "(void);\n";
    for (const std::string &d : p->profile.declarations)
        decls += d + "\n";
    if (opt.emit_image)
        decls += "void " + px + "_load_image(void);\n";
    decls += "#endif\n";

    /* functions, gathered with the small routines they call, so that the
     * compiler can inline a small body into its callers, and spread over the
     * parts in address order */
    std::vector<std::string> parts((size_t)opt.parts);
    for (auto &s : parts)
        s = head + "#include \"" + px + "_decls.h\"\n\n";
    u64 total = 0;
    std::vector<const xl_function *> bodies;
    for (auto &kv : p->functions) {
        auto c = p->checked_bodies.find(kv.first);
        if (c != p->checked_bodies.end())
            bodies.push_back(&c->second);
        bodies.push_back(&kv.second);
        auto v = p->map_bodies.find(kv.first);
        if (v != p->map_bodies.end())
            bodies.push_back(&v->second);
    }
    std::vector<std::string> texts;
    std::map<u32, u64> sizes; /* the text of every body of a function */
    texts.reserve(bodies.size());
    for (const xl_function *body : bodies) {
        texts.push_back(emit_function(p, *body));
        total += texts.back().size();
        sizes[body->entry] += texts.back().size();
        if (total > p->limits.output_bytes) {
            *err = xl_fmt("the generated C++ passes %llu bytes (the limit of --max-output)",
                          (unsigned long long)p->limits.output_bytes);
            return false;
        }
    }
    std::map<u32, size_t> part = assign_parts(p, sizes, parts.size());
    for (size_t k = 0; k < bodies.size(); k++) {
        parts[part.at(bodies[k]->entry)] += texts[k];
        std::string().swap(texts[k]);
    }
    /* a patch the code does not carry would leave the guest's constant in
     * its place: nothing is written then */
    for (auto &kv : p->profile.patches)
        if (!p->patches_applied.count(kv.first)) {
            auto in = p->insns.find(kv.first);
            *err = (kv.second.origin.empty() ? std::string("the profile") : kv.second.origin) +
                   xl_fmt(": the patch at %x", kv.first) +
                   (in != p->insns.end() ? " (" + in->second.text + ")" : std::string()) +
                   " is in no translated code: the instruction's operand is not read where the patch could stand for it";
            return false;
        }
    mkdir(opt.out_dir.c_str(), 0777); /* an existing folder is fine */
    if (!write_file(opt.out_dir + "/" + px + "_decls.h", decls, err))
        return false;
    for (size_t k = 0; k < parts.size(); k++)
        if (!write_file(opt.out_dir + "/" + px + "_part" + std::to_string(k) + ".cpp", parts[k], err))
            return false;

    /* dispatch map, hooks, descriptor */
    std::string map = head + "#include \"" + px + "_decls.h\"\n\n";
    map += "extern const code_map_entry " + px + "_code_map[] = {\n";
    u32 count = 0;
    for (u32 a : p->entries) {
        if (!p->functions.count(a) && !p->profile.natives.count(a))
            continue;
        bool native = p->profile.natives.count(a) != 0;
        /* the body a CALL through the map may enter at once: the one the
         * entry would run, unless the map reaches a second body */
        std::string direct;
        if (!native && has_direct(p, a) && !p->map_bodies.count(a))
            direct = ", " + (direct_arg(p, a) >= 0 ? table_name(p, a) : direct_name(p, a));
        map += xl_fmt("    {%s0x%xu, %s%s},\n", native ? "CODE_MAP_NATIVE | " : "", a, map_name(p, a).c_str(), direct.c_str());
        count++;
    }
    if (!count)
        map += "    {0, 0},\n";
    map += "};\n";
    map += xl_fmt("extern const u32 %s_code_map_count = %u;\n\n", px.c_str(), count);
    map += "extern const native_hook " + px + "_hooks[] = {\n";
    for (auto &h : p->profile.hooks)
        map += xl_fmt("    {0x%xu, %s, \"%s\"},\n", h.first, translated_name(p, h.first).c_str(), h.second.c_str());
    map += "    {0, 0, 0},\n};\n\n";
    map += "extern const guest_program " + px + "_program = {\n";
    map += "    " + c_string(opt.program_name) + ", " + px + "_code_map, &" + px + "_code_map_count, " + px + "_hooks,\n";
    map += "    " + c_string(opt.host_file) + ", " + c_string(opt.dos_path) + ", " + hex(opt.load_base) + ",\n";
    map += xl_fmt("    %lluull, 0x%08xu, /* the translated file: size and CRC-32 */\n};\n",
                  (unsigned long long)p->image.file_size, p->image.file_crc);
    if (opt.emit_image) {
        map += "\n";
        int k = 0;
        for (const xl_object &o : p->image.objects) {
            map += xl_fmt("static const u8 %s_object%d[%u] = {", px.c_str(), k, (unsigned)o.bytes.size());
            for (size_t b = 0; b < o.bytes.size(); b++)
                map += xl_fmt("%s%u,", b % 24 == 0 ? "\n    " : "", o.bytes[b]);
            map += "\n};\n";
            k++;
        }
        map += "\nvoid " + px + "_load_image(void)\n{\n";
        k = 0;
        for (const xl_object &o : p->image.objects) {
            map += xl_fmt("    memcpy(guest_mem + 0x%xu, %s_object%d, sizeof %s_object%d);\n", o.base, px.c_str(), k, px.c_str(), k);
            k++;
        }
        map += "}\n";
    }
    return write_file(opt.out_dir + "/" + px + "_map.cpp", map, err);
}

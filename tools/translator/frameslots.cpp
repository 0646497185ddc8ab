/* frameslots.cpp: the words of a function's own frame that its host code may
 * keep in host variables instead of guest memory.
 *
 * A word qualifies only where nothing but the function's own instructions can
 * see it while it runs, and every one of those instructions that may touch
 * any of its bytes is a 32-bit access of exactly that word:
 *
 * - the function has a precise summary, is not translated without summaries,
 *   reaches no call-out that sees all of cpu and does not run on a stack at a
 *   number; it leaves only by RET (no tail call, no computed jump, no trap
 *   other than a divide error), none of its instructions hands control to the
 *   runtime but the poll, and its only CALLs are direct ones of translated
 *   functions that return there and hand no address of its frame back (the
 *   words are written back before such a CALL and loaded again after it),
 *   and that read no ebp while it holds an address of the frame (their
 *   summaries take ebp's entry value for no stack address);
 * - no function that may hand an address below its stack top to a callee
 *   (those translated without summaries) can reach it by direct calls, and
 *   none of them makes a computed transfer (which could reach any function);
 * - esp has a known height at every instruction, ebp either a known height
 *   (set from esp) or a value not formed from esp; esp and such an ebp are
 *   read only as the base of a memory operand without index, by PUSH, POP,
 *   LEAVE and RET, and to move esp or set ebp by a constant: no address of
 *   the frame is ever formed in another register, stored or handed out;
 * - the word lies wholly below the return address, and every access that
 *   may overlap it is an explicit 32-bit operand of an instruction whose
 *   text reads and writes it as one value, at exactly its height and at or
 *   above the stack top of that moment: no PUSH or POP touches it, no byte,
 *   word or bit-string access, no access below esp.
 *
 * Every other pointer the function uses is not formed from its esp and
 * cannot be an address of its frame: its callers hand it none below their
 * top (above), no address of its frame leaves it but the stack pointer a
 * callee runs on (and the callees give none back), and an address formed by
 * an earlier activation is used only while that one is active. */
#include "translator.h"

#include <algorithm>
#include <climits>

static const int NOT_FRAME = INT_MIN; /* ebp holds no address of the frame */

struct fs_state {
    int h;  /* esp - entry esp */
    int bp; /* ebp - entry esp, or NOT_FRAME */
    bool operator!=(const fs_state &o) const { return h != o.h || bp != o.bp; }
};

struct fs_access {
    int lo, size;
    bool ok;       /* may be kept in a host variable */
    u32 addr;      /* instruction */
    int op;        /* operand index, -1 implicit */
};

static ZydisRegister reg32(ZydisRegister r)
{
    ZydisRegister e = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, r);
    return e == ZYDIS_REGISTER_NONE ? r : e;
}

static bool is_gpr(ZydisRegister r)
{
    ZydisRegisterClass c = ZydisRegisterGetClass(r);
    return c == ZYDIS_REGCLASS_GPR8 || c == ZYDIS_REGCLASS_GPR16 || c == ZYDIS_REGCLASS_GPR32;
}

/* Instructions whose text reads and writes a memory operand only as one
 * value of its width: such an operand may be a host variable. */
static bool slot_mnemonic(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_SBB: case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_IMUL: case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVNB:
    case ZYDIS_MNEMONIC_CMOVZ: case ZYDIS_MNEMONIC_CMOVNZ: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVNP:
    case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVLE: case ZYDIS_MNEMONIC_CMOVNLE:
        return true;
    default:
        return false;
    }
}

/* Instructions a function with frame slots may hold: their text calls
 * nothing in the runtime but the divide error, which is fatal and gets the
 * slots written back first. */
static bool plain_mnemonic(ZydisMnemonic m)
{
    if (slot_mnemonic(m))
        return true;
    switch (m) {
    case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL:
    case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_CDQ:
    case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CBW: case ZYDIS_MNEMONIC_CWD: case ZYDIS_MNEMONIC_BSWAP:
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR: case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS:
    case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
    case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_JECXZ: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_PUSHFD:
    case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_LEAVE: case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_CLC:
    case ZYDIS_MNEMONIC_STC: case ZYDIS_MNEMONIC_CMC: case ZYDIS_MNEMONIC_CLD: case ZYDIS_MNEMONIC_STD:
    case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_SAHF:
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSB:
    case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW:
    case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
        return true;
    default:
        return false;
    }
}

/* A memory operand whose segment adds no base to the address. */
static bool plain_segment(const xl_function &f, ZydisRegister seg)
{
    return seg == ZYDIS_REGISTER_SS || seg == ZYDIS_REGISTER_CS || (seg == ZYDIS_REGISTER_DS && !f.ds_base);
}

/* The frame offset a register holds as a value, or NOT_FRAME. */
static int frame_value(const fs_state &s, ZydisRegister r)
{
    ZydisRegister e = reg32(r);
    if (e == ZYDIS_REGISTER_ESP)
        return s.h;
    if (e == ZYDIS_REGISTER_EBP)
        return s.bp;
    return NOT_FRAME;
}

static bool is_reg(const ZydisDecodedOperand &o, ZydisRegister r)
{
    return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value == r;
}

/* The effect of one instruction on the state; false: the function keeps
 * its frame in guest memory. */
static bool fs_step(const xl_program *p, const xl_function &f, const xl_node &n, fs_state *s,
                    std::vector<fs_access> *acc)
{
    const xl_insn &in = *n.in;
    ZydisMnemonic m = in.zi.mnemonic;
    int vis = in.zi.operand_count_visible;
    if (n.flow == FLOW_CALL) {
        /* the return address pushed; the callee releases it and ret_pop
         * bytes; a callee that may change ebp leaves no frame address in it */
        const xl_summary &g = p->summaries.at(n.target);
        if (s->bp != NOT_FRAME && (g.reads & (1 << 5)))
            return false; /* ebp, an address of the frame, handed to the callee */
        acc->push_back({s->h - 4, 4, false, in.addr, -1});
        s->h += g.ret_pop;
        if ((g.mod & (1 << 5)) && !(g.pres & (1 << 5)))
            s->bp = NOT_FRAME;
        return true;
    }
    if (in.zi.address_width != 32 || !plain_mnemonic(m))
        return false;
    for (int i = 0; i < vis; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && !is_gpr(o.reg.value))
            return false;
        if (o.type == ZYDIS_OPERAND_TYPE_POINTER)
            return false;
    }
    auto implicit = [&](int lo, int size) { acc->push_back({lo, size, false, in.addr, -1}); };
    const ZydisDecodedOperand &d = in.ops[0];

    /* the forms that move esp or set ebp from the frame */
    if (m == ZYDIS_MNEMONIC_PUSH || m == ZYDIS_MNEMONIC_PUSHFD) {
        int w = in.zi.operand_width / 8;
        if (m == ZYDIS_MNEMONIC_PUSH && d.type == ZYDIS_OPERAND_TYPE_REGISTER && frame_value(*s, d.reg.value) != NOT_FRAME)
            return false; /* an address of the frame stored */
        if (m == ZYDIS_MNEMONIC_PUSH && d.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            int base = d.mem.base == ZYDIS_REGISTER_NONE ? NOT_FRAME : frame_value(*s, d.mem.base);
            if (d.mem.index != ZYDIS_REGISTER_NONE && frame_value(*s, d.mem.index) != NOT_FRAME)
                return false;
            if (base != NOT_FRAME) {
                if (d.mem.index != ZYDIS_REGISTER_NONE || !plain_segment(f, d.mem.segment))
                    return false;
                int lo = base + (int)d.mem.disp.value;
                acc->push_back({lo, d.size / 8, d.size == 32 && lo >= s->h, in.addr, 0});
            }
        }
        implicit(s->h - w, w);
        s->h -= w;
        return true;
    }
    if (m == ZYDIS_MNEMONIC_POP || m == ZYDIS_MNEMONIC_POPFD) {
        int w = in.zi.operand_width / 8;
        if (m == ZYDIS_MNEMONIC_POP && d.type != ZYDIS_OPERAND_TYPE_REGISTER)
            return false;
        implicit(s->h, w);
        s->h += w;
        if (m == ZYDIS_MNEMONIC_POP) {
            ZydisRegister r = reg32(d.reg.value);
            if (r == ZYDIS_REGISTER_ESP)
                return false;
            if (r == ZYDIS_REGISTER_EBP) {
                if (d.size != 32 && s->bp != NOT_FRAME)
                    return false;
                s->bp = NOT_FRAME; /* the frame's addresses are never stored, so none is read back */
            }
        }
        return true;
    }
    if (m == ZYDIS_MNEMONIC_LEAVE) {
        if (s->bp == NOT_FRAME || in.zi.operand_width != 32)
            return false;
        s->h = s->bp;
        implicit(s->h, 4);
        s->h += 4;
        s->bp = NOT_FRAME;
        return true;
    }
    if (m == ZYDIS_MNEMONIC_RET) {
        /* a near RET at the entry height: precise summaries promise that */
        return in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR && s->h == 0;
    }
    bool d_esp = is_reg(d, ZYDIS_REGISTER_ESP), d_ebp = is_reg(d, ZYDIS_REGISTER_EBP);
    if (m == ZYDIS_MNEMONIC_MOV && (d_esp || d_ebp) && in.ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
        int v = frame_value(*s, in.ops[1].reg.value);
        if (in.ops[1].size == 32 && v != NOT_FRAME) {
            if (d_esp)
                s->h = v;
            else
                s->bp = v;
            return true;
        }
    }
    if (m == ZYDIS_MNEMONIC_LEA && (d_esp || d_ebp) && in.ops[1].mem.base != ZYDIS_REGISTER_NONE &&
        in.ops[1].mem.index == ZYDIS_REGISTER_NONE && frame_value(*s, in.ops[1].mem.base) != NOT_FRAME) {
        int v = frame_value(*s, in.ops[1].mem.base) + (int)in.ops[1].mem.disp.value;
        if (d_esp)
            s->h = v;
        else
            s->bp = v;
        return true;
    }
    if ((m == ZYDIS_MNEMONIC_ADD || m == ZYDIS_MNEMONIC_SUB) && d_esp &&
        in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        long long k = (long long)in.ops[1].imm.value.s;
        long long h = m == ZYDIS_MNEMONIC_ADD ? (long long)s->h + k : (long long)s->h - k;
        if (h < -(1 << 24) || h > (1 << 24))
            return false;
        s->h = (int)h;
        return true;
    }

    /* any other instruction: esp and a frame ebp only as memory bases */
    bool bt = m == ZYDIS_MNEMONIC_BT || m == ZYDIS_MNEMONIC_BTS || m == ZYDIS_MNEMONIC_BTR || m == ZYDIS_MNEMONIC_BTC;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            ZydisRegister r = reg32(o.reg.value);
            if (r == ZYDIS_REGISTER_ESP)
                return false;
            if (r == ZYDIS_REGISTER_EBP) {
                if (s->bp != NOT_FRAME && (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ))
                    return false; /* a frame address read as a value */
                if (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) {
                    if (o.size != 32 && s->bp != NOT_FRAME)
                        return false;
                    s->bp = NOT_FRAME; /* from values that hold no frame address */
                }
            }
            continue;
        }
        if (o.type != ZYDIS_OPERAND_TYPE_MEMORY)
            continue;
        int base = o.mem.base == ZYDIS_REGISTER_NONE ? NOT_FRAME : frame_value(*s, o.mem.base);
        if (o.mem.index != ZYDIS_REGISTER_NONE && frame_value(*s, o.mem.index) != NOT_FRAME)
            return false;
        if (base == NOT_FRAME)
            continue; /* not an address of this frame */
        if (m == ZYDIS_MNEMONIC_LEA || i >= vis || bt || o.mem.index != ZYDIS_REGISTER_NONE ||
            !plain_segment(f, o.mem.segment) || o.mem.type != ZYDIS_MEMOP_TYPE_MEM)
            return false;
        int lo = base + (int)o.mem.disp.value;
        acc->push_back({lo, o.size / 8, o.size == 32 && slot_mnemonic(m) && lo >= s->h, in.addr, i});
    }
    /* ebp written by this instruction from memory or a register: the
     * register loop above already set it apart from the frame */
    return true;
}

/* Functions that a caller may hand an address below its own stack top:
 * those such callers reach by direct calls and tail calls, all of them once
 * one makes a computed transfer or calls out. */
static void unsafe_callees(xl_program *p)
{
    p->slot_unsafe.clear();
    p->slot_unsafe_all = false;
    std::vector<u32> work;
    for (auto &sk : p->summaries)
        if (sk.second.fallback && p->functions.count(sk.first) && p->slot_unsafe.insert(sk.first).second)
            work.push_back(sk.first);
    while (!work.empty() && !p->slot_unsafe_all) {
        u32 a = work.back();
        work.pop_back();
        for (auto &nk : p->functions.at(a).nodes) {
            const xl_node &n = nk.second;
            bool direct = (n.flow == FLOW_CALL || ((n.flow == FLOW_JMP || n.flow == FLOW_JCC) && n.tail)) &&
                          !(n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_CALL && xl_call_to_next(*n.in));
            if (direct) {
                if (p->profile.natives.count(n.target))
                    p->slot_unsafe_all = true;
                else if (p->functions.count(n.target) && p->slot_unsafe.insert(n.target).second)
                    work.push_back(n.target);
                continue;
            }
            if (n.flow == FLOW_EXIT && n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_RET)
                continue;
            if (n.flow != FLOW_NEXT && n.flow != FLOW_JCC && n.flow != FLOW_JMP)
                p->slot_unsafe_all = true; /* computed transfers, INT, traps: anything may run */
            else if (n.in->ok && (n.in->zi.mnemonic == ZYDIS_MNEMONIC_INT || n.in->zi.mnemonic == ZYDIS_MNEMONIC_CALL))
                p->slot_unsafe_all = true;
        }
    }
    p->slot_unsafe_done = true;
}

/* A direct CALL around which the words are written back and loaded again:
 * of a translated function that returns to the CALL, releasing a known
 * number of bytes, and hands no address of its caller's frame back, in a
 * register or anywhere else (its summary follows that through its own
 * callees). */
static bool plain_call(const xl_program *p, const xl_node &n)
{
    u32 t = n.target;
    if (!n.has_next || n.in->zi.mnemonic != ZYDIS_MNEMONIC_CALL || xl_call_to_next(*n.in) || p->noreturn.count(t) ||
        p->profile.natives.count(t) || !p->functions.count(t) || !p->summaries.count(t) || !image_is_code(p->image, t))
        return false;
    const xl_summary &g = p->summaries.at(t);
    return g.precise && !g.fallback && !g.leaks && g.ret_pop >= 0 && g.ret_pop < (1 << 16);
}

xl_frame_slots frame_slots(xl_program *p, const xl_function &f)
{
    xl_frame_slots out;
    if (!p->frame_slots || !p->summaries.count(f.entry) || !(f.entry_regs & (1 << 4)))
        return out;
    if (!p->slot_unsafe_done)
        unsafe_callees(p);
    const xl_summary &s = p->summaries.at(f.entry);
    if (!s.precise || s.fallback || s.observes || p->exposed.count(f.entry) || p->slot_unsafe_all ||
        p->slot_unsafe.count(f.entry) || p->profile.natives.count(f.entry) || !f.nodes.count(f.entry))
        return out;
    for (auto &nk : f.nodes) {
        const xl_node &n = nk.second;
        if (!n.in->ok || n.falls_off || !n.cases.empty() || n.tail)
            return out;
        if (n.flow == FLOW_CALL ? !plain_call(p, n)
                                : n.flow != FLOW_NEXT && n.flow != FLOW_JCC && n.flow != FLOW_JMP &&
                                      !(n.flow == FLOW_EXIT && n.in->zi.mnemonic == ZYDIS_MNEMONIC_RET))
            return out;
        if ((n.in->zi.mnemonic == ZYDIS_MNEMONIC_CALL && n.flow != FLOW_CALL) ||
            (n.in->zi.mnemonic == ZYDIS_MNEMONIC_JMP && n.flow != FLOW_JMP))
            return out;
        /* an instruction the profile patches or the program rewrites may
         * address other bytes than its text says */
        if (p->profile.patches.count(n.in->addr))
            return out;
        for (u32 i = 0; i < n.in->zi.length; i++)
            if (p->code_written.count(n.in->addr + i))
                return out;
    }
    /* heights forward from the entry; a join of two heights keeps the frame in memory */
    std::map<u32, fs_state> seen;
    std::vector<fs_access> acc;
    std::vector<u32> work;
    seen[f.entry] = {0, NOT_FRAME};
    work.push_back(f.entry);
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        const xl_node &n = f.nodes.at(a);
        fs_state st = seen.at(a);
        if (!fs_step(p, f, n, &st, &acc))
            return out;
        for (u32 t : n.succ) {
            if (!f.nodes.count(t))
                return out;
            auto it = seen.find(t);
            if (it == seen.end()) {
                seen[t] = st;
                work.push_back(t);
            } else if (it->second != st) {
                return out;
            }
        }
    }
    /* instructions the entry does not reach are translated too: they read the frame as they find it */
    if (seen.size() != f.nodes.size())
        return out;
    /* a word whose every overlapping access is a plain 32-bit one at its
     * height: the accesses that overlap the word at c (those starting below
     * c + 4, less those ending at or below c) are the plain ones at c */
    std::set<int> cand;
    std::vector<long long> starts, ends;
    std::map<int, u64> plain_at;
    for (const fs_access &x : acc) {
        if (x.ok && x.lo + 4 <= 0)
            cand.insert(x.lo);
        starts.push_back(x.lo);
        ends.push_back((long long)x.lo + std::max(x.size, 0));
        if (x.ok && x.size > 0)
            plain_at[x.lo]++;
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    for (int c : cand) {
        p->frame_slot_steps++;
        u64 overlapping = (u64)(std::lower_bound(starts.begin(), starts.end(), (long long)c + 4) - starts.begin()) -
                          (u64)(std::upper_bound(ends.begin(), ends.end(), (long long)c) - ends.begin());
        if (overlapping == plain_at[c])
            out.offsets.insert(c);
    }
    for (const fs_access &x : acc)
        if (x.ok && out.offsets.count(x.lo))
            out.access[{x.addr, x.op}] = x.lo;
    return out;
}

/* summary.cpp: what each translated function does to the guest registers and
 * flags as its direct callers see them, and the stores and reloads that follow.
 *
 * A function's summary says which registers it may read at entry (use) and
 * change in cpu (mod), which flags it reads at entry (fin) and may change
 * (fmod), which flags its callers read after it returns (fret), and whether it
 * can reach a call-out that sees all of cpu (observes: INT, indirect and far
 * calls, natives, the periodic service, an exit to unknown code).  A direct
 * CALL of a function that observes nothing stores only the dirty registers
 * and flags that the callee reads or may change, and reloads only what it may
 * change; a RET computes and stores only the flags some caller reads, where
 * every caller is a known direct CALL.  Everywhere else, and whenever a
 * function's stack use is not plain (its RET might not find the expected
 * return address), everything is stored and reloaded as before.
 *
 * Registers and flags are tracked as dirty (the variable may differ from cpu)
 * from entry on; every store point stores only dirty ones: a clean variable
 * holds what cpu holds. */
#include "translator.h"

#include <climits>
#include <map>

enum { RB_ESP = 1 << 4, RB_EBP = 1 << 5, RB_ALL = 255 };

static const int UNKNOWN = INT_MIN;

/* ---- one instruction ---------------------------------------------------------- */

static int reg_bit(ZydisRegister r)
{
    if (r == ZYDIS_REGISTER_NONE)
        return 0;
    ZydisRegisterClass c = ZydisRegisterGetClass(r);
    int id = ZydisRegisterGetId(r);
    if (c == ZYDIS_REGCLASS_GPR8)
        return id < 8 ? 1 << (id & 3) : 0;
    if (c == ZYDIS_REGCLASS_GPR16 || c == ZYDIS_REGCLASS_GPR32)
        return id < 8 ? 1 << id : 0;
    return 0;
}

/* Registers an instruction reads and writes; a write of fewer than 32 bits
 * also reads the register (the other bits are kept). */
static void reg_effects(const xl_insn &in, int *read, int *write)
{
    *read = *write = 0;
    if (!in.ok)
        return;
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            int b = reg_bit(o.reg.value);
            if (o.actions & ZYDIS_OPERAND_ACTION_MASK_READ)
                *read |= b;
            if (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) {
                *write |= b;
                if (o.size < 32 || (o.actions & ZYDIS_OPERAND_ACTION_CONDWRITE))
                    *read |= b;
            }
        } else if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            *read |= reg_bit(o.mem.base) | reg_bit(o.mem.index);
        }
    }
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_INSD:
    case ZYDIS_MNEMONIC_OUTSB: case ZYDIS_MNEMONIC_OUTSW: case ZYDIS_MNEMONIC_OUTSD:
        /* the element loop moves esi, edi and ecx as far as it runs */
        *read |= 0xC7;  /* eax, ecx, edx, esi, edi */
        *write |= 0xC3; /* eax, ecx, esi, edi; every write is partial */
        break;
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR:
    case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_CMPXCHG8B:
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        *read |= *write | 2; /* kept when the condition fails */
        break;
    case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_PUSHA:
    case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_POPA:
        *read = *write = RB_ALL;
        break;
    case ZYDIS_MNEMONIC_ENTER: case ZYDIS_MNEMONIC_LEAVE:
        *read |= RB_ESP | RB_EBP;
        *write |= RB_ESP | RB_EBP;
        break;
    default:
        break;
    }
}

static int flag_bits(ZydisAccessedFlagsMask m)
{
    int f = 0;
    if (m & ZYDIS_CPUFLAG_CF) f |= F_CF;
    if (m & ZYDIS_CPUFLAG_ZF) f |= F_ZF;
    if (m & ZYDIS_CPUFLAG_SF) f |= F_SF;
    if (m & ZYDIS_CPUFLAG_OF) f |= F_OF;
    if (m & ZYDIS_CPUFLAG_PF) f |= F_PF;
    if (m & ZYDIS_CPUFLAG_AF) f |= F_AF;
    return f;
}

/* Flags whose variables the instruction may assign. */
static int flag_writes(const xl_node &n)
{
    int w = n.def;
    const xl_insn &in = *n.in;
    if (in.ok && in.zi.cpu_flags) {
        const ZydisAccessedFlags *a = in.zi.cpu_flags;
        w |= flag_bits(a->modified | a->set_0 | a->set_1 | a->undefined);
    }
    if (in.ok && n.use && !n.def && in.zi.mnemonic != ZYDIS_MNEMONIC_PUSHFD && in.zi.mnemonic != ZYDIS_MNEMONIC_PUSHF &&
        in.zi.mnemonic != ZYDIS_MNEMONIC_LAHF && n.flow != FLOW_JCC)
        w |= n.use; /* shifts and string compares that may keep or write them */
    return w;
}

static bool is_native(const xl_program *p, u32 a) { return p->profile.natives.count(a) != 0; }

/* How an instruction meets the rest of the program. */
enum site_kind {
    SITE_PLAIN,
    SITE_CALL,      /* direct CALL of a translated function */
    SITE_OBSERVER,  /* call-out that sees all of cpu and may change it, then continues */
    SITE_RET,       /* near RET */
    SITE_EXIT,      /* other exits: RETF, IRETD, indirect JMP, HLT */
    SITE_END        /* traps and calls that never come back: no store needed */
};

static site_kind site_of(const xl_program *p, const xl_node &n)
{
    const xl_insn &in = *n.in;
    if (!in.ok || n.flow == FLOW_UNDECODABLE)
        return SITE_END;
    ZydisMnemonic m = in.zi.mnemonic;
    if (n.flow == FLOW_CALL) {
        if (!image_is_code(p->image, n.target) && !is_native(p, n.target))
            return SITE_END; /* rt_undecodable */
        if (p->noreturn.count(n.target) || is_native(p, n.target) || !p->functions.count(n.target))
            return SITE_OBSERVER;
        return SITE_CALL;
    }
    if (n.flow == FLOW_TERMINATE || m == ZYDIS_MNEMONIC_INT)
        return SITE_OBSERVER;
    if (m == ZYDIS_MNEMONIC_CALL) {
        /* indirect or far: a call-out only in the forms that are carried out */
        const ZydisDecodedOperand &o = in.ops[0];
        bool mem_ok = o.type != ZYDIS_OPERAND_TYPE_MEMORY ||
                      (o.mem.type == ZYDIS_MEMOP_TYPE_MEM && (o.mem.base == ZYDIS_REGISTER_NONE || reg_bit(o.mem.base)) &&
                       (o.mem.index == ZYDIS_REGISTER_NONE || reg_bit(o.mem.index)));
        if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR)
            return o.type == ZYDIS_OPERAND_TYPE_MEMORY && in.zi.operand_width == 32 && mem_ok ? SITE_OBSERVER : SITE_PLAIN;
        if (o.type == ZYDIS_OPERAND_TYPE_POINTER || in.zi.operand_width != 32 || !mem_ok ||
            (o.type == ZYDIS_OPERAND_TYPE_MEMORY && o.size != 32) ||
            (o.type == ZYDIS_OPERAND_TYPE_REGISTER && !reg_bit(o.reg.value)))
            return SITE_PLAIN;
        return SITE_OBSERVER;
    }
    if (m == ZYDIS_MNEMONIC_RET && in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR)
        return SITE_RET;
    if (n.flow == FLOW_EXIT)
        return SITE_EXIT;
    return SITE_PLAIN;
}

static bool is_poll(const xl_node &n)
{
    return (n.flow == FLOW_JCC || n.flow == FLOW_JMP) && !n.tail && n.target <= n.in->addr;
}

/* ---- stack use: does every RET find the expected return address? ------------- */

struct stack_state {
    bool seen = false;
    int h = 0;                 /* bytes below the entry esp; UNKNOWN when not known */
    int ebp_h = UNKNOWN;       /* ebp as such a height, when it holds one */
    int entry = RB_ALL;        /* registers that hold their entry value */
    bool prologue = true;      /* only pushes and mov ebp, esp so far */
    std::map<int, int> slots;  /* height -> register (bit 8: pushed in the prologue) */

    bool operator==(const stack_state &o) const
    {
        return seen == o.seen && h == o.h && ebp_h == o.ebp_h && entry == o.entry && prologue == o.prologue &&
               slots == o.slots;
    }
};

static void merge_stack(stack_state *to, const stack_state &from)
{
    if (!to->seen) {
        *to = from;
        to->seen = true;
        return;
    }
    if (to->h != from.h)
        to->h = UNKNOWN;
    if (to->ebp_h != from.ebp_h)
        to->ebp_h = UNKNOWN;
    to->entry &= from.entry;
    to->prologue = to->prologue && from.prologue;
    for (auto it = to->slots.begin(); it != to->slots.end();) {
        auto f = from.slots.find(it->first);
        if (f == from.slots.end() || f->second != it->second)
            it = to->slots.erase(it);
        else
            ++it;
    }
}

static void forget_slots(stack_state *s, int lo, int hi)
{
    for (auto it = s->slots.begin(); it != s->slots.end();) {
        if (it->first - 3 < hi && it->first + 3 > lo)
            it = s->slots.erase(it);
        else
            ++it;
    }
}

struct stack_result {
    bool precise = true;
    int ret_pop = -2;
    int pres = RB_ALL;
};

static void note_pop(stack_result *r, int pop)
{
    if (r->ret_pop == -2)
        r->ret_pop = pop;
    else if (r->ret_pop != pop)
        r->precise = false;
}

static bool is_reg(const ZydisDecodedOperand &o, ZydisRegister r)
{
    return o.type == ZYDIS_OPERAND_TYPE_REGISTER && o.reg.value == r;
}

/* The state after one instruction that is no call-out. */
static void stack_step(const xl_node &n, stack_state *s, stack_result *res)
{
    const xl_insn &in = *n.in;
    ZydisMnemonic m = in.zi.mnemonic;
    int rd = 0, wr = 0;
    reg_effects(in, &rd, &wr);
    bool prologue_insn = false;
    const ZydisDecodedOperand &o0 = in.ops[0];
    const ZydisDecodedOperand &o1 = in.ops[1];
    int h = s->h;
    auto known = [&](void) { return s->h != UNKNOWN; };

    /* memory written at a known place on the stack */
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) ||
            o.mem.type != ZYDIS_MEMOP_TYPE_MEM || o.mem.index != ZYDIS_REGISTER_NONE)
            continue;
        if (m == ZYDIS_MNEMONIC_PUSH || m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_PUSHFD ||
            m == ZYDIS_MNEMONIC_PUSHF || m == ZYDIS_MNEMONIC_PUSHAD || m == ZYDIS_MNEMONIC_ENTER)
            continue; /* the push itself: below the current top */
        int base_h = UNKNOWN;
        if (o.mem.base == ZYDIS_REGISTER_ESP)
            base_h = s->h;
        else if (o.mem.base == ZYDIS_REGISTER_EBP)
            base_h = s->ebp_h;
        else
            continue; /* through another pointer: taken not to reach this frame's saved words */
        if (base_h == UNKNOWN) {
            if (o.mem.base == ZYDIS_REGISTER_ESP)
                res->precise = false;
            continue;
        }
        int off = -base_h + (int)o.mem.disp.value; /* offset from the entry esp */
        int size = o.size / 8 ? o.size / 8 : 4;
        if (off < 4 && off + size > 0)
            res->precise = false; /* the return address itself */
        for (auto it = s->slots.begin(); it != s->slots.end();) {
            int so = -it->first;
            if (so < off + size && so + 4 > off)
                it = s->slots.erase(it);
            else
                ++it;
        }
    }

    switch (m) {
    case ZYDIS_MNEMONIC_PUSH: {
        int w = in.zi.operand_width / 8;
        if (!known())
            break;
        s->h = h + w;
        forget_slots(s, s->h - 3, s->h + 4);
        int b = o0.type == ZYDIS_OPERAND_TYPE_REGISTER && o0.size == 32 ? reg_bit(o0.reg.value) : 0;
        if (b && (s->entry & b)) {
            int id = 0;
            while (!(b & (1 << id)))
                id++;
            s->slots[s->h] = id | (s->prologue ? 256 : 0);
        }
        prologue_insn = b != 0;
        wr &= ~RB_ESP;
        break;
    }
    case ZYDIS_MNEMONIC_POP: {
        int w = in.zi.operand_width / 8;
        int b = o0.type == ZYDIS_OPERAND_TYPE_REGISTER ? reg_bit(o0.reg.value) : 0;
        if (!known()) {
            s->entry &= ~wr;
            if (b == RB_EBP)
                s->ebp_h = UNKNOWN;
            return;
        }
        bool restores = false;
        auto it = s->slots.find(h);
        if (b && o0.size == 32 && it != s->slots.end() && (1 << (it->second & 255)) == b)
            restores = true;
        s->h = h - w;
        for (auto j = s->slots.begin(); j != s->slots.end();)
            j = j->first > s->h ? s->slots.erase(j) : std::next(j);
        s->entry &= ~wr;
        if (restores)
            s->entry |= b;
        if (b == RB_EBP)
            s->ebp_h = UNKNOWN;
        s->prologue = false;
        return;
    }
    case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSHF:
        if (known())
            s->h = h + in.zi.operand_width / 8;
        wr &= ~RB_ESP;
        break;
    case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_POPF:
        if (known())
            s->h = h - in.zi.operand_width / 8;
        wr &= ~RB_ESP;
        break;
    case ZYDIS_MNEMONIC_PUSHAD:
        if (known())
            s->h = h + 32;
        wr = 0;
        break;
    case ZYDIS_MNEMONIC_POPAD:
        if (known())
            s->h = h - 32;
        wr &= ~RB_ESP;
        s->ebp_h = UNKNOWN;
        break;
    case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_ADD:
        if (is_reg(o0, ZYDIS_REGISTER_ESP) && o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            int v = (int)o1.imm.value.s;
            if (known())
                s->h = m == ZYDIS_MNEMONIC_SUB ? h + v : h - v;
            wr &= ~RB_ESP;
        }
        break;
    case ZYDIS_MNEMONIC_LEA:
        if (is_reg(o0, ZYDIS_REGISTER_ESP) && o1.mem.index == ZYDIS_REGISTER_NONE) {
            int d = (int)o1.mem.disp.value;
            if (o1.mem.base == ZYDIS_REGISTER_ESP)
                s->h = known() ? h - d : UNKNOWN;
            else if (o1.mem.base == ZYDIS_REGISTER_EBP)
                s->h = s->ebp_h != UNKNOWN ? s->ebp_h - d : UNKNOWN;
            else
                s->h = UNKNOWN;
            wr &= ~RB_ESP;
        }
        break;
    case ZYDIS_MNEMONIC_MOV:
        if (is_reg(o0, ZYDIS_REGISTER_ESP) && is_reg(o1, ZYDIS_REGISTER_EBP)) {
            s->h = s->ebp_h;
            wr &= ~RB_ESP;
        } else if (is_reg(o0, ZYDIS_REGISTER_EBP) && is_reg(o1, ZYDIS_REGISTER_ESP)) {
            s->ebp_h = h;
            s->entry &= ~RB_EBP;
            prologue_insn = true;
            wr &= ~RB_EBP;
        }
        break;
    case ZYDIS_MNEMONIC_LEAVE: {
        int top = s->ebp_h;
        s->entry &= ~RB_EBP;
        if (top != UNKNOWN) {
            auto it = s->slots.find(top);
            if (it != s->slots.end() && (it->second & 255) == 5)
                s->entry |= RB_EBP;
            s->h = top - 4;
            for (auto j = s->slots.begin(); j != s->slots.end();)
                j = j->first > s->h ? s->slots.erase(j) : std::next(j);
        } else {
            s->h = UNKNOWN;
        }
        s->ebp_h = UNKNOWN;
        s->prologue = false;
        return;
    }
    case ZYDIS_MNEMONIC_ENTER:
        if (known() && (o1.imm.value.u & 31) == 0) {
            s->h = h + 4;
            s->ebp_h = s->h;
            s->h += (int)(o0.imm.value.u & 0xFFFF);
        } else {
            s->h = UNKNOWN;
            s->ebp_h = UNKNOWN;
        }
        s->entry &= ~RB_EBP;
        s->prologue = false;
        return;
    default:
        break;
    }
    if (wr & RB_ESP)
        s->h = UNKNOWN; /* esp set some other way */
    if (wr & RB_EBP)
        s->ebp_h = UNKNOWN;
    s->entry &= ~wr;
    if (!prologue_insn)
        s->prologue = false;
}

/* Effects of a call-out on the stack state. */
static void stack_callout(const xl_program *p, const xl_node &n, site_kind k, stack_state *s)
{
    if (k == SITE_CALL) {
        const xl_summary &g = p->summaries.at(n.target);
        if (!g.precise || g.ret_pop == -1)
            s->h = UNKNOWN;
        else if (s->h != UNKNOWN && g.ret_pop > 0)
            s->h -= g.ret_pop;
        s->entry &= ~g.mod;
        if (g.mod & RB_EBP)
            s->ebp_h = UNKNOWN;
    } else {
        /* INT keeps esp; an indirect, far or native call may release anything */
        if (!(n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_INT))
            s->h = UNKNOWN;
        s->entry = 0;
        s->ebp_h = UNKNOWN;
    }
    /* the callee may write its arguments: only the words saved in the prologue stay known */
    for (auto it = s->slots.begin(); it != s->slots.end();)
        it = (it->second & 256) ? std::next(it) : s->slots.erase(it);
    s->prologue = false;
}

static stack_result analyse_stack(const xl_program *p, const xl_function &f)
{
    stack_result res;
    std::map<u32, stack_state> in;
    in[f.entry].seen = true;
    std::vector<u32> work{f.entry};
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        const xl_node &n = f.nodes.at(a);
        stack_state s = in[a];
        site_kind k = site_of(p, n);
        const xl_insn &ins = *n.in;
        bool goes_on = true;
        if (k == SITE_END)
            goes_on = false;
        if (n.flow == FLOW_TERMINATE)
            goes_on = false;
        if (k == SITE_EXIT) {
            res.precise = false;
            goes_on = false;
        }
        if (k == SITE_RET) {
            if (s.h != 0)
                res.precise = false;
            note_pop(&res, ins.zi.operand_count_visible ? (int)(ins.ops[0].imm.value.u & 0xFFFF) : 0);
            res.pres &= s.entry;
            goes_on = false;
        }
        if (n.tail) {
            if (s.h != 0 || is_native(p, n.target) || !p->summaries.count(n.target)) {
                res.precise = false;
            } else {
                const xl_summary &g = p->summaries.at(n.target);
                if (!g.precise || g.ret_pop == -1)
                    res.precise = false;
                else if (g.ret_pop != -2)
                    note_pop(&res, g.ret_pop);
                res.pres &= s.entry & ~g.mod;
            }
        }
        if (!goes_on)
            continue;
        if (k == SITE_CALL || k == SITE_OBSERVER) {
            if (k == SITE_OBSERVER && n.flow == FLOW_CALL && p->noreturn.count(n.target))
                continue;
            stack_callout(p, n, k, &s);
        } else {
            stack_step(n, &s, &res);
        }
        for (u32 t : n.succ) {
            stack_state before = in[t];
            merge_stack(&in[t], s);
            if (!(before == in[t]))
                work.push_back(t);
        }
    }
    if (res.ret_pop == -1)
        res.precise = false;
    if (!res.precise)
        res.pres = 0;
    return res;
}

/* ---- one function with the current summaries ---------------------------------- */

static const xl_summary &callee(const xl_program *p, u32 a) { return p->summaries.at(a); }

static bool callee_observes(const xl_program *p, const xl_node &n)
{
    return is_native(p, n.target) || !p->summaries.count(n.target) || callee(p, n.target).observes;
}

/* Flags live on entry to node sn, given its live_out. */
static int flags_in(const xl_program *p, const xl_node &sn)
{
    site_kind k = site_of(p, sn);
    if (k == SITE_CALL && !callee_observes(p, sn))
        return sn.live_out | callee(p, sn.target).fin;
    if (k == SITE_CALL || k == SITE_OBSERVER)
        return F_ALL;
    return (sn.live_out & ~sn.def) | sn.use;
}

/* Flags read by the exit or tail call of n itself. */
static int flags_at_exit(const xl_program *p, const xl_node &n, int fret)
{
    site_kind k = site_of(p, n);
    int out = 0;
    if (k == SITE_RET)
        out = fret;
    else if (k == SITE_EXIT)
        out = n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_HLT ? 0 : F_ALL;
    if (n.tail)
        out |= callee_observes(p, n) ? F_ALL : callee(p, n.target).fin | fret;
    return out;
}

static void flag_liveness(const xl_program *p, xl_function *f, int fret)
{
    for (auto &kv : f->nodes)
        kv.second.live_out = 0;
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = f->nodes.rbegin(); it != f->nodes.rend(); ++it) {
            xl_node &n = it->second;
            int out = flags_at_exit(p, n, fret);
            for (u32 s : n.succ)
                out |= flags_in(p, f->nodes.at(s));
            if (out != n.live_out) {
                n.live_out = out;
                changed = true;
            }
        }
    }
}

struct dirty_state {
    bool seen = false;
    int regs = 0, flags = 0;
};

/* Dirty registers and flags forward from entry; fills the store and reload sets. */
static void traffic(const xl_program *p, xl_function *f, int fret)
{
    std::map<u32, dirty_state> in;
    in[f->entry].seen = true;
    std::vector<u32> work{f->entry};
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        xl_node &n = f->nodes.at(a);
        dirty_state d = in[a];
        int rd = 0, wr = 0;
        reg_effects(*n.in, &rd, &wr);
        int fw = flag_writes(n);
        site_kind k = site_of(p, n);
        int regs_here = d.regs | RB_ESP;
        n.st_regs = regs_here;
        n.st_flags = d.flags;
        n.ld_regs = RB_ALL;
        n.ld_flags = F_ALL;
        dirty_state out = d;
        switch (k) {
        case SITE_CALL:
            if (!callee_observes(p, n)) {
                const xl_summary &g = callee(p, n.target);
                n.st_regs = regs_here & (g.use | g.mod | RB_ESP);
                n.st_flags = d.flags & (g.fin | (g.fmod & n.live_out));
                n.ld_regs = g.mod | RB_ESP;
                n.ld_flags = g.fmod;
                out.regs = regs_here & ~n.st_regs & ~n.ld_regs;
                out.flags = d.flags & ~n.st_flags & ~n.ld_flags;
            } else {
                out.regs = out.flags = 0;
            }
            break;
        case SITE_OBSERVER:
            out.regs = out.flags = 0;
            break;
        case SITE_RET:
            n.st_flags = d.flags & fret;
            break;
        case SITE_EXIT:
        case SITE_END:
            break;
        case SITE_PLAIN:
            out.regs |= wr;
            out.flags |= fw;
            break;
        }
        if (n.tail)
            n.st_flags = d.flags & flags_at_exit(p, n, fret);
        if (is_poll(n)) {
            n.poll_regs = regs_here;
            n.poll_flags = d.flags & n.live_out;
        }
        for (u32 s : n.succ) {
            dirty_state &t = in[s];
            int r = t.regs | out.regs, fl = t.flags | out.flags;
            if (!t.seen || r != t.regs || fl != t.flags) {
                t.seen = true;
                t.regs = r;
                t.flags = fl;
                work.push_back(s);
            }
        }
    }
}

/* Registers whose value in cpu a call or tail call of n relies on. */
static int callee_regs(const xl_program *p, const xl_node &n)
{
    if (site_of(p, n) == SITE_OBSERVER || callee_observes(p, n))
        return RB_ALL;
    const xl_summary &g = callee(p, n.target);
    return g.use | g.mod;
}

/* Registers live at entry, two ways.  *vars: the variables that must hold
 * their entry value, read before written, counting every store as a read of
 * the registers it stores (the entry loads).  Returned: the registers whose
 * entry value must be in cpu, which adds what callees read there and, at a
 * poll, every register: the periodic service sees all of cpu, and what this
 * function has not changed is stored by its caller. */
static int reg_liveness(const xl_program *p, const xl_function &f, int *vars)
{
    std::map<u32, int> live_in, var_in;
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = f.nodes.rbegin(); it != f.nodes.rend(); ++it) {
            const xl_node &n = it->second;
            int rd = 0, wr = 0;
            reg_effects(*n.in, &rd, &wr);
            site_kind k = site_of(p, n);
            int out = 0, vout = 0;
            for (u32 s : n.succ) {
                out |= live_in[s];
                vout |= var_in[s];
            }
            int v, vv;
            switch (k) {
            case SITE_CALL:
            case SITE_OBSERVER:
                /* what the callee reads, and what it may leave as it was
                 * for the reload, is in cpu: stored, or as loaded at entry */
                v = (out & ~n.ld_regs) | n.st_regs | rd | callee_regs(p, n);
                vv = (vout & ~n.ld_regs) | n.st_regs | rd;
                break;
            case SITE_RET:
            case SITE_EXIT:
                v = out | n.st_regs | rd;
                vv = vout | n.st_regs | rd;
                break;
            case SITE_END:
                v = out | rd;
                vv = vout | rd;
                break;
            default:
                v = (out & ~(wr & ~rd)) | rd;
                vv = (vout & ~(wr & ~rd)) | rd;
                break;
            }
            if (n.tail) {
                v |= n.st_regs | callee_regs(p, n);
                vv |= n.st_regs;
            }
            if (is_poll(n)) {
                v |= RB_ALL;
                vv |= n.poll_regs;
            }
            if (v != live_in[it->first] || vv != var_in[it->first]) {
                live_in[it->first] = v;
                var_in[it->first] = vv;
                changed = true;
            }
        }
    }
    *vars = var_in[f.entry] | RB_ESP;
    return live_in[f.entry] | RB_ESP;
}

/* The function's own summary from its body and the current summaries. */
static xl_summary summarise(const xl_program *p, xl_function *f, const xl_summary &old)
{
    xl_summary s;
    s.fret = old.fret;
    stack_result st = analyse_stack(p, *f);
    s.precise = st.precise;
    s.ret_pop = st.ret_pop;
    s.pres = st.pres;
    bool observes = !st.precise;
    int mod = 0, fmod = 0;
    for (auto &kv : f->nodes) {
        const xl_node &n = kv.second;
        int rd = 0, wr = 0;
        reg_effects(*n.in, &rd, &wr);
        mod |= wr;
        fmod |= flag_writes(n);
        site_kind k = site_of(p, n);
        if (k == SITE_OBSERVER || k == SITE_EXIT)
            observes = true;
        if (k == SITE_CALL || n.tail) {
            if (callee_observes(p, n)) {
                observes = true;
            } else {
                mod |= callee(p, n.target).mod;
                fmod |= callee(p, n.target).fmod;
            }
        }
    }
    int fret = s.precise ? s.fret : F_ALL;
    flag_liveness(p, f, fret);
    traffic(p, f, fret);
    int vars = 0;
    int use = reg_liveness(p, *f, &vars);
    const xl_node &e = f->nodes.at(f->entry);
    f->entry_regs = vars;
    f->entry_flags = flags_in(p, e) | flags_at_exit(p, e, fret);
    s.observes = observes;
    if (observes) {
        s.use = s.mod = RB_ALL;
        s.fin = s.fmod = F_ALL;
    } else {
        s.use = use;
        s.mod = (mod & ~s.pres) | RB_ESP;
        s.fin = f->entry_flags;
        s.fmod = fmod & fret;
    }
    return s;
}

/* ---- the whole program ------------------------------------------------------------ */

/* Entries that something other than a direct CALL or JMP may reach: the
 * program entry, profile entries, hooks, and every address whose value stands
 * anywhere in the image (function pointers, tables, pushed addresses). */
static std::set<u32> unknown_callers(const xl_program *p)
{
    std::set<u32> u;
    u.insert(p->image.entry);
    u.insert(p->image.code_refs.begin(), p->image.code_refs.end());
    u.insert(p->profile.entries.begin(), p->profile.entries.end());
    for (auto &h : p->profile.hooks)
        u.insert(h.first);
    for (const xl_object &o : p->image.objects) {
        const std::vector<u8> &b = o.bytes;
        for (size_t i = 0; i + 4 <= b.size(); i++) {
            u32 v = (u32)b[i] | (u32)b[i + 1] << 8 | (u32)b[i + 2] << 16 | (u32)b[i + 3] << 24;
            if (p->functions.count(v))
                u.insert(v);
        }
    }
    return u;
}

static bool same(const xl_summary &a, const xl_summary &b)
{
    return a.observes == b.observes && a.precise == b.precise && a.ret_pop == b.ret_pop && a.use == b.use &&
           a.mod == b.mod && a.pres == b.pres && a.fin == b.fin && a.fmod == b.fmod && a.fret == b.fret;
}

/* The new value only ever widens the old one, so that the rounds settle. */
static xl_summary widen(const xl_summary &old, const xl_summary &now)
{
    xl_summary s = now;
    s.observes = old.observes || now.observes;
    s.precise = old.precise && now.precise;
    if (old.ret_pop != -2 && now.ret_pop != old.ret_pop)
        s.ret_pop = now.ret_pop == -2 ? old.ret_pop : -1;
    s.use |= old.use;
    s.mod |= old.mod;
    s.pres &= old.pres;
    s.fin |= old.fin;
    s.fmod |= old.fmod;
    s.fret |= old.fret;
    return s;
}

static void reset_traffic(xl_program *p)
{
    for (auto &fk : p->functions) {
        xl_function &f = fk.second;
        f.entry_regs = RB_ALL;
        f.entry_flags = F_ALL;
        for (auto &nk : f.nodes) {
            xl_node &n = nk.second;
            n.st_regs = n.ld_regs = n.poll_regs = RB_ALL;
            n.st_flags = n.ld_flags = n.poll_flags = F_ALL;
        }
    }
}

#define SUMMARY_ROUNDS 60

bool compute_summaries(xl_program *p)
{
    std::set<u32> open_callers = unknown_callers(p);
    p->summaries.clear();
    for (auto &fk : p->functions) {
        xl_summary s;
        if (open_callers.count(fk.first))
            s.fret = F_ALL;
        p->summaries[fk.first] = s;
    }
    for (int round = 0; round < SUMMARY_ROUNDS; round++) {
        bool changed = false;
        for (auto &fk : p->functions) {
            xl_summary &old = p->summaries[fk.first];
            xl_summary now = widen(old, summarise(p, &fk.second, old));
            if (!same(now, old)) {
                old = now;
                changed = true;
            }
        }
        /* the flags read after each direct CALL and passed on by tail calls */
        std::map<u32, int> fret;
        for (auto &fk : p->functions) {
            const xl_summary &self = p->summaries[fk.first];
            for (auto &nk : fk.second.nodes) {
                const xl_node &n = nk.second;
                if (!p->summaries.count(n.target))
                    continue;
                if (n.flow == FLOW_CALL && site_of(p, n) == SITE_CALL)
                    fret[n.target] |= n.live_out;
                if (n.tail)
                    fret[n.target] |= self.precise ? self.fret : F_ALL;
            }
        }
        for (auto &fk : p->functions) {
            xl_summary &s = p->summaries[fk.first];
            int v = s.fret | fret[fk.first] | (s.precise ? 0 : F_ALL);
            if (v != s.fret) {
                s.fret = v;
                changed = true;
            }
        }
        if (!changed)
            return true;
    }
    p->summaries.clear();
    reset_traffic(p);
    return false;
}

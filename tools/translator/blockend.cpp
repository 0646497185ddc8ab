/* blockend.cpp: where blocks end and which routines never return.
 *
 * An INT 21h whose AH is known to be 4Ch (the DOS terminate function) ends
 * its block, and so does an instruction after which execution would run into
 * bytes that are not code.  A routine never returns when every path through
 * it ends in such a terminate INT or in a call of (or a jump into) another
 * routine that never returns. */
#include "translator.h"

enum { AH_UNSEEN = -2, AH_UNKNOWN = -1 };

static bool writes_ah(const xl_insn &in)
{
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        ZydisRegister r = o.reg.value;
        if (r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_AX || r == ZYDIS_REGISTER_EAX)
            return true;
    }
    return false;
}

/* AH after the instruction, given AH before it. */
static int ah_after(const xl_node &n, int ah)
{
    const xl_insn &in = *n.in;
    if (!in.ok)
        return AH_UNKNOWN;
    if (n.flow == FLOW_CALL || in.zi.mnemonic == ZYDIS_MNEMONIC_INT || in.zi.mnemonic == ZYDIS_MNEMONIC_CALL)
        return AH_UNKNOWN;
    if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        ZydisRegister r = in.ops[0].reg.value;
        u32 v = (u32)in.ops[1].imm.value.u;
        if (r == ZYDIS_REGISTER_AH)
            return (int)(v & 0xFF);
        if (r == ZYDIS_REGISTER_AX || r == ZYDIS_REGISTER_EAX)
            return (int)((v >> 8) & 0xFF);
    }
    return writes_ah(in) ? AH_UNKNOWN : ah;
}

static bool is_int21(const xl_insn &in)
{
    return in.ok && in.zi.mnemonic == ZYDIS_MNEMONIC_INT && (in.ops[0].imm.value.u & 0xFF) == 0x21;
}

bool block_ends_after(const xl_program *p, const xl_function *f, const xl_node &n)
{
    if (f->block_ends.count(n.in->addr))
        return true;
    return !image_is_code(p->image, n.next);
}

bool find_block_ends(const xl_program *p, xl_function *f)
{
    (void)p;
    std::map<u32, int> ah_in;
    for (auto &kv : f->nodes)
        ah_in[kv.first] = AH_UNSEEN;
    ah_in[f->entry] = AH_UNKNOWN;
    std::vector<u32> work{f->entry};
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        const xl_node &n = f->nodes.at(a);
        int out = ah_after(n, ah_in[a]);
        for (u32 s : n.succ) {
            int &cur = ah_in[s];
            int merged = cur == AH_UNSEEN ? out : cur == out ? out : AH_UNKNOWN;
            if (merged != cur) {
                cur = merged;
                work.push_back(s);
            }
        }
    }
    bool added = false;
    for (auto &kv : f->nodes)
        if (is_int21(*kv.second.in) && ah_in[kv.first] == 0x4C && f->block_ends.insert(kv.first).second)
            added = true;
    return added;
}

/* Every way out of the function ends in a terminate INT or in a routine that
 * never returns, and there is at least one such end. */
static bool never_returns(const xl_program *p, const xl_function &f)
{
    const std::set<u32> &nr = p->profile.noreturn;
    bool ends = false;
    for (auto &kv : f.nodes) {
        const xl_node &n = kv.second;
        if (!n.in->ok || n.flow == FLOW_EXIT || n.flow == FLOW_UNDECODABLE)
            return false;
        if (n.tail) {
            if (!nr.count(n.target))
                return false;
            ends = true;
        }
        if (n.flow == FLOW_CALL && !n.has_next) {
            if (!nr.count(n.target))
                return false; /* falls off into data after the call */
            ends = true;
        } else if ((n.flow == FLOW_NEXT || n.flow == FLOW_JCC) && !n.has_next) {
            if (!f.block_ends.count(n.in->addr))
                return false;
            ends = true;
        }
    }
    return ends;
}

bool find_noreturn(xl_program *p)
{
    bool added = false;
    for (;;) {
        bool changed = false;
        for (u32 e : p->entries) {
            if (p->profile.natives.count(e) || p->profile.noreturn.count(e))
                continue;
            xl_function f;
            build_function(p, e, &f);
            if (never_returns(p, f)) {
                p->profile.noreturn.insert(e);
                changed = true;
            }
        }
        if (!changed)
            return added;
        added = true;
    }
}

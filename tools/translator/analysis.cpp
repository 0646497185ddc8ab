/* analysis.cpp: decoding, entry discovery, function bodies, flag liveness
 * and the direction-flag state. */
#include "translator.h"

#include <algorithm>
#include <cstring>
#include <deque>

/* ---- decoding and the trap texts -------------------------------------------- */

static void fix_text(std::string *t, const ZydisDecodedInstruction &zi)
{
    std::string s = *t;
    /* far transfers with an immediate or memory pointer: "ljmp", "lcall" */
    if (s.compare(0, 8, "jmp far ") == 0)
        s = "ljmp " + s.substr(8);
    else if (s.compare(0, 9, "call far ") == 0)
        s = "lcall " + s.substr(9);
    /* memory operands: spaces around + and -, no "*1" */
    std::string o;
    bool in_mem = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '[')
            in_mem = true;
        else if (c == ']')
            in_mem = false;
        if (in_mem && c == '*' && i + 1 < s.size() && s[i + 1] == '1' && (i + 2 >= s.size() || s[i + 2] == ']' || s[i + 2] == '+' || s[i + 2] == '-')) {
            i++;
            continue;
        }
        if (in_mem && (c == '+' || c == '-')) {
            o += ' ';
            o += c;
            o += ' ';
            continue;
        }
        o += c;
    }
    s = o;
    /* the input string instructions name their operands */
    switch (zi.mnemonic) {
    case ZYDIS_MNEMONIC_INSB: s = "insb byte ptr es:[edi], dx"; break;
    case ZYDIS_MNEMONIC_INSW: s = "insw word ptr es:[edi], dx"; break;
    case ZYDIS_MNEMONIC_INSD: s = "insd dword ptr es:[edi], dx"; break;
    case ZYDIS_MNEMONIC_OUTSB: s = "outsb dx, byte ptr [esi]"; break;
    case ZYDIS_MNEMONIC_OUTSW: s = "outsw dx, word ptr [esi]"; break;
    case ZYDIS_MNEMONIC_OUTSD: s = "outsd dx, dword ptr [esi]"; break;
    default: break;
    }
    if (zi.attributes & ZYDIS_ATTRIB_HAS_REP) {
        if (s.compare(0, 4, "rep ") != 0)
            s = "rep " + s;
    }
    /* an instruction without operands is its mnemonic and one space; hlt alone has none */
    if (s.find(' ') == std::string::npos && s != "hlt")
        s += ' ';
    *t = s;
}

static ZydisDecoder decoder;
static ZydisFormatter formatter;
static bool decoder_ready;

static void decoder_init(void)
{
    if (decoder_ready)
        return;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, 0);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, 1);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_DISP_PADDING, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED);
    ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_RELATIVE, ZYDIS_PADDING_DISABLED);
    decoder_ready = true;
}

const xl_insn &decode_at(xl_program *p, u32 addr)
{
    auto it = p->insns.find(addr);
    if (it != p->insns.end())
        return it->second;
    decoder_init();
    xl_insn in;
    memset(&in.zi, 0, sizeof in.zi);
    in.addr = addr;
    in.ok = false;
    u32 avail = 0;
    const u8 *bytes = image_bytes(p->image, addr, &avail);
    if (bytes && image_is_code(p->image, addr)) {
        if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, avail > 15 ? 15 : avail, &in.zi, in.ops))) {
            in.ok = true;
            char buf[256];
            if (ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &in.zi, in.ops, in.zi.operand_count_visible,
                                                              buf, sizeof buf, addr, nullptr)))
                in.text = buf;
            else
                in.text = "?";
            fix_text(&in.text, in.zi);
        }
    }
    return p->insns.emplace(addr, in).first->second;
}

/* ---- control flow ------------------------------------------------------------ */

static bool is_jcc(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_JECXZ: case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        return true;
    default:
        return false;
    }
}

static bool rel_target(const xl_insn &in, u32 *target)
{
    for (int i = 0; i < in.zi.operand_count_visible; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && o.imm.is_relative) {
            *target = (u32)(in.addr + in.zi.length + (u32)o.imm.value.s);
            if (in.zi.operand_width == 16)
                *target &= 0xFFFF;
            return true;
        }
    }
    return false;
}

/* A CALL of the instruction right after it: control goes on where it would
 * anyway, so it is a push of that address (the get-address idiom), no call. */
bool xl_call_to_next(const xl_insn &in)
{
    u32 target = 0;
    return in.ok && in.zi.mnemonic == ZYDIS_MNEMONIC_CALL && in.zi.operand_width == 32 &&
           in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && rel_target(in, &target) &&
           target == in.addr + in.zi.length;
}

/* Whether the program stores into the bytes of the instruction's immediate
 * field k (0 or 1): it then holds whatever was stored when it runs. */
bool xl_imm_written(const xl_program *p, const xl_insn &in, int k)
{
    const auto &raw = in.zi.raw.imm[k];
    for (u32 b = 0; in.ok && raw.size && b < raw.size / 8u; b++)
        if (p->code_written.count(in.addr + raw.offset + b))
            return true;
    return false;
}

/* A near JMP, Jcc or CALL whose displacement the program rewrites: where it
 * goes is known only when it runs. */
bool xl_branch_rewritten(const xl_program *p, const xl_insn &in)
{
    if (!in.ok || in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR || in.zi.operand_count_visible < 1 ||
        in.ops[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !in.ops[0].imm.is_relative || xl_call_to_next(in))
        return false;
    return xl_imm_written(p, in, 0);
}

bool xl_computed_branch(const xl_program *p, const xl_node &n)
{
    return n.flow == FLOW_EXIT && n.in->ok && n.in->zi.mnemonic != ZYDIS_MNEMONIC_CALL && xl_branch_rewritten(p, *n.in);
}

enum { AH_UNKNOWN = -1 };

/* AH after an instruction, on its way to the next one or to its jump target:
 * a MOV of an immediate into AH, AX or EAX fixes it, unless the program
 * rewrites that immediate; any other write of AH and any call-out (the code
 * or service called may set it) leaves it unknown. */
static int ah_after(const xl_program *p, const xl_insn &in, int ah)
{
    if (!in.ok)
        return AH_UNKNOWN;
    ZydisMnemonic m = in.zi.mnemonic;
    if (m == ZYDIS_MNEMONIC_INT || (m == ZYDIS_MNEMONIC_CALL && !xl_call_to_next(in)) ||
        m == ZYDIS_MNEMONIC_POPAD || m == ZYDIS_MNEMONIC_POPA)
        return AH_UNKNOWN;
    if (m == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        /* an immediate the program rewrites or the profile patches is
         * known only when it runs */
        if (xl_imm_written(p, in, 0) || p->profile.patches.count(in.addr))
            return AH_UNKNOWN;
        ZydisRegister r = in.ops[0].reg.value;
        u32 v = (u32)in.ops[1].imm.value.u;
        if (r == ZYDIS_REGISTER_AH)
            return (int)(v & 0xFF);
        if (r == ZYDIS_REGISTER_AX || r == ZYDIS_REGISTER_EAX)
            return (int)((v >> 8) & 0xFF);
    }
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            (o.reg.value == ZYDIS_REGISTER_AH || o.reg.value == ZYDIS_REGISTER_AX || o.reg.value == ZYDIS_REGISTER_EAX))
            return AH_UNKNOWN;
    }
    return ah;
}

/* An INT 21h whose vector byte the program leaves as it is. */
static bool is_int21(const xl_program *p, const xl_insn &in)
{
    return in.ok && in.zi.mnemonic == ZYDIS_MNEMONIC_INT && (in.ops[0].imm.value.u & 0xFF) == 0x21 &&
           !xl_imm_written(p, in, 0);
}

/* INT 21h with AH = 4Ch on every path that reaches it (find_entries). */
static bool is_terminate(xl_program *p, const xl_insn &in)
{
    return is_int21(p, in) && p->terminates.count(in.addr);
}

/* Flow of one instruction; target and next as they apply. */
static xl_flow flow_of(xl_program *p, const xl_insn &in, u32 *target)
{
    if (!in.ok)
        return FLOW_UNDECODABLE;
    ZydisMnemonic m = in.zi.mnemonic;
    if (is_terminate(p, in))
        return FLOW_TERMINATE;
    /* a rewritten JMP or Jcc is a computed jump, a rewritten CALL an
     * indirect call */
    if (xl_branch_rewritten(p, in))
        return m == ZYDIS_MNEMONIC_CALL ? FLOW_NEXT : FLOW_EXIT;
    if (is_jcc(m))
        return rel_target(in, target) ? FLOW_JCC : FLOW_NEXT;
    switch (m) {
    case ZYDIS_MNEMONIC_JMP:
        if (in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && rel_target(in, target))
            return FLOW_JMP;
        if (in.ops[0].type == ZYDIS_OPERAND_TYPE_POINTER)
            return FLOW_NEXT; /* far jump with an immediate pointer: an unimplemented trap */
        return FLOW_EXIT;
    case ZYDIS_MNEMONIC_CALL:
        if (xl_call_to_next(in))
            return FLOW_NEXT;
        if (in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && rel_target(in, target))
            return FLOW_CALL;
        return FLOW_NEXT;
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_HLT:
        return FLOW_EXIT;
    default:
        return FLOW_NEXT;
    }
}

static bool is_native(const xl_program *p, u32 addr) { return p->profile.natives.count(addr) != 0; }

static bool is_hook(const xl_program *p, u32 addr)
{
    for (auto &h : p->profile.hooks)
        if (h.first == addr)
            return true;
    return false;
}

/* A native whose guest routine is not translated at all. */
static bool is_untranslated(const xl_program *p, u32 addr) { return is_native(p, addr) && !is_hook(p, addr); }

void xl_limit_passed(xl_program *p, const std::string &what)
{
    if (p->error.empty())
        p->error = what;
}

static void too_many_insns(xl_program *p)
{
    xl_limit_passed(p, xl_fmt("more than %llu instructions to translate, copies of shared code included "
                              "(the limit of --max-insns)", (unsigned long long)p->limits.insns));
}

/* The cases of computed jumps have the instructions' limit of their own:
 * each is an edge that every analysis follows and a line of the output, and
 * a jump through a variable has every instruction of its function for
 * cases, so that a body of n such jumps holds n * n of them. */
static bool too_many_cases(xl_program *p, u64 cases)
{
    if (p->cases_built + cases <= p->limits.insns)
        return false;
    xl_limit_passed(p, xl_fmt("more than %llu cases of computed jumps to translate, copies of shared code "
                              "included (the limit of --max-insns)", (unsigned long long)p->limits.insns));
    return true;
}

static u64 case_count(const xl_function &f)
{
    u64 n = 0;
    for (auto &kv : f.nodes)
        n += kv.second.cases.size();
    return n;
}

/* Where a rewritten JMP, Jcc or CALL may go besides where the image says:
 * where each constant store that fills its whole displacement sends it. */
static std::vector<u32> stored_targets(const xl_program *p, const xl_insn &in)
{
    std::vector<u32> out;
    const auto &raw = in.zi.raw.imm[0];
    u32 field = in.addr + raw.offset, bytes = raw.size / 8u;
    u32 next = in.addr + in.zi.length;
    /* the stores are ordered by address: only those into the field */
    for (auto it = p->code_stores.lower_bound(std::make_tuple(field, 0u, 0u));
         it != p->code_stores.end() && std::get<0>(*it) == field; ++it) {
        const auto &st = *it;
        if (std::get<1>(st) != bytes)
            continue;
        u32 v = std::get<2>(st);
        u32 disp = bytes == 1 ? (u32)(int32_t)(int8_t)v : bytes == 2 ? (u32)(int32_t)(int16_t)v : v;
        u32 t = next + disp;
        if (in.zi.operand_width == 16)
            t &= 0xFFFF;
        out.push_back(t);
    }
    return out;
}

/* The immediate fields whose bytes the entry search and the functions take
 * as fixed: the one that sets AH, AX or EAX, an INT vector, a displacement. */
static bool flow_field(const xl_insn &in)
{
    if (!in.ok)
        return false;
    ZydisMnemonic m = in.zi.mnemonic;
    if (m == ZYDIS_MNEMONIC_INT)
        return true;
    if (m == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return in.ops[0].reg.value == ZYDIS_REGISTER_AH || in.ops[0].reg.value == ZYDIS_REGISTER_AX ||
               in.ops[0].reg.value == ZYDIS_REGISTER_EAX;
    return in.zi.operand_count_visible >= 1 && in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
           in.ops[0].imm.is_relative;
}

bool xl_flow_bytes_newly_written(const xl_program *p, const std::set<u32> &known_written, size_t known_stores)
{
    if (p->code_written.size() == known_written.size() && p->code_stores.size() == known_stores)
        return false;
    for (const auto &kv : p->insns) {
        const xl_insn &in = kv.second;
        if (!flow_field(in) || !xl_imm_written(p, in, 0))
            continue;
        const auto &raw = in.zi.raw.imm[0];
        for (u32 b = 0; b < raw.size / 8u; b++)
            if (!known_written.count(in.addr + raw.offset + b))
                return true;
        /* the same bytes, but a store that sends a rewritten branch elsewhere */
        if (xl_branch_rewritten(p, in) && p->code_stores.size() != known_stores)
            return true;
    }
    return false;
}

void find_entries(xl_program *p)
{
    /* AH as it enters each instruction reached: the paths decide whether an
     * INT 21h is the terminate call, so its value is followed along them (an
     * entry starts unknown, a join of two values is unknown) and every
     * instruction is looked at again when its value changes, at most twice */
    std::map<u32, int> ah_at;
    std::vector<u32> todo;
    p->terminates.clear();
    auto reach = [&](u32 a, int ah) {
        auto it = ah_at.find(a);
        if (it == ah_at.end()) {
            ah_at.emplace(a, ah);
            todo.push_back(a);
        } else if (it->second != ah && it->second != AH_UNKNOWN) {
            it->second = AH_UNKNOWN;
            todo.push_back(a);
        }
    };
    auto add = [&](u32 a) {
        if (!image_is_code(p->image, a) && !is_native(p, a))
            return;
        p->entries.insert(a);
        reach(a, AH_UNKNOWN);
    };
    auto over_limits = [&]() {
        if (p->entries.size() > p->limits.functions)
            xl_limit_passed(p, xl_fmt("more than %llu functions (the limit of --max-functions)",
                                      (unsigned long long)p->limits.functions));
        else if (ah_at.size() > p->limits.insns)
            too_many_insns(p);
        return !p->error.empty();
    };
    add(p->image.entry);
    for (u32 a : p->image.code_refs)
        add(a);
    for (u32 a : p->profile.entries)
        add(a);
    for (auto &n : p->profile.natives)
        add(n.first);
    /* Everything reachable from any entry, following every transfer; the
     * direct CALL targets met on the way are entries too. */
    while (!todo.empty()) {
        u32 a = todo.back();
        todo.pop_back();
        if (is_untranslated(p, a))
            continue;
        if (over_limits())
            return;
        const xl_insn &in = decode_at(p, a);
        int ah = ah_at[a];
        if (is_int21(p, in)) {
            if (ah == 0x4C)
                p->terminates.insert(a);
            else
                p->terminates.erase(a);
        }
        u32 target = 0;
        xl_flow fl = flow_of(p, in, &target);
        u32 next = a + (in.ok ? in.zi.length : 0);
        int out = ah_after(p, in, ah);
        switch (fl) {
        case FLOW_NEXT: reach(next, out); break;
        case FLOW_JCC: reach(next, out); reach(target, out); break;
        case FLOW_JMP: reach(target, out); break;
        case FLOW_CALL:
            add(target);
            if (!p->noreturn.count(target))
                reach(next, AH_UNKNOWN);
            break;
        case FLOW_EXIT: case FLOW_TERMINATE: case FLOW_UNDECODABLE: break;
        }
        /* a rewritten branch goes on inside its function when it goes where
         * the image says or to any other instruction of the function, and
         * otherwise through the code map: the image's target of a CALL and
         * the targets that constant stores give are entries */
        if (xl_branch_rewritten(p, in)) {
            if (in.zi.mnemonic == ZYDIS_MNEMONIC_CALL && rel_target(in, &target))
                add(target);
            for (u32 t : stored_targets(p, in))
                add(t);
        }
    }
}

/* ---- flag effects -------------------------------------------------------------- */

static int cond_flags(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETNO:
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVNO:
        return F_OF;
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVNB:
        return F_CF;
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_CMOVZ: case ZYDIS_MNEMONIC_CMOVNZ: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        return F_ZF;
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVNBE:
        return F_CF | F_ZF;
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETNS:
    case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVNS:
        return F_SF;
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVNP:
        return F_PF;
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETNL:
    case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVNL:
        return F_SF | F_OF;
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_CMOVLE: case ZYDIS_MNEMONIC_CMOVNLE:
        return F_ZF | F_SF | F_OF;
    default:
        return 0;
    }
}

/* Whether the program rewrites the immediate byte of a shift count (it is
 * then read when the instruction runs and may be anything). */
static bool count_rewritten(const xl_program *p, const xl_insn &in)
{
    const auto &raw = in.zi.raw.imm[0];
    for (u32 b = 0; raw.size && b < raw.size / 8u; b++)
        if (p->code_written.count(in.addr + raw.offset + b))
            return true;
    return false;
}

/* Whether the shift or rotate count may be 0 at run time (then every flag is kept). */
static bool count_may_be_zero(const xl_program *p, const xl_insn &in, int count_op)
{
    const ZydisDecodedOperand &c = in.ops[count_op];
    if (c.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return (c.imm.value.u & 31) == 0 || count_rewritten(p, in);
    return true;
}

static bool count_is_zero(const xl_program *p, const xl_insn &in, int count_op)
{
    const ZydisDecodedOperand &c = in.ops[count_op];
    return c.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (c.imm.value.u & 31) == 0 && !count_rewritten(p, in);
}

/* Flags an instruction reads (use) and always writes (def). */
static void flag_effects(const xl_program *p, const xl_insn &in, int *use, int *def)
{
    *use = 0;
    *def = 0;
    if (!in.ok)
        return;
    ZydisMnemonic m = in.zi.mnemonic;
    int c = cond_flags(m);
    if (c) {
        *use = c;
        return;
    }
    bool rep = (in.zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
    switch (m) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST:
    case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_CMPXCHG:
    case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
        *def = F_ALL;
        break;
    case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SBB:
        *use = F_CF;
        *def = F_ALL;
        break;
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC:
        *def = F_ALL & ~F_CF;
        break;
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
        if (in.zi.address_width != 32)
            break; /* not carried out: the unimplemented trap leaves every flag */
        if (rep)
            *use = F_ALL; /* ECX = 0 keeps every flag */
        else
            *def = F_ALL;
        break;
    /* A shift whose count may be 0 neither reads nor always writes the flags:
     * a count of 0 passes them through, so they are live before it exactly
     * when they are live after it. */
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
        if (count_is_zero(p, in, 1))
            break;
        if (!count_may_be_zero(p, in, 1))
            *def = F_ALL;
        break;
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR:
        if (count_is_zero(p, in, 1))
            break;
        if (!count_may_be_zero(p, in, 1))
            *def = F_CF | F_OF;
        break;
    case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
        if (count_is_zero(p, in, 1))
            break;
        *use = F_CF | F_OF;
        if (!count_may_be_zero(p, in, 1))
            *def = F_OF;
        break;
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
        if (count_is_zero(p, in, 2))
            break;
        if (!count_may_be_zero(p, in, 2))
            *def = F_CF | F_ZF | F_SF | F_OF | F_PF;
        break;
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
        *def = F_CF;
        break;
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR:
        *def = F_ZF;
        break;
    case ZYDIS_MNEMONIC_TZCNT: case ZYDIS_MNEMONIC_LZCNT:
        *def = F_CF | F_ZF;
        break;
    case ZYDIS_MNEMONIC_CLC: case ZYDIS_MNEMONIC_STC:
        *def = F_CF;
        break;
    case ZYDIS_MNEMONIC_CMC:
        *use = F_CF;
        *def = F_CF;
        break;
    case ZYDIS_MNEMONIC_SAHF:
        *def = F_CF | F_PF | F_AF | F_ZF | F_SF;
        break;
    case ZYDIS_MNEMONIC_LAHF:
        *use = F_CF | F_PF | F_AF | F_ZF | F_SF;
        break;
    case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSHF:
        *use = F_ALL;
        break;
    case ZYDIS_MNEMONIC_POPFD:
        *def = F_ALL;
        break;
    case ZYDIS_MNEMONIC_POPF: /* 16 bits: not carried out, the unimplemented trap leaves every flag */
        break;
    default:
        x87_flag_effects(in, use, def);
        break;
    }
}

/* ---- functions -------------------------------------------------------------------- */

static bool loads_ds(const xl_insn &in)
{
    if (!in.ok)
        return false;
    if (in.zi.mnemonic == ZYDIS_MNEMONIC_LDS)
        return true;
    if ((in.zi.mnemonic == ZYDIS_MNEMONIC_MOV || in.zi.mnemonic == ZYDIS_MNEMONIC_POP) &&
        in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && in.ops[0].reg.value == ZYDIS_REGISTER_DS)
        return true;
    return false;
}

static bool is_callout(const xl_node &n)
{
    if (n.flow == FLOW_CALL)
        return true;
    if (!n.in->ok)
        return false;
    ZydisMnemonic m = n.in->zi.mnemonic;
    return m == ZYDIS_MNEMONIC_INT || (m == ZYDIS_MNEMONIC_CALL && !xl_call_to_next(*n.in));
}

static u32 image_u32(const xl_program *p, u32 addr, bool *ok)
{
    u32 avail = 0;
    const u8 *b = image_bytes(p->image, addr, &avail);
    *ok = b && avail >= 4;
    return *ok ? (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24 : 0;
}

static ZydisRegister reg32(ZydisRegister r)
{
    return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, r);
}

/* The number of entries that the guest's own bound check of the index allows:
 * cmp index, n; ja (n + 1 entries) or jae (n entries) right before `at`.
 * 0 when there is no such check. */
static u64 table_bound(xl_program *p, ZydisRegister index, u32 at)
{
    static const u32 jcc_lengths[] = {2, 6};
    static const u32 cmp_lengths[] = {2, 3, 4, 5, 6};
    for (u32 jl : jcc_lengths) {
        const xl_insn &j = decode_at(p, at - jl);
        if (!j.ok || j.zi.length != jl || (j.zi.mnemonic != ZYDIS_MNEMONIC_JNBE && j.zi.mnemonic != ZYDIS_MNEMONIC_JNB))
            continue;
        for (u32 cl : cmp_lengths) {
            const xl_insn &c = decode_at(p, at - jl - cl);
            if (!c.ok || c.zi.length != cl || c.zi.mnemonic != ZYDIS_MNEMONIC_CMP ||
                c.ops[0].type != ZYDIS_OPERAND_TYPE_REGISTER || reg32(c.ops[0].reg.value) != reg32(index) ||
                c.ops[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
                continue;
            u32 limit = (u32)c.ops[1].imm.value.u & (c.ops[0].size == 32 ? 0xFFFFFFFFu : (1u << c.ops[0].size) - 1);
            return (u64)limit + (j.zi.mnemonic == ZYDIS_MNEMONIC_JNBE ? 1 : 0);
        }
    }
    return 0;
}

/* Whether the slot at a overlaps code that the function or another entry
 * begins with: the end of a table without a bound check.  The table's own
 * address is no such entry: a fixup on the displacement of the JMP (or MOV)
 * that reads the table reports it as a code address. */
static bool slot_is_code(const xl_program *p, const xl_function *f, u32 a, u32 table)
{
    for (u32 b = 0; b < 4; b++)
        if ((a + b != table && p->entries.count(a + b)) || f->nodes.count(a + b))
            return true;
    return false;
}

#define TABLE_MAX_ENTRIES 4096u

/* The table that an operand [table + index*4] read by the instruction at
 * `at` (the JMP itself, or the MOV that loads the register it jumps
 * through) names: its address and length, and whether the length is the
 * guest's bound check of the index before `at`; without one it may run on
 * to TABLE_MAX_ENTRIES.  False when the operand reads no such table. */
static bool table_read(xl_program *p, const ZydisDecodedOperand &o, u32 at, u32 *table, u64 *count, bool *bounded)
{
    if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || o.size != 32 || o.mem.base != ZYDIS_REGISTER_NONE ||
        o.mem.index == ZYDIS_REGISTER_NONE || o.mem.scale != 4 ||
        (o.mem.segment != ZYDIS_REGISTER_DS && o.mem.segment != ZYDIS_REGISTER_CS))
        return false;
    *table = (u32)o.mem.disp.value;
    *count = table_bound(p, o.mem.index, at);
    *bounded = *count != 0;
    if (*count > TABLE_MAX_ENTRIES)
        return false;
    if (!*bounded)
        *count = TABLE_MAX_ENTRIES;
    return true;
}

/* The slots of a table without a bound check before the first that overlaps
 * the instruction reading it (jmp_addr, jmp_len: the table ends there). */
static u64 slots_before(u32 table, u64 count, u32 jmp_addr, u32 jmp_len)
{
    for (u32 k = 0; k < count; k++) {
        u32 slot = table + 4 * k;
        if (slot + 4 > jmp_addr && slot < jmp_addr + jmp_len)
            return k;
    }
    return count;
}

/* The code entries of the first `count` slots of a table.  Without a bound
 * check the table runs on until a slot that is no code address or that is
 * code itself (a table placed right before the code that uses it ends where
 * that code begins). */
static std::vector<u32> slot_cases(xl_program *p, const xl_function *f, u32 table, u64 count, bool bounded)
{
    std::vector<u32> cases;
    std::set<u32> taken; /* of cases, each once */
    for (u32 k = 0; k < count; k++) {
        u32 slot = table + 4 * k;
        bool ok = false;
        p->table_slots_read++;
        u32 t = image_u32(p, slot, &ok);
        if (!ok)
            break;
        if (!bounded && (slot_is_code(p, f, slot, table) || !image_is_code(p->image, t)))
            break;
        /* a bound routine is entered through the map, where its native is:
         * as a case its guest code would run in place of the native */
        if (image_is_code(p->image, t) && !is_native(p, t) && taken.insert(t).second)
            cases.push_back(t);
    }
    return cases;
}

/* Table entries that are code, for a table operand read by the instruction
 * at `at` (table_read), ending without a bound check before the instruction
 * at jmp_addr of jmp_len bytes. */
static std::vector<u32> table_cases(xl_program *p, const xl_function *f, const ZydisDecodedOperand &o, u32 at,
                                    u32 jmp_addr, u32 jmp_len)
{
    u32 table;
    u64 count;
    bool bounded;
    if (!table_read(p, o, at, &table, &count, &bounded))
        return {};
    if (!bounded)
        count = slots_before(table, count, jmp_addr, jmp_len);
    return slot_cases(p, f, table, count, bounded);
}

/* The case set of a computed JMP:
 * - JMP [table + index*4], or JMP reg right after MOV reg, [table + index*4]:
 *   the table's code entries (table_cases);
 * - JMP [variable] (a constant address): every instruction of the function,
 *   filled in once the body is known (*every_insn). */
static std::vector<u32> jump_cases(xl_program *p, const xl_function *f, const xl_insn &in, bool *every_insn)
{
    *every_insn = false;
    const ZydisDecodedOperand &o = in.ops[0];
    if (in.zi.mnemonic != ZYDIS_MNEMONIC_JMP || in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ||
        in.zi.operand_width != 32)
        return {};
    if (o.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (o.mem.base == ZYDIS_REGISTER_NONE && o.mem.index == ZYDIS_REGISTER_NONE && o.size == 32) {
            *every_insn = true;
            return {};
        }
        return table_cases(p, f, o, in.addr, in.addr, in.zi.length);
    }
    if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && ZydisRegisterGetClass(o.reg.value) == ZYDIS_REGCLASS_GPR32) {
        for (u32 ml = 6; ml <= 8; ml++) {
            const xl_insn &mv = decode_at(p, in.addr - ml);
            if (mv.ok && mv.zi.length == ml && mv.zi.mnemonic == ZYDIS_MNEMONIC_MOV &&
                mv.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && mv.ops[0].reg.value == o.reg.value)
                return table_cases(p, f, mv.ops[1], mv.addr, mv.addr, ml + in.zi.length);
        }
    }
    return {};
}

/* Whether the instruction writes the 32-bit register r (or a part of it). */
static bool writes_reg(const xl_insn &in, ZydisRegister r)
{
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            ZydisRegisterGetClass(o.reg.value) >= ZYDIS_REGCLASS_GPR8 &&
            ZydisRegisterGetClass(o.reg.value) <= ZYDIS_REGCLASS_GPR32 && reg32(o.reg.value) == r)
            return true;
    }
    return in.zi.mnemonic == ZYDIS_MNEMONIC_POPAD || in.zi.mnemonic == ZYDIS_MNEMONIC_POPA;
}

/* The cases of JMP reg (node j of f) whose register was loaded from a table
 * of code addresses further up: walking back from the JMP through the
 * function's instructions along every path (compilers move that load away
 * from the jump they schedule it for, and -Os has every handler jump to one
 * shared JMP), past instructions that do not write the register, to
 * MOV reg, [table + index*4]; a path that meets a call-out, another write of
 * the register or the entry gives nothing.  Of the entries of the tables
 * found, the cases are those inside the routine, from f's entry up to the
 * next entry that is not one of them, and those that are no entry at all
 * (which the code map could not reach); the others stay reachable through
 * the map.  A function entered at one of the entries holds only a label of
 * the routine: its jump keeps to the map, so that the routine is translated
 * once in full, in the function of its own entry.  The set only decides
 * which targets continue inside f: the JMP compares the value it reads with
 * each, so a wrong guess costs time, never a result. */
static std::vector<u32> register_table_cases(xl_program *p, const xl_function *f, const xl_node &j,
                                             const std::map<u32, std::vector<u32>> &preds)
{
    ZydisRegister r = reg32(j.in->ops[0].reg.value);
    std::set<u32> all, seen;
    /* the tables read, each with the most slots a load of it may read: the
     * handlers of a threaded interpreter load from one table, and the
     * entries of the shorter reads are the first ones of the longest */
    std::map<std::pair<u32, bool>, u64> reads;
    std::vector<u32> work{j.in->addr};
    for (int budget = 256; !work.empty() && budget > 0; budget--) {
        u32 cur = work.back();
        work.pop_back();
        auto pit = preds.find(cur);
        if (pit == preds.end())
            continue;
        for (u32 pa : pit->second) {
            if (!seen.insert(pa).second)
                continue;
            const xl_node &pn = f->nodes.at(pa);
            const xl_insn &in = *pn.in;
            if (!in.ok || is_callout(pn) || pn.flow == FLOW_EXIT)
                continue;
            if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                in.ops[0].reg.value == r) {
                u32 table;
                u64 count;
                bool bounded;
                if (table_read(p, in.ops[1], in.addr, &table, &count, &bounded)) {
                    if (!bounded)
                        count = slots_before(table, count, in.addr, in.zi.length);
                    u64 &longest = reads[{table, bounded}];
                    longest = std::max(longest, count);
                }
                continue;
            }
            if (!writes_reg(in, r))
                work.push_back(pa);
        }
    }
    for (auto &rk : reads) {
        std::vector<u32> table = slot_cases(p, f, rk.first.first, rk.second, rk.first.second);
        all.insert(table.begin(), table.end());
    }
    bool label_fn = all.count(f->entry) != 0;
    u32 end = UINT32_MAX;
    for (auto it = p->entries.upper_bound(f->entry); it != p->entries.end(); ++it)
        if (!all.count(*it)) {
            end = *it;
            break;
        }
    std::vector<u32> cases;
    for (u32 t : all)
        if ((!label_fn && t > f->entry && t < end) || !p->entries.count(t))
            cases.push_back(t);
    return cases;
}

/* Once the body built so far is complete: the cases of the jumps through a
 * register met in it (the cases' code may hold more such jumps).  A direct
 * jump to a case of any computed jump of the function continues inside the
 * function as well, instead of a tail call of the label's own function (the
 * table's entries are entries of the map): that function would hold the
 * routine once more, and each pass through the jump would store and reload
 * every register on the way into it.  True when there is code to add. */
static bool add_register_cases(xl_program *p, xl_function *f, std::vector<u32> *jumps, std::vector<u32> *todo,
                               u64 *cases)
{
    if (!p->inner_jumps)
        return false;
    if (!jumps->empty()) {
        std::map<u32, std::vector<u32>> preds;
        for (auto &kv : f->nodes)
            for (u32 s : kv.second.succ)
                preds[s].push_back(kv.first);
        for (u32 a : *jumps) {
            xl_node &n = f->nodes.at(a);
            n.cases = register_table_cases(p, f, n, preds);
            n.succ = n.cases;
            *cases += n.cases.size();
            todo->insert(todo->end(), n.succ.begin(), n.succ.end());
        }
        jumps->clear();
    }
    std::set<u32> inner;
    for (auto &kv : f->nodes)
        inner.insert(kv.second.cases.begin(), kv.second.cases.end());
    for (auto &kv : f->nodes) {
        xl_node &n = kv.second;
        if (n.tail && inner.count(n.target) && !is_native(p, n.target)) {
            n.tail = false;
            n.succ.push_back(n.target);
            todo->push_back(n.target);
        }
    }
    return !todo->empty();
}

void build_function(xl_program *p, u32 entry, xl_function *f)
{
    f->entry = entry;
    std::vector<u32> every_insn_jumps, reg_jumps;
    std::vector<u32> todo{entry};
    u64 cases = 0; /* of the computed jumps so far */
    while (!todo.empty() || add_register_cases(p, f, &reg_jumps, &todo, &cases)) {
        if (too_many_cases(p, cases))
            return;
        u32 a = todo.back();
        todo.pop_back();
        if (f->nodes.count(a))
            continue;
        if (p->insns_built + f->nodes.size() >= p->limits.insns) {
            too_many_insns(p);
            return;
        }
        const xl_insn &in = decode_at(p, a);
        xl_node n;
        n.in = &in;
        n.target = 0;
        n.flow = flow_of(p, in, &n.target);
        n.tail = false;
        n.next = a + (in.ok ? in.zi.length : 0);
        n.has_next = false;
        n.label = false;
        n.df_in = -2;
        n.live_out = 0;
        switch (n.flow) {
        case FLOW_NEXT:
            n.has_next = true;
            break;
        case FLOW_JCC:
        case FLOW_JMP:
            n.has_next = n.flow == FLOW_JCC;
            if (n.target != entry && (p->entries.count(n.target) || is_native(p, n.target)))
                n.tail = true;
            else
                n.succ.push_back(n.target);
            break;
        case FLOW_CALL:
            n.has_next = !p->noreturn.count(n.target);
            break;
        case FLOW_EXIT:
            if (xl_branch_rewritten(p, in)) {
                /* like a jump through a variable: any instruction of the
                 * function, the image's target and the next one (of a Jcc)
                 * among them */
                u32 t = 0;
                if (rel_target(in, &t))
                    n.succ.push_back(t);
                if (in.zi.mnemonic != ZYDIS_MNEMONIC_JMP && image_is_code(p->image, n.next))
                    n.succ.push_back(n.next);
                every_insn_jumps.push_back(a);
            } else if (in.ok && in.zi.mnemonic == ZYDIS_MNEMONIC_JMP) {
                bool every = false;
                n.cases = jump_cases(p, f, in, &every);
                n.succ = n.cases;
                cases += n.cases.size();
                if (every)
                    every_insn_jumps.push_back(a);
                else if (n.cases.empty() && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                         ZydisRegisterGetClass(in.ops[0].reg.value) == ZYDIS_REGCLASS_GPR32)
                    reg_jumps.push_back(a);
            }
            break;
        case FLOW_TERMINATE:
        case FLOW_UNDECODABLE:
            break;
        }
        n.falls_off = false;
        /* The block ends where the code ends, and where it would run on into
         * a bound routine: only the native stands for that routine's code,
         * and a path that gets there without a call or jump stops at run
         * time instead of running the guest code in the native's place. */
        if (n.has_next && (!image_is_code(p->image, n.next) || (is_native(p, n.next) && n.next != entry))) {
            n.has_next = false;
            n.falls_off = true;
        }
        if (n.has_next)
            n.succ.push_back(n.next);
        flag_effects(p, in, &n.use, &n.def);
        if (loads_ds(in))
            f->ds_base = true;
        if (in.ok && ((in.zi.mnemonic == ZYDIS_MNEMONIC_RET && in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR) || n.tail ||
                      (in.zi.mnemonic == ZYDIS_MNEMONIC_JMP && n.flow == FLOW_EXIT) || xl_computed_branch(p, n)))
            f->needs_expect = true;
        for (u32 s : n.succ)
            todo.push_back(s);
        f->nodes.emplace(a, n);
    }
    /* a jump through a variable may reach any instruction of the function */
    u64 decoded = 0;
    for (auto &kv : f->nodes)
        decoded += kv.second.in->ok;
    if (too_many_cases(p, cases + decoded * every_insn_jumps.size()))
        return;
    for (u32 j : every_insn_jumps) {
        xl_node &n = f->nodes[j];
        for (auto &kv : f->nodes)
            if (kv.second.in->ok)
                n.cases.push_back(kv.first);
        n.succ = n.cases;
    }
    /* labels: every branch target inside the function, and every fall-through
     * that does not land on the next emitted instruction */
    for (auto &kv : f->nodes) {
        xl_node &n = kv.second;
        if ((n.flow == FLOW_JCC || n.flow == FLOW_JMP) && !n.tail)
            f->nodes[n.target].label = true;
        for (u32 c : n.cases)
            f->nodes[c].label = true;
    }
    for (auto it = f->nodes.begin(); it != f->nodes.end(); ++it) {
        xl_node &n = it->second;
        auto nx = std::next(it);
        if (n.has_next && (nx == f->nodes.end() || nx->first != n.next))
            f->nodes[n.next].label = true;
    }
    if (f->nodes.begin()->first != entry)
        f->nodes[entry].label = true;

    /* flag liveness, backwards to a fixed point; exits and call-outs read all */
    auto live_in = [&](u32 s) -> u64 {
        const xl_node &sn = f->nodes.at(s);
        return is_callout(sn) ? F_ALL : (sn.live_out & ~sn.def) | sn.use;
    };
    xl_backward_flow(*f, live_in, [&](u32 a, u64 from_succ) {
        xl_node &n = f->nodes.at(a);
        int out = (int)from_succ;
        if (n.flow == FLOW_EXIT || n.tail)
            out |= F_ALL; /* exits and tail calls read every flag */
        if (n.flow == FLOW_EXIT && n.in->ok && n.in->zi.mnemonic == ZYDIS_MNEMONIC_HLT)
            out = (int)from_succ;
        if (out == n.live_out)
            return false;
        n.live_out = out;
        return true;
    });

    /* direction flag: forward, 0 / 1 known, -1 unknown */
    std::vector<u32> work{entry};
    f->nodes[entry].df_in = -1;
    while (!work.empty()) {
        u32 a = work.back();
        work.pop_back();
        xl_node &n = f->nodes[a];
        int df = n.df_in;
        if (n.in->ok) {
            ZydisMnemonic m = n.in->zi.mnemonic;
            if (m == ZYDIS_MNEMONIC_CLD)
                df = 0;
            else if (m == ZYDIS_MNEMONIC_STD)
                df = 1;
            else if (m == ZYDIS_MNEMONIC_POPFD || m == ZYDIS_MNEMONIC_POPF || is_callout(n))
                df = -1;
        }
        for (u32 s : n.succ) {
            xl_node &sn = f->nodes[s];
            int merged = sn.df_in == -2 ? df : (sn.df_in == df ? df : -1);
            if (merged != sn.df_in) {
                sn.df_in = merged;
                work.push_back(s);
            }
        }
    }
    for (auto &kv : f->nodes)
        if (kv.second.df_in == -2)
            kv.second.df_in = -1;
}

void xl_backward_flow(const xl_function &f, const std::function<u64(u32)> &passes,
                      const std::function<bool(u32, u64)> &step)
{
    std::vector<u32> addrs;
    addrs.reserve(f.nodes.size());
    for (auto &kv : f.nodes)
        addrs.push_back(kv.first);
    auto index_of = [&](u32 a) { return (size_t)(std::lower_bound(addrs.begin(), addrs.end(), a) - addrs.begin()); };
    std::vector<std::vector<size_t>> preds(addrs.size());
    for (auto &kv : f.nodes) {
        size_t from = index_of(kv.first);
        for (u32 s : kv.second.succ) {
            size_t to = index_of(s);
            if (to < addrs.size() && addrs[to] == s)
                preds[to].push_back(from);
        }
    }
    std::vector<u64> from_succ(addrs.size(), 0);
    for (size_t i = 0; i < addrs.size(); i++) {
        u64 handed = passes(addrs[i]);
        for (size_t q : preds[i])
            from_succ[q] |= handed;
    }
    std::deque<size_t> work;
    std::vector<bool> queued(addrs.size(), true);
    for (size_t i = addrs.size(); i-- > 0;)
        work.push_back(i);
    while (!work.empty()) {
        size_t i = work.front();
        work.pop_front();
        queued[i] = false;
        if (!step(addrs[i], from_succ[i]))
            continue;
        u64 handed = passes(addrs[i]);
        for (size_t q : preds[i])
            if ((from_succ[q] | handed) != from_succ[q]) {
                from_succ[q] |= handed;
                if (!queued[q]) {
                    queued[q] = true;
                    work.push_back(q);
                }
            }
    }
}

/* Whether every path through f ends in the terminate call or in a call or
 * jump to a routine that never returns (and at least one such end exists). */
static bool never_returns(const xl_program *p, const xl_function &f)
{
    bool ends = false;
    for (auto &kv : f.nodes) {
        const xl_node &n = kv.second;
        if (n.falls_off)
            return false; /* a path that runs off the code ends in neither */
        switch (n.flow) {
        case FLOW_TERMINATE:
            ends = true;
            break;
        case FLOW_CALL:
            if (p->noreturn.count(n.target))
                ends = true;
            break;
        case FLOW_JMP:
        case FLOW_JCC:
            if (n.tail) {
                if (!p->noreturn.count(n.target))
                    return false;
                ends = true;
            }
            break;
        case FLOW_EXIT:
        case FLOW_UNDECODABLE:
            return false;
        case FLOW_NEXT:
            break;
        }
    }
    return ends;
}

/* The routines whose membership of p->noreturn f's body and never_returns
 * looked up: its call targets and the targets of its tail jumps. */
static std::vector<u32> noreturn_lookups(const xl_function &f)
{
    std::vector<u32> out;
    for (auto &kv : f.nodes) {
        const xl_node &n = kv.second;
        if (n.flow == FLOW_CALL || ((n.flow == FLOW_JMP || n.flow == FLOW_JCC) && n.tail))
            out.push_back(n.target);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

/* One routine of the never-returning search: whom it looks up, and when its
 * body was last built and when it was found never to return (steps of one
 * clock; 0 when not found). */
struct nr_routine {
    std::vector<u32> lookups; /* indexes into the routine table */
    std::vector<u32> callers;
    u64 built_at = 0, found_at = 0;
    bool queued = false;
};

/* Builds routine k's body with the never-returning routines known now, and
 * marks it when it never returns.  Each build is checked against the limits
 * as a pass of every body is (a rebuilt body only loses code). */
static bool nr_build(xl_program *p, const std::vector<u32> &addrs, std::vector<nr_routine> &rs, u32 k,
                     u64 *clock, std::vector<u32> *raw_lookups)
{
    xl_function f;
    build_function(p, addrs[k], &f);
    if (!p->error.empty())
        return false;
    p->insns_built += f.nodes.size();
    p->cases_built += case_count(f);
    rs[k].built_at = ++*clock;
    if (raw_lookups)
        *raw_lookups = noreturn_lookups(f);
    if (never_returns(p, f)) {
        p->noreturn.insert(addrs[k]);
        rs[k].found_at = ++*clock;
    }
    return true;
}

/* Whether a routine that k looks up was found never to return after k's
 * body was built: only then can building it again change anything. */
static bool nr_stale(const std::vector<nr_routine> &rs, u32 k)
{
    for (u32 c : rs[k].lookups)
        if (rs[c].found_at > rs[k].built_at)
            return true;
    return false;
}

/* The routines in an order where every routine comes after those it looks
 * up, except along a cycle (a depth-first walk's post-order, without
 * recursion: a chain of calls may be as long as the program). */
static std::vector<u32> nr_callees_first(const std::vector<nr_routine> &rs)
{
    std::vector<u32> order;
    std::vector<u8> seen(rs.size(), 0);
    std::vector<std::pair<u32, size_t>> stack;
    for (u32 root = 0; root < rs.size(); root++) {
        if (seen[root])
            continue;
        seen[root] = 1;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            auto &top = stack.back();
            if (top.second < rs[top.first].lookups.size()) {
                u32 c = rs[top.first].lookups[top.second++];
                if (!seen[c]) {
                    seen[c] = 1;
                    stack.push_back({c, 0});
                }
                continue;
            }
            order.push_back(top.first);
            stack.pop_back();
        }
    }
    return order;
}

/* A routine never returns when its body, built with the routines known not
 * to return, never does (never_returns).  Knowing more such routines only
 * takes code out of a body, so the set found grows to one fixed point
 * whatever the order.  Every body is built once; after that only the bodies
 * of routines that look up one newly found are built again, callees before
 * callers, so that a chain of calls as long as the program costs one more
 * build of each routine rather than a pass over all of them per link. */
void find_noreturn(xl_program *p)
{
    p->noreturn.insert(p->profile.noreturn.begin(), p->profile.noreturn.end());
    p->noreturn_builds = 0;
    if (!p->error.empty())
        return;
    std::vector<u32> addrs;
    for (u32 e : p->entries)
        if (!p->noreturn.count(e) && !is_untranslated(p, e))
            addrs.push_back(e);
    std::vector<nr_routine> rs(addrs.size());
    auto index_of = [&](u32 a, u32 *k) {
        auto it = std::lower_bound(addrs.begin(), addrs.end(), a);
        if (it == addrs.end() || *it != a)
            return false;
        *k = (u32)(it - addrs.begin());
        return true;
    };
    u64 clock = 0;
    p->insns_built = 0;
    p->cases_built = 0;
    for (u32 k = 0; k < addrs.size(); k++) {
        std::vector<u32> raw;
        if (!nr_build(p, addrs, rs, k, &clock, &raw))
            return;
        p->noreturn_builds++;
        for (u32 a : raw) {
            u32 c;
            if (index_of(a, &c)) {
                rs[k].lookups.push_back(c);
                rs[c].callers.push_back(k);
            }
        }
    }
    std::deque<u32> work;
    for (u32 k : nr_callees_first(rs)) {
        work.push_back(k);
        rs[k].queued = true;
    }
    while (!work.empty()) {
        u32 k = work.front();
        work.pop_front();
        rs[k].queued = false;
        if (rs[k].found_at || !nr_stale(rs, k))
            continue;
        p->insns_built = 0; /* one body of the pass above, now with less code */
        p->cases_built = 0;
        if (!nr_build(p, addrs, rs, k, &clock, nullptr))
            return;
        p->noreturn_builds++;
        if (!rs[k].found_at)
            continue;
        for (u32 c : rs[k].callers)
            if (!rs[c].queued && !rs[c].found_at) {
                work.push_back(c);
                rs[c].queued = true;
            }
    }
}

/* Code bytes that the program writes through stores to constant addresses:
 * instructions whose operand bytes lie there read them at run time. */
static void find_code_writes(xl_program *p)
{
    for (auto &fk : p->functions) {
        for (auto &nk : fk.second.nodes) {
            const xl_insn &in = *nk.second.in;
            if (!in.ok)
                continue;
            for (int i = 0; i < in.zi.operand_count; i++) {
                const ZydisDecodedOperand &o = in.ops[i];
                if (o.type != ZYDIS_OPERAND_TYPE_MEMORY || o.mem.type != ZYDIS_MEMOP_TYPE_MEM ||
                    !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) || o.mem.base != ZYDIS_REGISTER_NONE ||
                    o.mem.index != ZYDIS_REGISTER_NONE || o.mem.segment == ZYDIS_REGISTER_ES ||
                    o.mem.segment == ZYDIS_REGISTER_FS || o.mem.segment == ZYDIS_REGISTER_GS)
                    continue;
                u32 a = (u32)o.mem.disp.value;
                bool in_code = false;
                for (u32 b = 0; b < o.size / 8u; b++)
                    if (image_is_code(p->image, a + b)) {
                        p->code_written.insert(a + b);
                        in_code = true;
                    }
                if (in_code && in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && i == 0 &&
                    in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
                    p->code_stores.insert(std::make_tuple(a, o.size / 8u, (u32)in.ops[1].imm.value.u));
            }
        }
    }
}

void build_functions(xl_program *p)
{
    if (!p->error.empty())
        return;
    p->insns_built = 0;
    p->cases_built = 0;
    for (u32 e : p->entries) {
        if (is_untranslated(p, e))
            continue;
        xl_function &f = p->functions[e];
        build_function(p, e, &f);
        if (!p->error.empty())
            return;
        p->insns_built += f.nodes.size();
        p->cases_built += case_count(f);
    }
    find_code_writes(p);
    /* a rewritten shift count may be 0, which keeps the flags: the liveness
     * is worked out again knowing which counts those are */
    if (!p->code_written.empty()) {
        p->insns_built = 0;
        p->cases_built = 0;
        for (auto &kv : p->functions) {
            kv.second = xl_function();
            build_function(p, kv.first, &kv.second);
            p->insns_built += kv.second.nodes.size();
            p->cases_built += case_count(kv.second);
        }
    }
}

void analyse_program(xl_program *p)
{
    /* The stores into code are known once the functions are built; when they
     * reach bytes the entry search took as fixed, it runs again knowing them
     * (the written bytes only grow, so this ends; each round may find code
     * that rewrites more, so a program can chain them up to its size, and
     * the rounds have a limit of their own). */
    std::set<u32> known_written;
    size_t known_stores = 0;
    u64 rounds = 0;
    for (;;) {
        p->entries.clear();
        p->noreturn.clear();
        p->functions.clear();
        find_entries(p);
        find_noreturn(p);
        p->entries.clear();
        find_entries(p);
        build_functions(p);
        if (!p->error.empty() || !xl_flow_bytes_newly_written(p, known_written, known_stores))
            return;
        if (++rounds >= p->limits.rounds) {
            xl_limit_passed(p, xl_fmt("the code the program rewrites needs more than %llu rounds of analysis "
                                      "(the limit of --max-rounds)",
                                      (unsigned long long)p->limits.rounds));
            return;
        }
        known_written = p->code_written;
        known_stores = p->code_stores.size();
    }
}

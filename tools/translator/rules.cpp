/* rules.cpp: patches found by instruction shape inside named functions, and
 * the listing and summary of a translated program's bindings.
 *
 * A rule names functions by entry address and an instruction shape; once the
 * functions are built, every instruction of that shape in each named function
 * becomes a patch of the rule's kind and expression.  Since a patch belongs to
 * a guest instruction address, every translated copy of shared code carries
 * it. */
#include "translator.h"

#include <algorithm>
#include <cstring>

static bool is_imm(const ZydisDecodedOperand &o) { return o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE; }

// 8 gives FFh and 16 gives FFFFh. 32 or more gives all ones, which avoids 1u << 32, undefined for
// a 32-bit unsigned.
static u32 width_mask(int w) { return w >= 32 ? 0xFFFFFFFFu : (1u << w) - 1; }

/* A memory operand at a fixed address: no base and no index register. */
static bool is_fixed_mem(const ZydisDecodedOperand &o, u32 addr)
{
    // Only a true memory access counts, not the address computation of lea. The segment register
    // is not compared.
    return o.type == ZYDIS_OPERAND_TYPE_MEMORY && o.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
           o.mem.base == ZYDIS_REGISTER_NONE && o.mem.index == ZYDIS_REGISTER_NONE && (u32)o.mem.disp.value == addr;
}

static bool value_listed(const xl_rule &r, u32 v)
{
    return std::find(r.values.begin(), r.values.end(), v) != r.values.end();
}

/* The operand's immediate at the width of the instruction's first operand. */
static bool imm_fits(const xl_rule &r, const xl_insn &in)
{
    // Needs a second visible operand that is an immediate. Zydis gives it sign-extended, so it is
    // masked to the first operand's width. In "cmp ax, -1" the value becomes FFFFh, so rule values
    // are written at that width.
    if (in.zi.operand_count_visible < 2 || !is_imm(in.ops[1]))
        return false;
    int w = in.ops[0].size;
    // When the rule names a width, a first operand of any other width does not match.
    if (r.width && w != r.width)
        return false;
    return value_listed(r, (u32)in.ops[1].imm.value.u & width_mask(w));
}

static ZydisRegister full_reg(ZydisRegister r)
{
    // Maps AL, AH and AX to EAX, so that a write to any part counts as a write to the whole
    // register.
    return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, r);
}

static bool writes_reg(const xl_insn &in, ZydisRegister full)
{
    // Looks at hidden operands too, so implicit writes such as those of MUL into EDX:EAX also end
    // a path in reaches_divide.
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            full_reg(o.reg.value) == full)
            return true;
    }
    return false;
}

static bool is_divide(const xl_insn &in)
{
    return in.ok && (in.zi.mnemonic == ZYDIS_MNEMONIC_DIV || in.zi.mnemonic == ZYDIS_MNEMONIC_IDIV);
}

/* Whether some path from node n, before the register is written again,
 * reaches a divide by it inside the rule's range.  Other reads of the register
 * on the way (a test for zero, an addition) do not end the path; calls,
 * returns and other ways out of the function do. */
static bool reaches_divide(const xl_function &f, const xl_node &n, ZydisRegister reg, int width, const xl_rule &r,
                           std::set<u32> *seen)
{
    // Successors are the fall-through of a plain or conditional node when it has one, and the jump
    // target unless the jump is a tail. Calls, returns and every other flow add none, which ends
    // the path.
    std::vector<u32> next;
    if (n.flow == FLOW_JMP && !n.tail)
        next.push_back(n.target);
    if ((n.flow == FLOW_NEXT || n.flow == FLOW_JCC) && n.has_next)
        next.push_back(n.next);
    if (n.flow == FLOW_JCC && !n.tail)
        next.push_back(n.target);
    for (u32 a : next) {
        // seen is shared by the whole search, not kept per path, and is capped at 64 addresses. A
        // divide further than 64 distinct nodes away is not found, and loops end because no
        // address is entered twice.
        if (seen->size() >= 64 || !seen->insert(a).second)
            continue;
        auto it = f.nodes.find(a);
        // An address that is not a node of this function, or an undecodable instruction, ends only
        // that path.
        if (it == f.nodes.end() || !it->second.in->ok)
            continue;
        const xl_insn &x = *it->second.in;
        // A divide by the tracked register matches only inside the rule's range and at the loaded
        // width. After "mov ecx,[5000]", a "div cx" has width 16 against 32 and ends that path
        // without a match.
        if (is_divide(x)) {
            const ZydisDecodedOperand &d = x.ops[0];
            if (d.type == ZYDIS_OPERAND_TYPE_REGISTER && full_reg(d.reg.value) == reg) {
                if (x.addr >= r.lo && x.addr <= r.hi && d.size == width)
                    return true;
                continue;
            }
        }
        // Any write to any part of the register ends the path, because the register no longer
        // holds the loaded value.
        if (writes_reg(x, reg))
            continue;
        if (reaches_divide(f, it->second, reg, width, r, seen))
            return true;
    }
    return false;
}

/* A read of the fixed address that is the divisor of a divide in the range:
 * the divide itself, or a load into a register that such a divide uses. */
static bool feeds_divide(const xl_function &f, const xl_node &n, const xl_rule &r)
{
    // rule_matches has already found the fixed-address operand. A divide that reads it directly,
    // such as "div dword [5000]", matches when its own address lies in the range.
    const xl_insn &in = *n.in;
    if (is_divide(in))
        return n.in->addr >= r.lo && n.in->addr <= r.hi;
    ZydisMnemonic m = in.zi.mnemonic;
    // Only register loads by mov, movsx or movzx are followed. "movzx ecx, word [5000]" tracks ECX
    // at width 32, the size of its destination.
    if ((m != ZYDIS_MNEMONIC_MOV && m != ZYDIS_MNEMONIC_MOVSX && m != ZYDIS_MNEMONIC_MOVZX) ||
        in.ops[0].type != ZYDIS_OPERAND_TYPE_REGISTER)
        return false;
    std::set<u32> seen;
    return reaches_divide(f, n, full_reg(in.ops[0].reg.value), in.ops[0].size, r, &seen);
}

// p is unused. The cmp shape accepts a register or memory first operand alike, while add, sub and
// mov need a register first operand.
bool rule_matches(const xl_program *p, const xl_function &f, const xl_node &n, const xl_rule &r)
{
    (void)p;
    const xl_insn &in = *n.in;
    if (!in.ok)
        return false;
    ZydisMnemonic m = in.zi.mnemonic;
    const ZydisDecodedOperand &a = in.ops[0];
    switch (r.shape) {
    case SHAPE_CMP:
        return m == ZYDIS_MNEMONIC_CMP && imm_fits(r, in);
    case SHAPE_STORE:
        return m == ZYDIS_MNEMONIC_MOV && is_fixed_mem(a, r.addr) && imm_fits(r, in);
    case SHAPE_ADD:
    case SHAPE_SUB:
    case SHAPE_MOV:
        // add, sub and mov share one test, which differs only in the mnemonic each requires.
        if (m != (r.shape == SHAPE_ADD ? ZYDIS_MNEMONIC_ADD : r.shape == SHAPE_SUB ? ZYDIS_MNEMONIC_SUB : ZYDIS_MNEMONIC_MOV))
            return false;
        return a.type == ZYDIS_OPERAND_TYPE_REGISTER && imm_fits(r, in);
    case SHAPE_DISP:
        // Only memory operands with a base or index count; fixed addresses are left to the store,
        // divisor and addend shapes. The displacement is compared as u32, so -8 must be listed as
        // FFFFFFF8. For lea, the width is not checked.
        for (int i = 0; i < in.zi.operand_count_visible; i++) {
            const ZydisDecodedOperand &o = in.ops[i];
            if (o.type == ZYDIS_OPERAND_TYPE_MEMORY && o.mem.disp.has_displacement &&
                (o.mem.base != ZYDIS_REGISTER_NONE || o.mem.index != ZYDIS_REGISTER_NONE) &&
                value_listed(r, (u32)o.mem.disp.value) && (!r.width || o.size == r.width || m == ZYDIS_MNEMONIC_LEA))
                return true;
        }
        return false;
    case SHAPE_DIVISOR:
        // Only the first operand at the fixed address of the right width is tested; feeds_divide
        // then decides whether this read is a divisor.
        for (int i = 0; i < in.zi.operand_count_visible; i++)
            if (is_fixed_mem(in.ops[i], r.addr) && (!r.width || in.ops[i].size == r.width))
                return feeds_divide(f, n, r);
        return false;
    case SHAPE_ADDEND:
        // Only "add REG, [ADDR]" matches, with the fixed address as the source and the width taken
        // from the register.
        return m == ZYDIS_MNEMONIC_ADD && a.type == ZYDIS_OPERAND_TYPE_REGISTER && in.zi.operand_count_visible >= 2 &&
               is_fixed_mem(in.ops[1], r.addr) && (!r.width || a.size == r.width);
    }
    return false;
}

static std::string hex_text(u32 v) { return xl_fmt("%x", v); }

// Must run after the functions are built. For each rule and each named function it collects
// matches in node order, checks their count and turns each into a patch, stopping at the first
// problem. Patch lines claim their instructions first, so a rule that matches a patch line's
// instruction fails. The same rule reaching one address twice through shared code passes, because
// who is then equal.
bool resolve_rules(xl_program *p, std::string *err)
{
    /* who claims each instruction: patch lines first, then the rules */
    std::map<u32, std::string> claimed;
    for (auto &kv : p->profile.patches)
        claimed[kv.first] = kv.second.origin.empty() ? "a patch line" : kv.second.origin + " (patch)";
    for (xl_rule &r : p->profile.rules) {
        std::string who = r.origin + " (rule " + r.label + ")";
        for (xl_rule_fn &fn : r.fns) {
            // Cleared so that calling this again does not pile up matches from an earlier call.
            fn.matches.clear();
            auto f = p->functions.find(fn.entry);
            if (f == p->functions.end()) {
                *err = r.origin + ": rule " + r.label + ": " + hex_text(fn.entry) + " is not the entry of a translated function";
                return false;
            }
            for (auto &kv : f->second.nodes)
                if (rule_matches(p, f->second, kv.second, r))
                    fn.matches.push_back(kv.first);
            int got = (int)fn.matches.size();
            // With count 2, either 3 matches or 1 match fails; with every, only zero matches
            // fails.
            if (fn.count == RULE_EVERY ? got == 0 : got != fn.count) {
                *err = r.origin + ": rule " + r.label + ": " + fn_name(p, fn.entry) + " has " + std::to_string(got) +
                       " instruction" + (got == 1 ? "" : "s") + " of shape " + r.shape_text + ", expected " +
                       (fn.count == RULE_EVERY ? std::string("at least 1") : std::to_string(fn.count));
                return false;
            }
            for (u32 a : fn.matches) {
                auto c = claimed.find(a);
                if (c != claimed.end() && c->second != who) {
                    *err = r.origin + ": rule " + r.label + ": instruction " + hex_text(a) + " in " +
                           fn_name(p, fn.entry) + " is also claimed by " + c->second;
                    return false;
                }
                claimed[a] = who;
                xl_patch pt;
                pt.addr = a;
                pt.kind = r.kind;
                pt.expr = r.expr;
                pt.origin = r.origin;
                pt.from_rule = true;
                // Rule patches join the patch lines in one map, with from_rule set so that
                // patch_misfit can tell them apart.
                p->profile.patches[a] = pt;
            }
        }
    }
    return true;
}

/* Whether the instruction names esp (or sp) as an operand that it writes. */
static bool writes_esp(const xl_insn &in)
{
    // Only visible operands count, so "sub esp, 10h" and "mov esp, ebp" are flagged, while PUSH,
    // POP and CALL, whose esp change is implicit, are not.
    for (int i = 0; i < in.zi.operand_count_visible; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_REGISTER && (o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
            (o.reg.value == ZYDIS_REGISTER_ESP || o.reg.value == ZYDIS_REGISTER_SP))
            return true;
    }
    return false;
}

/* Whether the program stores into any of the n bytes at a. */
static bool any_written(const xl_program *p, u32 a, u32 n)
{
    // Checks byte by byte against code_written, the set of code addresses the program stores into.
    // Any one byte of the field is enough.
    for (u32 b = 0; b < n; b++)
        if (p->code_written.count(a + b))
            return true;
    return false;
}

/* Why a patch of this kind cannot stand for the instruction's operand, or
 * "" when it can. */
static std::string patch_misfit(const xl_program *p, const xl_insn &in, const xl_patch &pt)
{
    int kind = pt.kind;
    const ZydisDecodedOperand *mem = nullptr;
    bool imm = false;
    // Finds the first memory operand and whether any immediate is not relative; a relative
    // immediate is a branch target, not a constant to patch.
    for (int i = 0; i < in.zi.operand_count_visible; i++) {
        const ZydisDecodedOperand &o = in.ops[i];
        if (o.type == ZYDIS_OPERAND_TYPE_MEMORY && !mem)
            mem = &o;
        if (o.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !o.imm.is_relative)
            imm = true;
    }
    /* the stack analyses count esp's moves and place the frame's words
     * from the instruction's own constants */
    if (writes_esp(in))
        return "it moves the stack pointer, whose moves the translation counts from the instruction's constants";
    if (kind == PATCH_IMM) {
        if (!imm)
            return "it has no immediate operand";
        // Sizes in raw encodings are in bits, hence the division by 8 below to get bytes.
        const auto &raw = in.zi.raw.imm[0];
        /* the entry search took AH = 4Ch from it for the DOS terminate
         * call before the rule found it (a patch line is known then, and
         * leaves AH unknown) */
        if (pt.from_rule && in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (in.ops[0].reg.value == ZYDIS_REGISTER_AH ? (in.ops[1].imm.value.u & 0xFF) == 0x4C
             : in.ops[0].reg.value == ZYDIS_REGISTER_AX || in.ops[0].reg.value == ZYDIS_REGISTER_EAX
                 ? ((in.ops[1].imm.value.u >> 8) & 0xFF) == 0x4C
                 : false))
            return "it sets AH to 4Ch, which the translation takes for the DOS terminate call before rules are applied";
        // The second immediate encoding is checked too, for instructions that carry two.
        if (any_written(p, in.addr + raw.offset, raw.size / 8u) ||
            (in.zi.raw.imm[1].size && any_written(p, in.addr + in.zi.raw.imm[1].offset, in.zi.raw.imm[1].size / 8u)))
            return "the program rewrites its immediate at run time";
        return "";
    }
    if (!mem)
        return "it has no memory operand";
    // A word of the stack frame is refused whether esp is the base or the index.
    if (mem->mem.base == ZYDIS_REGISTER_ESP || mem->mem.index == ZYDIS_REGISTER_ESP)
        return "its memory operand is a word of the stack frame, which the translation places from the displacement";
    // The memory operand of lea is an address computation, not a load, so only disp patches may
    // apply to it.
    if (kind == PATCH_MEM && mem->mem.type != ZYDIS_MEMOP_TYPE_MEM)
        return "its memory operand is no access of memory (lea)";
    if (kind == PATCH_DISP && !mem->mem.disp.has_displacement)
        return "its memory operand has no displacement";
    if (in.zi.raw.disp.size && any_written(p, in.addr + in.zi.raw.disp.offset, in.zi.raw.disp.size / 8u))
        return "the program rewrites its displacement at run time";
    return "";
}

static const char *kind_name(int kind)
{
    return kind == PATCH_IMM ? "imm" : kind == PATCH_MEM ? "mem" : "disp";
}

// Runs after resolve_rules, so patches made from rules are checked along with patch lines. It
// checks entries, then natives, then patches, against the translated code, and stops at the first
// failure with a message naming the profile line.
bool check_profile(xl_program *p, std::string *err)
{
    /* every translated instruction by address, with a function that holds it */
    std::map<u32, std::pair<u32, const xl_insn *>> code;
    // An address held by several functions through shared code keeps whichever function is seen
    // first; messages name that one.
    for (auto &fk : p->functions)
        for (auto &nk : fk.second.nodes)
            if (nk.second.in->ok)
                code.emplace(nk.first, std::make_pair(fk.first, nk.second.in));
    /* the translated instruction that covers a, if any */
    auto covering = [&](u32 a) -> const std::pair<const u32, std::pair<u32, const xl_insn *>> * {
        // Takes the instruction with the greatest start at or below a; a is covered when a - start
        // < length. An instruction at 4a00 of length 5 covers 4a00 to 4a04, and 4a05 gives null.
        auto it = code.upper_bound(a);
        if (it == code.begin())
            return nullptr;
        --it;
        return a - it->first < it->second.second->zi.length ? &*it : nullptr;
    };
    auto origin = [](const std::map<u32, std::string> &m, u32 a) {
        auto it = m.find(a);
        return it != m.end() ? it->second : std::string("the profile");
    };
    for (u32 a : p->profile.entries)
        if (!image_is_code(p->image, a)) {
            *err = origin(p->profile.entry_origin, a) + ": entry " + hex_text(a) + " lies outside every code object";
            return false;
        }
    for (auto &nv : p->profile.natives) {
        u32 a = nv.first;
        const std::string &name = nv.second;
        std::string at = origin(p->profile.native_origin, a) + ": " + name + " at " + hex_text(a);
        if (!image_is_code(p->image, a)) {
            *err = at + " lies outside every code object";
            return false;
        }
        auto c = covering(a);
        // A native must sit outside all translated code or exactly at an instruction's start; an
        // address part-way into an instruction is refused.
        if (c && c->first != a) {
            *err = at + " lies inside the instruction at " + hex_text(c->first) + " (" + c->second.second->text + ") of " +
                   fn_name(p, c->second.first) + ": that code would run past the routine's start without the native";
            return false;
        }
        /* the generated names: translated functions and their second bodies, the tables */
        const std::string &px = p->prefix;
        static const char *const tables[] = {"_code_map", "_code_map_count", "_hooks", "_program", "_load_image"};
        for (const char *t : tables)
            if (name == px + t) {
                *err = at + ": the name is that of a table the translator writes";
                return false;
            }
        // The generated names are PREFIX_<hex>, PREFIX_<hex>_map and PREFIX_<hex>_direct. With
        // prefix game and a function at 4a10, the names game_4a10 and game_4a10_map are refused.
        // The hex is compared in lower case, so game_4A10 does not clash.
        for (const char *suffix : {"", "_map", "_direct"}) {
            size_t sl = strlen(suffix);
            // At least one character must lie between "PREFIX_" and the suffix, so the bare prefix
            // plus the suffix is not taken for a function name.
            if (name.size() <= px.size() + 1 + sl || name.compare(0, px.size() + 1, px + "_") != 0 ||
                name.compare(name.size() - sl, sl, suffix) != 0)
                continue;
            std::string digits = name.substr(px.size() + 1, name.size() - px.size() - 1 - sl);
            for (auto &fk : p->functions)
                if (xl_fmt("%x", fk.first) == digits) {
                    *err = at + ": the name is that of the translated function at " + digits;
                    return false;
                }
        }
        /* a hook's native reaches its routine by name (call_original): one
         * name at two addresses would reach the same routine from both */
        for (auto &h : p->profile.hooks)
            if (h.second == name && h.first != a) {
                *err = at + ": " + name + " is the hook of " + hex_text(h.first) +
                       " as well, and a hook's call of its routine finds only one routine by that name";
                return false;
            }
    }
    for (auto &kv : p->profile.patches) {
        const xl_patch &pt = kv.second;
        std::string at = (pt.origin.empty() ? std::string("the profile") : pt.origin) + ": patch " + kind_name(pt.kind) +
                         " at " + hex_text(pt.addr);
        // A patch must sit at the exact start of a translated instruction. The branches below only
        // choose the most helpful message for why it does not.
        auto it = code.find(pt.addr);
        if (it == code.end()) {
            auto c = covering(pt.addr);
            if (c)
                *err = at + " lies inside the instruction at " + hex_text(c->first) + " (" + c->second.second->text +
                       ") of " + fn_name(p, c->second.first);
            else if (p->profile.natives.count(pt.addr) || !image_is_code(p->image, pt.addr))
                *err = at + ": no translated instruction is there (" +
                       (p->profile.natives.count(pt.addr) ? "the routine is bound to " + p->profile.natives.at(pt.addr)
                                                           : std::string("outside every code object")) + ")";
            else
                *err = at + ": no translated instruction starts there";
            return false;
        }
        std::string why = patch_misfit(p, *it->second.second, pt);
        if (!why.empty()) {
            *err = at + " (" + it->second.second->text + " in " + fn_name(p, it->second.first) + "): " + why;
            return false;
        }
    }
    return true;
}

static bool is_hook(const xl_program *p, u32 addr)
{
    for (auto &h : p->profile.hooks)
        if (h.first == addr)
            return true;
    return false;
}

// Builds four sections: natives with their kind, hooks with the name of their translated routine,
// direct calls of natives per caller, and each rule's matches per function. p->insns supplies the
// instruction text, or "?" when it is missing.
std::string program_listing(const xl_program *p)
{
    std::string out = "natives (address, name, kind)\n";
    for (auto &kv : p->profile.natives)
        out += xl_fmt("  %x %s %s\n", kv.first, kv.second.c_str(), is_hook(p, kv.first) ? "hook" : "native");
    out += "hooks (address, name, translated routine)\n";
    for (auto &h : p->profile.hooks)
        out += xl_fmt("  %x %s %s_%x\n", h.first, h.second.c_str(), p->prefix.c_str(), h.first);
    out += "direct calls of natives (caller: site -> native)\n";
    for (auto &kv : p->functions) {
        std::string sites;
        for (auto &nv : kv.second.nodes) {
            const xl_node &n = nv.second;
            // Scans each function's own nodes, so a call in shared code appears under every
            // function that holds a copy.
            if (n.flow == FLOW_CALL && p->profile.natives.count(n.target))
                sites += xl_fmt(" %x->%s", nv.first, p->profile.natives.at(n.target).c_str());
        }
        if (!sites.empty())
            out += xl_fmt("  %s_%x:%s\n", p->prefix.c_str(), kv.first, sites.c_str());
    }
    out += "rules (label, profile line, shape, function: matches)\n";
    for (const xl_rule &r : p->profile.rules) {
        out += "  " + r.label + " " + r.origin + " " + r.shape_text + "\n";
        for (const xl_rule_fn &fn : r.fns) {
            out += xl_fmt("    %s_%x:", p->prefix.c_str(), fn.entry);
            for (u32 a : fn.matches) {
                auto it = p->insns.find(a);
                out += xl_fmt(" %x \"%s\";", a, it != p->insns.end() ? it->second.text.c_str() : "?");
            }
            out += "\n";
        }
    }
    return out;
}

std::string program_summary(const xl_program *p)
{
    u32 entries = 0;
    // Counts only entries that became a translated function or a native, so entries left unbuilt
    // are not counted.
    for (u32 a : p->entries)
        if (p->functions.count(a) || p->profile.natives.count(a))
            entries++;
    std::string out = xl_fmt("%s: %u entries, %u translated functions, %u natives, %u hooks", p->prefix.c_str(), entries,
                             (unsigned)p->functions.size(), (unsigned)p->profile.natives.size(),
                             (unsigned)p->profile.hooks.size());
    /* matches per label, in the order the labels first appear */
    std::vector<std::pair<std::string, size_t>> per;
    for (const xl_rule &r : p->profile.rules) {
        size_t n = 0;
        for (const xl_rule_fn &fn : r.fns)
            n += fn.matches.size();
        // Rules sharing a label are summed into one count, placed where the label first appears:
        // two "speed" rules with 3 and 2 matches give "speed 5".
        auto it = std::find_if(per.begin(), per.end(), [&](const std::pair<std::string, size_t> &x) { return x.first == r.label; });
        if (it == per.end())
            per.push_back({r.label, n});
        else
            it->second += n;
    }
    if (!per.empty()) {
        out += "; matches:";
        for (auto &x : per)
            out += xl_fmt(" %s %zu", x.first.c_str(), x.second);
    }
    return out;
}

/* profile.cpp: program-specific facts for the translator, one per line:
 *
 *   entry ADDR               an extra entry address (reached only at run time)
 *   native ADDR NAME         the routine at ADDR is replaced by the native NAME:
 *                            its map entry and every direct CALL of it use NAME
 *   hook ADDR NAME           as native, and the translated routine stays
 *                            reachable through the hook table under NAME
 *   noreturn ADDR            the routine at ADDR never returns
 *   patch ADDR imm EXPR      the immediate of the instruction at ADDR becomes
 *                            the C++ expression EXPR ('$' is the original value)
 *   patch ADDR mem EXPR      the address of its memory operand becomes EXPR
 *                            ('$' is the original address)
 *   patch ADDR disp EXPR     the displacement of its memory operand (or lea)
 *                            becomes EXPR ('$' is the original displacement)
 *   rule LABEL FUNCS SHAPE KIND EXPR
 *                            patches found by shape in the functions FUNCS
 *                            (ENTRY[:COUNT],..; COUNT a number, default 1, or
 *                            'every'); see tools/translator/README.md
 *   declare TEXT             a C++ declaration that the patch expressions need,
 *                            copied into the generated declarations
 *
 * ADDR is hexadecimal (an optional 0x).  '#' starts a comment. */
#include "translator.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

// Accepts one to eight hex digits after an optional 0x, so every accepted value fits in u32
// without overflow. "", "0x" and "123456789" are refused.
static bool parse_hex(const std::string &s, u32 *out)
{
    size_t i = 0;
    // The size > 2 test leaves a bare "0x" unstripped, and it then fails on the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        i = 2;
    if (i >= s.size() || s.size() - i > 8)
        return false;
    u32 v = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + (u32)d;
    }
    *out = v;
    return true;
}

// Checks the characters of a C identifier and refuses a leading digit. Keywords are not refused.
static bool is_identifier(const std::string &s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// Strips only spaces, tabs and CR; the CR matters because profile_load reads in binary mode. An
// all-blank string gives "".
static std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Empty fields are kept: "a,,b" gives "a", "", "b", and "" gives one empty field. An empty item
// therefore reaches the caller's parser and is refused there instead of being skipped.
static std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

/* ENTRY[:COUNT],ENTRY[:COUNT],.. */
static bool parse_rule_functions(const std::string &text, xl_rule *r, std::string *msg)
{
    // Each item is ENTRY or ENTRY:COUNT. For example, "4a10:2,4b00:every,4c00" gives counts 2,
    // RULE_EVERY and 1.
    for (const std::string &item : split(text, ',')) {
        xl_rule_fn fn;
        fn.count = 1;
        size_t colon = item.find(':');
        std::string at = item.substr(0, colon);
        if (!parse_hex(at, &fn.entry)) {
            *msg = "expected a function entry address, not '" + item + "'";
            return false;
        }
        if (colon != std::string::npos) {
            std::string c = item.substr(colon + 1);
            if (c == "every") {
                fn.count = RULE_EVERY;
            } else {
                // The count must be one to four decimal digits and at least 1, so atoi cannot
                // overflow. "0", "-1" and "12345" are refused.
                if (c.empty() || c.size() > 4 || c.find_first_not_of("0123456789") != std::string::npos ||
                    atoi(c.c_str()) < 1) {
                    *msg = "expected a count of 1 or more or 'every', not '" + c + "'";
                    return false;
                }
                fn.count = atoi(c.c_str());
            }
        }
        // The same entry twice in one rule is an error. Different rules may name the same
        // function; resolve_rules later refuses overlapping matches.
        for (const xl_rule_fn &g : r->fns)
            if (g.entry == fn.entry) {
                *msg = "function " + at + " named twice";
                return false;
            }
        r->fns.push_back(fn);
    }
    return true;
}

/* OP[.WIDTH][=V|V..][@ADDR][/LO-HI] */
static bool parse_rule_shape(const std::string &text, xl_rule *r, std::string *msg)
{
    // For each shape, values, addr and range say which of =, @ and / it needs; the check after the
    // loop demands exactly those. kind fixes the patch kind the rule line must name.
    static const struct {
        const char *name;
        int shape;
        bool values, addr, range;
        int kind;
    } ops[] = {
        {"cmp", SHAPE_CMP, true, false, false, PATCH_IMM},     {"store", SHAPE_STORE, true, true, false, PATCH_IMM},
        {"add", SHAPE_ADD, true, false, false, PATCH_IMM},     {"sub", SHAPE_SUB, true, false, false, PATCH_IMM},
        {"mov", SHAPE_MOV, true, false, false, PATCH_IMM},     {"disp", SHAPE_DISP, true, false, false, PATCH_DISP},
        {"divisor", SHAPE_DIVISOR, false, true, true, PATCH_MEM}, {"addend", SHAPE_ADDEND, false, true, false, PATCH_MEM},
    };
    // The shape's name ends at the first marker: "divisor.32@5000/4a00-4aff" gives the name
    // "divisor" and leaves ".32@5000/4a00-4aff" for the loop.
    size_t end = text.find_first_of(".=@/");
    std::string op = text.substr(0, end);
    int which = -1;
    // The names in the table are distinct, so at most one entry can match.
    for (int i = 0; i < (int)(sizeof ops / sizeof ops[0]); i++)
        if (op == ops[i].name)
            which = i;
    if (which < 0) {
        *msg = "unknown shape '" + op + "'";
        return false;
    }
    r->shape = ops[which].shape;
    r->shape_text = text;
    std::string rest = end == std::string::npos ? "" : text.substr(end);
    bool got_values = false, got_addr = false, got_range = false;
    // Each pass takes one marker and the text up to the next marker. ".16=5|a" yields width "16",
    // then values "5|a", which splits into 5 and A.
    while (!rest.empty()) {
        char mark = rest[0];
        size_t next = rest.find_first_of(".=@/", 1);
        std::string field = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        rest = next == std::string::npos ? "" : rest.substr(next);
        if (mark == '.') {
            // A nonzero r->width here means a width was already given, so a second .WIDTH is
            // refused like a bad number.
            if (r->width || (field != "8" && field != "16" && field != "32")) {
                *msg = "expected one width of 8, 16 or 32, not '" + field + "'";
                return false;
            }
            r->width = atoi(field.c_str());
        } else if (mark == '=' && ops[which].values && !got_values) {
            for (const std::string &v : split(field, '|')) {
                u32 x;
                if (!parse_hex(v, &x)) {
                    *msg = "expected a hexadecimal value, not '" + v + "'";
                    return false;
                }
                r->values.push_back(x);
            }
            got_values = true;
        } else if (mark == '@' && ops[which].addr && !got_addr) {
            if (!parse_hex(field, &r->addr)) {
                *msg = "expected a hexadecimal address after '@', not '" + field + "'";
                return false;
            }
            got_addr = true;
        } else if (mark == '/' && ops[which].range && !got_range) {
            std::vector<std::string> lh = split(field, '-');
            // LO and HI are inclusive and may be equal. A range given high-to-low, such as
            // 4aff-4a00, is refused.
            if (lh.size() != 2 || !parse_hex(lh[0], &r->lo) || !parse_hex(lh[1], &r->hi) || r->lo > r->hi) {
                *msg = "expected a range LO-HI, not '" + field + "'";
                return false;
            }
            got_range = true;
        } else {
            *msg = std::string("unexpected '") + mark + field + "' in shape '" + text + "'";
            return false;
        }
    }
    // Catches a required field that never appeared. "store=1", with no @, reports that shape
    // 'store' needs =VALUE @ADDR.
    if (ops[which].values != got_values || ops[which].addr != got_addr || ops[which].range != got_range) {
        *msg = std::string("shape '") + op + "' needs" + (ops[which].values ? " =VALUE" : "") +
               (ops[which].addr ? " @ADDR" : "") + (ops[which].range ? " /LO-HI" : "");
        return false;
    }
    r->kind = ops[which].kind;
    return true;
}

// Parses the text line by line and stops at the first error, keeping whatever earlier lines
// already added to prof. name is used only in messages and in the "name:line" origins. A second
// native or hook on one address, or a second patch of one instruction, is an error. A repeated
// entry is kept twice, and a repeated noreturn merges in the set.
bool profile_parse(xl_profile *prof, const std::string &text, const std::string &name, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        // '#' cuts the rest of the line wherever it appears, even inside a declare, patch or rule
        // expression, so none of them can contain '#'.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream ls(line);
        std::string word, addr_text;
        // Blank and comment-only lines are skipped but still counted, so the line numbers in
        // messages match the file.
        if (!(ls >> word))
            continue;
        u32 addr = 0;
        // Returns false so that "return fail(...)" ends the whole parse with the file-and-line
        // message.
        auto fail = [&](const std::string &msg) {
            *err = name + ":" + std::to_string(lineno) + ": " + msg;
            return false;
        };
        // declare and rule come before the address is read because neither begins with one.
        if (word == "declare") {
            std::string decl;
            // Everything after the keyword, inner spaces included, is the declaration.
            std::getline(ls, decl);
            decl = trim(decl); /* a line ending in CR LF leaves the CR */
            if (decl.empty())
                return fail("expected a declaration");
            prof->declarations.push_back(decl);
            continue;
        }
        if (word == "rule") {
            xl_rule r;
            std::string fns, shape, kind, msg;
            r.origin = name + ":" + std::to_string(lineno);
            if (!(ls >> r.label) || !is_identifier(r.label))
                return fail("expected a rule label");
            if (!(ls >> fns) || !parse_rule_functions(fns, &r, &msg))
                return fail("rule " + r.label + ": " + (msg.empty() ? "expected the functions" : msg));
            if (!(ls >> shape) || !parse_rule_shape(shape, &r, &msg))
                return fail("rule " + r.label + ": " + (msg.empty() ? "expected a shape" : msg));
            if (!(ls >> kind))
                return fail("rule " + r.label + ": expected 'imm', 'disp' or 'mem'");
            // The kind word must equal the one the shape fixes, so a divisor rule must say mem. An
            // unknown word gives -1, which never equals r.kind and gets the same message.
            int k = kind == "imm" ? PATCH_IMM : kind == "mem" ? PATCH_MEM : kind == "disp" ? PATCH_DISP : -1;
            if (k != r.kind)
                return fail("rule " + r.label + ": shape '" + shape + "' patches " +
                            (r.kind == PATCH_IMM ? "'imm'" : r.kind == PATCH_MEM ? "'mem'" : "'disp'") + ", not '" +
                            kind + "'");
            // The rest of the line after the kind, spaces included, is the expression.
            std::getline(ls, r.expr);
            r.expr = trim(r.expr);
            if (r.expr.empty())
                return fail("rule " + r.label + ": expected an expression");
            prof->rules.push_back(r);
            continue;
        }
        // Every remaining keyword, and any unknown one, must first be followed by a hexadecimal
        // address; an unknown keyword with a valid address is reported below.
        if (!(ls >> addr_text) || !parse_hex(addr_text, &addr))
            return fail("expected a hexadecimal address after '" + word + "'");
        if (word == "entry") {
            prof->entries.push_back(addr);
            // emplace keeps the first origin when an entry repeats, while entries holds both
            // copies.
            prof->entry_origin.emplace(addr, name + ":" + std::to_string(lineno));
        } else if (word == "native" || word == "hook") {
            std::string fn;
            if (!(ls >> fn) || !is_identifier(fn))
                return fail("expected a native name");
            // Natives and hooks share one map, so an address cannot be bound as both. Everything
            // checked for natives later applies to hooks too.
            if (prof->natives.count(addr))
                return fail("address bound twice");
            prof->natives[addr] = fn;
            prof->native_origin[addr] = name + ":" + std::to_string(lineno);
            if (word == "hook")
                prof->hooks.push_back({addr, fn});
        } else if (word == "noreturn") {
            prof->noreturn.insert(addr);
        } else if (word == "patch") {
            std::string kind, expr;
            if (!(ls >> kind) || (kind != "imm" && kind != "mem" && kind != "disp"))
                return fail("expected 'imm', 'mem' or 'disp'");
            std::getline(ls, expr);
            expr = trim(expr); /* a line ending in CR LF leaves the CR */
            if (expr.empty())
                return fail("expected an expression");
            xl_patch pt;
            pt.addr = addr;
            pt.kind = kind == "imm" ? PATCH_IMM : kind == "mem" ? PATCH_MEM : PATCH_DISP;
            pt.expr = expr;
            pt.origin = name + ":" + std::to_string(lineno);
            // Only duplicate patch lines are refused here. Patches made from rules are added later
            // by resolve_rules, which refuses a clash with these.
            if (prof->patches.count(addr))
                return fail("instruction " + addr_text + " patched twice");
            prof->patches[addr] = pt;
        } else {
            return fail("unknown keyword '" + word + "'");
        }
        // patch is excluded because getline already took the rest of its line. Other keywords may
        // have nothing after their fields, so "noreturn 4a00 x" fails.
        std::string extra;
        if (word != "patch" && (ls >> extra))
            return fail("unexpected text '" + extra + "'");
    }
    return true;
}

// Reads the whole file in binary mode, so CRs reach the parser, where trim removes them. A read
// error part-way looks the same as the end of the file.
bool profile_load(xl_profile *prof, const std::string &path, std::string *err)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *err = "cannot open profile " + path;
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return profile_parse(prof, text, path, err);
}

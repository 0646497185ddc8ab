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
 *   declare TEXT             a C++ declaration that the patch expressions need,
 *                            copied into the generated declarations
 *
 * ADDR is hexadecimal (an optional 0x).  '#' starts a comment. */
#include "translator.h"

#include <cstdio>
#include <sstream>

static bool parse_hex(const std::string &s, u32 *out)
{
    size_t i = 0;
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

static bool is_identifier(const std::string &s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

bool profile_parse(xl_profile *prof, const std::string &text, const std::string &name, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream ls(line);
        std::string word, addr_text;
        if (!(ls >> word))
            continue;
        u32 addr = 0;
        auto fail = [&](const std::string &msg) {
            *err = name + ":" + std::to_string(lineno) + ": " + msg;
            return false;
        };
        if (word == "declare") {
            std::string decl;
            std::getline(ls, decl);
            size_t b = decl.find_first_not_of(" \t");
            size_t e = decl.find_last_not_of(" \t\r");
            if (b == std::string::npos)
                return fail("expected a declaration");
            prof->declarations.push_back(decl.substr(b, e - b + 1));
            continue;
        }
        if (!(ls >> addr_text) || !parse_hex(addr_text, &addr))
            return fail("expected a hexadecimal address after '" + word + "'");
        if (word == "entry") {
            prof->entries.push_back(addr);
        } else if (word == "native" || word == "hook") {
            std::string fn;
            if (!(ls >> fn) || !is_identifier(fn))
                return fail("expected a native name");
            if (prof->natives.count(addr))
                return fail("address bound twice");
            prof->natives[addr] = fn;
            if (word == "hook")
                prof->hooks.push_back({addr, fn});
        } else if (word == "noreturn") {
            prof->noreturn.insert(addr);
        } else if (word == "patch") {
            std::string kind, expr;
            if (!(ls >> kind) || (kind != "imm" && kind != "mem"))
                return fail("expected 'imm' or 'mem'");
            std::getline(ls, expr);
            size_t b = expr.find_first_not_of(" \t");
            if (b == std::string::npos)
                return fail("expected an expression");
            expr = expr.substr(b);
            while (!expr.empty() && (expr.back() == ' ' || expr.back() == '\t' || expr.back() == '\r'))
                expr.pop_back();
            xl_patch pt;
            pt.addr = addr;
            pt.kind = kind == "imm" ? PATCH_IMM : PATCH_MEM;
            pt.expr = expr;
            prof->patches[addr] = pt;
        } else {
            return fail("unknown keyword '" + word + "'");
        }
        std::string extra;
        if (word != "patch" && (ls >> extra))
            return fail("unexpected text '" + extra + "'");
    }
    return true;
}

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

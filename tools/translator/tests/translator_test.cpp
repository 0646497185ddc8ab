/* Native tests of the translator: entry discovery, function bodies, flag
 * liveness, the direction-flag state, trap texts, the profile and the
 * determinism of the output. */
#include "translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

static const u32 BASE = 0x400000;

/* A program whose only object is the given code at BASE. */
static void make_program(xl_program *p, const std::vector<u8> &code, const std::string &profile = "")
{
    xl_object o;
    o.base = BASE;
    o.size = (u32)code.size();
    o.flags = OBJ_EXECUTABLE;
    o.bytes = code;
    p->image.objects.push_back(o);
    p->image.entry = BASE;
    p->prefix = "game";
    std::string err;
    ASSERT_TRUE(profile_parse(&p->profile, profile, "test.profile", &err)) << err;
}

/* rel32 of a jump or call at `at` of length `len` to `to` */
static std::vector<u8> rel32(u32 at, u32 len, u32 to)
{
    u32 d = to - (at + len);
    return {(u8)d, (u8)(d >> 8), (u8)(d >> 16), (u8)(d >> 24)};
}


/* A CALL rel32 at offset at of the code to the guest address target. */
static void put_call(std::vector<u8> &code, u32 at, u32 target)
{
    code[at] = 0xE8;
    auto r = rel32(BASE + at, 5, target);
    std::copy(r.begin(), r.end(), code.begin() + at + 1);
}


TEST(Entries, EntryCallTargetsReferencesAndProfile)
{
    /* 400000: call 400010; call 400020; ret
     * 400010: jmp 400030          (a jump target is no entry by itself)
     * 400020: ret
     * 400030: ret
     * 400040: ret                 (reached only through a code reference)
     * 400050: ret                 (a profile entry) */
    std::vector<u8> code(0x60, 0x90);
    put_call(code, 0, BASE + 0x10);
    put_call(code, 5, BASE + 0x20);
    code[10] = 0xC3;
    code[0x10] = 0xE9;
    auto r = rel32(BASE + 0x10, 5, BASE + 0x30);
    std::copy(r.begin(), r.end(), code.begin() + 0x11);
    code[0x20] = code[0x30] = code[0x40] = code[0x50] = 0xC3;
    xl_program p;
    make_program(&p, code, "entry 400050\n");
    p.image.code_refs.push_back(BASE + 0x40);
    p.image.code_refs.push_back(0x12345678); /* outside the code: ignored */
    find_entries(&p);
    std::set<u32> want = {BASE, BASE + 0x10, BASE + 0x20, BASE + 0x40, BASE + 0x50};
    EXPECT_EQ(p.entries, want);
}

TEST(Functions, JumpsIntoEntriesAreTailCallsAndSharedCodeIsCopied)
{
    /* 400000: test eax, eax; jz 400008; jmp 400010
     * 400008: mov eax, 1 ... (falls through to 400010's code)
     * 400010: ret  -- an entry of its own (called from 400020)
     * 400020: call 400010; jmp 400008; */
    std::vector<u8> code(0x30, 0x90);
    u8 head[] = {0x85, 0xC0, 0x74, 0x04, 0xEB, 0x0A};
    std::copy(head, head + sizeof head, code.begin());
    u8 mov[] = {0xB8, 1, 0, 0, 0};
    std::copy(mov, mov + 5, code.begin() + 8);
    code[0x10] = 0xC3;
    put_call(code, 0x20, BASE + 0x10);
    code[0x25] = 0xE9;
    auto r = rel32(BASE + 0x25, 5, BASE + 0x08);
    std::copy(r.begin(), r.end(), code.begin() + 0x26);
    xl_program p;
    make_program(&p, code, "entry 400020\n");
    find_entries(&p);
    build_functions(&p);
    ASSERT_EQ(p.functions.size(), 3u);
    const xl_function &f = p.functions[BASE];
    /* the JMP to 400010 is a tail call, the fall-through from 400008 runs on inside */
    EXPECT_TRUE(f.nodes.at(BASE + 4).tail);
    EXPECT_TRUE(f.nodes.count(BASE + 8));
    EXPECT_TRUE(f.nodes.count(BASE + 0x10)); /* copied: reached by falling through */
    EXPECT_TRUE(f.needs_expect);
    /* the function at 400020 copies the code at 400008 too */
    const xl_function &g = p.functions[BASE + 0x20];
    EXPECT_TRUE(g.nodes.count(BASE + 8));
    EXPECT_FALSE(g.nodes.at(BASE + 0x25).tail);
    std::string text = emit_function(&p, f);
    EXPECT_NE(text.find("pending_ret = expect; game_400010(); return;"), std::string::npos) << text;
    EXPECT_NE(text.find("void game_400000(void)"), std::string::npos);
}

TEST(Liveness, FlagsAreComputedOnlyWhereSomeReaderSeesThem)
{
    /* 400000: add eax, ebx      all six defined again by sub: nothing live
     *         sub ecx, edx      only ZF read by jz
     *         jz 400009
     * 400009: xor eax, eax
     *         ret               a return reads all six */
    std::vector<u8> code = {0x01, 0xD8, 0x29, 0xD1, 0x74, 0x03, 0x90, 0x90, 0x90, 0x31, 0xC0, 0xC3};
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    EXPECT_EQ(f.nodes.at(BASE).live_out, 0);
    EXPECT_EQ(f.nodes.at(BASE + 2).live_out, F_ZF);
    EXPECT_EQ(f.nodes.at(BASE + 9).live_out, F_ALL);
    std::string text = emit_function(&p, f);
    /* the add computes no flag at all, the sub only zf */
    size_t add = text.find("400000: add"), sub = text.find("400002: sub"), jz = text.find("400004: jz");
    ASSERT_NE(add, std::string::npos);
    EXPECT_EQ(text.substr(add, sub - add).find("cf ="), std::string::npos);
    std::string sub_text = text.substr(sub, jz - sub);
    EXPECT_NE(sub_text.find("zf ="), std::string::npos);
    EXPECT_EQ(sub_text.find("cf ="), std::string::npos);
}

/* A 16-bit POPF and a CMPS or SCAS with 16-bit addresses are not carried out:
 * their trap leaves every flag, so the flags of the SUB before them stay live
 * for the JC after them. */
TEST(Liveness, InstructionsNotCarriedOutDefineNoFlag)
{
    const std::vector<u8> skipped[] = {{0x66, 0x9D}, {0x67, 0xA6}, {0x67, 0xAF}, {0x66, 0x67, 0xA7}};
    for (const std::vector<u8> &insn : skipped) {
        /* 400000: sub eax, ebx; <insn>; jc +0; ret */
        std::vector<u8> code = {0x29, 0xD8};
        code.insert(code.end(), insn.begin(), insn.end());
        code.insert(code.end(), {0x72, 0x00, 0xC3});
        xl_program p;
        make_program(&p, code);
        find_entries(&p);
        build_functions(&p);
        const xl_function &f = p.functions[BASE];
        EXPECT_EQ(f.nodes.at(BASE).live_out & F_CF, F_CF) << (int)insn.back();
        EXPECT_NE(emit_function(&p, f).find("rt_unimplemented(0x400002u"), std::string::npos) << (int)insn.back();
    }
}

TEST(Liveness, IncKeepsCarryLiveAndCallsReadEverything)
{
    /* 400000: add eax, ebx; inc eax; jc 40000a; call 40000c; ret;  40000c: ret
     * The add's CF survives the inc; the call reads every flag. */
    std::vector<u8> code = {0x01, 0xD8, 0x40, 0x72, 0x06, 0xE8, 0x02, 0, 0, 0, 0xC3, 0x90, 0xC3};
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    EXPECT_TRUE(f.nodes.at(BASE).live_out & F_CF);
    EXPECT_EQ(f.nodes.at(BASE + 2).live_out & F_CF, F_CF);
}

TEST(Liveness, ThePollAtABackEdgeReadsNoFlag)
{
    /* 400000: add eax, ebx; dec ecx; jnz 400000; xor eax, eax; ret
     * The back-edge's poll stores the flags but reads none, so the add's
     * flags are dead (the next pass redefines them) and dec keeps only ZF. */
    std::vector<u8> code = {0x01, 0xD8, 0x49, 0x75, 0xFB, 0x31, 0xC0, 0xC3};
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    EXPECT_EQ(f.nodes.at(BASE).live_out, 0);
    EXPECT_EQ(f.nodes.at(BASE + 2).live_out, F_ZF);
    std::string text = emit_function(&p, f);
    EXPECT_NE(text.find("if (poll_flag) {"), std::string::npos);
}

TEST(Liveness, CallOutsAndExitsReadEveryFlagPortsAndPollsNone)
{
    /* 400000: cmp eax, ebx; int 21h        INT reads all six
     * 400004: cmp eax, ebx; in al, dx      a port access reads none; the
     * 400007: cmp eax, ebx; jmp 400000     poll at the back-edge reads none
     * and the first cmp defines all six again */
    std::vector<u8> code = {0x39, 0xD8, 0xCD, 0x21, 0x39, 0xD8, 0xEC, 0x39, 0xD8, 0xEB, 0xF5};
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    EXPECT_EQ(f.nodes.at(BASE).live_out, F_ALL);
    EXPECT_EQ(f.nodes.at(BASE + 4).live_out, 0);
    EXPECT_EQ(f.nodes.at(BASE + 7).live_out, 0);
    /* a return, a tail call and an indirect jump read all six */
    std::vector<u8> exits = {0x39, 0xD8, 0xC3,                    /* 400000: cmp; ret */
                             0x39, 0xD8, 0xE9, 0, 0, 0, 0,        /* 400003: cmp; jmp 400010 */
                             0x90, 0x90, 0x90, 0x90, 0x90, 0x90, /* 40000a */
                             0x39, 0xD8, 0xFF, 0xE1};             /* 400010: cmp; jmp ecx */
    auto r = rel32(BASE + 5, 5, BASE + 0x10);
    std::copy(r.begin(), r.end(), exits.begin() + 6);
    xl_program q;
    make_program(&q, exits, "entry 400003\nentry 400010\n");
    find_entries(&q);
    build_functions(&q);
    EXPECT_EQ(q.functions[BASE].nodes.at(BASE).live_out, F_ALL);
    EXPECT_TRUE(q.functions[BASE + 3].nodes.at(BASE + 5).tail);
    EXPECT_EQ(q.functions[BASE + 3].nodes.at(BASE + 3).live_out, F_ALL);
    EXPECT_EQ(q.functions[BASE + 0x10].nodes.at(BASE + 0x10).live_out, F_ALL);
}

/* The backward data flows (flag and register liveness) on functions whose
 * jumps run against the address order: a chain of n jumps, each to the node
 * below it, the same chain closed into a loop, and the chain with a jump
 * through a variable at its end, whose cases are every node.  The values
 * are those of passes over all nodes until none changes, with a few steps
 * and values handed on per node (the passes would take one per link of the
 * chain, and the jump through a variable would take in every node's value
 * at each change of one). */
TEST(Liveness, AChainOfJumpsAgainstTheAddressOrderCostsAFewStepsPerNode)
{
    struct chain_case {
        const char *what;
        bool downwards; /* each node jumps to the one below it */
        bool loop;      /* the last node jumps back to the first */
        bool wide;      /* the last node jumps to every node */
    } cases[] = {{"down", true, false, false},       {"up", false, false, false},
                 {"down, closed", true, true, false}, {"up, closed", false, true, false},
                 {"down, wide", true, false, true},   {"up, wide", false, false, true}};
    for (const chain_case &c : cases) {
        const u32 n = 1200;
        xl_function f;
        std::map<u32, int> use, kill;
        for (u32 k = 0; k < n; k++) {
            u32 a = BASE + (c.downwards ? n - 1 - k : k); /* link k of the chain */
            u32 next = BASE + (c.downwards ? n - 2 - k : k + 1);
            xl_node &node = f.nodes[a];
            if (k + 1 < n)
                node.succ.push_back(next);
            else if (c.loop)
                node.succ.push_back(BASE + (c.downwards ? n - 1 : 0));
            else if (c.wide)
                for (u32 t = 0; t < n; t++)
                    node.succ.push_back(BASE + t);
            use[a] = k % 400 == 399 ? 1 << (k / 400) : 0;
            kill[a] = k == n / 2 ? 1 : 0;
        }
        auto value_of = [&](const std::map<u32, int> &v, u32 a) {
            int out = 0;
            for (u32 s : f.nodes.at(a).succ)
                out |= v.at(s);
            return (out & ~kill[a]) | use[a];
        };
        std::map<u32, int> passes, flow;
        for (auto &kv : f.nodes)
            passes[kv.first] = flow[kv.first] = 0;
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = f.nodes.rbegin(); it != f.nodes.rend(); ++it) {
                int v = value_of(passes, it->first);
                changed = changed || v != passes[it->first];
                passes[it->first] = v;
            }
        }
        u64 work = 0; /* steps and values handed on */
        xl_backward_flow(
            f,
            [&](u32 s) {
                work++;
                return (u64)flow.at(s);
            },
            [&](u32 a, u64 from_succ) {
                work++;
                int v = ((int)from_succ & ~kill[a]) | use[a];
                if (v == flow[a])
                    return false;
                flow[a] = v;
                return true;
            });
        EXPECT_EQ(flow, passes) << c.what;
        EXPECT_NE(flow.at(BASE + (c.downwards ? n - 1 : 0)), 0) << c.what; /* the chain carries values up */
        EXPECT_LE(work, 8 * (u64)n) << c.what;
    }
}

TEST(DirectionFlag, RepStosbBecomesMemsetOnlyAfterCld)
{
    /* 400000: cld; rep stosb; ret      400010: rep stosb; ret */
    std::vector<u8> code(0x14, 0x90);
    u8 a[] = {0xFC, 0xF3, 0xAA, 0xC3};
    std::copy(a, a + 4, code.begin());
    u8 b[] = {0xF3, 0xAA, 0xC3};
    std::copy(b, b + 3, code.begin() + 0x10);
    xl_program p;
    make_program(&p, code, "entry 400010\n");
    find_entries(&p);
    build_functions(&p);
    EXPECT_EQ(p.functions[BASE].nodes.at(BASE + 1).df_in, 0);
    EXPECT_EQ(p.functions[BASE + 0x10].nodes.at(BASE + 0x10).df_in, -1);
    EXPECT_NE(emit_function(&p, p.functions[BASE]).find("memset("), std::string::npos);
    EXPECT_EQ(emit_function(&p, p.functions[BASE + 0x10]).find("memset("), std::string::npos);
}

TEST(DirectionFlag, CallsPopfdAndJoiningPathsForgetTheCld)
{
    /* 400000: cld; call 400020; rep stosb; ret     a callee may leave DF set
     * 400010: cld; popfd; rep stosb; ret           POPFD sets DF from the stack
     * 400018: std; rep movsb; ret                  a known backward copy
     * 400020: ret
     * 400024: test eax, eax; jz 400029; cld        CLD on one path only
     * 400029: rep stosb; ret */
    std::vector<u8> code(0x2C, 0x90);
    u8 a[] = {0xFC, 0xE8, 0x1A, 0, 0, 0, 0xF3, 0xAA, 0xC3};
    u8 b[] = {0xFC, 0x9D, 0xF3, 0xAA, 0xC3};
    u8 c[] = {0xFD, 0xF3, 0xA4, 0xC3};
    u8 d[] = {0x85, 0xC0, 0x74, 0x01, 0xFC, 0xF3, 0xAA, 0xC3};
    std::copy(a, a + sizeof a, code.begin());
    std::copy(b, b + sizeof b, code.begin() + 0x10);
    std::copy(c, c + sizeof c, code.begin() + 0x18);
    code[0x20] = 0xC3;
    std::copy(d, d + sizeof d, code.begin() + 0x24);
    xl_program p;
    make_program(&p, code, "entry 400010\nentry 400018\nentry 400024\n");
    find_entries(&p);
    build_functions(&p);
    EXPECT_EQ(p.functions[BASE].nodes.at(BASE + 6).df_in, -1);
    EXPECT_EQ(p.functions[BASE + 0x10].nodes.at(BASE + 0x12).df_in, -1);
    EXPECT_EQ(p.functions[BASE + 0x18].nodes.at(BASE + 0x19).df_in, 1);
    EXPECT_EQ(p.functions[BASE + 0x24].nodes.at(BASE + 0x29).df_in, -1);
    for (u32 e : {BASE, BASE + 0x10, BASE + 0x24}) {
        std::string text = emit_function(&p, p.functions[e]);
        EXPECT_EQ(text.find("memset("), std::string::npos) << text;
        EXPECT_NE(text.find("cpu.df ? -1 : 1"), std::string::npos) << text;
    }
    /* the backward copy never takes the memmove path */
    EXPECT_NE(emit_function(&p, p.functions[BASE + 0x18]).find("if (0 && "), std::string::npos);
}

TEST(Natives, BoundAddressesAreCalledAndHooksKeepTheirRoutine)
{
    /* 400000: call 400010; call 400020; ret      400010: ret   400020: ret */
    std::vector<u8> code(0x30, 0x90);
    put_call(code, 0, BASE + 0x10);
    put_call(code, 5, BASE + 0x20);
    code[10] = 0xC3;
    code[0x10] = 0xC3;
    code[0x20] = 0xC3;
    xl_program p;
    make_program(&p, code, "native 400010 snd_driver_open\nhook 400020 N_test_hook\n");
    find_entries(&p);
    build_functions(&p);
    EXPECT_EQ(p.functions.count(BASE + 0x10), 0u); /* not translated at all */
    EXPECT_EQ(p.functions.count(BASE + 0x20), 1u); /* kept for the hook table */
    std::string text = emit_function(&p, p.functions[BASE]);
    EXPECT_NE(text.find("snd_driver_open();"), std::string::npos);
    EXPECT_NE(text.find("N_test_hook();"), std::string::npos);
    EXPECT_EQ(text.find("game_400020();"), std::string::npos);
}

struct text_case {
    std::vector<u8> bytes;
    const char *text;
};

TEST(TrapTexts, LowerCaseIntelWithTheTrapSpacing)
{
    const text_case cases[] = {
        {{0x3F}, "aas "},
        {{0xD5, 0x47}, "aad 0x47"},
        {{0xCC}, "int3 "},
        {{0xF1}, "int1 "},
        {{0xD9, 0x75, 0x00}, "fnstenv [ebp]"},
        {{0xDB, 0xE1}, "fdisi8087_nop "},
        {{0x63, 0x03}, "arpl word ptr [ebx], ax"},
        {{0x0F, 0x10, 0x11}, "movups xmm2, xmmword ptr [ecx]"},
        {{0x62, 0x01}, "bound eax, qword ptr [ecx]"},
        {{0xCE}, "into "},
        {{0xEA, 0x11, 0xAC, 0x12, 0xDF, 0x13, 0x28}, "ljmp 0x2813:0xdf12ac11"},
        {{0x62, 0x63, 0x64}, "bound esp, qword ptr [ebx + 0x64]"},
        {{0x63, 0xDC}, "arpl sp, bx"},
        {{0x62, 0x0C, 0x43}, "bound ecx, qword ptr [ebx + eax*2]"},
        {{0x6D}, "insd dword ptr es:[edi], dx"},
        {{0x67, 0x63, 0x03}, "arpl word ptr [bp + di], ax"},
        {{0xDF, 0x8E, 0x43, 0x00, 0xE3, 0x8E}, "fisttp word ptr [esi - 0x711cffbd]"},
        {{0x6C}, "insb byte ptr es:[edi], dx"},
        {{0x0F, 0x08}, "invd "},
        {{0x0F, 0x10, 0x41, 0x11}, "movups xmm0, xmmword ptr [ecx + 0x11]"},
        {{0x63, 0x6F, 0x6E}, "arpl word ptr [edi + 0x6e], bp"},
        {{0x0F, 0x00, 0x00}, "sldt word ptr [eax]"},
        {{0xF4}, "hlt"},
        {{0x37}, "aaa "},
        {{0x27}, "daa "},
        {{0x2F}, "das "},
        {{0x0F, 0x10, 0x12}, "movups xmm2, xmmword ptr [edx]"},
        {{0xEA, 0x00, 0x43, 0x00, 0xE2, 0x00, 0x43}, "ljmp 0x4300:0xe2004300"},
    };
    for (const text_case &c : cases) {
        xl_program p;
        std::vector<u8> code = c.bytes;
        code.resize(16, 0x90);
        make_program(&p, code);
        EXPECT_EQ(decode_at(&p, BASE).text, c.text);
        /* and the translated code traps with that text in place of the instruction */
        find_entries(&p);
        build_functions(&p);
        std::string fn = emit_function(&p, p.functions[BASE]);
        std::string call = std::string("rt_unimplemented(0x400000u, \"") + c.text + "\");";
        EXPECT_NE(fn.find(call), std::string::npos) << fn;
    }
}

TEST(Profile, ParsesEveryKindAndNamesTheBadLine)
{
    xl_profile prof;
    std::string err;
    ASSERT_TRUE(profile_parse(&prof,
                              "# facts\n"
                              "entry 0x410003\n"
                              "native 474730 snd_driver_open  # sound\n"
                              "hook 428C54 N_gun_sprite\n"
                              "noreturn 461ab5\n"
                              "patch 41a000 imm (patch_vars[2] ? patch_vars[2] - 1 : $)\n"
                              "patch 448269 mem hr_near_patch($)\n"
                              "declare u32 hr_near_patch(u32 addr); # inserted call\n",
                              "p", &err))
        << err;
    EXPECT_EQ(prof.entries, std::vector<u32>{0x410003});
    EXPECT_EQ(prof.natives.at(0x474730), "snd_driver_open");
    ASSERT_EQ(prof.hooks.size(), 1u);
    EXPECT_EQ(prof.hooks[0].second, "N_gun_sprite");
    EXPECT_EQ(prof.noreturn.count(0x461ab5), 1u);
    EXPECT_EQ(prof.patches.at(0x41a000).expr, "(patch_vars[2] ? patch_vars[2] - 1 : $)");
    EXPECT_EQ(prof.patches.at(0x448269).kind, PATCH_MEM);
    EXPECT_EQ(prof.declarations, std::vector<std::string>{"u32 hr_near_patch(u32 addr);"});

    const char *bad[] = {"entry\n", "entry 12345678901\n", "native 400000 9bad\n", "frobnicate 400000\n",
                         "entry 400000 extra\n", "patch 400000 reg x\n", "native 1 a\nhook 1 b\n"};
    for (const char *b : bad) {
        xl_profile q;
        EXPECT_FALSE(profile_parse(&q, b, "p", &err)) << b;
        EXPECT_EQ(err.compare(0, 2, "p:"), 0) << err;
    }
}

static std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Output, SameInputsGiveByteIdenticalFiles)
{
    /* a loop, a call, a string instruction and an unimplemented one */
    std::vector<u8> code = {0xB9, 0x0A, 0, 0, 0, 0x01, 0xC8, 0x49, 0x75, 0xFB, 0xE8, 0x04, 0, 0, 0, 0x3F, 0xF3, 0xA4, 0xC3,
                            0x31, 0xC0, 0xC3};
    std::string dirs[2];
    for (int run = 0; run < 2; run++) {
        char tmpl[] = "/tmp/translator_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dirs[run] = tmpl;
        xl_program p;
        make_program(&p, code, "entry 400013\nhook 400013 N_hook\n");
        find_entries(&p);
        build_functions(&p);
        xl_options opt;
        opt.out_dir = dirs[run];
        opt.parts = 3;
        opt.program_name = "GAME";
        opt.host_file = "hd\\GAME.EXE";
        opt.dos_path = "C:\\GAME.EXE";
        opt.load_base = BASE;
        std::string err;
        ASSERT_TRUE(emit_program(&p, opt, &err)) << err;
    }
    const char *files[] = {"game_decls.h", "game_part0.cpp", "game_part1.cpp", "game_part2.cpp", "game_map.cpp"};
    for (const char *f : files) {
        std::string a = read_all(dirs[0] + "/" + f), b = read_all(dirs[1] + "/" + f);
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_EQ(a, b) << f;
    }
    std::string map = read_all(dirs[0] + "/game_map.cpp");
    /* the native's entry is marked as one */
    EXPECT_NE(map.find("{0x400000u, game_400000},\n    {CODE_MAP_NATIVE | 0x400013u, N_hook},"), std::string::npos)
        << map;
    EXPECT_NE(map.find("{0x400013u, game_400013, \"N_hook\"},"), std::string::npos) << map;
    EXPECT_NE(map.find("\"GAME\", game_code_map, &game_code_map_count, game_hooks,"), std::string::npos) << map;
    for (const std::string &d : dirs) {
        for (const char *f : files)
            unlink((d + "/" + f).c_str());
        rmdir(d.c_str());
    }
}

TEST(Output, ASmallCalleeSharesItsCallersPart)
{
    /* 400000: call 400300 (small); call 400040 .. 400240 (fillers); ret
     * each filler: 30 x add eax, ecx; ret.  Spread in address order, the
     * small callee at the far end would sit in the last part, away from
     * its caller in the first. */
    const int fillers = 9;
    std::vector<u8> code(0x310, 0xCC);
    put_call(code, 0, BASE + 0x300);
    for (int i = 0; i < fillers; i++) {
        put_call(code, 5 + 5 * i, BASE + 0x40 + 0x40 * i);
        for (int k = 0; k < 30; k++) {
            code[0x40 + 0x40 * i + 2 * k] = 0x01;
            code[0x40 + 0x40 * i + 2 * k + 1] = 0xC8;
        }
        code[0x40 + 0x40 * i + 60] = 0xC3;
    }
    code[5 + 5 * fillers] = 0xC3;
    const u8 small[] = {0xB8, 1, 0, 0, 0, 0xC3}; /* mov eax, 1; ret */
    std::copy(small, small + sizeof small, code.begin() + 0x300);
    char tmpl[] = "/tmp/translator_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    ASSERT_EQ(p.functions.size(), (size_t)fillers + 2);
    xl_options opt;
    opt.out_dir = dir;
    opt.parts = 3;
    opt.load_base = BASE;
    std::string err;
    ASSERT_TRUE(emit_program(&p, opt, &err)) << err;
    std::string parts[3];
    for (int k = 0; k < 3; k++) {
        parts[k] = read_all(dir + "/game_part" + std::to_string(k) + ".cpp");
        EXPECT_NE(parts[k].find("(void)\n{"), std::string::npos) << "part " << k << " holds no function";
    }
    /* every function is defined in exactly one part */
    auto part_of = [&](const std::string &name) {
        int found = -1;
        for (int k = 0; k < 3; k++)
            if (parts[k].find("void " + name + "(void)\n{") != std::string::npos) {
                EXPECT_EQ(found, -1) << name << " in two parts";
                found = k;
            }
        EXPECT_NE(found, -1) << name;
        return found;
    };
    for (auto &fk : p.functions)
        part_of(xl_fmt("game_%x", fk.first));
    EXPECT_EQ(part_of("game_400300"), part_of("game_400000"));
    for (int k = 0; k < 3; k++)
        unlink((dir + "/game_part" + std::to_string(k) + ".cpp").c_str());
    unlink((dir + "/game_decls.h").c_str());
    unlink((dir + "/game_map.cpp").c_str());
    rmdir(dir.c_str());
}

TEST(NoReturn, TerminateCallsAndTheirCallersNeverReturn)
{
    /* 400000: call 400010; db 0xFF (never reached)
     * 400010: call 400020; (no code after it either)
     * 400020: mov ah, 4Ch; int 21h; hlt
     * 400030: mov ah, 4Dh; int 21h; ret  (another service returns) */
    std::vector<u8> code(0x40, 0xFF);
    put_call(code, 0, BASE + 0x10);
    put_call(code, 0x10, BASE + 0x20);
    u8 term[] = {0xB4, 0x4C, 0xCD, 0x21, 0xF4};
    std::copy(term, term + 5, code.begin() + 0x20);
    u8 other[] = {0xB4, 0x4D, 0xCD, 0x21, 0xC3};
    std::copy(other, other + 5, code.begin() + 0x30);
    xl_program p;
    make_program(&p, code, "entry 400030\n");
    find_entries(&p);
    find_noreturn(&p);
    p.entries.clear();
    find_entries(&p);
    build_functions(&p);
    EXPECT_EQ(p.noreturn, (std::set<u32>{BASE, BASE + 0x10, BASE + 0x20}));
    EXPECT_FALSE(p.functions[BASE].nodes.count(BASE + 5)); /* nothing decoded after the call */
    std::string caller = emit_function(&p, p.functions[BASE + 0x10]);
    EXPECT_NE(caller.find("game_400020();\n    rt_noreturn_returned(0x400010u);"), std::string::npos) << caller;
    std::string term_text = emit_function(&p, p.functions[BASE + 0x20]);
    EXPECT_NE(term_text.find("rt_int(0x21u, 0x400022u);\n    rt_fell_off_block(0x400022u);"), std::string::npos) << term_text;
    EXPECT_EQ(term_text.find("hlt"), std::string::npos);
}

TEST(NoReturn, APathThatRunsOffTheCodeIsNoTerminateEnd)
{
    /* 400000: call 400010; ret
     * 400010: test al, al; jz 400018; mov ah, 4Ch; int 21h
     * 400018: nop -- and the object ends: that path falls off the block */
    std::vector<u8> code = {0xE8, 0, 0, 0, 0, 0xC3};
    auto r = rel32(BASE, 5, BASE + 0x10);
    std::copy(r.begin(), r.end(), code.begin() + 1);
    code.resize(0x10, 0x90);
    u8 body[] = {0x84, 0xC0, 0x74, 0x04, 0xB4, 0x4C, 0xCD, 0x21, 0x90};
    code.insert(code.end(), body, body + sizeof body);
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    find_noreturn(&p);
    build_functions(&p);
    EXPECT_EQ(p.noreturn.count(BASE + 0x10), 0u);
    EXPECT_TRUE(p.functions[BASE + 0x10].nodes.at(BASE + 0x18).falls_off);
    std::string caller = emit_function(&p, p.functions[BASE]);
    EXPECT_EQ(caller.find("rt_noreturn_returned"), std::string::npos) << caller;
    EXPECT_TRUE(p.functions[BASE].nodes.count(BASE + 5)); /* the RET after the call is code */
}

/* Routines built from four kinds of step, for the never-returning search:
 * a call of routine t, a JZ over the next step, the terminate call, and the
 * RET that ends every routine.  Routine k lies at BASE + 64 * k. */
enum nr_step_kind { NR_CALL, NR_SKIP, NR_TERM };
struct nr_step {
    nr_step_kind kind;
    u32 target; /* NR_CALL */
};
static const u32 NR_STRIDE = 64;

static u32 nr_step_size(const nr_step &s) { return s.kind == NR_CALL ? 5 : s.kind == NR_SKIP ? 2 : 4; }

static std::vector<u8> nr_code(const std::vector<std::vector<nr_step>> &routines)
{
    std::vector<u8> code(routines.size() * NR_STRIDE, 0x90);
    for (u32 k = 0; k < routines.size(); k++) {
        u32 at = k * NR_STRIDE;
        const std::vector<nr_step> &steps = routines[k];
        for (size_t i = 0; i < steps.size(); i++) {
            const nr_step &s = steps[i];
            if (s.kind == NR_CALL) {
                put_call(code, at, BASE + s.target * NR_STRIDE);
            } else if (s.kind == NR_SKIP) {
                code[at] = 0x74;
                code[at + 1] = (u8)(i + 1 < steps.size() ? nr_step_size(steps[i + 1]) : 0);
            } else {
                const u8 term[] = {0xB4, 0x4C, 0xCD, 0x21};
                std::copy(term, term + 4, code.begin() + at);
            }
            at += nr_step_size(s);
        }
        code[at] = 0xC3;
        EXPECT_LT(at, (k + 1) * NR_STRIDE);
    }
    return code;
}

/* The routines that never return, worked out on the steps themselves: a
 * routine never returns when no path through it reaches its RET, a call of
 * such a routine ending a path as the terminate call does; passes over all
 * routines until nothing changes. */
static std::set<u32> nr_reference(const std::vector<std::vector<nr_step>> &routines)
{
    std::set<u32> found;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < routines.size(); k++) {
            if (found.count(BASE + k * NR_STRIDE))
                continue;
            const std::vector<nr_step> &steps = routines[k];
            std::vector<bool> reaches_ret(steps.size() + 2, true);
            for (size_t i = steps.size(); i-- > 0;) {
                const nr_step &s = steps[i];
                if (s.kind == NR_TERM)
                    reaches_ret[i] = false;
                else if (s.kind == NR_CALL)
                    reaches_ret[i] = !found.count(BASE + s.target * NR_STRIDE) && reaches_ret[i + 1];
                else
                    reaches_ret[i] = reaches_ret[i + 1] || reaches_ret[std::min(i + 2, steps.size())];
            }
            if (!reaches_ret[0]) {
                found.insert(BASE + k * NR_STRIDE);
                changed = true;
            }
        }
    }
    return found;
}

static void nr_analyse(xl_program *p, const std::vector<std::vector<nr_step>> &routines)
{
    std::string profile;
    for (u32 k = 0; k < routines.size(); k++)
        profile += xl_fmt("entry %x\n", BASE + k * NR_STRIDE);
    make_program(p, nr_code(routines), profile);
    find_entries(p);
    find_noreturn(p);
}

/* Random routines calling each other, cycles and self-calls among them: the
 * routines found never to return are the reference's, and the search built
 * each body once, and once more only for a routine it calls found never to
 * return after that body was built. */
TEST(NoReturn, TheSearchFindsWhatPassesOverAllRoutinesFind)
{
    u32 seed = 12345;
    auto rnd = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; round++) {
        u32 n = 2 + rnd(30);
        std::vector<std::vector<nr_step>> routines(n);
        for (auto &steps : routines) {
            u32 len = rnd(8);
            for (u32 i = 0; i < len; i++) {
                u32 r = rnd(10);
                steps.push_back(r < 6 ? nr_step{NR_CALL, rnd(n)} : r < 9 ? nr_step{NR_SKIP, 0} : nr_step{NR_TERM, 0});
            }
        }
        xl_program p;
        nr_analyse(&p, routines);
        ASSERT_TRUE(p.error.empty()) << p.error;
        std::set<u32> want = nr_reference(routines);
        ASSERT_EQ(p.noreturn, want) << "round " << round;
        u64 bound = n;
        for (u32 k = 0; k < n; k++) {
            std::set<u32> callees;
            for (const nr_step &s : routines[k])
                if (s.kind == NR_CALL && want.count(BASE + s.target * NR_STRIDE))
                    callees.insert(s.target);
            bound += callees.size();
        }
        EXPECT_LE(p.noreturn_builds, bound) << "round " << round;
    }
}

/* A chain of 3000 routines, each calling the next and the last one ending
 * the program: every routine is found, with each body built at most twice
 * (passes over all routines would take one pass per link). */
TEST(NoReturn, AChainOfCallsAsLongAsTheProgramCostsOneMoreBuildPerRoutine)
{
    for (bool callees_above : {true, false}) {
        const u32 n = 3000;
        std::vector<std::vector<nr_step>> routines(n);
        for (u32 k = 0; k + 1 < n; k++) {
            u32 from = callees_above ? k : n - 1 - k, to = callees_above ? k + 1 : n - 2 - k;
            routines[from] = {{NR_SKIP, 0}, {NR_CALL, to}, {NR_CALL, to}};
        }
        routines[callees_above ? n - 1 : 0] = {{NR_TERM, 0}};
        xl_program p;
        nr_analyse(&p, routines);
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.noreturn.size(), n);
        EXPECT_LE(p.noreturn_builds, 2 * n) << callees_above;
    }
}

TEST(NoReturn, AnIntThatAJumpReachesHasNoKnownAh)
{
    /* 400000: mov ah, 9; jmp 400012 -- onto the INT, with AH = 9
     * 400010: mov ah, 4Ch; int 21h; call 400030; ret
     * 400020: test al, al; jnz 400026; mov ah, 4Ch; int 21h; ret
     * 400030: ret */
    std::vector<u8> code = {0xB4, 0x09, 0xEB, 0x0E};
    code.resize(0x10, 0x90);
    u8 term[] = {0xB4, 0x4C, 0xCD, 0x21, 0xE8};
    code.insert(code.end(), term, term + sizeof term);
    auto r = rel32(BASE + 0x14, 5, BASE + 0x30);
    code.insert(code.end(), r.begin(), r.end());
    code.push_back(0xC3);
    code.resize(0x20, 0x90);
    u8 skip[] = {0x84, 0xC0, 0x75, 0x02, 0xB4, 0x4C, 0xCD, 0x21, 0xC3};
    code.insert(code.end(), skip, skip + sizeof skip);
    code.resize(0x30, 0x90);
    code.push_back(0xC3);
    xl_program p;
    make_program(&p, code, "entry 400010\nentry 400020\n");
    find_entries(&p);
    EXPECT_TRUE(p.entries.count(BASE + 0x30)); /* the INT was met before the jump onto it */
    find_noreturn(&p);
    p.entries.clear();
    find_entries(&p);
    build_functions(&p);
    EXPECT_TRUE(p.noreturn.empty());
    for (u32 e : {BASE + 0x10, BASE + 0x20}) {
        const xl_function &f = p.functions[e];
        EXPECT_TRUE(f.nodes.count(e + (e == BASE + 0x10 ? 4 : 8))) << std::hex << e; /* the RET after the INT */
        std::string text = emit_function(&p, f);
        EXPECT_EQ(text.find("rt_fell_off_block"), std::string::npos) << text;
    }
}

/* Whether the INT 21h at offset int_at of the code, entered at BASE, is taken
 * for the terminate call; ret_at: the offset of the RET after it, which is
 * code exactly when it is not. */
static bool terminates_at(const std::vector<u8> &code, u32 int_at)
{
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    find_noreturn(&p);
    p.entries.clear();
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    bool term = f.nodes.count(BASE + int_at) && f.nodes.at(BASE + int_at).flow == FLOW_TERMINATE;
    EXPECT_EQ(term, p.noreturn.count(BASE) == 1) << std::hex << int_at;
    EXPECT_EQ(term, !f.nodes.count(BASE + int_at + 2)) << std::hex << int_at; /* the RET after the INT */
    return term;
}

TEST(NoReturn, TheTerminateCallIsDecidedByTheInstructionsOnThePath)
{
    struct layout {
        const char *what;
        std::vector<u8> code;
        u32 int_at;
        bool terminates;
    };
    const layout cases[] = {
        {"mov ah, 4Ch", {0xB4, 0x4C, 0xCD, 0x21, 0xC3}, 2, true},
        {"mov ax, 4C01h", {0x66, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0xC3}, 4, true},
        {"mov eax, 4C00h", {0xB8, 0x00, 0x4C, 0, 0, 0xCD, 0x21, 0xC3}, 5, true},
        {"mov ah, 4Ch; mov al, 3: AH kept", {0xB4, 0x4C, 0xB0, 0x03, 0xCD, 0x21, 0xC3}, 4, true},
        {"mov ebx, 4CB41234h: bytes that are no instruction", {0xBB, 0x34, 0x12, 0xB4, 0x4C, 0xCD, 0x21, 0xC3}, 5,
         false},
        {"cmp ecx, 4CB40000h", {0x81, 0xF9, 0x00, 0x00, 0xB4, 0x4C, 0xCD, 0x21, 0xC3}, 6, false},
        {"mov eax, 4CB41234h: AH = 12h", {0xB8, 0x34, 0x12, 0xB4, 0x4C, 0xCD, 0x21, 0xC3}, 5, false},
        {"mov ah, 4Ch; inc eax", {0xB4, 0x4C, 0x40, 0xCD, 0x21, 0xC3}, 3, false},
        {"mov ah, 4Ch; call of a routine", {0xB4, 0x4C, 0xE8, 0x05, 0, 0, 0, 0xCD, 0x21, 0xC3, 0x90, 0x90, 0xC3}, 7,
         false},
        {"mov ah, 4Ch; call of the next instruction: a push", {0xB4, 0x4C, 0xE8, 0, 0, 0, 0, 0x59, 0xCD, 0x21, 0xC3},
         8, true},
        /* jmp 400005; mov ecx, 90904CB4h -- from its second byte mov ah, 4Ch; nop; nop */
        {"mov ah, 4Ch inside another instruction, on the path",
         {0xB4, 0x09, 0xEB, 0x01, 0xB9, 0xB4, 0x4C, 0x90, 0x90, 0xCD, 0x21, 0xC3}, 9, true},
        /* mov ah, 4Ch; jmp 400005; mov ecx, 909009B4h -- mov ah, 9 on the path */
        {"mov ah, 9 inside another instruction, on the path",
         {0xB4, 0x4C, 0xEB, 0x01, 0xB9, 0xB4, 0x09, 0x90, 0x90, 0xCD, 0x21, 0xC3}, 9, false},
        /* mov ah, 4Ch; test al, al; jz 400008; mov ah, 9; int 21h: two values join */
        {"4Ch and 9 joining", {0xB4, 0x4C, 0x84, 0xC0, 0x74, 0x02, 0xB4, 0x09, 0xCD, 0x21, 0xC3}, 8, false},
        /* mov ah, 4Ch; test al, al; jz 400008; mov ah, 4Ch; int 21h: the same value */
        {"4Ch on both joining paths", {0xB4, 0x4C, 0x84, 0xC0, 0x74, 0x02, 0xB4, 0x4C, 0xCD, 0x21, 0xC3}, 8, true},
    };
    for (const layout &c : cases)
        EXPECT_EQ(terminates_at(c.code, c.int_at), c.terminates) << c.what;
}

/* mov byte [addr], v (C6 05 addr32 imm8) or mov dword [addr], v (C7 05 addr32 imm32) */
static std::vector<u8> store_into_code(u32 addr, u32 v, bool dword)
{
    std::vector<u8> b = {(u8)(dword ? 0xC7 : 0xC6), 0x05, (u8)addr, (u8)(addr >> 8), (u8)(addr >> 16), (u8)(addr >> 24)};
    for (int i = 0; i < (dword ? 4 : 1); i++)
        b.push_back((u8)(v >> (8 * i)));
    return b;
}

TEST(RewrittenCode, TheControlFlowIsNotTakenFromBytesTheProgramStores)
{
    /* Each program starts with a store into its own code (7 bytes, or 10 for
     * a dword), in a flat image, where no fixup makes the stored-to address an
     * entry; what follows at offset 7 (or 10) is what the store rewrites. */
    struct layout {
        const char *what;
        std::vector<u8> code;
        u32 at;          /* the instruction whose bytes are stored to */
        xl_flow flow;    /* its flow */
        std::vector<u32> entries; /* offsets that must be entries */
        const char *text; /* in the emitted function */
    };
    auto with = [](std::vector<u8> a, std::vector<u8> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const layout cases[] = {
        {"mov ah, 4Ch whose immediate becomes 49h: no terminate call",
         with(store_into_code(BASE + 8, 0x49, false), {0xB4, 0x4C, 0xCD, 0x21, 0xC3}), 9, FLOW_NEXT, {}, "R8(0x400008u)"},
        {"mov eax, 4C00h whose AH byte becomes 49h",
         with(store_into_code(BASE + 9, 0x49, false), {0xB8, 0x00, 0x4C, 0, 0, 0xCD, 0x21, 0xC3}), 12, FLOW_NEXT, {},
         "R32(0x400008u)"},
        {"int 21h whose vector the program rewrites",
         with(store_into_code(BASE + 10, 0x20, false), {0xB4, 0x4C, 0xCD, 0x21, 0xC3}), 9, FLOW_NEXT, {},
         "rt_int(R8(0x40000au), 0x400009u);"},
        /* jmp short 400009 rewritten to 40000B: ret; nop; ret */
        {"jmp whose displacement is rewritten: a computed jump",
         with(store_into_code(BASE + 8, 2, false), {0xEB, 0x00, 0xC3, 0x90, 0xC3}), 7, FLOW_EXIT, {11},
         "u32 t = 0x400009u + (u32)(s32)(s8)R8(0x400008u);"},
        /* call 400010 rewritten to 400011 */
        {"call whose displacement is rewritten: through the map",
         with(store_into_code(BASE + 11, 2, true), {0xE8, 1, 0, 0, 0, 0xC3, 0xC3, 0xC3}), 10, FLOW_NEXT, {16, 17},
         "rt_call_indirect(t, 0x40000au);"},
        /* jz 400009 rewritten to 40000B */
        {"jz whose displacement is rewritten: a computed jump",
         with(store_into_code(BASE + 8, 2, false), {0x74, 0x00, 0xC3, 0x90, 0xC3}), 7, FLOW_EXIT, {11},
         "t = 0x400009u + (u32)(s32)(s8)R8(0x400008u);"},
    };
    for (const layout &c : cases) {
        xl_program p;
        make_program(&p, c.code);
        analyse_program(&p);
        ASSERT_TRUE(p.error.empty()) << c.what;
        EXPECT_TRUE(p.noreturn.empty()) << c.what;
        const xl_function &f = p.functions[BASE];
        ASSERT_TRUE(f.nodes.count(BASE + c.at)) << c.what;
        EXPECT_EQ(f.nodes.at(BASE + c.at).flow, c.flow) << c.what;
        for (u32 e : c.entries)
            EXPECT_TRUE(p.entries.count(BASE + e)) << c.what << ": " << std::hex << e;
        std::string text = emit_function(&p, f);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.what << "\n" << text;
    }
}

TEST(Patches, ImmediatesAndAddressesBecomeTheProfileExpressions)
{
    /* 400000: cmp ax, 13Fh; mov eax, [64B9D8h]; ret */
    std::vector<u8> code = {0x66, 0x3D, 0x3F, 0x01, 0xA1, 0xD8, 0xB9, 0x64, 0x00, 0xC3};
    xl_program p;
    make_program(&p, code,
                 "patch 400000 imm (patch_vars[2] ? patch_vars[2] - 1 : $)\n"
                 "patch 400004 mem hr_near_patch($)\n");
    find_entries(&p);
    build_functions(&p);
    std::string text = emit_function(&p, p.functions[BASE]);
    EXPECT_NE(text.find("((u32)((patch_vars[2] ? patch_vars[2] - 1 : 0x13fu)) & 0xffffu)"), std::string::npos) << text;
    EXPECT_NE(text.find("hr_near_patch((u32)(0x64b9d8u))"), std::string::npos) << text;
}

TEST(Functions, RunningOffTheCodeEndsTheBlock)
{
    /* 400000: nop; nop -- and the object ends */
    xl_program p;
    make_program(&p, {0x90, 0x90});
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    EXPECT_EQ(f.nodes.size(), 2u);
    EXPECT_TRUE(f.nodes.at(BASE + 1).falls_off);
    EXPECT_NE(emit_function(&p, f).find("rt_fell_off_block(0x400001u);"), std::string::npos);
}

TEST(JumpTables, TheGuestsBoundCheckGivesTheLength)
{
    /* 400000: cmp al, 3; ja 400028; jmp [400040 + eax*4]
     * 400020, 400022, 400024, 400026, 400028: ret
     * 400040: the table, six entries, of which the check allows four */
    std::vector<u8> code(0x58, 0x90);
    u8 head[] = {0x3C, 0x03, 0x77, 0x24, 0xFF, 0x24, 0x85, 0x40, 0x00, 0x40, 0x00};
    std::copy(head, head + sizeof head, code.begin());
    for (u32 a = 0x20; a <= 0x28; a += 2)
        code[a] = 0xC3;
    static const u32 table[6] = {0x400020, 0x400022, 0x400024, 0x400026, 0x400028, 0x400028};
    for (u32 k = 0; k < 6; k++)
        for (u32 b = 0; b < 4; b++)
            code[0x40 + 4 * k + b] = (u8)(table[k] >> (8 * b));
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    std::vector<u32> want = {0x400020, 0x400022, 0x400024, 0x400026};
    EXPECT_EQ(f.nodes.at(BASE + 4).cases, want);
    std::string text = emit_function(&p, f);
    EXPECT_NE(text.find("case 0x400026u: goto L_400026;"), std::string::npos) << text;
    EXPECT_EQ(text.find("if (poll_flag)"), std::string::npos) << text; /* no poll on a case transfer */
}

TEST(JumpTables, WithoutACheckTheTableEndsWhereTheCodeBegins)
{
    /* 400000: the table, four entries; 400010: movzx eax, al; jmp [400000 + eax*4]
     * 400020, 400022, 400024, 400026: ret */
    std::vector<u8> code(0x28, 0x90);
    static const u32 table[4] = {0x400020, 0x400022, 0x400024, 0x400026};
    for (u32 k = 0; k < 4; k++)
        for (u32 b = 0; b < 4; b++)
            code[4 * k + b] = (u8)(table[k] >> (8 * b));
    u8 body[] = {0x0F, 0xB6, 0xC0, 0xFF, 0x24, 0x85, 0x00, 0x00, 0x40, 0x00};
    std::copy(body, body + sizeof body, code.begin() + 0x10);
    for (u32 a = 0x20; a <= 0x26; a += 2)
        code[a] = 0xC3;
    xl_program p;
    make_program(&p, code);
    p.image.entry = BASE + 0x10;
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE + 0x10];
    std::vector<u32> want = {0x400020, 0x400022, 0x400024, 0x400026};
    EXPECT_EQ(f.nodes.at(BASE + 0x13).cases, want);
}

/* The same in an LE whose code object has fixups: the one on the JMP's
 * displacement makes the table's address a code address of the image, and
 * with it an entry; the table still gives its four cases. */
TEST(JumpTables, WithoutACheckInACodeObjectWithFixups)
{
    xl_program p;
    p.prefix = "game";
    std::string err;
    ASSERT_TRUE(image_load_le(&p.image, XLJT_EXE, BASE, &err)) << err;
    find_entries(&p);
    build_functions(&p);
    /* find the JMP through the table and the table's address */
    const xl_node *jmp = nullptr;
    u32 table = 0;
    for (auto &fk : p.functions)
        for (auto &nk : fk.second.nodes) {
            const xl_insn &in = *nk.second.in;
            if (in.ok && in.zi.mnemonic == ZYDIS_MNEMONIC_JMP && in.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY) {
                jmp = &nk.second;
                table = (u32)in.ops[0].mem.disp.value;
            }
        }
    ASSERT_NE(jmp, nullptr);
    EXPECT_TRUE(std::find(p.image.code_refs.begin(), p.image.code_refs.end(), table) != p.image.code_refs.end());
    EXPECT_EQ(p.entries.count(table), 1u);
    ASSERT_EQ(jmp->cases.size(), 4u);
    for (u32 k = 0; k < 4; k++) {
        u32 avail = 0;
        const u8 *slot = image_bytes(p.image, table + 4 * k, &avail);
        ASSERT_GE(avail, 4u);
        EXPECT_EQ(jmp->cases[k], (u32)slot[0] | (u32)slot[1] << 8 | (u32)slot[2] << 16 | (u32)slot[3] << 24);
    }
}

/* A jump through a register loaded from a table a few instructions before
 * it: the table's targets inside the routine (up to the next entry that is
 * not one of them) and those that are no entry at all are its cases; an
 * entry behind the next routine is left to the code map, and so is every
 * target when the load's register is changed before the jump or the
 * translation keeps such jumps out.  A direct jump to a case's label, an
 * entry, stays inside the function instead of tail-calling it. */
TEST(JumpTables, ARegisterLoadedFurtherUpKeepsTheRoutinesTargets)
{
    /* 400000: movzx ecx, byte [esi]; mov ecx, [ecx*4 + 400080]; inc esi; jmp ecx
     * 400010: ret; 400012: jmp 400010; 400014: call 400020; call 400030; ret
     * 400020: ret (the next routine), 400021: ret; 400030: ret
     * 400080: the table 400010, 400012, 400014, 400030, 400021 */
    std::vector<u8> code(0x98, 0x90);
    u8 head[] = {0x0F, 0xB6, 0x0E, 0x8B, 0x0C, 0x8D, 0x80, 0x00, 0x40, 0x00, 0x46, 0xFF, 0xE1};
    std::copy(head, head + sizeof head, code.begin());
    code[0x10] = code[0x20] = code[0x21] = code[0x30] = 0xC3;
    code[0x12] = 0xEB; /* jmp 400010: to another label of the table */
    code[0x13] = 0xFC;
    put_call(code, 0x14, BASE + 0x20);
    put_call(code, 0x19, BASE + 0x30);
    code[0x1E] = 0xC3;
    static const u32 table[5] = {0x400010, 0x400012, 0x400014, 0x400030, 0x400021};
    for (u32 k = 0; k < 5; k++)
        for (u32 b = 0; b < 4; b++)
            code[0x80 + 4 * k + b] = (u8)(table[k] >> (8 * b));
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        std::vector<u8> c = code;
        if (variant == 2) /* inc esi becomes inc ecx: the loaded value is changed */
            c[0x0A] = 0x41;
        xl_program p;
        make_program(&p, c, "entry 400010\nentry 400020\nentry 400030\n"); /* as an LE's fixups would */
        p.inner_jumps = variant != 1;
        find_entries(&p);
        build_functions(&p);
        const xl_function &f = p.functions[BASE];
        std::vector<u32> want = {0x400010, 0x400012, 0x400014, 0x400021};
        if (variant != 0)
            want.clear();
        std::vector<u32> got = f.nodes.at(BASE + 0x0B).cases;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        std::string text = emit_function(&p, f);
        EXPECT_EQ(text.find("goto L_400012;") != std::string::npos, variant == 0) << text;
        EXPECT_EQ(text.find("goto L_400030;"), std::string::npos) << text;
        EXPECT_NE(text.find("rt_jump_indirect(t, 0x40000bu)"), std::string::npos) << text;
        if (variant == 0) { /* the jump at 400012 to a case's label */
            EXPECT_EQ(text.find("game_400010();"), std::string::npos) << text;
        }
    }
}

/* gcc -Os shares one JMP reg among the handlers, each of which loads the
 * register and jumps to it: every path back from the JMP finds the table. */
TEST(JumpTables, AJumpThatHandlersShareFindsTheirTable)
{
    /* 400000: movzx ecx, byte [esi]; mov ecx, [ecx*4 + 400080]; test esi, esi; jz 40000f;
     *         inc esi; 40000f: jmp ecx (two ways to it already from the entry)
     * 400011: ret; 400012: movzx ecx, byte [esi]; mov ecx, [ecx*4 + 400080]; jmp 40000f
     * 400080: the table 400011, 400012 */
    std::vector<u8> code(0x88, 0x90);
    u8 head[] = {0x0F, 0xB6, 0x0E, 0x8B, 0x0C, 0x8D, 0x80, 0x00, 0x40, 0x00, 0x85, 0xF6, 0x74, 0x01, 0x46, 0xFF, 0xE1};
    std::copy(head, head + sizeof head, code.begin());
    code[0x11] = 0xC3;
    u8 handler[] = {0x0F, 0xB6, 0x0E, 0x8B, 0x0C, 0x8D, 0x80, 0x00, 0x40, 0x00, 0xEB, 0xF1};
    std::copy(handler, handler + sizeof handler, code.begin() + 0x12);
    static const u32 table[2] = {0x400011, 0x400012};
    for (u32 k = 0; k < 2; k++)
        for (u32 b = 0; b < 4; b++)
            code[0x80 + 4 * k + b] = (u8)(table[k] >> (8 * b));
    xl_program p;
    make_program(&p, code);
    find_entries(&p);
    build_functions(&p);
    const xl_function &f = p.functions[BASE];
    std::vector<u32> got = f.nodes.at(BASE + 0x0F).cases;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::vector<u32>({0x400011, 0x400012}));
    EXPECT_FALSE(f.nodes.at(BASE + 0x1C).tail); /* the handler's jump back stays inside */
}

/* One function whose paths each load eax from one table of 1000 handlers
 * (no bound check) and meet at one JMP eax: the table is read once for all
 * the loads, not once for each, and its handlers are the jump's cases. */
TEST(JumpTables, LoadsOfOneTableOnManyPathsReadItOnce)
{
    for (u32 loads : {1u, 100u}) {
        const u32 handlers = 1000;
        /* 400000: test ebx, ebx
         *         jz +12; mov eax, [tab + ecx*4]; jmp J     (loads times)
         *         ret
         * J:      jmp eax
         * h_k:    ret                                       (handlers times)
         * tab:    dd h_0, h_1, ... */
        std::vector<u8> code = {0x85, 0xDB};
        u32 jump_at = 2 + 14 * loads + 1;
        u32 tab = BASE + jump_at + 2 + handlers;
        for (u32 k = 0; k < loads; k++) {
            u32 at = (u32)code.size();
            u8 load[] = {0x74, 0x0C, 0x8B, 0x04, 0x8D, (u8)tab, (u8)(tab >> 8), (u8)(tab >> 16), (u8)(tab >> 24), 0xE9};
            code.insert(code.end(), load, load + sizeof load);
            auto r = rel32(BASE + at + 9, 5, BASE + jump_at);
            code.insert(code.end(), r.begin(), r.end());
        }
        code.push_back(0xC3);
        code.push_back(0xFF);
        code.push_back(0xE0);
        code.insert(code.end(), handlers, 0xC3);
        for (u32 k = 0; k < handlers; k++) {
            u32 h = BASE + jump_at + 2 + k;
            u8 slot[] = {(u8)h, (u8)(h >> 8), (u8)(h >> 16), (u8)(h >> 24)};
            code.insert(code.end(), slot, slot + 4);
        }
        xl_program p;
        make_program(&p, code);
        find_entries(&p);
        build_functions(&p);
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.functions.at(BASE).nodes.at(BASE + jump_at).cases.size(), handlers) << loads;
        EXPECT_LE(p.table_slots_read, 2 * (u64)handlers) << loads;
    }
}

/* 4,000 consecutive "call $+6; nop" (a call over the NOP to the next call):
 * every call target is an entry whose function holds all the code after it,
 * so the copies grow with the square of the code.  The translation stops
 * with an error that names the limit. */
TEST(Limits, CopiesOfSharedCodeStopAtTheInstructionLimit)
{
    std::vector<u8> code;
    for (int i = 0; i < 4000; i++)
        code.insert(code.end(), {0xE8, 1, 0, 0, 0, 0x90});
    code.push_back(0xC3);
    xl_program p;
    make_program(&p, code);
    p.limits.insns = 200000;
    find_entries(&p);
    EXPECT_EQ(p.entries.size(), 4001u);
    EXPECT_TRUE(p.error.empty()) << p.error;
    build_functions(&p);
    EXPECT_NE(p.error.find("more than 200000 instructions"), std::string::npos) << p.error;
    EXPECT_NE(p.error.find("--max-insns"), std::string::npos) << p.error;
    xl_options opt;
    opt.out_dir = "/nonexistent/never/written";
    std::string err;
    EXPECT_FALSE(emit_program(&p, opt, &err));
    EXPECT_EQ(err, p.error);
}

TEST(Limits, FunctionCountAndOutputSize)
{
    std::vector<u8> code;
    for (int i = 0; i < 50; i++)
        code.insert(code.end(), {0xE8, 1, 0, 0, 0, 0x90});
    code.push_back(0xC3);
    {
        xl_program p;
        make_program(&p, code);
        p.limits.functions = 40;
        find_entries(&p);
        EXPECT_NE(p.error.find("more than 40 functions (the limit of --max-functions)"), std::string::npos)
            << p.error;
    }
    {
        xl_program p;
        make_program(&p, code);
        p.limits.output_bytes = 4096;
        find_entries(&p);
        build_functions(&p);
        ASSERT_TRUE(p.error.empty()) << p.error;
        char tmpl[] = "/tmp/translator_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        xl_options opt;
        opt.out_dir = tmpl;
        std::string err;
        EXPECT_FALSE(emit_program(&p, opt, &err));
        EXPECT_EQ(err, "the generated C++ passes 4096 bytes (the limit of --max-output)");
        unlink((std::string(tmpl) + "/game_decls.h").c_str());
        rmdir(tmpl);
    }
}

static void put_u32(std::vector<u8> &code, u32 v)
{
    for (int b = 0; b < 4; b++)
        code.push_back((u8)(v >> (8 * b)));
}

/* n links of 16 bytes, "mov dword [disp of the jmp below], 1; jmp $+5; ret",
 * and a RET: each store sends the JMP after it to the next link, which only
 * the analysis after the one that found the store reaches, so the last link
 * is found in round n and round n + 1 finds nothing new. */
static std::vector<u8> stores_into_jumps(u32 n)
{
    std::vector<u8> code;
    for (u32 k = 0; k < n; k++) {
        code.insert(code.end(), {0xC7, 0x05});
        put_u32(code, BASE + 16 * k + 11);
        put_u32(code, 1);
        code.insert(code.end(), {0xE9, 0, 0, 0, 0, 0xC3});
    }
    code.push_back(0xC3);
    return code;
}

/* A program can chain its stores into code so that every analysis finds one
 * more; the analyses have a limit, or a small file would take the square of
 * its size in whole-program rounds. */
TEST(Limits, StoresIntoJumpsThatChainStopAtTheRoundLimit)
{
    const u32 n = 20;
    struct round_case {
        u64 rounds;
        bool translated;
    };
    const round_case table[] = {{n + 1, true}, {n, false}, {1, false}};
    for (const round_case &c : table) {
        xl_program p;
        make_program(&p, stores_into_jumps(n));
        p.limits.rounds = c.rounds;
        analyse_program(&p);
        if (c.translated) {
            EXPECT_TRUE(p.error.empty()) << p.error;
            EXPECT_TRUE(p.entries.count(BASE + 16 * n)) << "the RET after the last link";
        } else {
            EXPECT_EQ(p.error, xl_fmt("the code the program rewrites needs more than %llu rounds of analysis "
                                      "(the limit of --max-rounds)",
                                      (unsigned long long)c.rounds));
        }
    }
}

/* n times "jz +6; jmp [500000h]": every jump through the variable has every
 * instruction of the function for cases, so the cases grow with n * n. */
static std::vector<u8> jumps_through_a_variable(int n)
{
    std::vector<u8> code;
    for (int i = 0; i < n; i++) {
        code.insert(code.end(), {0x74, 0x06, 0xFF, 0x25});
        put_u32(code, 0x500000);
    }
    code.push_back(0xC3);
    return code;
}

/* n times "cmp eax, 0FFFh; ja +7; jmp [table + eax*4]", a RET, a sled of 4096
 * NOPs and a RET, and the table: 4096 entries, one for each NOP.  Every jump
 * has the 4096 NOPs for cases. */
static std::vector<u8> jumps_through_long_tables(int n)
{
    u32 sled = BASE + 14 * (u32)n + 1, table = sled + 4097;
    std::vector<u8> code;
    for (int i = 0; i < n; i++) {
        code.insert(code.end(), {0x3D, 0xFF, 0x0F, 0x00, 0x00, 0x77, 0x07, 0xFF, 0x24, 0x85});
        put_u32(code, table);
    }
    code.push_back(0xC3);
    code.insert(code.end(), 4096, 0x90);
    code.push_back(0xC3);
    for (u32 k = 0; k < 4096; k++)
        put_u32(code, sled + k);
    return code;
}

/* A small file whose computed jumps have millions of cases stops at the
 * instruction limit, which the cases have for their own, before their
 * edges and switch lines take memory; below it, it is translated. */
TEST(Limits, TheCasesOfComputedJumpsStopAtTheInstructionLimit)
{
    struct limit_case {
        const char *shape;
        std::vector<u8> code;
        u64 cases; /* in all, as built */
    };
    const limit_case table[] = {
        {"200 jumps through a variable", jumps_through_a_variable(200), 200 * 401},
        {"300 jumps through a variable", jumps_through_a_variable(300), 300 * 601},
        {"20 jumps through tables", jumps_through_long_tables(20), 20 * 4096},
        {"30 jumps through tables", jumps_through_long_tables(30), 30 * 4096},
    };
    const u64 limit = 100000;
    for (const limit_case &c : table) {
        xl_program p;
        make_program(&p, c.code);
        p.limits.insns = limit;
        analyse_program(&p);
        if (c.cases <= limit) {
            EXPECT_TRUE(p.error.empty()) << c.shape << ": " << p.error;
            u64 cases = 0;
            for (auto &fk : p.functions)
                for (auto &nk : fk.second.nodes)
                    cases += nk.second.cases.size();
            EXPECT_EQ(cases, c.cases) << c.shape;
        } else {
            EXPECT_EQ(p.error, "more than 100000 cases of computed jumps to translate, copies of shared code "
                               "included (the limit of --max-insns)")
                << c.shape;
        }
    }
}

/* ---- rules ------------------------------------------------------------------- */

#include "rule_code.h"

static bool rule_program(xl_program *p, const std::string &profile, std::string *err)
{
    xl_object o;
    o.base = BASE;
    o.size = (u32)rule_code.size();
    o.flags = OBJ_EXECUTABLE;
    o.bytes = rule_code;
    p->image.objects.push_back(o);
    p->image.entry = BASE;
    p->prefix = "game";
    if (!profile_parse(&p->profile, profile, "rules.profile", err))
        return false;
    find_entries(p);
    build_functions(p);
    return resolve_rules(p, err);
}

struct shape_case {
    const char *rule;
    std::vector<u32> matches; /* instruction addresses found in the rule's one function */
};

TEST(Rules, EveryShapeAndItsVariantsMatchAndDecoysDoNot)
{
    const shape_case cases[] = {
        {"rule P1 400020 cmp.16=13f imm X", {0x400020}},
        {"rule P2 400020:every cmp.16=140 imm X", {0x400024, 0x40002d}}, /* register (long) and memory forms */
        {"rule P5 400020 cmp.16=2 imm X", {0x400029}},                   /* the imm8 form */
        {"rule P4 400020 cmp.8=2d imm X", {0x400036}},
        {"rule P4 400020 cmp=2d imm X", {0x400036}},                     /* any width */
        {"rule P6 400020 store.32=64c288|671a88@4ad58c imm X", {0x40003a}},
        {"rule P5 400020 store=2@649870 imm X", {0x400044}},
        {"rule P3 400020 sub=600 imm X", {0x40004d}},
        {"rule P3 400020 add.16=600 imm X", {0x400051}},
        {"rule P13 400020 mov.32=95ff imm X", {0x400056}},
        {"rule P11 400020 add.32=280 imm X", {0x40005b}},
        {"rule P12 400020 disp=25580 disp X", {0x400061}},
        {"rule P10 400020:every cmp.32=13f0000 imm X", {0x400067}},
        /* the guarded addend only; the other addends and the plain read are not */
        {"rule near 400070 addend@64b9f8 mem X", {0x40007b}},
        /* a load feeding idiv in the range, and a divide reading the word itself */
        {"rule near 400070 divisor@64ba08/400088-400088 mem X", {0x400081}},
        {"rule near 400070 divisor@64b9f8/400092-400092 mem X", {0x400092}},
    };
    for (const shape_case &c : cases) {
        xl_program p;
        std::string err;
        std::string prof = c.rule;
        ASSERT_TRUE(rule_program(&p, prof + "\n", &err)) << c.rule << ": " << err;
        ASSERT_EQ(p.profile.rules.size(), 1u);
        EXPECT_EQ(p.profile.rules[0].fns[0].matches, c.matches) << c.rule;
        for (u32 a : c.matches)
            EXPECT_EQ(p.profile.patches.count(a), 1u) << c.rule;
    }
    /* decoys: a divide out of the range, a read that feeds no divide, the depth word as a divisor load
     * where only addends are asked, and 140h outside the named function */
    const char *none[] = {
        "rule near 400070 divisor@64ba08/400092-400092 mem X",
        "rule near 400070 divisor@64b9e8/400000-4000ff mem X",
        "rule P2 400020 cmp.32=140 imm X",
        "rule P6 400020 store.16=64c288@4ad58c imm X",
        "rule P12 400020 disp=25581 disp X",
    };
    for (const char *r : none) {
        xl_program p;
        std::string err;
        EXPECT_FALSE(rule_program(&p, std::string(r) + "\n", &err)) << r;
        EXPECT_NE(err.find("has 0 instructions"), std::string::npos) << err;
    }
    xl_program p;
    std::string err;
    ASSERT_TRUE(rule_program(&p, "rule P2 400020:every cmp.16=140 imm X\n", &err)) << err;
    EXPECT_EQ(p.profile.patches.count(0x4000a0), 0u); /* the unlisted function keeps its 140h */
}

TEST(Rules, APatchInSharedCodeIsCarriedByEveryCopy)
{
    xl_program p;
    std::string err;
    ASSERT_TRUE(rule_program(&p, "rule P2 4000b0,4000b4 cmp.16=140 imm (patch_vars[2] ? patch_vars[2] : $)\n", &err)) << err;
    const xl_rule &r = p.profile.rules[0];
    EXPECT_EQ(r.fns[0].matches, std::vector<u32>{0x4000b4});
    EXPECT_EQ(r.fns[1].matches, std::vector<u32>{0x4000b4});
    const char *patched = "((u32)((patch_vars[2] ? patch_vars[2] : 0x140u)) & 0xffffu)";
    for (u32 f : {0x4000b0u, 0x4000b4u}) {
        std::string text = emit_function(&p, p.functions.at(f));
        EXPECT_NE(text.find(patched), std::string::npos) << text;
    }
    EXPECT_EQ(emit_function(&p, p.functions.at(0x4000a0)).find("patch_vars"), std::string::npos);
}

TEST(Rules, PatchedImmediatesReachFlagsStoresAndDisplacements)
{
    xl_program p;
    std::string err;
    ASSERT_TRUE(rule_program(&p,
                             "rule P6 400020 store=64c288@4ad58c imm (hr_lowres_target ? hr_lowres_target : $)\n"
                             "rule P13 400020 mov=95ff imm (render_width * render_scale * render_scale * 120u - 1u)\n"
                             "rule P12 400020 disp=25580 disp ((240u * render_scale - 1u) * render_width * render_scale * 2u)\n"
                             "rule P1 400020 cmp.16=13f imm (patch_vars[2] ? patch_vars[2] - 1u : $)\n"
                             "rule near 400070 divisor@64ba08/400088-400088 mem hr_near_patch($)\n",
                             &err))
        << err;
    std::string f1 = emit_function(&p, p.functions.at(0x400020));
    EXPECT_NE(f1.find("((u32)((hr_lowres_target ? hr_lowres_target : 0x64c288u)) & 0xffffffffu)"), std::string::npos) << f1;
    EXPECT_NE(f1.find("(render_width * render_scale * render_scale * 120u - 1u)"), std::string::npos) << f1;
    EXPECT_NE(f1.find("eax + (u32)(((240u * render_scale - 1u) * render_width * render_scale * 2u))"), std::string::npos) << f1;
    std::string f2 = emit_function(&p, p.functions.at(0x400070));
    EXPECT_NE(f2.find("hr_near_patch((u32)(0x64ba08u))"), std::string::npos) << f2;
    std::string listing = program_listing(&p);
    EXPECT_NE(listing.find("400081 \"mov ecx, dword ptr [0x64ba08]\""), std::string::npos) << listing;
    std::string summary = program_summary(&p);
    EXPECT_NE(summary.find("matches: P6 1 P13 1 P12 1 P1 1 near 1"), std::string::npos) << summary;
}

TEST(Rules, ErrorsNameTheProfileLineAndTheFunction)
{
    struct {
        const char *profile;
        const char *error;
    } cases[] = {
        {"\nrule P1 400030 cmp.16=13f imm X\n", "rules.profile:2: rule P1: 400030 is not the entry of a translated function"},
        {"rule P1 400020:2 cmp.16=13f imm X\n", "rules.profile:1: rule P1: game_400020 has 1 instruction of shape cmp.16=13f, expected 2"},
        {"rule P2 4000a0:every cmp.16=13f imm X\n", "game_4000a0 has 0 instructions of shape cmp.16=13f, expected at least 1"},
        {"rule P2 400020:every cmp.16=140 imm X\nrule P9 400020:2 cmp=140 imm Y\n",
         "rules.profile:2: rule P9: instruction 400024 in game_400020 is also claimed by rules.profile:1 (rule P2)"},
        {"patch 400020 imm Z\nrule P1 400020 cmp.16=13f imm X\n",
         "rules.profile:2: rule P1: instruction 400020 in game_400020 is also claimed by rules.profile:1 (patch)"},
    };
    for (auto &c : cases) {
        xl_program p;
        std::string err;
        EXPECT_FALSE(rule_program(&p, c.profile, &err)) << c.profile;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    const char *bad[] = {
        "rule\n", "rule 1x 400000 cmp=1 imm X\n", "rule P1\n", "rule P1 zz cmp=1 imm X\n", "rule P1 400000:0 cmp=1 imm X\n",
        "rule P1 400000,400000 cmp=1 imm X\n", "rule P1 400000 jmp=1 imm X\n", "rule P1 400000 cmp imm X\n",
        "rule P1 400000 cmp.12=1 imm X\n", "rule P1 400000 cmp=1 mem X\n", "rule P1 400000 cmp=1 imm\n",
        "rule P1 400000 store=1 imm X\n", "rule P1 400000 divisor@5 mem X\n", "rule P1 400000 divisor@5/9-3 mem X\n",
        "rule P1 400000 cmp=1@5 imm X\n", "rule P1 400000 cmp=1|q imm X\n", "patch 400000 imm X\npatch 400000 mem Y\n",
    };
    for (const char *b : bad) {
        xl_profile q;
        std::string err;
        EXPECT_FALSE(profile_parse(&q, b, "p", &err)) << b;
        EXPECT_EQ(err.compare(0, 2, "p:"), 0) << err;
    }
}

/* The game's own profiles: every binding and rule line parses, with the
 * counts of the game's tables. */
TEST(GameProfiles, TheNativesHooksAndRulesOfBothPrograms)
{
    xl_profile game, movie;
    std::string err;
    ASSERT_TRUE(profile_load(&game, QUENDAR_PROFILES_DIR "/game.profile", &err)) << err;
    ASSERT_TRUE(profile_load(&movie, QUENDAR_PROFILES_DIR "/movie.profile", &err)) << err;
    EXPECT_EQ(game.natives.size(), 118u);
    EXPECT_EQ(movie.natives.size(), 88u);
    const char *hooks[] = {"N_gun_sprite", "N_move_fwd", "N_menu_draw", "N_menu_enter", "N_hr_frame", "N_pk_line",
                           "N_pk_f3", "N_pk_4498dc", "N_pk_449dd0", "N_pk_quad", "N_rect", "N_pk_sprite2", "N_tri",
                           "N_pk_tile", "N_pk_sprt", "N_geom_offset", "N_pk_bar", "N_hr_copy", "N_mouse_read"};
    ASSERT_EQ(game.hooks.size(), 19u);
    for (size_t i = 0; i < 19; i++)
        EXPECT_EQ(game.hooks[i].second, hooks[i]);
    ASSERT_EQ(movie.hooks.size(), 1u);
    EXPECT_EQ(movie.hooks[0].second, "N_movie_play");
    /* the sound library: 86 entries bound to 77 natives in each program */
    for (const xl_profile *p : {&game, &movie}) {
        std::set<std::string> names;
        size_t entries = 0;
        for (auto &kv : p->natives)
            if (kv.second.compare(0, 4, "snd_") == 0 || kv.second.compare(0, 5, "midi_") == 0 ||
                kv.second.compare(0, 6, "xmidi_") == 0) {
                entries++;
                names.insert(kv.second);
            }
        EXPECT_EQ(entries, 86u);
        EXPECT_EQ(names.size(), 77u);
    }
    /* matches each rule label asks for (every: at least one per function) */
    std::map<std::string, int> exact, every;
    for (const xl_rule &r : game.rules)
        for (const xl_rule_fn &f : r.fns)
            (f.count == RULE_EVERY ? every[r.label] += 1 : exact[r.label] += f.count);
    const std::map<std::string, int> want_exact = {{"P1", 10}, {"P3", 8}, {"P4", 2}, {"P5", 2}, {"P6", 5},
                                                  {"P7", 1}, {"P8", 10}, {"P11", 34}, {"P12", 1}, {"P13", 6},
                                                  {"near", 15}, {"intro", 1}};
    const std::map<std::string, int> want_every = {{"P2", 10}, {"P9", 4}, {"P10", 2}};
    EXPECT_EQ(exact, want_exact);
    EXPECT_EQ(every, want_every);
    EXPECT_EQ(game.declarations.size(), 6u);
    EXPECT_TRUE(movie.rules.empty());
}

TEST(Rules, ADivisorLoadMayBeTestedForZeroOnTheWayToItsDivide)
{
    /* 400000: mov ecx,[64BA08h]; test ecx,ecx; jz 400012; mov eax,100000h; cdq; idiv ecx (400010)
     * 400012: mov esi,[64B9F8h]; cmp esi,0; jnz 40001e; ret
     * 40001e: mov eax,100000h; cdq; idiv esi (400024); mov edi,[64B9E8h]; mov edi,5; idiv edi (400031); ret */
    std::vector<u8> code = {0x8b, 0x0d, 0x08, 0xba, 0x64, 0x00, 0x85, 0xc9, 0x74, 0x08, 0xb8, 0x00, 0x00, 0x10,
                            0x00, 0x99, 0xf7, 0xf9, 0x8b, 0x35, 0xf8, 0xb9, 0x64, 0x00, 0x83, 0xfe, 0x00, 0x75,
                            0x01, 0xc3, 0xb8, 0x00, 0x00, 0x10, 0x00, 0x99, 0xf7, 0xfe, 0x8b, 0x3d, 0xe8, 0xb9,
                            0x64, 0x00, 0xbf, 0x05, 0x00, 0x00, 0x00, 0xf7, 0xff, 0xc3};
    const struct {
        const char *rule;
        bool found;
    } cases[] = {
        {"rule near 400000 divisor@64ba08/400010-400010 mem hr_near_patch($)\n", true},  /* past a test and a jz */
        {"rule near 400000 divisor@64b9f8/400024-400024 mem hr_near_patch($)\n", true},  /* at the jnz target */
        {"rule near 400000 divisor@64ba08/400024-400031 mem hr_near_patch($)\n", false}, /* its divide is elsewhere */
        {"rule near 400000 divisor@64b9e8/400000-4000ff mem hr_near_patch($)\n", false}, /* overwritten first */
    };
    for (auto &c : cases) {
        xl_program p;
        make_program(&p, code, c.rule);
        find_entries(&p);
        build_functions(&p);
        std::string err;
        EXPECT_EQ(resolve_rules(&p, &err), c.found) << c.rule << err;
    }
}

TEST(Rules, TheSameProfileGivesByteIdenticalOutputAndListing)
{
    const char *profile = "declare extern u32 render_width;\n"
                          "rule P2 400020:every,4000b0,4000b4 cmp.16=140 imm (patch_vars[2] ? patch_vars[2] : $)\n"
                          "rule P13 400020 mov.32=95ff imm (render_width * 120u - 1u)\n"
                          "rule near 400070 divisor@64ba08/400088-400088 mem hr_near_patch($)\n";
    std::string texts[2], listings[2];
    for (int run = 0; run < 2; run++) {
        char tmpl[] = "/tmp/translator_rules_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        xl_program p;
        std::string err;
        ASSERT_TRUE(rule_program(&p, profile, &err)) << err;
        xl_options opt;
        opt.out_dir = tmpl;
        opt.parts = 1;
        opt.program_name = "GAME";
        opt.host_file = "hd\\GAME.EXE";
        opt.dos_path = "C:\\GAME.EXE";
        opt.load_base = BASE;
        ASSERT_TRUE(emit_program(&p, opt, &err)) << err;
        for (const char *f : {"game_decls.h", "game_part0.cpp", "game_map.cpp"}) {
            texts[run] += read_all(std::string(tmpl) + "/" + f);
            unlink((std::string(tmpl) + "/" + f).c_str());
        }
        rmdir(tmpl);
        listings[run] = program_summary(&p) + "\n" + program_listing(&p);
    }
    EXPECT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(listings[0], listings[1]);
    EXPECT_NE(texts[0].find("extern u32 render_width;"), std::string::npos);
    EXPECT_NE(listings[0].find("matches: P2 4 P13 1 near 1"), std::string::npos) << listings[0];
}

/* ---- call summaries ---------------------------------------------------------------- */

/* The program of the given code with its functions and their summaries. */
static void summarised_program(xl_program *p, const std::vector<u8> &code)
{
    make_program(p, code);
    find_entries(p);
    build_functions(p);
    compute_summaries(p);
}

TEST(Summaries, EveryRegisterPushedInAPrologueCountsAsSaved)
{
    /* 400000: call 400010; ret
     * 400010: push ebx; push esi; push edi; push ebp
     *         mov ebx, 1; mov esi, 2; mov edi, 3; mov ebp, 4
     *         pop ebp; pop edi; pop esi; pop ebx; ret */
    std::vector<u8> code(0x40, 0x90);
    put_call(code, 0, BASE + 0x10);
    code[5] = 0xC3;
    u8 body[] = {0x53, 0x56, 0x57, 0x55, 0xBB, 1, 0, 0, 0, 0xBE, 2, 0, 0, 0, 0xBF, 3, 0, 0, 0,
                 0xBD, 4, 0, 0, 0, 0x5D, 0x5F, 0x5E, 0x5B, 0xC3};
    std::copy(body, body + sizeof body, code.begin() + 0x10);
    xl_program p;
    summarised_program(&p, code);
    const xl_summary &s = p.summaries.at(BASE + 0x10);
    int saved = 1 << 3 | 1 << 5 | 1 << 6 | 1 << 7; /* ebx, ebp, esi, edi */
    EXPECT_TRUE(s.precise);
    EXPECT_EQ(s.pres & saved, saved);
    EXPECT_EQ(s.mod & saved, 0);
}

/* Functions that push or store n words their stack analysis follows: n
 * pushes of ebx (each word holds its entry value) popped again, n stores of
 * a frame address into the words of the frame, upwards and downwards, and
 * those stores followed by n calls (each of which asks whether a word holds
 * an address below the top).  Each instruction's state holds up to n words,
 * and the states share them: the analyses make or look at a few words per
 * instruction, not n (n * n / 2 in all), and what they find is what the
 * words say. */
TEST(Summaries, StatesOfAFunctionThatKeepsManyWordsShareThem)
{
    const u32 n = 3000;
    struct words_case {
        const char *what;
        std::vector<u8> body;
    } cases[] = {{"pushes", {}}, {"stores upwards", {}}, {"stores downwards", {}}, {"stores, calls", {}}};
    cases[0].body.assign(n, 0x53);             /* push ebx */
    cases[0].body.insert(cases[0].body.end(), n, 0x5B); /* pop ebx */
    for (int down = 0; down < 2; down++) {
        /* push ebp; mov ebp, esp; sub esp, 4n; lea eax, [ebp-4]; mov [ebp-4k], eax ...; leave */
        std::vector<u8> &b = cases[1 + down].body;
        b = {0x55, 0x89, 0xE5, 0x81, 0xEC, (u8)(4 * n), (u8)(4 * n >> 8), 0, 0, 0x8D, 0x45, 0xFC};
        for (u32 k = 0; k < n; k++) {
            u32 disp = (u32)-(int)(4 * (down ? n - k : k + 1));
            u8 store[] = {0x89, 0x85, (u8)disp, (u8)(disp >> 8), (u8)(disp >> 16), (u8)(disp >> 24)};
            b.insert(b.end(), store, store + sizeof store);
        }
        b.push_back(0xC9);
    }
    /* the upward stores, then n calls of 400008: ret */
    cases[3].body = cases[1].body;
    cases[3].body.pop_back();
    for (u32 k = 0; k < n; k++) {
        u32 at = 0x10 + (u32)cases[3].body.size();
        auto r = rel32(BASE + at, 5, BASE + 8);
        cases[3].body.push_back(0xE8);
        cases[3].body.insert(cases[3].body.end(), r.begin(), r.end());
    }
    cases[3].body.push_back(0xC9);
    for (words_case &c : cases) {
        /* 400000: call 400010; ret;  400008: ret;  400010: the body; ret */
        std::vector<u8> code(0x10, 0x90);
        put_call(code, 0, BASE + 0x10);
        code[5] = 0xC3;
        code[8] = 0xC3;
        code.insert(code.end(), c.body.begin(), c.body.end());
        code.push_back(0xC3);
        xl_program p;
        u64 before = xl_stack_words_touched();
        summarised_program(&p, code);
        u64 touched = xl_stack_words_touched() - before;
        const xl_summary &s = p.summaries.at(BASE + 0x10);
        EXPECT_TRUE(s.precise && !s.fallback && !s.wild) << c.what;
        EXPECT_EQ(s.pres & (1 << 3 | 1 << 5), 1 << 3 | 1 << 5) << c.what; /* ebx and ebp given back */
        EXPECT_LE(touched, 400 * (u64)n) << c.what;
    }
}

TEST(Summaries, AChainOfAHundredCallsSettles)
{
    /* 400000: call c1; setc al; ret
     * c_i: call c_i+1; ret ... c100: cmp eax, 100; ret
     * The carry that the first caller reads is computed by c100's cmp. */
    const int n = 100;
    std::vector<u8> code(0x10 + 6 * n + 0x10, 0x90);
    put_call(code, 0, BASE + 0x10);
    u8 tail[] = {0x0F, 0x92, 0xC0, 0xC3};
    std::copy(tail, tail + 4, code.begin() + 5);
    for (int i = 0; i < n - 1; i++) {
        u32 at = 0x10 + 6 * i;
        put_call(code, at, BASE + at + 6);
        code[at + 5] = 0xC3;
    }
    u32 last = 0x10 + 6 * (n - 1);
    u8 cmp[] = {0x3D, 100, 0, 0, 0, 0xC3};
    std::copy(cmp, cmp + 6, code.begin() + last);
    xl_program p;
    summarised_program(&p, code);
    const xl_function &f = p.functions.at(BASE + last);
    EXPECT_TRUE(f.nodes.at(BASE + last).live_out & F_CF);
    EXPECT_TRUE(p.summaries.at(BASE + 0x10).fret & F_CF);
}

/* A cycle of n functions, each calling the next one and the last the first,
 * whose first function reads the carry after its call: every function hands
 * the carry its callers read on to its callee, one link after the other, in
 * either address order.  Each function's callers' flags are worked out a
 * few times, not once per link of the cycle. */
TEST(Summaries, ACycleOfCallsPassingAFlagOnCostsAFewStepsPerFunction)
{
    for (bool downwards : {false, true}) {
        const u32 n = 400;
        /* 400000: call c0; ret
         * c_i: dec ecx; jz done; call c_i+1; [adc eax, 0 in c0;] done: ret */
        std::vector<u8> code(0x10 + 0x10 * n, 0x90);
        auto at = [&](u32 i) { return 0x10 + 0x10 * (downwards ? n - 1 - i : i); };
        put_call(code, 0, BASE + at(0));
        code[5] = 0xC3;
        for (u32 i = 0; i < n; i++) {
            u32 a = at(i);
            code[a] = 0x49;
            code[a + 1] = 0x74;
            code[a + 2] = i == 0 ? 8 : 5;
            put_call(code, a + 3, BASE + at((i + 1) % n));
            u8 rest[] = {0x83, 0xD0, 0x00, 0xC3};
            if (i == 0)
                std::copy(rest, rest + 4, code.begin() + a + 8);
            else
                code[a + 8] = 0xC3;
        }
        xl_program p;
        summarised_program(&p, code);
        for (u32 i = 0; i < n; i++)
            EXPECT_TRUE(p.summaries.at(BASE + at(i)).fret & F_CF) << downwards << " " << i;
        EXPECT_LE(p.caller_flag_steps, 20 * (u64)n) << downwards;
    }
}

/* A function of n words of its frame, each stored and then read by plain
 * 32-bit accesses, and one of them also written by a 16-bit store: every
 * other word is kept in a host variable, each weighed once against the
 * accesses that overlap it (not against all of the function's accesses). */
TEST(Summaries, EachWordOfALargeFrameIsWeighedOnce)
{
    const u32 n = 3000;
    /* 400000: call 400010; ret
     * 400010: push ebp; mov ebp, esp; sub esp, 4n
     *         mov [ebp-4k], eax (k = 1..n); mov [ebp-8], ax; add eax, [ebp-4k] (k = 1..n)
     *         leave; ret */
    std::vector<u8> code(0x10, 0x90);
    put_call(code, 0, BASE + 0x10);
    code[5] = 0xC3;
    u8 head[] = {0x55, 0x89, 0xE5, 0x81, 0xEC, (u8)(4 * n), (u8)(4 * n >> 8), 0, 0};
    code.insert(code.end(), head, head + sizeof head);
    auto word = [&](u8 op, u32 k) {
        u32 disp = (u32)-(int)(4 * k);
        u8 insn[] = {op, 0x85, (u8)disp, (u8)(disp >> 8), (u8)(disp >> 16), (u8)(disp >> 24)};
        code.insert(code.end(), insn, insn + sizeof insn);
    };
    for (u32 k = 1; k <= n; k++)
        word(0x89, k);
    u8 half[] = {0x66, 0x89, 0x45, 0xF8};
    code.insert(code.end(), half, half + sizeof half);
    for (u32 k = 1; k <= n; k++)
        word(0x03, k);
    code.push_back(0xC9);
    code.push_back(0xC3);
    xl_program p;
    summarised_program(&p, code);
    xl_frame_slots fs = frame_slots(&p, p.functions.at(BASE + 0x10));
    EXPECT_EQ(fs.offsets.size(), n - 1);
    EXPECT_FALSE(fs.offsets.count(-12)); /* the word at ebp-8, below the pushed ebp */
    EXPECT_TRUE(fs.offsets.count(-8) && fs.offsets.count(-4 - 4 * (int)n));
    EXPECT_LE(p.frame_slot_steps, 2 * (u64)n);
}

/* A write of part of a register, or a conditional one, keeps the rest of a
 * stack address it held: a store through it cannot be placed, so the callee
 * is not precise (it may have written its own return word). */
TEST(Summaries, PartOfAStackAddressWrittenLeavesAStackAddress)
{
    static const struct {
        const char *text;
        std::vector<u8> bytes;
    } cases[] = {
        {"mov al, 0FCh", {0xB0, 0xFC}},
        {"mov ax, 0FFFCh", {0x66, 0xB8, 0xFC, 0xFF}},
        {"setz al", {0x0F, 0x94, 0xC0}},
        {"cmovz eax, ecx", {0x0F, 0x44, 0xC1}},
    };
    for (const auto &c : cases) {
        /* 400000: call 400010; ret
         * 400010: mov eax, esp; <case>; mov [eax], ebx; ret */
        std::vector<u8> code(0x40, 0x90);
        put_call(code, 0, BASE + 0x10);
        code[5] = 0xC3;
        std::vector<u8> body = {0x89, 0xE0};
        body.insert(body.end(), c.bytes.begin(), c.bytes.end());
        body.insert(body.end(), {0x89, 0x18, 0xC3});
        std::copy(body.begin(), body.end(), code.begin() + 0x10);
        xl_program p;
        summarised_program(&p, code);
        EXPECT_FALSE(p.summaries.at(BASE + 0x10).precise) << c.text;
    }
}

TEST(Summaries, AFunctionWhoseStackAddressReachesItsCalleesFramesIsTranslatedWithout)
{
    /* 400000: mov esi, 1111h; lea eax, [esp - 8]; call 400020; mov ebx, esi;
     *         pushf; pop ecx; ret
     * 400020: push esi; mov esi, 5; mov dword [eax], 7Dh; pop esi; ret
     * eax points where the callee saves esi: the caller may trust nothing
     * of the callee's summary, and its code is the code without summaries
     * (every flag is read: its flags are counted as in any function), but
     * for the callee's direct-call body, which its CALL enters with every
     * register in cpu as the entry would be. */
    std::vector<u8> code(0x40, 0x90);
    u8 caller[] = {0xBE, 0x11, 0x11, 0, 0, 0x8D, 0x44, 0x24, 0xF8, 0xE8, 0, 0, 0, 0, 0x89, 0xF3, 0x9C, 0x59, 0xC3};
    std::copy(caller, caller + sizeof caller, code.begin());
    auto r = rel32(BASE + 9, 5, BASE + 0x20);
    std::copy(r.begin(), r.end(), code.begin() + 10);
    u8 callee[] = {0x56, 0xBE, 5, 0, 0, 0, 0xC7, 0x00, 0x7D, 0, 0, 0, 0x5E, 0xC3};
    std::copy(callee, callee + sizeof callee, code.begin() + 0x20);
    std::string plain, summarised;
    for (int with = 0; with < 2; with++) {
        xl_program p;
        make_program(&p, code);
        find_entries(&p);
        build_functions(&p);
        if (with)
            compute_summaries(&p);
        (with ? summarised : plain) = emit_function(&p, p.functions.at(BASE));
        if (with) {
            EXPECT_FALSE(p.summaries.at(BASE).precise);
        }
    }
    const std::string direct = "eax = game_400020_direct(esp, 0x40000eu, eax).eax;\n    ecx = cpu.ecx;";
    size_t at = summarised.find(direct);
    ASSERT_NE(at, std::string::npos) << summarised;
    summarised.replace(at, direct.size(), "game_400020();\n    eax = cpu.eax; ecx = cpu.ecx;");
    EXPECT_EQ(summarised, plain);
}

/* A stack-limit check compares esp less the frame's size with a limit.
 * Flags computed from a stack address make it leave the function (a reader
 * could rebuild it), unless they tell the code that goes on nothing: here
 * the SUB's flags are written again by the CMP, and the CMP's only reader
 * is the jump whose failure ends the program, so the check and its caller
 * keep their summaries.  When the failure returns instead (eax = 1), the
 * flags' value reaches what goes on: the check falls back, and its caller
 * cannot trust it. */
TEST(Summaries, AStackLimitCheckKeepsItsSummaryOnlyWhenItsFailureEndsTheProgram)
{
    /* 400000: call f; mov ah, 4Ch; int 21h
     * 400009 (chk): push ecx; mov ecx, esp; sub ecx, eax; cmp ecx, [limit];
     *         jb over; pop ecx; ret
     * over:   mov ah, 4Ch; int 21h          (or: pop ecx; mov eax, 1; ret)
     * f:      push ebx; mov eax, 16; call chk; mov ebx, 5; pop ebx; ret
     * limit:  dd 1000h */
    static const struct {
        const char *what;
        std::vector<u8> code;
        u32 chk, f;
        bool check_falls_back;
    } cases[] = {
        {"failure ends the program",
         {0xe8, 0x17, 0x00, 0x00, 0x00, 0xb4, 0x4c, 0xcd, 0x21, 0x51, 0x89, 0xe1, 0x29, 0xc1, 0x3b, 0x0d, 0x2e,
          0x00, 0x40, 0x00, 0x72, 0x02, 0x59, 0xc3, 0xb4, 0x4c, 0xcd, 0x21, 0x53, 0xb8, 0x10, 0x00, 0x00, 0x00,
          0xe8, 0xe2, 0xff, 0xff, 0xff, 0xbb, 0x05, 0x00, 0x00, 0x00, 0x5b, 0xc3, 0x00, 0x10, 0x00, 0x00},
         BASE + 9, BASE + 0x1C, false},
        /* start: call f; call die (mov ax, 4C01h; int 21h); over: pop ecx; jmp die */
        {"failure jumps to a routine that ends the program",
         {0xe8, 0x17, 0x00, 0x00, 0x00, 0xe8, 0x24, 0x00, 0x00, 0x00, 0x51, 0x89, 0xe1, 0x29, 0xc1, 0x3b, 0x0d,
          0x34, 0x00, 0x40, 0x00, 0x72, 0x02, 0x59, 0xc3, 0x59, 0xeb, 0x12, 0x53, 0xb8, 0x10, 0x00, 0x00, 0x00,
          0xe8, 0xe3, 0xff, 0xff, 0xff, 0xbb, 0x05, 0x00, 0x00, 0x00, 0x5b, 0xc3, 0x66, 0xb8, 0x01, 0x4c, 0xcd,
          0x21, 0x00, 0x10, 0x00, 0x00},
         BASE + 0xA, BASE + 0x1C, false},
        {"failure returns 1",
         {0xe8, 0x1a, 0x00, 0x00, 0x00, 0xb4, 0x4c, 0xcd, 0x21, 0x51, 0x89, 0xe1, 0x29, 0xc1, 0x3b, 0x0d, 0x31,
          0x00, 0x40, 0x00, 0x72, 0x02, 0x59, 0xc3, 0x59, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xc3, 0x53, 0xb8, 0x10,
          0x00, 0x00, 0x00, 0xe8, 0xdf, 0xff, 0xff, 0xff, 0xbb, 0x05, 0x00, 0x00, 0x00, 0x5b, 0xc3, 0x00, 0x10,
          0x00, 0x00},
         BASE + 9, BASE + 0x1F, true},
    };
    for (const auto &c : cases) {
        xl_program p;
        make_program(&p, c.code);
        analyse_program(&p);
        compute_summaries(&p);
        const xl_summary &chk = p.summaries.at(c.chk), &f = p.summaries.at(c.f);
        EXPECT_EQ(chk.fallback, c.check_falls_back) << c.what;
        /* its caller trusts it, or loses esp's height at the call */
        EXPECT_EQ(f.precise, !c.check_falls_back) << c.what;
        if (!c.check_falls_back) {
            EXPECT_TRUE(chk.precise) << c.what;
            EXPECT_EQ(f.pres & (1 << 3), 1 << 3) << c.what; /* ebx given back */
        }
    }
}

/* A function translated as without summaries stores every flag at its
 * calls, but its callees' RETs and its own code compute only the flags that
 * are read: here the carry, by setc after a callee that passes it on. */
TEST(Summaries, AFunctionWithoutSummariesCountsOnlyTheFlagsItsCodeReads)
{
    /* 400000: test ecx, ecx; lea eax, [esp - 40h]; call 400020; call 400030;
     *         setc al; ret
     * 400020: mov dword [eax], 1; cmp ecx, 5; ret
     * 400030: mov edx, 1; ret */
    std::vector<u8> code(0x40, 0x90);
    u8 caller[] = {0x85, 0xC9, 0x8D, 0x44, 0x24, 0xC0};
    std::copy(caller, caller + sizeof caller, code.begin());
    put_call(code, 6, BASE + 0x20);
    put_call(code, 0xB, BASE + 0x30);
    u8 tail[] = {0x0F, 0x92, 0xC0, 0xC3};
    std::copy(tail, tail + sizeof tail, code.begin() + 0x10);
    u8 sets_carry[] = {0xC7, 0x00, 1, 0, 0, 0, 0x83, 0xF9, 0x05, 0xC3};
    std::copy(sets_carry, sets_carry + sizeof sets_carry, code.begin() + 0x20);
    u8 passes[] = {0xBA, 1, 0, 0, 0, 0xC3};
    std::copy(passes, passes + sizeof passes, code.begin() + 0x30);
    xl_program p;
    summarised_program(&p, code);
    EXPECT_TRUE(p.summaries.at(BASE).fallback);
    EXPECT_EQ(p.summaries.at(BASE + 0x20).fret, F_CF);
    EXPECT_EQ(p.summaries.at(BASE + 0x30).fret & F_CF, F_CF);
    const xl_function &f = p.functions.at(BASE);
    EXPECT_EQ(f.nodes.at(BASE).live_out, 0); /* test: the callee writes every flag first */
    EXPECT_EQ(f.entry_flags, 0);
    EXPECT_EQ(f.nodes.at(BASE + 6).st_flags, F_ALL); /* stored as without summaries */
    EXPECT_EQ(f.nodes.at(BASE + 6).st_regs & 0xFF, 0xFF);
}

TEST(Summaries, DirectCallBodiesCompareTheReturnAddressWhereItMayBeLost)
{
    /* 400000: call 400010; call 400020; call 400030; ret
     * 400010: mov eax, 1; ret                      (keeps its return address)
     * 400020: mov dword [eax], 1; ret              (eax may point at it)
     * 400030: pop eax; push 400000h; ret           (replaces it) */
    std::vector<u8> code(0x40, 0x90);
    const u32 callees[] = {BASE + 0x10, BASE + 0x20, BASE + 0x30};
    for (int i = 0; i < 3; i++) {
        put_call(code, 5 * i, callees[i]);
    }
    code[15] = 0xC3;
    u8 keeps[] = {0xB8, 1, 0, 0, 0, 0xC3};
    u8 through_eax[] = {0xC7, 0x00, 1, 0, 0, 0, 0xC3};
    u8 replaces[] = {0x58, 0x68, 0x00, 0x00, 0x40, 0x00, 0xC3};
    std::copy(keeps, keeps + sizeof keeps, code.begin() + 0x10);
    std::copy(through_eax, through_eax + sizeof through_eax, code.begin() + 0x20);
    std::copy(replaces, replaces + sizeof replaces, code.begin() + 0x30);
    xl_program p;
    summarised_program(&p, code);
    /* the direct call hands the return address it pushed to a body that
     * compares it, and nothing to one that does not; the one that replaces
     * its return address compares it too */
    const struct {
        bool direct, compares;
        const char *call;
    } cases[] = {
        {true, false, "eax = game_400010_direct(esp, 0, 0).eax;"},
        {true, true, "game_400020_direct(esp, 0x40000au, cpu.eax);"},
        {true, true, "game_400030_direct(esp, 0x40000fu, 0)"},
    };
    std::string caller = emit_function(&p, p.functions.at(BASE));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.direct_bodies.count(callees[i]) != 0, cases[i].direct);
        EXPECT_EQ(p.direct_compares.count(callees[i]) != 0, cases[i].compares);
        EXPECT_NE(caller.find(cases[i].call), std::string::npos) << caller;
        std::string body = emit_function(&p, p.functions.at(callees[i]));
        char name[32];
        snprintf(name, sizeof name, "_%x_direct(", callees[i]);
        EXPECT_EQ(body.find(name) != std::string::npos, cases[i].direct) << body;
        /* the body that every other way in reaches compares the return
         * address, and so does the direct body of a function that may lose it */
        EXPECT_NE(body.find("expect"), std::string::npos) << body;
        size_t entry = body.find("\nvoid ");
        size_t cmp = body.find("if (ra == expect)");
        EXPECT_EQ(cases[i].direct && cmp != std::string::npos && cmp < entry, cases[i].compares) << body;
    }
}

/* After a direct call of a precise body that compares no return address,
 * the caller counts esp past the return address and the bytes the RET
 * releases; after any other call it reads esp back from cpu. */
TEST(Summaries, ADirectCallerCountsEspPastAPreciseBodysRet)
{
    /* 400000: call 400010; call 400020; call 400030; ret
     * 400010: mov eax, 1; ret 8                    (releases 8 bytes)
     * 400020: mov dword [eax], 1; ret              (eax may point at its return address)
     * 400030: ret */
    std::vector<u8> code(0x40, 0x90);
    const u32 callees[] = {BASE + 0x10, BASE + 0x20, BASE + 0x30};
    for (int i = 0; i < 3; i++)
        put_call(code, 5 * i, callees[i]);
    code[15] = 0xC3;
    u8 releases[] = {0xB8, 1, 0, 0, 0, 0xC2, 8, 0};
    u8 through_eax[] = {0xC7, 0x00, 1, 0, 0, 0, 0xC3};
    std::copy(releases, releases + sizeof releases, code.begin() + 0x10);
    std::copy(through_eax, through_eax + sizeof through_eax, code.begin() + 0x20);
    code[0x30] = 0xC3;
    xl_program p;
    summarised_program(&p, code);
    const char *after[] = {"esp += 12u;", "esp = cpu.esp;", "esp += 4u;"};
    std::string caller = emit_function(&p, p.functions.at(BASE));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        size_t call = caller.find(xl_fmt("game_%x_direct(esp", callees[i]));
        ASSERT_NE(call, std::string::npos) << caller;
        size_t next = caller.find('\n', call);
        EXPECT_EQ(caller.compare(next + 1, strlen("    ") + strlen(after[i]), std::string("    ") + after[i]), 0)
            << caller.substr(call, 200);
    }
}

/* A direct-call body takes ecx as a fourth parameter when it reads it
 * before writing it and its address is in no fixup.  Its direct callers hand
 * it the host variable they store in cpu, else cpu's, and the code map's
 * table reaches it through a body that takes it from cpu; the others keep
 * three parameters and the table reaches them as they are. */
TEST(Summaries, ADirectCallBodyTakesEcxWhenItReadsItBeforeWritingIt)
{
    /* 400000: mov ecx, 5; call 400020; call 400030; call 400040; call 400050; ret
     * 400020: mov eax, ecx; sub eax, edx; ret      (ecx, handed by the caller)
     * 400030: mov eax, edx; add eax, ecx; ret      (ecx after edx: still ecx)
     * 400040: mov eax, edx; mov ecx, 1; ret        (edx alone: none)
     * 400050: mov eax, ecx; ret                    (ecx, but a fixup holds its address) */
    std::vector<u8> code(0x60, 0x90);
    u8 set_ecx[] = {0xB9, 5, 0, 0, 0};
    std::copy(set_ecx, set_ecx + sizeof set_ecx, code.begin());
    for (int i = 0; i < 4; i++)
        put_call(code, 5 + 5 * i, BASE + 0x10 * (i + 2));
    code[25] = 0xC3;
    const u8 bodies[4][8] = {{0x89, 0xC8, 0x29, 0xD0, 0xC3, 0x90, 0x90, 0x90},
                             {0x89, 0xD0, 0x01, 0xC8, 0xC3, 0x90, 0x90, 0x90},
                             {0x89, 0xD0, 0xB9, 1, 0, 0, 0, 0xC3},
                             {0x89, 0xC8, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90}};
    for (int i = 0; i < 4; i++)
        std::copy(bodies[i], bodies[i] + 8, code.begin() + 0x10 * (i + 2));
    xl_program p;
    make_program(&p, code);
    p.image.code_refs.push_back(BASE + 0x50);
    find_entries(&p);
    build_functions(&p);
    compute_summaries(&p);
    const struct {
        bool takes;
        const char *call;
    } cases[] = {
        {true, "game_400020_direct(esp, 0, 0, ecx)"},
        {true, "game_400030_direct(esp, 0, 0, "},
        {false, "game_400040_direct(esp, 0, 0)"},
        {false, "game_400050_direct(esp, 0, 0)"},
    };
    std::string caller = emit_function(&p, p.functions.at(BASE));
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        u32 a = BASE + 0x10 * (i + 2);
        ASSERT_EQ(p.direct_bodies.count(a), 1u);
        EXPECT_NE(caller.find(cases[i].call), std::string::npos) << caller;
        std::string body = emit_function(&p, p.functions.at(a));
        std::string table = xl_fmt("return game_%x_direct(sp, expect, eax, cpu.ecx);", a);
        EXPECT_EQ(body.find(table) != std::string::npos, cases[i].takes) << body;
        EXPECT_EQ(body.find("ecx = in_arg") != std::string::npos, cases[i].takes) << body;
        EXPECT_EQ(body.find("in_arg") != std::string::npos, cases[i].takes) << body;
    }
}

/* A body that keeps its return address tail-calls only bodies that keep
 * theirs: one that reaches a function without a direct-call body goes
 * through that function's entry with the expected address pending, so it
 * compares, and in turn so do the bodies that tail-call it. */
TEST(Summaries, ATailCallOfABodyThatComparesMakesTheCallerCompare)
{
    /* 400000: call 400010; call 400020; call 400030; ret
     * 400010: mov eax, 1; jmp 400020               (tail call of one that compares)
     * 400020: add eax, 1; jmp 400030               (tail call of one without a body)
     * 400030: jmp eax                            (a computed jump: no body) */
    std::vector<u8> code(0x40, 0x90);
    put_call(code, 0, BASE + 0x10);
    put_call(code, 5, BASE + 0x20);
    put_call(code, 10, BASE + 0x30);
    code[15] = 0xC3;
    u8 first[] = {0xB8, 1, 0, 0, 0, 0xE9, 0, 0, 0, 0};
    auto r = rel32(BASE + 0x15, 5, BASE + 0x20);
    std::copy(r.begin(), r.end(), first + 6);
    u8 second[] = {0x83, 0xC0, 0x01, 0xE9, 0, 0, 0, 0};
    r = rel32(BASE + 0x23, 5, BASE + 0x30);
    std::copy(r.begin(), r.end(), second + 4);
    u8 computed[] = {0xFF, 0xE0};
    std::copy(first, first + sizeof first, code.begin() + 0x10);
    std::copy(second, second + sizeof second, code.begin() + 0x20);
    std::copy(computed, computed + sizeof computed, code.begin() + 0x30);
    xl_program p;
    summarised_program(&p, code);
    EXPECT_EQ(p.direct_bodies.count(BASE + 0x30), 0u);
    for (u32 a : {BASE + 0x10, BASE + 0x20}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(p.direct_bodies.count(a), 1u);
        EXPECT_EQ(p.direct_compares.count(a), 1u);
    }
    /* each tail call hands on the address its body was handed */
    std::string first_body = emit_function(&p, p.functions.at(BASE + 0x10));
    EXPECT_NE(first_body.find("return game_400020_direct(esp, expect, eax);"), std::string::npos) << first_body;
    std::string second_body = emit_function(&p, p.functions.at(BASE + 0x20));
    EXPECT_NE(second_body.find("pending_ret = expect; game_400030(); return {cpu.eax, 0};"), std::string::npos)
        << second_body;
}

/* The periodic service needs every register current in cpu: a callee that
 * may poll in its loop reads all of them at entry, so its caller stores the
 * registers it changed before the call, not only those the loop uses. */
TEST(Summaries, APollInACalleesLoopMakesItsCallersStoreEveryRegister)
{
    /* 400000: mov ebx, 5; call 400010; ret
     * 400010: mov ecx, 3; dec ecx; jnz 400015; ret */
    std::vector<u8> code(0x40, 0x90);
    u8 caller[] = {0xBB, 5, 0, 0, 0};
    std::copy(caller, caller + sizeof caller, code.begin());
    put_call(code, 5, BASE + 0x10);
    code[10] = 0xC3;
    u8 callee[] = {0xB9, 3, 0, 0, 0, 0x49, 0x75, 0xFD, 0xC3};
    std::copy(callee, callee + sizeof callee, code.begin() + 0x10);
    xl_program p;
    summarised_program(&p, code);
    EXPECT_EQ(p.summaries.at(BASE + 0x10).use, 255 & ~2) << "every register but the ecx it sets";
    EXPECT_TRUE(p.functions.at(BASE).nodes.at(BASE + 5).st_regs & 1 << 3) << "ebx stored before the call";
    std::string text = emit_function(&p, p.functions.at(BASE));
    EXPECT_NE(text.find("cpu.ebx = ebx"), std::string::npos) << text;
}

/* A flag read after an indirect call may come through it untouched: the
 * target may be a runtime thunk, which leaves every flag word as it is, so
 * the flag is computed and stored before the call even when no translated
 * function reads it at its entry. */
TEST(Summaries, AFlagReadAfterAnIndirectCallIsStoredBeforeIt)
{
    /* 400000: cmp ecx, 5; call eax; setc al; ret */
    std::vector<u8> code = {0x83, 0xF9, 0x05, 0xFF, 0xD0, 0x0F, 0x92, 0xC0, 0xC3};
    xl_program p;
    summarised_program(&p, code);
    EXPECT_TRUE(p.functions.at(BASE).nodes.at(BASE + 3).st_flags & F_CF);
    std::string text = emit_function(&p, p.functions.at(BASE));
    size_t store = text.find("cpu.cf = cf"), call = text.find("xl_call_indirect");
    ASSERT_NE(call, std::string::npos) << text;
    EXPECT_LT(store, call) << text;
}

/* A callee that writes only through the address of a local it is handed
 * keeps its caller precise, unless the caller's frame is reachable some
 * other way: its esp stored, or the stack at a number (esp loaded from a
 * constant by the function that calls it).  Then the callee's store to a
 * fixed address may hit the caller's saved esi, and the caller keeps
 * nothing of its frame. */
TEST(Summaries, AHandedLocalKeepsTheCallerPreciseOnlyWhileItsFrameIsNotReached)
{
    /* 400000: mov esp, 90000h (or nops); call 400010; ret
     * 400010: push esi; mov esi, 1111h; sub esp, 4; mov [12340h], esp (or nops);
     *         mov eax, esp; push eax; call 400040; add esp, 8; mov ebx, esi; pop esi; ret
     * 400040: mov eax, [esp + 4]; mov dword [eax], 7; mov dword [13000h], 9; ret */
    struct shape {
        const char *what;
        bool numbered, esp_stored, precise;
    };
    const shape shapes[] = {
        {"local handed out", false, false, true},
        {"on a stack at a number", true, false, false},
        {"esp stored", false, true, false},
    };
    for (const shape &c : shapes) {
        SCOPED_TRACE(c.what);
        std::vector<u8> code(0x60, 0x90);
        if (c.numbered) {
            u8 load[] = {0xBC, 0x00, 0x00, 0x09, 0x00};
            std::copy(load, load + sizeof load, code.begin());
        }
        put_call(code, 5, BASE + 0x10);
        code[10] = 0xC3;
        u8 head[] = {0x56, 0xBE, 0x11, 0x11, 0, 0, 0x83, 0xEC, 0x04};
        std::copy(head, head + sizeof head, code.begin() + 0x10);
        if (c.esp_stored) {
            u8 store[] = {0x89, 0x25, 0x40, 0x23, 0x01, 0x00};
            std::copy(store, store + sizeof store, code.begin() + 0x19);
        }
        u8 hand[] = {0x89, 0xE0, 0x50};
        std::copy(hand, hand + sizeof hand, code.begin() + 0x1F);
        put_call(code, 0x22, BASE + 0x40);
        u8 tail[] = {0x83, 0xC4, 0x08, 0x89, 0xF3, 0x5E, 0xC3};
        std::copy(tail, tail + sizeof tail, code.begin() + 0x27);
        u8 callee[] = {0x8B, 0x44, 0x24, 0x04, 0xC7, 0x00, 7, 0, 0, 0,
                       0xC7, 0x05, 0x00, 0x30, 0x01, 0x00, 9, 0, 0, 0, 0xC3};
        std::copy(callee, callee + sizeof callee, code.begin() + 0x40);
        xl_program p;
        summarised_program(&p, code);
        const xl_summary &g = p.summaries.at(BASE + 0x40);
        ASSERT_EQ(g.argw.count(4), 1u);
        EXPECT_EQ(g.argw.at(4), std::make_pair(0, 4)) << "writes only the word it is handed";
        EXPECT_EQ(p.summaries.at(BASE + 0x10).precise, c.precise);
    }
}

/* A loop that hands a pointer call, in ebx, the address of its local on the
 * first pass and a number on the others (a walk down a tree that starts at
 * the address of its root variable): ebx holds one address of the frame or
 * none, and leaves as that address would, so the checked body follows the
 * loop.  Two addresses joined, one below the top (where the callee's frame
 * lies) or one moved after the join leave as an address not known, and the
 * function has no checked body.
 *   400010: push ebx; push esi; sub esp, 8; lea ebx, [esp + 4] (or [esp - 8]); mov esi, 3
 *   400020: (add ebx, 0); push esi; call [400100]; add esp, 4; mov ebx, [400104 + esi * 4]
 *           (test ebx, ebx; jnz +2; mov ebx, esp); dec esi; jnz 400020
 *           add esp, 8; pop esi; pop ebx; ret */
TEST(Summaries, ARegisterHoldingOneLocalOrANumberLeavesAsThatLocal)
{
    const std::vector<u8> head = {0x53, 0x56, 0x83, 0xEC, 0x08, 0x8D, 0x5C, 0x24, 0x04, 0xBE, 0x03, 0, 0, 0};
    const std::vector<u8> call = {0x56, 0xFF, 0x15, 0x00, 0x01, 0x40, 0x00, 0x83, 0xC4, 0x04,
                                  0x8B, 0x1C, 0xB5, 0x04, 0x01, 0x40, 0x00};
    const std::vector<u8> second_local = {0x85, 0xDB, 0x75, 0x02, 0x89, 0xE3};
    const std::vector<u8> tail = {0x83, 0xC4, 0x08, 0x5E, 0x5B, 0xC3};
    struct shape {
        const char *what;
        bool below_top, moved, two_locals, checked;
    };
    const shape shapes[] = {
        {"one local or a number", false, false, false, true},
        {"one local or another", false, false, true, false},
        {"a word below the top or a number", true, false, false, false},
        {"moved after the join", false, true, false, false},
    };
    for (const shape &c : shapes) {
        SCOPED_TRACE(c.what);
        std::vector<u8> code(0x114, 0x90);
        put_call(code, 0, BASE + 0x10);
        code[5] = 0xC3;
        std::vector<u8> f = head;
        if (c.below_top)
            f[8] = 0xF8;
        size_t loop = f.size();
        if (c.moved)
            f.insert(f.end(), {0x83, 0xC3, 0x00});
        f.insert(f.end(), call.begin(), call.end());
        if (c.two_locals)
            f.insert(f.end(), second_local.begin(), second_local.end());
        f.push_back(0x4E);
        f.push_back(0x75);
        f.push_back((u8)(loop - (f.size() + 1)));
        f.insert(f.end(), tail.begin(), tail.end());
        std::copy(f.begin(), f.end(), code.begin() + 0x10);
        code[0x40] = 0xC3;
        u8 ptr[] = {0x40, 0x00, 0x40, 0x00};
        std::copy(ptr, ptr + 4, code.begin() + 0x100);

        xl_program p;
        summarised_program(&p, code);
        EXPECT_TRUE(p.summaries.at(BASE + 0x10).fallback) << "esp's height is not known after the pointer call unchecked";
        EXPECT_EQ(p.checked_bodies.count(BASE + 0x10), c.checked ? 1u : 0u);
    }
}

/* The gcc -Os loop that calls through a pointer: a frame pointer, and a helper
 * that saves ebp called after the pointer call.  Without a check esp's height
 * and ebp are not known after the pointer call, so ebp is a stack address on
 * one path only when the loop comes round and the function falls back.  It
 * keeps that summary, and its checked body compares esp and ebp after the
 * pointer call and goes on in the exact body, right after the call, when they
 * differ. */
TEST(Summaries, AFallbackLoopThroughAPointerGetsACheckedBody)
{
    std::vector<u8> code(0x110, 0x90);
    u8 entry[] = {0xB9, 3, 0, 0, 0};                   /* mov ecx, 3 */
    std::copy(entry, entry + sizeof entry, code.begin());
    put_call(code, 5, BASE + 0x10);
    code[10] = 0xC3;
    u8 loop[] = {0x55, 0x89, 0xE5, 0x53, 0xBB, 3, 0, 0, 0, /* push ebp; mov ebp, esp; push ebx; mov ebx, 3 */
                 0x51,                                     /* 400019: push ecx */
                 0xFF, 0x15, 0x00, 0x01, 0x40, 0x00,       /* 40001a: call [400100] */
                 0x83, 0xC4, 0x04,                         /* 400020: add esp, 4 */
                 0xE8, 0, 0, 0, 0,                         /* 400023: call 400040 */
                 0x4B, 0x75, 0xEE,                         /* dec ebx; jnz 400019 */
                 0x5B, 0x5D, 0xC3};                        /* pop ebx; pop ebp; ret */
    std::copy(loop, loop + sizeof loop, code.begin() + 0x10);
    put_call(code, 0x23, BASE + 0x40);
    u8 helper[] = {0x55, 0x89, 0xE5, 0x5D, 0xC3};         /* push ebp; mov ebp, esp; pop ebp; ret */
    std::copy(helper, helper + sizeof helper, code.begin() + 0x40);
    u8 ptr[] = {0x40, 0x00, 0x40, 0x00};
    std::copy(ptr, ptr + 4, code.begin() + 0x100);

    xl_program p;
    summarised_program(&p, code);
    ASSERT_TRUE(p.summaries.at(BASE + 0x10).fallback);
    ASSERT_EQ(p.checked_bodies.count(BASE + 0x10), 1u);
    const xl_function &checked = p.checked_bodies.at(BASE + 0x10);
    EXPECT_EQ(checked.nodes.at(BASE + 0x1a).check_pop, 0);
    std::string fast = emit_function(&p, checked);
    EXPECT_NE(fast.find("void game_400010(void)"), std::string::npos);
    EXPECT_NE(fast.find("rs_esp = cpu.esp + 4u, rs_ebp = cpu.ebp; eax = xl_call_indirect(t, 0x40001au, esp, 0x400020u); "
                        "if (cpu.esp != rs_esp || cpu.ebp != rs_ebp) { game_400010_exact(0x400020u, expect); return; }"),
              std::string::npos)
        << fast;
    /* the helper's call keeps ebx in its variable: the checked body stores
     * no more than the helper reads and changes */
    size_t at_helper = fast.find("// 400023:");
    ASSERT_NE(at_helper, std::string::npos);
    EXPECT_EQ(fast.substr(at_helper, fast.find("game_400040", at_helper) - at_helper).find("cpu.ebx = ebx"), std::string::npos)
        << fast;
    std::string exact = emit_function(&p, p.functions.at(BASE + 0x10));
    EXPECT_NE(exact.find("void game_400010_exact(u32 at, const u32 expect)"), std::string::npos);
    EXPECT_NE(exact.find("case 0x400020u: goto R_40001a;"), std::string::npos) << exact;
    EXPECT_NE(exact.find("R_40001a:\n    eax = cpu.eax;"), std::string::npos) << exact;

    xl_program off;
    off.call_checks = false;
    summarised_program(&off, code);
    EXPECT_TRUE(off.checked_bodies.empty());
    EXPECT_EQ(emit_function(&off, off.functions.at(BASE + 0x10)).find("_exact"), std::string::npos);
}

/* The gcc -Os loop of a state machine that hands its callee the address of
 * its state record on every pass: m.state = steps[m.state](&m, input[i]).
 * The pointer call reaches the frame, so on the pass that comes round no word
 * is followed, while on the first the pushed word holds the record's
 * address; where the two meet, that word leaves its one address, and the
 * checked body follows the loop.
 *   400010: push ebp; mov ebp, esp; push ebx; sub esp, 14h; mov dword [ebp - 14h], 0; xor ebx, ebx
 *   400020: push eax; push eax; push dword [400104 + ebx * 4]; lea eax, [ebp - 14h]; push eax
 *           mov eax, [ebp - 14h]; call [400100 + eax * 4]; mov [ebp - 14h], eax
 *           inc ebx; add esp, 10h; cmp ebx, 3; jne 400020; mov ebx, [ebp - 4]; leave; ret
 *   400060: ret */
TEST(Summaries, ALoopHandingItsRecordToAPointerCallOnEveryPassGetsACheckedBody)
{
    std::vector<u8> code(0x110, 0x90);
    put_call(code, 0, BASE + 0x10);
    code[5] = 0xC3;
    u8 f[] = {0x55, 0x89, 0xE5, 0x53, 0x83, 0xEC, 0x14, 0xC7, 0x45, 0xEC, 0, 0, 0, 0, 0x31, 0xDB,
              0x50, 0x50, 0xFF, 0x34, 0x9D, 0x04, 0x01, 0x40, 0x00, 0x8D, 0x45, 0xEC, 0x50,
              0x8B, 0x45, 0xEC, 0xFF, 0x14, 0x85, 0x00, 0x01, 0x40, 0x00, 0x89, 0x45, 0xEC,
              0x43, 0x83, 0xC4, 0x10, 0x83, 0xFB, 0x03, 0x75, 0xDD, 0x8B, 0x5D, 0xFC, 0xC9, 0xC3};
    std::copy(f, f + sizeof f, code.begin() + 0x10);
    ASSERT_EQ(code[0x10 + 0x31], 0x75);
    ASSERT_EQ(0x10 + 0x33 + (int8_t)code[0x10 + 0x32], 0x20) << "the loop's jump lands on its head";
    code[0x60] = 0xC3;
    u8 ptr[] = {0x60, 0x00, 0x40, 0x00};
    std::copy(ptr, ptr + 4, code.begin() + 0x100);

    xl_program p;
    summarised_program(&p, code);
    EXPECT_TRUE(p.summaries.at(BASE + 0x10).fallback) << "esp's height is not known after the pointer call unchecked";
    ASSERT_EQ(p.checked_bodies.count(BASE + 0x10), 1u);
    std::string fast = emit_function(&p, p.checked_bodies.at(BASE + 0x10));
    EXPECT_NE(fast.find("if (cpu.esp != rs_esp || cpu.ebp != rs_ebp) { game_400010_exact(0x400037u, expect); return; }"),
              std::string::npos)
        << fast;
}

/* Binding maps and patch lines that do not fit the program: each is refused
 * with the profile line that asked for it, or translated so that the binding
 * catches every way into its routine.  The programs are small hand-assembled
 * images; the command-line case checks the exit code and that nothing is
 * written. */
#include "translator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const u32 BASE = 0x400000;
static const u32 DATA = 0x500000;

/* The code at BASE (executable) and a data object of 16 bytes at DATA. */
static void make_program(xl_program *p, const std::vector<u8> &code)
{
    xl_object o;
    o.base = BASE;
    o.size = (u32)code.size();
    o.flags = OBJ_EXECUTABLE;
    o.bytes = code;
    p->image.objects.push_back(o);
    xl_object d;
    d.base = DATA;
    d.size = 16;
    d.flags = 0;
    d.bytes.assign(16, 0x11);
    p->image.objects.push_back(d);
    p->image.entry = BASE;
    p->prefix = "game";
}

static std::string temp_dir()
{
    char tmpl[] = "/tmp/xl_hostile_XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    return tmpl;
}

static int files_in(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

static void remove_dir(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

/* The steps of the command line after loading: analysis, rules, the
 * profile's check, summaries and the output into a fresh folder.  False
 * with the message of the step that refused; *written counts the files
 * left in the folder. */
static bool translate(xl_program *p, const std::string &profile, std::string *err, int *written = nullptr)
{
    if (!profile_parse(&p->profile, profile, "t.profile", err))
        return false;
    analyse_program(p);
    if (!p->error.empty()) {
        *err = p->error;
        return false;
    }
    if (!resolve_rules(p, err) || !check_profile(p, err))
        return false;
    compute_summaries(p);
    std::string dir = temp_dir();
    xl_options opt;
    opt.out_dir = dir + "/out";
    opt.parts = 1;
    opt.load_base = BASE;
    bool ok = emit_program(p, opt, err);
    if (written)
        *written = files_in(opt.out_dir);
    remove_dir(opt.out_dir);
    remove_dir(dir);
    return ok;
}

static void put(std::vector<u8> &code, u32 at, std::initializer_list<u8> bytes)
{
    for (u8 b : bytes)
        code[at++] = b;
}

/* 400000: call 400020; call 400050; mov dword [400061], 5; call 400070; ret
 * 400020: mov eax, 12345678h
 * 400025: add eax, [500000h]
 * 40002B: sub esp, 8
 * 40002E: mov [esp+4], eax
 * 400032: add esp, 8
 * 400035: lea ecx, [eax+4]
 * 400038: mov ecx, [eax]
 * 40003A: ret 8
 * 400040: ret                        (a routine nothing calls)
 * 400050: call 400060; ret
 * 400060: mov dword [eax+10h], 12345678h; ret
 *                                    (400000 rewrites its ModRM, displacement and immediate)
 * 400070: int 21h; ret */
static std::vector<u8> facts_code()
{
    std::vector<u8> c(0x78, 0x90);
    put(c, 0x00, {0xE8, 0x1B, 0x00, 0x00, 0x00});
    put(c, 0x05, {0xE8, 0x46, 0x00, 0x00, 0x00});
    put(c, 0x0A, {0xC7, 0x05, 0x61, 0x00, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00});
    put(c, 0x14, {0xE8, 0x57, 0x00, 0x00, 0x00});
    c[0x19] = 0xC3;
    put(c, 0x20, {0xB8, 0x78, 0x56, 0x34, 0x12});
    put(c, 0x25, {0x03, 0x05, 0x00, 0x00, 0x50, 0x00});
    put(c, 0x2B, {0x83, 0xEC, 0x08});
    put(c, 0x2E, {0x89, 0x44, 0x24, 0x04});
    put(c, 0x32, {0x83, 0xC4, 0x08});
    put(c, 0x35, {0x8D, 0x48, 0x04});
    put(c, 0x38, {0x8B, 0x08});
    put(c, 0x3A, {0xC2, 0x08, 0x00});
    c[0x40] = 0xC3;
    put(c, 0x50, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3});
    put(c, 0x60, {0xC7, 0x40, 0x10, 0x78, 0x56, 0x34, 0x12, 0xC3});
    put(c, 0x70, {0xCD, 0x21, 0xC3});
    return c;
}

TEST(HostileProfiles, FactsThatDoNotFitTheProgramAreRefusedWithTheirLine)
{
    struct fact_case {
        const char *profile;
        const char *message; /* a part of the error */
    } cases[] = {
        /* entries and bound addresses */
        {"entry 500000\n", "t.profile:1: entry 500000 lies outside every code object"},
        {"entry 1\n", "entry 1 lies outside every code object"},
        {"native 500004 N_x\n", "t.profile:1: N_x at 500004 lies outside every code object"},
        {"native 400021 N_x\n", "N_x at 400021 lies inside the instruction at 400020 (mov eax, 0x12345678) of game_400020"},
        {"hook 400040 N_h\nnative 400050 N_h\n", "t.profile:2: N_h at 400050: N_h is the hook of 400040 as well"},
        {"hook 400040 N_h\nhook 400050 N_h\n", "t.profile:1: N_h at 400040: N_h is the hook of 400050 as well"},
        {"native 400040 game_400020\n", "the name is that of the translated function at 400020"},
        {"native 400040 game_400020_map\n", "the name is that of the translated function at 400020"},
        {"native 400040 game_400020_direct\n", "the name is that of the translated function at 400020"},
        {"native 400040 game_code_map\n", "the name is that of a table the translator writes"},
        {"native 400040 game_program\n", "the name is that of a table the translator writes"},
        /* patch lines that no translated instruction carries */
        {"patch 500000 imm $\n", "t.profile:1: patch imm at 500000: no translated instruction is there (outside every code object)"},
        {"patch 400021 imm ($ + 1u)\n", "patch imm at 400021 lies inside the instruction at 400020"},
        {"native 400040 N_x\npatch 400040 imm $\n", "no translated instruction is there (the routine is bound to N_x)"},
        {"patch 400044 imm $\n", "patch imm at 400044: no translated instruction starts there"},
        /* and those whose kind does not fit the instruction */
        {"patch 400025 imm $\n", "(add eax, dword ptr [0x500000] in game_400020): it has no immediate operand"},
        {"patch 400020 mem $\n", "it has no memory operand"},
        {"patch 400020 disp $\n", "it has no memory operand"},
        {"patch 400035 mem $\n", "its memory operand is no access of memory (lea)"},
        {"patch 400038 disp ($ + 4u)\n", "its memory operand has no displacement"},
        {"patch 40002B imm ($ + 4u)\n", "it moves the stack pointer"},
        {"patch 400032 imm $\n", "it moves the stack pointer"},
        {"patch 40002E disp ($ + 4u)\n", "its memory operand is a word of the stack frame"},
        {"patch 40002E mem $\n", "its memory operand is a word of the stack frame"},
        {"patch 400060 imm ($ + 1u)\n", "the program rewrites its immediate at run time"},
        {"patch 400060 disp ($ + 1u)\n", "the program rewrites its displacement at run time"},
        /* a rule's match is held to the same: sub esp, 8 has the shape sub=8 */
        {"rule R 400020 sub=8 imm ($ + 4u)\n", "t.profile:1: patch imm at 40002b (sub esp, 0x8 in game_400020): it moves the stack pointer"},
        /* operands the translation does not read through a patch */
        {"patch 40003A imm ($ + 4u)\n", "t.profile:1: the patch at 40003a (ret 0x8) is in no translated code"},
        {"patch 400070 imm ($ + 1u)\n", "the patch at 400070 (int 0x21) is in no translated code"},
    };
    for (const fact_case &c : cases) {
        xl_program p;
        make_program(&p, facts_code());
        std::string err;
        int written = 0;
        EXPECT_FALSE(translate(&p, c.profile, &err, &written)) << c.profile;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.profile << "gave: " << err;
        EXPECT_EQ(written, 0) << c.profile;
    }
}

TEST(HostileProfiles, FittingFactsStillTranslate)
{
    /* the same program with facts that fit: each patch reaches the code */
    const char *profile =
        "entry 400040\r\n"
        "native 400050 N_shared   # a comment\r\n"
        "native 400070 N_shared\n"
        "hook 400040 N_hook\n"
        "native 400060 game_call_move_fwd\n"
        "patch 400020 imm ($ + 1u)\n"
        "patch 400025 mem hr_near_patch($)\n"
        "patch 400038 mem ($ + 8u)\r\n"
        "patch 400035 disp ($ + 8u)\n";
    xl_program p;
    make_program(&p, facts_code());
    std::string err;
    int written = 0;
    ASSERT_TRUE(translate(&p, profile, &err, &written)) << err;
    EXPECT_EQ(written, 3); /* decls, one part and the map (the command line writes the listing) */
    EXPECT_EQ(p.patches_applied, (std::set<u32>{0x400020, 0x400025, 0x400035, 0x400038}));
    EXPECT_EQ(p.profile.natives.at(0x400050), "N_shared");
}

/* A jump table (with the guest's bound check, and loaded into a register
 * first) whose second target is a bound routine inside the table's own
 * routine: the native must run there, so that target goes through the map
 * (where the native is), never on into the routine's guest code. */
TEST(HostileProfiles, AJumpTableTargetThatIsBoundGoesToItsNative)
{
    for (bool via_register : {false, true}) {
        /* 400000: cmp eax, 2; ja 400030; jmp [400060 + eax*4]
         *   (or mov ecx, [400060 + eax*4]; jmp ecx)
         * 400020: inc ebx; ret      400024: inc esi; ret (bound)
         * 400028: inc edi; ret      400030: ret
         * 400060: the table: 400020, 400024, 400028 */
        std::vector<u8> code(0x70, 0x90);
        put(code, 0x00, {0x83, 0xF8, 0x02, 0x77, 0x2B});
        if (via_register)
            put(code, 0x05, {0x8B, 0x0C, 0x85, 0x60, 0x00, 0x40, 0x00, 0xFF, 0xE1});
        else
            put(code, 0x05, {0xFF, 0x24, 0x85, 0x60, 0x00, 0x40, 0x00});
        put(code, 0x20, {0x43, 0xC3});
        put(code, 0x24, {0x46, 0xC3});
        put(code, 0x28, {0x47, 0xC3});
        code[0x30] = 0xC3;
        put(code, 0x60, {0x20, 0x00, 0x40, 0x00, 0x24, 0x00, 0x40, 0x00, 0x28, 0x00, 0x40, 0x00});
        code[0x6C] = 0xCC;
        for (const char *profile : {"native 400024 N_case\n", "hook 400024 N_case\n"}) {
            xl_program p;
            make_program(&p, code);
            std::string err;
            ASSERT_TRUE(translate(&p, profile, &err)) << err;
            const xl_function &f = p.functions.at(BASE);
            const xl_node &jmp = f.nodes.at(via_register ? BASE + 0x0C : BASE + 0x05);
            EXPECT_EQ(jmp.cases, (std::vector<u32>{0x400020, 0x400028})) << profile << via_register;
            EXPECT_EQ(f.nodes.count(0x400024), 0u) << profile << via_register;
            std::string text = emit_function(&p, f);
            EXPECT_EQ(text.find("inc esi"), std::string::npos) << profile << text; /* the bound routine's own code */
            EXPECT_NE(text.find("rt_jump_indirect"), std::string::npos) << text;
        }
    }
}

/* Code that runs on into a bound address without a call or jump (an
 * instruction before it, a conditional jump not taken, a CALL returning
 * there) stops at run time where it would leave its block, instead of
 * running the bound routine's guest code in the native's place. */
TEST(HostileProfiles, RunningOnIntoABoundRoutineEndsTheBlock)
{
    /* 400000: call 400010; call 400020; call 400030; ret
     * 400010: inc eax                    400011: inc ebx; ret   (bound)
     * 400020: test eax, eax; jz 400050   400024: inc ecx; ret   (bound)
     * 400030: call 400050                400035: inc edx; ret   (bound)
     * 400050: ret */
    std::vector<u8> code(0x58, 0x90);
    put(code, 0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE8, 0x16, 0x00, 0x00, 0x00, 0xE8, 0x21, 0x00, 0x00, 0x00, 0xC3});
    put(code, 0x10, {0x40, 0x43, 0xC3});
    put(code, 0x20, {0x85, 0xC0, 0x74, 0x2C, 0x41, 0xC3});
    put(code, 0x30, {0xE8, 0x1B, 0x00, 0x00, 0x00, 0x42, 0xC3});
    code[0x50] = 0xC3;
    struct run_on {
        u32 fn, last, bound;
        const char *bound_code; /* the text of the bound routine's first instruction */
    } cases[] = {{0x400010, 0x400010, 0x400011, "inc ebx"}, {0x400020, 0x400022, 0x400024, "inc ecx"},
                 {0x400030, 0x400030, 0x400035, "inc edx"}};
    for (const char *kind : {"native", "hook"}) {
        std::string profile;
        for (const run_on &c : cases)
            profile += xl_fmt("%s %x N_%x\n", kind, c.bound, c.bound);
        xl_program p;
        make_program(&p, code);
        std::string err;
        ASSERT_TRUE(translate(&p, profile, &err)) << err;
        for (const run_on &c : cases) {
            const xl_function &f = p.functions.at(c.fn);
            EXPECT_EQ(f.nodes.count(c.bound), 0u) << kind << " " << std::hex << c.fn;
            EXPECT_TRUE(f.nodes.at(c.last).falls_off) << kind << " " << std::hex << c.fn;
            std::string text = emit_function(&p, f);
            EXPECT_NE(text.find(xl_fmt("rt_fell_off_block(0x%xu);", c.last)), std::string::npos) << text;
            EXPECT_EQ(text.find(c.bound_code), std::string::npos) << text;
        }
        /* a hook's own routine still runs its code */
        if (std::string(kind) == "hook") {
            EXPECT_EQ(p.functions.at(0x400011).nodes.count(0x400011), 1u);
        }
    }
}

/* A patched constant that moves a stack address (held in a register that is
 * no esp): the call summaries cannot place what is written or read through
 * it, since the patch decides where it lands when it runs. */
TEST(HostileProfiles, APatchedConstantThatMovesAStackAddressIsNotPlaced)
{
    /* 400000: call 400010; ret
     * 400010: mov ebx, esp; then one of:
     *   add ebx, 8 / mov dword [ebx], 0      (the add patched)
     *   mov dword [ebx+8], 0                 (its displacement or address patched)
     *   mov eax, [ebx+8]                     (likewise, a read)
     * ret.  The patches make the word the return address. */
    struct blur_case {
        std::vector<u8> body;
        const char *patch;
        bool precise, reads_stale;
    } cases[] = {
        {{0x83, 0xC3, 0x08, 0xC7, 0x03, 0x00, 0x00, 0x00, 0x00}, "", true, false},
        {{0x83, 0xC3, 0x08, 0xC7, 0x03, 0x00, 0x00, 0x00, 0x00}, "patch 400012 imm ($ - 8u)\n", false, false},
        {{0xC7, 0x43, 0x08, 0x00, 0x00, 0x00, 0x00}, "", true, false},
        {{0xC7, 0x43, 0x08, 0x00, 0x00, 0x00, 0x00}, "patch 400012 disp ($ - 8u)\n", false, false},
        {{0xC7, 0x43, 0x08, 0x00, 0x00, 0x00, 0x00}, "patch 400012 mem ($ - 8u)\n", false, false},
        {{0x8B, 0x43, 0x08}, "", true, false},
        {{0x8B, 0x43, 0x08}, "patch 400012 disp ($ - 8u)\n", true, true},
    };
    for (const blur_case &c : cases) {
        std::vector<u8> code(0x30, 0x90);
        put(code, 0x00, {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xC3});
        put(code, 0x10, {0x89, 0xE3});
        std::copy(c.body.begin(), c.body.end(), code.begin() + 0x12);
        code[0x12 + c.body.size()] = 0xC3;
        xl_program p;
        make_program(&p, code);
        std::string err;
        ASSERT_TRUE(translate(&p, c.patch, &err)) << err;
        const xl_summary &s = p.summaries.at(0x400010);
        EXPECT_EQ(s.precise, c.precise) << c.patch << " body " << c.body.size();
        EXPECT_EQ(s.reads_stale, c.reads_stale) << c.patch << " body " << c.body.size();
        if (!c.precise) {
            EXPECT_EQ(s.reach, INT_MAX) << c.patch;
        }
    }
}

/* A patched MOV of 4Ch into AH: the INT 21h after it is the terminate call
 * only as the image says, so the translation does not end the block there
 * (a patch line, known to the entry search), or refuses a rule that finds
 * it once the block was ended. */
TEST(HostileProfiles, APatchedAhIsNoKnownTerminateCall)
{
    /* 400000: mov ah, 4Ch (or mov ax, 4C00h); int 21h; inc ebx; ret */
    struct ah_case {
        std::vector<u8> code;
        const char *profile;
        bool terminates;
        const char *refused;
    } cases[] = {
        {{0xB4, 0x4C, 0xCD, 0x21, 0x43, 0xC3}, "", true, nullptr},
        {{0xB4, 0x4C, 0xCD, 0x21, 0x43, 0xC3}, "patch 400000 imm (hr_active ? 0x4du : $)\n", false, nullptr},
        {{0x66, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x43, 0xC3}, "patch 400000 imm (hr_active ? 0x4d00u : $)\n", false, nullptr},
        {{0xB4, 0x4C, 0xCD, 0x21, 0x43, 0xC3}, "rule R 400000 mov.8=4c imm (hr_active ? 0x4du : $)\n", true,
         "t.profile:1: patch imm at 400000 (mov ah, 0x4c in game_400000): it sets AH to 4Ch"},
        {{0x66, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x43, 0xC3}, "rule R 400000 mov.16=4c00 imm $\n", true, "it sets AH to 4Ch"},
    };
    for (const ah_case &c : cases) {
        xl_program p;
        make_program(&p, c.code);
        std::string err;
        bool ok = translate(&p, c.profile, &err);
        if (c.refused) {
            EXPECT_FALSE(ok) << c.profile;
            EXPECT_NE(err.find(c.refused), std::string::npos) << c.profile << " gave: " << err;
        } else {
            EXPECT_TRUE(ok) << c.profile << err;
        }
        u32 int_at = BASE + (u32)c.code.size() - 4;
        const xl_function &f = p.functions.at(BASE);
        EXPECT_EQ(f.nodes.at(int_at).flow == FLOW_TERMINATE, c.terminates) << c.profile;
        EXPECT_EQ(f.nodes.count(int_at + 2), c.terminates ? 0u : 1u) << c.profile;
    }
}

/* Lines as editors and hands leave them: CR LF endings, tabs, comments and
 * blank lines read as the plain text; a line missing a field, with one too
 * many, a number past 32 bits or a name that is no identifier is refused
 * with its line, a CR at the end included. */
TEST(HostileProfiles, LineEndingsCommentsAndJunk)
{
    xl_profile prof;
    std::string err;
    ASSERT_TRUE(profile_parse(&prof,
                              "# bindings\r\n\r\n\tnative\t0x400010\tN_a\t# the first\r\n"
                              "hook 400020 N_b\r\npatch 400030 imm ($ + 1u) \t\r\ndeclare extern u32 v;\r\n"
                              "entry 400040\r\n   \r\n#\r\n",
                              "t.profile", &err))
        << err;
    EXPECT_EQ(prof.natives.at(0x400010), "N_a");
    EXPECT_EQ(prof.natives.at(0x400020), "N_b");
    EXPECT_EQ(prof.patches.at(0x400030).expr, "($ + 1u)");
    EXPECT_EQ(prof.patches.at(0x400030).origin, "t.profile:5");
    EXPECT_EQ(prof.declarations, std::vector<std::string>{"extern u32 v;"});
    EXPECT_EQ(prof.entries, std::vector<u32>{0x400040});
    EXPECT_EQ(prof.native_origin.at(0x400020), "t.profile:4");
    struct bad_line {
        const char *text, *message;
    } bad[] = {
        {"entry 400000\r\npatch 400010 imm\r\n", "t.profile:2: expected an expression"},
        {"patch 400010 imm \t # only a comment\r\n", "t.profile:1: expected an expression"},
        {"declare \r\n", "t.profile:1: expected a declaration"},
        {"native 400010\r\n", "expected a native name"},
        {"native 400010 N_a N_b\r\n", "unexpected text 'N_b'"},
        {"native 100400010 N_a\n", "expected a hexadecimal address"},
        {"native 0x N_a\n", "expected a hexadecimal address"},
        {"native -1 N_a\n", "expected a hexadecimal address"},
        {"native 400010 N-a\n", "expected a native name"},
        {"hook 400010 N_a\nnative 400010 N_b\n", "t.profile:2: address bound twice"},
        {"entry 4OOO1O\n", "expected a hexadecimal address"},
    };
    for (const bad_line &b : bad) {
        xl_profile q;
        err.clear();
        EXPECT_FALSE(profile_parse(&q, b.text, "t.profile", &err)) << b.text;
        EXPECT_NE(err.find(b.message), std::string::npos) << b.text << " gave: " << err;
    }
}

/* The command line ends with 1, names the line and writes nothing. */
TEST(HostileProfiles, TheCommandLineFailsAndWritesNothing)
{
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::vector<u8> code = facts_code();
    FILE *f = fopen((dir + "/code.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(code.data(), 1, code.size(), f);
    fclose(f);
    f = fopen((dir + "/bad.profile").c_str(), "wb");
    fputs("# a patch on the stack pointer's move\r\npatch 40002b imm ($ + 4u)\r\n", f);
    fclose(f);
    std::string out = dir + "/out";
    std::string cmd = std::string(TRANSLATOR_EXE) + " --flat --prefix game --base 400000 --out " + out + " --profile " +
                      dir + "/bad.profile " + dir + "/code.bin > " + dir + "/log 2>&1";
    int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string log;
    f = fopen((dir + "/log").c_str(), "rb");
    char buf[512];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        log.append(buf, n);
    if (f)
        fclose(f);
    EXPECT_NE(log.find("bad.profile:2: patch imm at 40002b"), std::string::npos) << log;
    EXPECT_EQ(files_in(out), 0);
    remove_dir(out);
    unlink((dir + "/code.bin").c_str());
    unlink((dir + "/bad.profile").c_str());
    unlink((dir + "/log").c_str());
    rmdir(dir.c_str());
}

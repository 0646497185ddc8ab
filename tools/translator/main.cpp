/* main.cpp: the translator's command line. */
#include "translator.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Printed in full to stdout by --help, and to stderr after every message from usage_error. The
// option names it lists are the strings main compares, so a change to one needs a change to the
// other.
static const char usage_text[] =
    "usage: translator [options] INPUT\n"
    "Translates the 32-bit code of a guest program into C++ functions.\n"
    "  --prefix NAME      function name prefix, e.g. game or movie (required)\n"
    "  --base ADDR        load base, hexadecimal (required)\n"
    "  --out DIR          folder for the generated files (required)\n"
    "  --flat             INPUT is a flat binary loaded at the base as one code object\n"
    "                     (default: INPUT is an LE executable)\n"
    "  --entry ADDR       entry address of a flat binary (default: the base)\n"
    "  --profile FILE     profile with the program's extra entries, natives and patches\n"
    "  --parts N          number of function files, 1 to 64 (default 4)\n"
    "  --name TEXT        program descriptor name (default: the prefix in capitals)\n"
    "  --host-file TEXT   descriptor host file below root_dir (default: hd\\NAME.EXE)\n"
    "  --dos-path TEXT    descriptor DOS path (default: C:\\NAME.EXE)\n"
    "  --image            also emit the image bytes and PREFIX_load_image()\n"
    "  --list-entries     print the entry addresses, one a line, and stop\n"
    "  --max-functions N  stop with an error past N functions (default 65536)\n"
    "  --max-insns N      stop with an error past N instructions, decoded or in all functions\n"
    "                     with their copies of shared code, or past N cases of computed jumps\n"
    "                     in all functions (default 2000000)\n"
    "  --max-output MIB   stop with an error when the C++ passes MIB mebibytes (default 512)\n"
    "  --max-rounds N     stop with an error past N analyses of the program: one more runs each\n"
    "                     time its stores into code reach bytes the one before took as fixed\n"
    "                     (default 32)\n"
    "  --no-summaries     store and reload every register and flag at every call\n"
    "  --no-inner-jumps   a JMP through a register loaded from a table further up\n"
    "                     goes through the code map, and\n"
    "                     a direct jump to another entry that is a case is a tail call\n"
    "  --no-frame-slots   every word of a frame stays in guest memory (no host variables)\n"
    "  --no-low-bytes     a read of AL, CL, DL or BL masks its register\n"
    "  --no-call-checks   a function that falls back to storing and reloading everything\n"
    "                     at every call gets no body that checks esp and ebp after calls instead\n"
    "Output: PREFIX_decls.h, PREFIX_part0.cpp .. PREFIX_part<N-1>.cpp and PREFIX_map.cpp\n"
    "(dispatch map PREFIX_code_map, PREFIX_code_map_count, PREFIX_hooks, PREFIX_program),\n"
    "and PREFIX_listing.txt (natives, hooks, direct calls of natives, rule matches);\n"
    "prints a summary line (entries, functions, natives, hooks, matches per rule).\n";

// Reads the whole string as hexadecimal; strtoull also takes an optional 0x and leading blanks.
// For example, "100000" gives 0x100000, while "4a0g" fails at the g. *out is left unchanged on
// failure.
static bool parse_addr(const char *s, u32 *out)
{
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 16);
    // The !*s test is needed because strtoull on an empty string converts nothing and leaves end
    // at the terminator, so the *end test alone would accept it as 0. Values above 32 bits are
    // refused rather than truncated.
    if (!*s || *end || v > 0xFFFFFFFFull)
        return false;
    *out = (u32)v;
    return true;
}

// Status 2 marks a command-line mistake. It is kept apart from 1, used for load, analysis and
// output failures, and from 0 for success.
static int usage_error(const char *msg)
{
    fprintf(stderr, "translator: %s\n%s", msg, usage_text);
    return 2;
}

// The steps run in a fixed order: parse the arguments, fill in the defaults, load the image and
// then the profile, and analyse. Next it either lists the entries and stops, or resolves the
// rules, checks the profile, computes summaries, emits the C++ and writes the listing. Every
// failure returns at once, so later steps never see a half-built program.
int main(int argc, char **argv)
{
    xl_program prog;
    xl_options opt;
    std::string input, profile_path;
    // summaries stays local rather than in prog because it only decides whether compute_summaries
    // runs.
    bool flat = false, list_entries = false, have_base = false, summaries = true;
    u32 entry = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Advances i past the value it hands back, so the loop does not read the value as the next
        // argument. It gives null when the option is the last argument, so "translator --out" ends
        // with "missing value after --out".
        auto value = [&](void) -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (a == "--flat") {
            flat = true;
        } else if (a == "--image") {
            opt.emit_image = true;
        } else if (a == "--list-entries") {
            list_entries = true;
        } else if (a == "--no-summaries") {
            summaries = false;
        } else if (a == "--no-inner-jumps") {
            prog.inner_jumps = false;
        } else if (a == "--no-frame-slots") {
            prog.frame_slots = false;
        } else if (a == "--no-low-bytes") {
            prog.low_bytes = false;
        } else if (a == "--no-call-checks") {
            prog.call_checks = false;
        } else if (a == "--prefix" || a == "--base" || a == "--out" || a == "--entry" || a == "--profile" ||
                   a == "--parts" || a == "--name" || a == "--host-file" || a == "--dos-path" ||
                   a == "--max-functions" || a == "--max-insns" || a == "--max-output" ||
                   a == "--max-rounds") {
            const char *v = value();
            if (!v)
                return usage_error(("missing value after " + a).c_str());
            // Every option in the list above reaches exactly one branch here; the last else takes
            // --dos-path.
            if (a == "--prefix") {
                prog.prefix = v;
            } else if (a == "--base") {
                if (!parse_addr(v, &opt.load_base))
                    return usage_error("bad --base");
                have_base = true;
            } else if (a == "--entry") {
                if (!parse_addr(v, &entry))
                    return usage_error("bad --entry");
            } else if (a == "--out") {
                opt.out_dir = v;
            } else if (a == "--profile") {
                profile_path = v;
            } else if (a == "--parts") {
                // atoi gives 0 for text with no digits, so "--parts x" fails the range check.
                // Trailing text is ignored, so "4x" counts as 4.
                opt.parts = atoi(v);
                if (opt.parts < 1 || opt.parts > 64)
                    return usage_error("--parts must be 1 to 64");
            } else if (a == "--max-functions" || a == "--max-insns" || a == "--max-output" || a == "--max-rounds") {
                char *end = nullptr;
                unsigned long long n = strtoull(v, &end, 10);
                // The whole string must be decimal digits. Zero and anything over 2^40 are
                // refused; the cap keeps --max-output's n << 20 within 64 bits (2^40 MiB is 2^60
                // bytes).
                if (!*v || *end || n == 0 || n > (1ull << 40))
                    return usage_error(("bad " + a).c_str());
                // --max-output is given in mebibytes and stored in bytes: 512 becomes 512 << 20 =
                // 536870912.
                if (a == "--max-functions")
                    prog.limits.functions = n;
                else if (a == "--max-insns")
                    prog.limits.insns = n;
                else if (a == "--max-rounds")
                    prog.limits.rounds = n;
                else
                    prog.limits.output_bytes = n << 20;
            } else if (a == "--name") {
                opt.program_name = v;
            } else if (a == "--host-file") {
                opt.host_file = v;
            } else {
                opt.dos_path = v;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error(("unknown option " + a).c_str());
        } else if (input.empty()) {
            input = a;
        } else {
            return usage_error("more than one input");
        }
    }
    // --out may be left out only with --list-entries, which stops before any file is written.
    if (input.empty() || prog.prefix.empty() || !have_base || (opt.out_dir.empty() && !list_entries))
        return usage_error("INPUT, --prefix, --base and --out are required");
    // Only letters, digits and underscore are accepted, because the prefix begins every generated
    // name, such as PREFIX_code_map or PREFIX_4a10.
    for (char c : prog.prefix)
        if (!isalnum((unsigned char)c) && c != '_')
            return usage_error("the prefix must be a C identifier");
    // The defaults build on each other, so --name alone changes all three. For example, prefix
    // game gives the name GAME, the host file hd\GAME.EXE and the DOS path C:\GAME.EXE.
    if (opt.program_name.empty())
        for (char c : prog.prefix)
            opt.program_name += (char)toupper((unsigned char)c);
    if (opt.host_file.empty())
        opt.host_file = "hd\\" + opt.program_name + ".EXE";
    if (opt.dos_path.empty())
        opt.dos_path = "C:\\" + opt.program_name + ".EXE";

    std::string err;
    // entry stays 0 when --entry is absent, and it is passed only to the flat loader; an LE
    // executable ignores it.
    bool ok = flat ? image_load_flat(&prog.image, input, opt.load_base, entry, &err)
                   : image_load_le(&prog.image, input, opt.load_base, &err);
    // The profile is read only when --profile was given, and only after the image loaded. Both
    // loaders report through the same err string.
    if (!ok || (!profile_path.empty() && !profile_load(&prog.profile, profile_path, &err))) {
        fprintf(stderr, "translator: %s\n", err.c_str());
        return 1;
    }
    // Analysis reports failure through prog.error rather than a return value.
    analyse_program(&prog);
    if (!prog.error.empty()) {
        fprintf(stderr, "translator: %s: %s\n", input.c_str(), prog.error.c_str());
        return 1;
    }
    // Listing happens before the rules and the profile checks, so entries can be listed even for a
    // profile whose natives or rules would be refused below.
    if (list_entries) {
        for (u32 a : prog.entries)
            printf("%x\n", a);
        return 0;
    }
    // resolve_rules must come first: it turns rule matches into entries of profile.patches, and
    // check_profile then checks those alongside the patch lines.
    if (!resolve_rules(&prog, &err) || !check_profile(&prog, &err)) {
        fprintf(stderr, "translator: %s\n", err.c_str());
        return 1;
    }
    if (summaries)
        compute_summaries(&prog);
    if (!emit_program(&prog, opt, &err)) {
        fprintf(stderr, "translator: %s: %s\n", input.c_str(), err.c_str());
        return 1;
    }
    // Written only after emit_program succeeded. The summary line opens the listing file and is
    // also printed to stdout.
    std::string listing = opt.out_dir + "/" + prog.prefix + "_listing.txt";
    FILE *lf = fopen(listing.c_str(), "wb");
    std::string summary = program_summary(&prog);
    std::string text = "summary: " + summary + "\n" + program_listing(&prog);
    // A failed open and a short write are both treated as failure; the file is closed in either
    // case before returning.
    if (!lf || fwrite(text.data(), 1, text.size(), lf) != text.size()) {
        if (lf)
            fclose(lf);
        fprintf(stderr, "translator: cannot write %s\n", listing.c_str());
        return 1;
    }
    fclose(lf);
    printf("translator: %s\n", summary.c_str());
    return 0;
}

/* The profile reader and the rule matcher on mutated profiles, under the
 * sanitizers: each run ends in an error or a translation, never a crash. */
#include "fuzz_mutate.h"
#include "rule_code.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Rules of every kind are aimed at 400020, 400070 and 4000a0/4000b0, so that a mutation can push a
// match count, an address range or a claimed instruction across the line between resolving and
// refusal.
static const char base_profile[] =
    "declare extern u32 render_width;\n"
    "entry 4000a0\n"
    "native 4000a0 N_decoy\n"
    "hook 4000b0 N_shared\n"
    "patch 400029 imm ($ + 1u)\n"
    "rule P1 400020 cmp.16=13f imm (patch_vars[2] ? patch_vars[2] - 1u : $)\n"
    "rule P2 400020:every,4000b4 cmp.16=140 imm (patch_vars[2] ? patch_vars[2] : $)\n"
    "rule P6 400020 store.32=64c288|671a88@4ad58c imm (hr_lowres_target ? hr_lowres_target : $)\n"
    "rule P3 400020 sub=600 imm ($ + patch_vars[3])\n"
    "rule P3 400020 add.16=600|384 imm ($ + patch_vars[3])\n"
    "rule P13 400020 mov.32=95ff imm (render_width * 120u - 1u)\n"
    "rule P12 400020 disp=25580 disp ((240u * render_scale - 1u) * render_width * 2u)\n"
    "rule near 400070 addend.32@64b9f8 mem hr_near_patch($)\n"
    "rule near 400070 divisor.32@64ba08/400088-400088 mem hr_near_patch($)\n"
    "rule near 400070 divisor@64b9f8/400000-4000ff mem hr_near_patch($)\n";

// A fixed seed, shared by all 2500 runs, so every test run checks the same sequence of mutated
// profiles.
static fuzz_rng rng = {12345};

static std::string mutate(std::string s, const std::string &extra)
{
    static const char alphabet[] = "0123456789abcdefx.=@/-:,|$ \n#P";
    // One to six edits per profile; the loop also stops early once the text has been erased to
    // nothing.
    int edits = 1 + (int)(fuzz_next(&rng) % 6);
    for (int i = 0; i < edits && !s.empty(); i++) {
        size_t at = fuzz_next(&rng) % s.size();
        switch (fuzz_next(&rng) % 6) {
        // `sizeof alphabet - 1` leaves out the terminating NUL, so only the listed profile
        // characters are drawn.
        case 0: s[at] = alphabet[fuzz_next(&rng) % (sizeof alphabet - 1)]; break;
        // std::string::erase clamps a count that runs past the end, so erasing near the tail
        // cannot overrun.
        case 1: s.erase(at, 1 + fuzz_next(&rng) % 8); break;
        case 2: s.insert(at, 1, alphabet[fuzz_next(&rng) % (sizeof alphabet - 1)]); break;
        case 3: s.insert(at, s.substr(fuzz_next(&rng) % s.size(), fuzz_next(&rng) % 40)); break;
        // Any byte at all, control and high bytes included, to reach the reader's handling of
        // characters outside its syntax.
        case 4: s[at] = (char)(fuzz_next(&rng) & 0xFF); break;
        default: {
            // `extra` is the game's real profile, checked non-empty below, so whole plausible
            // lines of other kinds can be spliced in.
            size_t from = fuzz_next(&rng) % extra.size();
            s.insert(at, extra.substr(from, fuzz_next(&rng) % 80));
        }
        }
    }
    return s;
}

TEST(RulesFuzz, MutatedProfilesEndInAnErrorOrATranslation)
{
    std::ifstream f(QUENDAR_PROFILES_DIR "/game.profile");
    std::stringstream game;
    game << f.rdbuf();
    ASSERT_FALSE(game.str().empty());
    int translated = 0, refused = 0;
    for (int run = 0; run < 2500; run++) {
        // Run 0 is the profile as written; every later run is a fresh mutation of it.
        std::string text = run == 0 ? std::string(base_profile) : mutate(base_profile, game.str());
        xl_program p;
        xl_object o;
        o.base = 0x400000;
        o.size = (u32)rule_code.size();
        o.flags = OBJ_EXECUTABLE;
        o.bytes = rule_code;
        p.image.objects.push_back(o);
        p.image.entry = 0x400000;
        p.prefix = "game";
        std::string err;
        if (!profile_parse(&p.profile, text, "fuzz", &err)) {
            // A refusal must name the source passed as "fuzz", as the reader does for each bad
            // line.
            EXPECT_EQ(err.compare(0, 5, "fuzz:"), 0) << err;
            refused++;
            continue;
        }
        find_entries(&p);
        build_functions(&p);
        if (!resolve_rules(&p, &err)) {
            EXPECT_EQ(err.compare(0, 5, "fuzz:"), 0) << err;
            refused++;
            continue;
        }
        for (auto &kv : p.functions)
            EXPECT_FALSE(emit_function(&p, kv.second).empty());
        EXPECT_FALSE(program_listing(&p).empty());
        EXPECT_FALSE(program_summary(&p).empty());
        translated++;
    }
    // Both counts must be non-zero: the mutations reach a refusal and still leave some profiles
    // that translate.
    EXPECT_GT(translated, 0);
    EXPECT_GT(refused, 0);
}

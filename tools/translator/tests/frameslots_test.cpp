/* Which words of a frame the translator keeps in host variables: the routines
 * of the frame-slot guests (tests/frameslots), each with the words it may keep
 * and the shapes that keep its frame in guest memory. */
#include "translator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

static const u32 BASE = 0x400000;

/* A guest translated as the translator does it, and its symbols by name. */
static void load_guest(xl_program *p, std::map<std::string, u32> *syms, const char *exe, const char *sym_file,
                       bool slots = true)
{
    std::string err;
    ASSERT_TRUE(image_load_le(&p->image, exe, BASE, &err)) << err;
    p->prefix = "fs";
    p->frame_slots = slots;
    find_entries(p);
    find_noreturn(p);
    p->entries.clear();
    find_entries(p);
    build_functions(p);
    ASSERT_TRUE(p->error.empty()) << p->error;
    compute_summaries(p);
    std::ifstream in(sym_file);
    ASSERT_TRUE(in.good()) << sym_file;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string addr, kind, name;
        if (ls >> addr >> kind >> name) /* many_live.constprop.0 is many_live; a local label comes after its routine */
            syms->emplace(name.substr(0, name.find('.')), (u32)std::stoul(addr, nullptr, 16));
    }
}

static xl_frame_slots slots_of(xl_program *p, const std::map<std::string, u32> &syms, const std::string &name)
{
    auto s = syms.find(name);
    EXPECT_NE(s, syms.end()) << name;
    if (s == syms.end() || !p->functions.count(s->second)) {
        ADD_FAILURE() << name << " is no translated function";
        return xl_frame_slots();
    }
    return frame_slots(p, p->functions.at(s->second));
}

struct slot_case {
    const char *routine;
    std::set<int> offsets; /* the words kept, by offset from the entry esp */
    const char *why;
};

static const slot_case hand_written[] = {
    {"esp_frame", {-12, -8, -4}, "esp frame with a loop that polls"},
    {"ebp_frame", {-12, -8}, "ebp frame; the saved ebp's word is pushed and popped"},
    {"leave_behind", {-12, -8}, "words written and left below the top"},
    {"read_behind", {-12, -8}, "words read before written"},
    {"outer_entry", {-8}, "runs on into another entry's code"},
    {"inner_entry", {-8}, "that entry on its own"},
    {"aliased_bases", {-8}, "one word through esp and through ebp"},
    {"mixed_uses", {-8, -4}, "xchg, imul, cmov, neg, not, push of a word"},
    {"foreign_ebp", {-8}, "ebp pointing at a table is no frame pointer"},
    {"narrow_access", {}, "byte and 16-bit writes at and inside each word"},
    {"address_formed", {}, "lea of a word"},
    {"write_below", {}, "a write below esp"},
    {"jump_entry", {}, "a tail jump leaves the host function"},
    {"push_pop_word", {}, "the word is pushed and popped"},
    {"victim", {}, "its caller hands it an address below its own top"},
    {"below_top_caller", {}, "an address below its top handed to a callee"},
    {"computed_jump", {}, "a computed jump"},
    {"calls_out", {-4}, "a CALL of a function that gives no address back"},
    {"calls_reader", {-8, -4}, "a callee reading its argument word"},
    {"calls_writer", {-8, -4}, "a callee writing its argument word"},
    {"calls_ebp_changer", {-12, -8}, "a callee changing ebp: no frame pointer after it"},
    {"calls_leaker", {}, "a callee handing back an address of its caller's frame"},
    {"aligned_frame", {}, "esp aligned: its height is not known"},
    {"shifted_word", {}, "a shift in place is not one of the plain forms"},
    {"indexed_word", {}, "words read through an index"},
    {"divides", {-4}, "a divide by a word"},
};

TEST(FrameSlots, EachRoutineKeepsTheWordsNothingElseCanSee)
{
    xl_program p;
    std::map<std::string, u32> syms;
    load_guest(&p, &syms, XLFS_EXE, XLFS_SYMS);
    for (const slot_case &c : hand_written) {
        xl_frame_slots s = slots_of(&p, syms, c.routine);
        EXPECT_EQ(s.offsets, c.offsets) << c.routine << ": " << c.why;
    }
}

TEST(FrameSlots, TheKeptWordsAreWrittenBackWhereverSomethingElseCouldLook)
{
    xl_program p;
    std::map<std::string, u32> syms;
    load_guest(&p, &syms, XLFS_EXE, XLFS_SYMS);
    std::string text = emit_function(&p, p.functions.at(syms.at("esp_frame")));
    EXPECT_NE(text.find("u32 fs_12 = R32(fs_sp - 12u);"), std::string::npos) << text;
    EXPECT_NE(text.find("#define fs_store() do { W32(fs_sp - 12u, fs_12); W32(fs_sp - 8u, fs_8); W32(fs_sp - 4u, fs_4); "
                        "} while (0)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#define fs_load() do { fs_12 = R32(fs_sp - 12u); fs_8 = R32(fs_sp - 8u); fs_4 = R32(fs_sp - 4u); "
                        "} while (0)\n"), std::string::npos) << text;
    /* the poll writes the words back before the service and loads them after it */
    EXPECT_NE(text.find("fs_store(); rt_service();"), std::string::npos) << text;
    EXPECT_NE(text.find("fs_load();  }"), std::string::npos) << text;
    /* the frame's words are written back before the RET */
    EXPECT_NE(text.find(": ret \n    fs_store(); \n"), std::string::npos) << text;
    /* and nothing reads or writes them in guest memory in between */
    EXPECT_EQ(text.find("(esp + 0x4u)"), std::string::npos) << text;
    /* the divide error's fatal report finds them in guest memory */
    std::string div = emit_function(&p, p.functions.at(syms.at("divides")));
    EXPECT_NE(div.find("if (d == 0) { fs_store(); rt_divide_error("), std::string::npos) << div;
    EXPECT_NE(div.find("if (q > 0xffffffffu) { fs_store(); rt_divide_error("), std::string::npos) << div;
    /* around a CALL: written back before it, loaded after it */
    std::string call = emit_function(&p, p.functions.at(syms.at("calls_writer")));
    size_t at = call.find(": call ");
    ASSERT_NE(at, std::string::npos) << call;
    /* the callee is entered through its direct-call body, which takes esp */
    size_t st = call.find("fs_store();", at), ca = call.find("_direct(esp, ", st + 11), ld = call.find("fs_load();", ca);
    EXPECT_TRUE(st != std::string::npos && ca != std::string::npos && ld != std::string::npos) << call;
}

TEST(FrameSlots, TheOptionAndTheTranslationWithoutSummariesKeepEveryFrameInMemory)
{
    {
        xl_program p;
        std::map<std::string, u32> syms;
        load_guest(&p, &syms, XLFS_EXE, XLFS_SYMS, false);
        EXPECT_TRUE(slots_of(&p, syms, "esp_frame").offsets.empty());
    }
    xl_program p;
    std::map<std::string, u32> syms;
    load_guest(&p, &syms, XLFS_EXE, XLFS_SYMS);
    p.summaries.clear();
    EXPECT_TRUE(slots_of(&p, syms, "esp_frame").offsets.empty());
}

TEST(FrameSlots, CompiledLeavesKeepTheirSpilledWords)
{
    xl_program p;
    std::map<std::string, u32> syms;
    load_guest(&p, &syms, XLFSC_EXE, XLFSC_SYMS);
    EXPECT_FALSE(slots_of(&p, syms, "many_live").offsets.empty());
    EXPECT_FALSE(slots_of(&p, syms, "lz_items").offsets.empty());
    EXPECT_FALSE(slots_of(&p, syms, "volatile_locals").offsets.empty());
    EXPECT_TRUE(slots_of(&p, syms, "indexed_local").offsets.empty()) << "an indexed local array";
    EXPECT_TRUE(slots_of(&p, syms, "address_taken").offsets.empty()) << "a CALL with the locals' address";
}

/* The translated reference-CPU test program against the reference CPU: every
 * case routine runs through rt_call_guest and must leave the registers, the
 * flags that IA-32 defines at its end and the memory window exactly as the
 * reference recorded them, return to its caller with ESP back in place and
 * carry out every instruction (no rt_unimplemented call). */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "refcpu_expect.h"

extern const code_map_entry refcpu_code_map[];
extern const u32 refcpu_code_map_count;
extern const native_hook refcpu_hooks[];
void refcpu_load_image(void);

// ESP is set to this before each case, and a case fails unless ESP equals it again after
// rt_call_guest returns.
static const u32 STACK_TOP = 0x90000;
// Names for the first eight words of the input, expected and actual rows, in that order.
static const char *const reg_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

/* The case running now, named if the process stops on a fatal error. */
static const refcpu_case *running_case;

// Registered with atexit by compare_cases. running_case is non-null only around rt_call_guest, so
// an exit after all cases finish prints nothing.
static void name_running_case(void)
{
    if (running_case)
        fprintf(stderr, "stopped in reference case at %08x: %s\n", running_case->addr, running_case->text);
}

static void load_program(void)
{
    test_guest_memory();
    refcpu_load_image();
    test_use_program(refcpu_code_map, refcpu_code_map_count, refcpu_hooks);
}

static std::string flag_text(u32 v, u32 mask)
{
    // One character per flag, in the order C P A Z S D O. A flag outside mask prints '-', a set
    // flag its letter, a clear flag '.'. For example, CF and ZF set under a full mask give
    // "C..Z...".
    static const struct { u32 bit; char name; } fl[] = {{RC_CF, 'C'}, {RC_PF, 'P'}, {RC_AF, 'A'}, {RC_ZF, 'Z'},
                                                         {RC_SF, 'S'}, {RC_DF, 'D'}, {RC_OF, 'O'}};
    std::string s;
    for (auto &x : fl)
        s += !(mask & x.bit) ? '-' : (v & x.bit) ? x.name : '.';
    return s;
}

static std::string form_of(const refcpu_case &c)
{
    std::string t = c.text;
    // Cuts the text at the first colon, but a leading "edge:" is kept by starting the search at 5.
    // So "edge:add:x" gives "edge:add". With no colon, find returns npos and substr keeps the
    // whole text.
    size_t colon = t.find(':', t.compare(0, 5, "edge:") == 0 ? 5 : 0);
    return t.substr(0, colon);
}

/* Runs one case; returns a report of the differences, empty when it matches. */
static std::string run_case(const refcpu_case &c)
{
    char buf[256];
    std::string r;
    if (!rt_find_code(c.addr)) {
        snprintf(buf, sizeof buf, "case at %08x has no translated function: %s\n", c.addr, c.text);
        return buf;
    }
    // Each case starts from a zeroed cpu with pending_ret and poll_flag cleared, so nothing
    // carries over from the previous case.
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = STACK_TOP;
    pending_ret = 0;
    poll_flag = 0;
    // A case's input bytes hold the RC_IN_SIZE input block followed by the RC_MEM_SIZE memory
    // window.
    guest_write_block(refcpu_in_addr, c.input, RC_IN_SIZE);
    guest_write_block(refcpu_mem_addr, c.input + RC_IN_SIZE, RC_MEM_SIZE);
    // The counter accumulates across cases, so only the increase during this call counts.
    u32 unimplemented_before = rt_unimplemented_count();
    running_case = &c;
    rt_call_guest(c.addr);
    running_case = 0;
    u32 unimplemented = rt_unimplemented_count() - unimplemented_before;
    // Eight registers followed by the flags word.
    u32 out[9];
    u8 mem[RC_MEM_SIZE];
    guest_read_block(out, refcpu_out_addr, sizeof out);
    guest_read_block(mem, refcpu_mem_addr, RC_MEM_SIZE);
    // Registers and memory are compared in full, but flags only under c.mask, leaving out the bits
    // the reference did not define.
    bool same = memcmp(out, c.expect, 8 * 4) == 0 && ((out[8] ^ c.expect[8]) & c.mask) == 0 &&
                memcmp(mem, c.mem, RC_MEM_SIZE) == 0 && cpu.esp == STACK_TOP && unimplemented == 0;
    if (same)
        return r;
    snprintf(buf, sizeof buf, "case at %08x: %s\n", c.addr, c.text);
    r += buf;
    u32 in[9];
    memcpy(in, c.input, sizeof in);
    const u32 *rows[3] = {in, c.expect, out};
    const char *row_names[3] = {"input", "expected", "actual"};
    for (int k = 0; k < 3; k++) {
        snprintf(buf, sizeof buf, "  %-9s", row_names[k]);
        r += buf;
        for (int i = 0; i < 8; i++) {
            snprintf(buf, sizeof buf, "%s=%08x%s", reg_names[i], rows[k][i],
                     k == 2 && out[i] != c.expect[i] ? "* " : " ");
            r += buf;
        }
        // The input row has no mask of its own, so all flags are shown for it.
        u32 mask = k == 0 ? RC_ALLFLAGS : c.mask;
        r += "flags " + flag_text(rows[k][8], mask) +
             (k == 2 && ((out[8] ^ c.expect[8]) & c.mask) ? "*" : "") + "\n";
    }
    for (u32 i = 0; i < RC_MEM_SIZE; i++) {
        if (mem[i] != (u8)c.mem[i]) {
            snprintf(buf, sizeof buf, "  mem[rc_mem+%u]: expected %02x, actual %02x\n", i, (u8)c.mem[i], mem[i]);
            r += buf;
        }
    }
    if (unimplemented) {
        snprintf(buf, sizeof buf, "  %u instruction(s) not carried out (rt_unimplemented)\n", unimplemented);
        r += buf;
    }
    if (cpu.esp != STACK_TOP) {
        snprintf(buf, sizeof buf, "  esp after the return %08x, expected %08x\n", cpu.esp, STACK_TOP);
        r += buf;
    }
    return r;
}

TEST(RefcpuCompare, ProgramIsLoadedAtItsLinkedAddresses)
{
    load_program();
    // The header holds the magic, its own linked address and the case count. This confirms the
    // image sits where it was linked.
    EXPECT_EQ(guest_read32(refcpu_header_addr), RC_MAGIC);
    EXPECT_EQ(guest_read32(refcpu_header_addr + 4), refcpu_header_addr);
    EXPECT_EQ(guest_read32(refcpu_header_addr + 8), refcpu_case_count);
}

/* Runs every case and reports every difference. */
static void compare_cases(void)
{
    static bool named_at_exit;
    // Registered only once per process, however often compare_cases runs.
    if (!named_at_exit)
        atexit(name_running_case);
    named_at_exit = true;
    load_program();
    std::string details;
    std::map<std::string, int> failing_forms;
    u32 failures = 0, run = 0;
    for (u32 i = 0; i < refcpu_case_count; i++) {
        run++;
        std::string r = run_case(refcpu_cases[i]);
        if (r.empty())
            continue;
        failures++;
        failing_forms[form_of(refcpu_cases[i])]++;
        // Only the first 100 reports go into the message. The failure count and the per-form
        // tallies still cover every case.
        if (failures <= 100)
            details += r;
    }
    std::string forms;
    for (auto &f : failing_forms)
        forms += " " + f.first + "(" + std::to_string(f.second) + ")";
    EXPECT_EQ(failures, 0u) << details << failures << " of " << run
                            << " cases differ; failing forms (the form each case was made for):" << forms;
}

TEST(RefcpuCompare, EveryCaseMatchesTheReference) { compare_cases(); }

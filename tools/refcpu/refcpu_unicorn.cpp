/* refcpu_unicorn.cpp: runs the cases of a test image in Unicorn. */
#include <unicorn/unicorn.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "refcpu_image.h"

#define CALLER_STACK 0x7FF00000u /* a page for the caller's stack and the stop address */
#define CALLER_STACK_SIZE 0x10000u
#define STOP_ADDR (CALLER_STACK + 0x100u)
#define STEP_LIMIT 100000u

static bool map_segments(uc_engine *uc, const rc_image &img, std::string &err)
{
    for (const rc_segment &s : img.segments) {
        u32 start = s.vaddr & ~0xFFFu;
        u32 end = (u32)((s.vaddr + s.bytes.size() + 0xFFFu) & ~0xFFFu);
        for (u32 page = start; page < end; page += 0x1000) {
            uc_err e = uc_mem_map(uc, page, 0x1000, UC_PROT_ALL);
            if (e != UC_ERR_OK && e != UC_ERR_MAP) {
                err = std::string("uc_mem_map: ") + uc_strerror(e);
                return false;
            }
        }
        if (uc_mem_write(uc, s.vaddr, s.bytes.data(), s.bytes.size()) != UC_ERR_OK) {
            err = "cannot write segment";
            return false;
        }
    }
    if (uc_mem_map(uc, CALLER_STACK, CALLER_STACK_SIZE, UC_PROT_ALL) != UC_ERR_OK) {
        err = "cannot map the caller stack";
        return false;
    }
    u8 hlt = 0xF4;
    uc_mem_write(uc, STOP_ADDR, &hlt, 1);
    return true;
}

/* A case may write only its case area (rc_in to the scratch stack after
 * rc_mem) and the caller's stack: a sequence that writes anywhere else is a
 * fault of the generator, not a result.  The check compares the image after
 * each case with the loaded one (memory hooks would be simpler, but with them
 * Unicorn computes some flags of shifts and rotates on memory differently
 * from the processor). */
struct write_check {
    u32 lo, hi; /* the case area */
    std::vector<u8> buf;
};

/* Finds the first byte in [from, to) of segment S that differs from the image. */
static bool differs(const rc_segment &s, const std::vector<u8> &now, size_t from, size_t to, u32 &addr)
{
    if (from >= to || memcmp(now.data() + from, s.bytes.data() + from, to - from) == 0)
        return false;
    while (now[from] == s.bytes[from])
        from++;
    addr = s.vaddr + (u32)from;
    return true;
}

static bool find_stray_write(uc_engine *uc, const rc_image &img, write_check &wc, u32 &addr)
{
    for (const rc_segment &s : img.segments) {
        wc.buf.resize(s.bytes.size());
        uc_mem_read(uc, s.vaddr, wc.buf.data(), wc.buf.size());
        size_t n = s.bytes.size();
        size_t lo = wc.lo < s.vaddr ? 0 : std::min<size_t>(n, wc.lo - s.vaddr);
        size_t hi = wc.hi < s.vaddr ? 0 : std::min<size_t>(n, wc.hi - s.vaddr);
        if (differs(s, wc.buf, 0, lo, addr) || differs(s, wc.buf, hi, n, addr))
            return true;
    }
    return false;
}

static bool run_case(uc_engine *uc, const rc_image &img, const rc_case_info &c, rc_result &r, write_check &wc,
                     std::string &err)
{
    uc_mem_write(uc, img.header[RCH_IN], c.input, RC_IN_SIZE);
    uc_mem_write(uc, img.header[RCH_MEM], c.input + RC_IN_SIZE, RC_MEM_SIZE);
    u32 esp = CALLER_STACK + CALLER_STACK_SIZE - 16, stop = STOP_ADDR, eflags = 0x202;
    uc_mem_write(uc, esp, &stop, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
    uc_err e = uc_emu_start(uc, c.addr, STOP_ADDR, 0, STEP_LIMIT);
    u32 eip = 0, stray;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    if (find_stray_write(uc, img, wc, stray)) {
        char buf[64];
        snprintf(buf, sizeof buf, "%08x", stray);
        err = "case " + c.text + " wrote " + buf + ", outside its window";
        return false;
    }
    if (e != UC_ERR_OK || eip != STOP_ADDR) {
        err = "case at " + std::to_string(c.addr) + " (" + c.text + ") stopped: " + uc_strerror(e);
        return false;
    }
    u32 out[9];
    uc_mem_read(uc, img.header[RCH_OUT], out, sizeof out);
    memcpy(r.regs, out, sizeof r.regs);
    r.eflags = out[8];
    uc_mem_read(uc, img.header[RCH_MEM], r.mem, RC_MEM_SIZE);
    return true;
}

bool rc_run_unicorn(const rc_image &img, std::vector<rc_result> &results, std::string &err)
{
    uc_engine *uc;
    uc_err e = uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
    if (e != UC_ERR_OK) {
        err = std::string("uc_open: ") + uc_strerror(e);
        return false;
    }
    bool ok = map_segments(uc, img, err);
    write_check wc = {img.header[RCH_IN], img.header[RCH_MEM] + RC_MEM_SIZE + RC_SCRATCH_SIZE, {}};
    results.assign(img.cases.size(), rc_result());
    for (size_t i = 0; ok && i < img.cases.size(); i++)
        ok = run_case(uc, img, img.cases[i], results[i], wc, err);
    uc_close(uc);
    return ok;
}

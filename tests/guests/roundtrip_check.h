/* roundtrip_check.h: loads a guest built by quendar_guest with le_load and
 * compares the guest memory it fills with the flat dump of the linked ELF.
 * Shared by the Windows loader tests and the native LE writer tests. */
#ifndef QUENDAR_ROUNDTRIP_CHECK_H
#define QUENDAR_ROUNDTRIP_CHECK_H

#include "le.h"

#include <map>
#include <string>
#include <vector>

static inline std::vector<u8> rc_read_file(const std::string &path)
{
    std::vector<u8> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    u8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

/* Symbols of "nm -n" output: "0041000 T name". */
static inline std::map<std::string, u32> rc_read_syms(const std::string &path)
{
    std::map<std::string, u32> syms;
    std::vector<u8> text = rc_read_file(path);
    text.push_back(0);
    const char *p = (const char *)text.data();
    while (*p) {
        unsigned addr;
        char kind, name[256];
        if (sscanf(p, "%x %c %255s", &addr, &kind, name) == 3)
            syms[name] = addr;
        const char *nl = strchr(p, '\n');
        if (!nl)
            break;
        p = nl + 1;
    }
    return syms;
}

/* Loads dir/name.EXE at load_base into a span pre-filled with CCh except
 * from the ELF's bss on (its bss and a stack object the writer added), which
 * is zero as at a program start; then every byte of
 * every loaded object must equal the ELF's flat dump (zero beyond it), and
 * the entry and stack must be _start and __stack_top (when defined).
 * Returns "" on success, else what differed. */
static inline std::string roundtrip_check(const std::string &dir, const std::string &name, u32 load_base,
                                          le_info *info)
{
    char msg[256];
    std::string base = dir + "/" + name;
    std::vector<u8> flat = rc_read_file(base + ".bin");
    std::map<std::string, u32> syms = rc_read_syms(base + ".syms");
    if (flat.empty() || !syms.count("_start") || !syms.count("__bss_start") || !syms.count("_end"))
        return "missing reference files in " + dir;
    if (!le_load((base + ".EXE").c_str(), info, load_base))
        return "le_load failed";
    u32 lo = 0xFFFFFFFFu, hi = 0;
    for (u32 n = 0; n < info->object_count && n < LE_MAX_OBJECTS; n++) {
        lo = info->object_base[n] < lo ? info->object_base[n] : lo;
        u32 end = info->object_base[n] + info->object_size[n];
        hi = end > hi ? end : hi;
    }
    guest_fill(lo, 0xCC, hi - lo);
    guest_fill(syms["__bss_start"], 0, hi - syms["__bss_start"]);
    if (!le_load((base + ".EXE").c_str(), info, load_base))
        return "le_load failed the second time";
    /* The flat dump starts at the lowest section with contents, which is
     * the base of the lowest object. */
    for (u32 a = lo; a < hi; a++) {
        u32 i = a - lo;
        u8 want = i < flat.size() ? flat[i] : 0;
        u8 got = guest_read8(a);
        if (got != want) {
            snprintf(msg, sizeof msg, "byte at %08x is %02x, the linked image has %02x", a, got, want);
            return msg;
        }
    }
    if (info->entry_eip != syms["_start"]) {
        snprintf(msg, sizeof msg, "entry_eip %08x, _start is %08x", info->entry_eip, syms["_start"]);
        return msg;
    }
    if (syms.count("__stack_top") && info->entry_esp != syms["__stack_top"]) {
        snprintf(msg, sizeof msg, "entry_esp %08x, __stack_top is %08x", info->entry_esp, syms["__stack_top"]);
        return msg;
    }
    return "";
}

#endif

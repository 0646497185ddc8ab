/* refcpu_image.cpp: loading a reference-CPU test image from an ELF32 file,
 * result files and the masked comparison of two results. */
#include "refcpu_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Little-endian ELF field readers; callers first check that off plus the width lies inside f.
static u32 rd32(const std::vector<u8> &f, size_t off) { return f[off] | f[off + 1] << 8 | f[off + 2] << 16 | (u32)f[off + 3] << 24; }
static u32 rd16(const std::vector<u8> &f, size_t off) { return f[off] | f[off + 1] << 8; }

// Testing len against size minus off avoids the wrap that off+len could make, e.g. off 0xFFFFFFF0
// and len 0x20 would sum to 0x10.
static bool in_file(const std::vector<u8> &f, u32 off, u32 len) { return off <= f.size() && len <= f.size() - off; }

// Copies from the first segment that holds the whole range, zero fill included; a range running
// from one segment into the next fails even when both are loaded.
bool rc_image_read(const rc_image &img, u32 addr, void *out, u32 len)
{
    for (const rc_segment &s : img.segments) {
        if (addr >= s.vaddr && addr - s.vaddr <= s.bytes.size() && len <= s.bytes.size() - (addr - s.vaddr)) {
            memcpy(out, s.bytes.data() + (addr - s.vaddr), len);
            return true;
        }
    }
    return false;
}

/* Finds a symbol's value in the ELF symbol table. */
static bool find_symbol(const std::vector<u8> &f, const char *name, u32 &value)
{
    // Section headers under 40 bytes, the size of an ELF32 section header, are refused so the
    // reads up to sh+0x28 stay inside each entry.
    u32 shoff = rd32(f, 0x20), shentsize = rd16(f, 0x2E), shnum = rd16(f, 0x30);
    if (shentsize < 40 || !in_file(f, shoff, shnum * shentsize))
        return false;
    for (u32 i = 0; i < shnum; i++) {
        size_t sh = shoff + (size_t)i * shentsize;
        if (rd32(f, sh + 4) != 2) /* SHT_SYMTAB */
            continue;
        // sh_offset, sh_size and sh_link; a symbol table's link is the index of its string table,
        // whose header is read the same way.
        u32 off = rd32(f, sh + 0x10), size = rd32(f, sh + 0x14), link = rd32(f, sh + 0x18);
        // 16 is the size of an ELF32 symbol: st_name at 0, st_value at 4.
        u32 entsize = rd32(f, sh + 0x24);
        if (link >= shnum || entsize < 16 || !in_file(f, off, size))
            continue;
        size_t strsh = shoff + (size_t)link * shentsize;
        u32 stroff = rd32(f, strsh + 0x10), strsize = rd32(f, strsh + 0x14);
        if (!in_file(f, stroff, strsize))
            continue;
        // The first symbol with the name wins, whatever its section or type.
        for (u32 s = 0; s + entsize <= size; s += entsize) {
            u32 nameoff = rd32(f, off + s);
            if (nameoff >= strsize)
                continue;
            const char *n = (const char *)f.data() + stroff + nameoff;
            // strnlen confirms the name ends inside the string table before strcmp reads it.
            if (strnlen(n, strsize - nameoff) < strsize - nameoff && strcmp(n, name) == 0) {
                value = rd32(f, off + s + 4);
                return true;
            }
        }
    }
    return false;
}

// Byte-by-byte reads let the string span segments; an unmapped byte, or no NUL within 4096 bytes,
// fails.
static bool read_string(const rc_image &img, u32 addr, std::string &out)
{
    out.clear();
    for (u32 i = 0; i < 4096; i++) {
        char ch;
        if (!rc_image_read(img, addr + i, &ch, 1))
            return false;
        if (!ch)
            return true;
        out += ch;
    }
    return false;
}

bool rc_load_image(const std::string &path, rc_image &img, std::string &err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot open " + path;
        return false;
    }
    std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Needs the 52-byte ELF32 header, class 1 (32-bit), data 1 (little-endian) and e_machine 3
    // (i386).
    if (f.size() < 52 || memcmp(f.data(), "\x7f" "ELF\x01\x01", 6) != 0 || rd16(f, 0x12) != 3) {
        err = path + " is not an ELF32 i386 file";
        return false;
    }
    u32 phoff = rd32(f, 0x1C), phentsize = rd16(f, 0x2A), phnum = rd16(f, 0x2C);
    if (phentsize < 32 || !in_file(f, phoff, phnum * phentsize)) {
        err = "bad program headers";
        return false;
    }
    img.segments.clear();
    for (u32 i = 0; i < phnum; i++) {
        size_t ph = phoff + (size_t)i * phentsize;
        if (rd32(f, ph) != 1) /* PT_LOAD */
            continue;
        u32 off = rd32(f, ph + 4), vaddr = rd32(f, ph + 8), filesz = rd32(f, ph + 16), memsz = rd32(f, ph + 20);
        // filesz above memsz is refused since filesz bytes are copied into a buffer of memsz,
        // which the 0x10000000 cap bounds.
        if (!in_file(f, off, filesz) || filesz > memsz || memsz > 0x10000000u) {
            err = "bad segment";
            return false;
        }
        rc_segment s;
        s.vaddr = vaddr;
        s.bytes.assign(memsz, 0);
        memcpy(s.bytes.data(), f.data() + off, filesz);
        img.segments.push_back(std::move(s));
    }
    if (!find_symbol(f, "rc_header", img.header_addr)) {
        err = "no symbol rc_header in " + path;
        return false;
    }
    // The header must lie in one segment, and its self word must equal the address the symbol
    // table gave.
    if (!rc_image_read(img, img.header_addr, img.header, sizeof img.header) || img.header[RCH_MAGIC] != RC_MAGIC ||
        img.header[RCH_SELF] != img.header_addr) {
        err = "bad rc_header";
        return false;
    }
    u32 n = img.header[RCH_COUNT];
    img.cases.assign(n, rc_case_info());
    // Case i reads index i of four tables, three of 4-byte words and one of input records of
    // RC_INPUT_SIZE (164) bytes, so i = 2 takes its routine address from CASES+8 and its inputs
    // from INPUTS+328.
    for (u32 i = 0; i < n; i++) {
        rc_case_info &c = img.cases[i];
        u32 text_addr;
        if (!rc_image_read(img, img.header[RCH_CASES] + 4 * i, &c.addr, 4) ||
            !rc_image_read(img, img.header[RCH_MASKS] + 4 * i, &c.mask, 4) ||
            !rc_image_read(img, img.header[RCH_TEXTS] + 4 * i, &text_addr, 4) ||
            !rc_image_read(img, img.header[RCH_INPUTS] + RC_INPUT_SIZE * i, c.input, RC_INPUT_SIZE) ||
            !read_string(img, text_addr, c.text)) {
            err = "bad case table entry " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// Each line holds the eight registers and EFLAGS as eight hex digits plus a space each, then 256
// hex digits for the 128 window bytes: 337 characters.
bool rc_write_results(const std::string &path, const std::vector<rc_result> &results)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const rc_result &r : results) {
        for (u32 i = 0; i < RC_REGS; i++)
            fprintf(f, "%08x ", r.regs[i]);
        fprintf(f, "%08x ", r.eflags);
        for (u32 i = 0; i < RC_MEM_SIZE; i++)
            fprintf(f, "%02x", r.mem[i]);
        fprintf(f, "\n");
    }
    return fclose(f) == 0;
}

bool rc_read_results(const std::string &path, std::vector<rc_result> &results, std::string &err)
{
    std::ifstream in(path);
    if (!in) {
        err = "cannot open " + path;
        return false;
    }
    results.clear();
    std::string line;
    while (std::getline(in, line)) {
        rc_result r;
        std::istringstream ls(line);
        std::string mem;
        for (u32 i = 0; i < RC_REGS; i++)
            ls >> std::hex >> r.regs[i];
        ls >> std::hex >> r.eflags >> mem;
        // A missing field fails the stream and a window token not 256 digits long fails the size
        // test; results.size()+1 is the failing line's number, since each earlier line added one
        // result.
        if (!ls || mem.size() != 2 * RC_MEM_SIZE) {
            err = "bad results line " + std::to_string(results.size() + 1) + " in " + path;
            return false;
        }
        for (u32 i = 0; i < RC_MEM_SIZE; i++)
            r.mem[i] = (u8)std::stoul(mem.substr(2 * i, 2), 0, 16);
        results.push_back(r);
    }
    return true;
}

static const char *const reg_names[RC_REGS] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// One character per flag in the order C P A Z S D O: the letter if set, '.' if clear, '-' if
// outside the mask; v 0x41 (CF, ZF) under RC_ARITH gives C..Z.-.
static std::string flag_text(u32 v, u32 mask)
{
    static const struct { u32 bit; char name; } fl[] = {{RC_CF, 'C'}, {RC_PF, 'P'}, {RC_AF, 'A'}, {RC_ZF, 'Z'},
                                                         {RC_SF, 'S'}, {RC_DF, 'D'}, {RC_OF, 'O'}};
    std::string s;
    for (auto &x : fl)
        s += !(mask & x.bit) ? '-' : (v & x.bit) ? x.name : '.';
    return s;
}

bool rc_compare(const rc_case_info &c, size_t index, const rc_result &expect, const rc_result &actual,
                const char *expect_name, const char *actual_name, std::string &report)
{
    // Registers and window must match exactly; only EFLAGS is masked, so flags the case leaves
    // undefined may differ.
    bool same = (expect.eflags & c.mask) == (actual.eflags & c.mask) &&
                memcmp(expect.regs, actual.regs, sizeof expect.regs) == 0 &&
                memcmp(expect.mem, actual.mem, sizeof expect.mem) == 0;
    if (same)
        return true;
    char buf[256];
    snprintf(buf, sizeof buf, "case %zu at %08x: %s\n", index, c.addr, c.text.c_str());
    report += buf;
    // The input record opens with eight register words and then EFLAGS, so in[8] is the starting
    // EFLAGS, shown under RC_ALLFLAGS rather than the case mask.
    const u32 *in = (const u32 *)c.input;
    report += "  input   ";
    for (u32 i = 0; i < RC_REGS; i++) {
        snprintf(buf, sizeof buf, "%s=%08x ", reg_names[i], in[i]);
        report += buf;
    }
    report += "flags " + flag_text(in[8], RC_ALLFLAGS) + "\n";
    // k = 0 prints the expected row and k = 1 the actual one, starring each register that differs
    // and the flags when they differ under the mask.
    for (int k = 0; k < 2; k++) {
        const rc_result &r = k ? actual : expect;
        snprintf(buf, sizeof buf, "  %-8s", k ? actual_name : expect_name);
        report += buf;
        for (u32 i = 0; i < RC_REGS; i++) {
            snprintf(buf, sizeof buf, "%s=%08x%s", reg_names[i], r.regs[i],
                     k && r.regs[i] != expect.regs[i] ? "* " : " ");
            report += buf;
        }
        report += "flags " + flag_text(r.eflags, c.mask) +
                  (k && (r.eflags & c.mask) != (expect.eflags & c.mask) ? "*" : "") + "\n";
    }
    // Then one line for each window byte that differs.
    for (u32 i = 0; i < RC_MEM_SIZE; i++) {
        if (expect.mem[i] != actual.mem[i]) {
            snprintf(buf, sizeof buf, "  mem[rc_mem+%u]: %s %02x, %s %02x\n", i, expect_name, expect.mem[i],
                     actual_name, actual.mem[i]);
            report += buf;
        }
    }
    return false;
}

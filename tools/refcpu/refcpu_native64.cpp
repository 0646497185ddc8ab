/* refcpu_native64: runs the 64-bit variant of a reference-CPU test image on the
 * host processor and writes the results in the format of refcpu_run.
 *
 *   refcpu_native64 IMAGE64 OUT.txt
 *
 * The variant holds the same instruction sequences as the 32-bit image,
 * assembled for 64-bit mode, where every 8-, 16- and 32-bit operation of the
 * sequences behaves as in 32-bit mode (32-bit addresses through the address
 * size prefix, windows below 2 GiB).  It is linked with its data at the 32-bit
 * image's data address, so addresses in registers agree; stack instructions
 * are rewritten with the 32-bit effect (see refcpu_gen).  This host runs no
 * 32-bit code, so the 64-bit variant is the native reference that checks the
 * Unicorn results.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "refcpu_layout.h"

typedef uint8_t u8;
typedef uint32_t u32;
typedef uint64_t u64;

static u64 rd(const std::vector<u8> &f, size_t off, int n)
{
    u64 v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | f[off + i];
    return v;
}

static bool fits(const std::vector<u8> &f, u64 off, u64 len) { return off <= f.size() && len <= f.size() - off; }

static bool find_symbol(const std::vector<u8> &f, const char *name, u64 &value)
{
    u64 shoff = rd(f, 0x28, 8);
    u32 shentsize = (u32)rd(f, 0x3A, 2), shnum = (u32)rd(f, 0x3C, 2);
    if (shentsize < 64 || !fits(f, shoff, (u64)shnum * shentsize))
        return false;
    for (u32 i = 0; i < shnum; i++) {
        size_t sh = shoff + (size_t)i * shentsize;
        if (rd(f, sh + 4, 4) != 2)
            continue;
        u64 off = rd(f, sh + 0x18, 8), size = rd(f, sh + 0x20, 8);
        u32 link = (u32)rd(f, sh + 0x28, 4);
        if (link >= shnum || !fits(f, off, size))
            continue;
        size_t strsh = shoff + (size_t)link * shentsize;
        u64 stroff = rd(f, strsh + 0x18, 8), strsize = rd(f, strsh + 0x20, 8);
        if (!fits(f, stroff, strsize))
            continue;
        for (u64 s = 0; s + 24 <= size; s += 24) {
            u32 n = (u32)rd(f, off + s, 4);
            if (n < strsize && strnlen((const char *)f.data() + stroff + n, strsize - n) < strsize - n &&
                strcmp((const char *)f.data() + stroff + n, name) == 0) {
                value = rd(f, off + s + 8, 8);
                return true;
            }
        }
    }
    return false;
}

static bool load(const char *path, u64 &header)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 64 || memcmp(f.data(), "\x7f" "ELF\x02\x01", 6) != 0 || rd(f, 0x12, 2) != 62) {
        fprintf(stderr, "refcpu_native64: %s is not an ELF64 x86-64 file\n", path);
        return false;
    }
    u64 phoff = rd(f, 0x20, 8);
    u32 phentsize = (u32)rd(f, 0x36, 2), phnum = (u32)rd(f, 0x38, 2);
    if (phentsize < 56 || !fits(f, phoff, (u64)phnum * phentsize))
        return false;
    for (u32 i = 0; i < phnum; i++) {
        size_t ph = phoff + (size_t)i * phentsize;
        if (rd(f, ph, 4) != 1)
            continue;
        u64 off = rd(f, ph + 8, 8), vaddr = rd(f, ph + 16, 8), filesz = rd(f, ph + 32, 8), memsz = rd(f, ph + 40, 8);
        if (!fits(f, off, filesz) || filesz > memsz || vaddr + memsz > 0x80000000ull) {
            fprintf(stderr, "refcpu_native64: bad segment\n");
            return false;
        }
        u64 start = vaddr & ~0xFFFull, end = (vaddr + memsz + 0xFFF) & ~0xFFFull;
        void *p = mmap((void *)start, end - start, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != (void *)start) {
            fprintf(stderr, "refcpu_native64: cannot map %llx\n", (unsigned long long)start);
            return false;
        }
        memcpy((void *)vaddr, f.data() + off, filesz);
    }
    if (!find_symbol(f, "rc_header", header)) {
        fprintf(stderr, "refcpu_native64: no rc_header\n");
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: refcpu_native64 IMAGE64 OUT.txt\n");
        return 2;
    }
    u64 header_addr;
    if (!load(argv[1], header_addr))
        return 1;
    const u32 *header = (const u32 *)header_addr;
    if (header[RCH_MAGIC] != RC_MAGIC || header[RCH_SELF] != header_addr) {
        fprintf(stderr, "refcpu_native64: bad rc_header\n");
        return 1;
    }
    FILE *out = fopen(argv[2], "w");
    if (!out)
        return 1;
    void (*call)(u64) = (void (*)(u64))(uintptr_t)header[RCH_WORDS];
    const u32 *cases = (const u32 *)(uintptr_t)header[RCH_CASES];
    const u8 *inputs = (const u8 *)(uintptr_t)header[RCH_INPUTS];
    u8 *rc_in = (u8 *)(uintptr_t)header[RCH_IN];
    const u32 *rc_out = (const u32 *)(uintptr_t)header[RCH_OUT];
    u8 *rc_mem = (u8 *)(uintptr_t)header[RCH_MEM];
    for (u32 i = 0; i < header[RCH_COUNT]; i++) {
        memcpy(rc_in, inputs + (size_t)i * RC_INPUT_SIZE, RC_IN_SIZE);
        memcpy(rc_mem, inputs + (size_t)i * RC_INPUT_SIZE + RC_IN_SIZE, RC_MEM_SIZE);
        call(cases[i]);
        for (u32 r = 0; r < 9; r++)
            fprintf(out, "%08x ", rc_out[r]);
        for (u32 b = 0; b < RC_MEM_SIZE; b++)
            fprintf(out, "%02x", rc_mem[b]);
        fprintf(out, "\n");
    }
    return fclose(out) == 0 ? 0 : 1;
}

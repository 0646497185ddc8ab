// lewriter: turns a linked ELF32 i386 executable that kept its relocations
// (ld -q) into an LE executable behind a small MZ stub, so that the runtime's
// loader places it at exactly the addresses it was linked at.  See README.md.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Fixed-width names used for every byte, word and dword read from the ELF file or written to the
// LE file.
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

// Used both as the LE page size written to the header and as the alignment of the stack object
// that main adds.
static const u32 PAGE_SIZE = 4096;
// main refuses output with more objects than this, counting the added stack object; it also keeps
// each 1-based object number within the single byte a fixup record gives it.
static const u32 MAX_OBJECTS = 7;
static const u32 DEFAULT_STACK = 0x10000;

// ELF constants used here.
enum {
    SHT_SYMTAB = 2, SHT_NOBITS = 8, SHT_REL = 9, SHT_RELA = 4,
    SHF_ALLOC = 2, SHF_EXECINSTR = 4,
    SHN_UNDEF = 0, SHN_LORESERVE = 0xFF00,
    // Only R_386_32, PC32, PLT32 and 16 become fixups; R_386_NONE entries are skipped and any
    // other type stops make_fixups with an error.
    R_386_NONE = 0, R_386_32 = 1, R_386_PC32 = 2, R_386_PLT32 = 4, R_386_16 = 20
};

// LE fixup source types written here.
enum { FIX_SELECTOR = 2, FIX_OFFSET16 = 5, FIX_FAR32 = 6, FIX_OFFSET32 = 7, FIX_RELATIVE32 = 8 };

// Selectors the loader writes for code and for data objects.
static const u32 SEL_CODE = 0x10, SEL_DATA = 0x18;

// LE object flags: readable, writable, executable, 32-bit.
enum { OBJ_READ = 1, OBJ_WRITE = 2, OBJ_EXEC = 4, OBJ_BIG = 0x2000 };

// Reports the message with a "lewriter:" prefix and exits with status 1, so a caller never
// continues past it; the readers rely on this to avoid indexing past a bound they just checked.
static void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("lewriter: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    exit(1);
}

// ---- ELF input -------------------------------------------------------------

struct section {
    std::string name;
    // Fields of an ELF32 section header; name first holds the header's string-table offset as
    // decimal text and becomes the real name only after every header is read.
    u32 type, flags, addr, offset, size, link, info;
};

struct symbol {
    std::string name;
    u32 value;
    // Section index of the symbol; 0 and values from FF00h upward are treated as not belonging to
    // any object.
    u16 shndx;
};

struct elf_file {
    std::vector<u8> bytes;
    u32 entry;
    std::vector<section> sections;
    std::vector<symbol> symbols; // of the one symbol table
};

// Reads a little-endian word; the offset is 64-bit so off + 2 cannot wrap past the size check.
static u32 rd16(const std::vector<u8> &b, u64 off)
{
    if (off + 2 > b.size())
        fail("truncated ELF file");
    return b[off] | b[off + 1] << 8;
}

static u32 rd32(const std::vector<u8> &b, u64 off)
{
    if (off + 4 > b.size())
        fail("truncated ELF file");
    return (u32)b[off] | (u32)b[off + 1] << 8 | (u32)b[off + 2] << 16 | (u32)b[off + 3] << 24;
}

// Reads a NUL-terminated name starting off bytes into table; it stops quietly at the end of the
// file, so an offset past the end gives an empty string rather than an error.
static std::string rdstr(const std::vector<u8> &b, const section &table, u32 off)
{
    std::string s;
    for (u64 p = (u64)table.offset + off; p < b.size() && b[p]; p++)
        s += (char)b[p];
    return s;
}

// Reads the whole file in 64 KiB chunks until fread returns nothing.
static std::vector<u8> read_file(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        fail("cannot open %s: %s", path, strerror(errno));
    std::vector<u8> data;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// Accepts only files whose ident says 32-bit (1) little-endian (1), machine 3 and type 2
// (executable). Section headers are stepped by the file's own entry size, so entries larger than
// 40 bytes are accepted; names are resolved in a second pass because the name table is itself one
// of the sections.
static elf_file read_elf(const char *path)
{
    elf_file e;
    e.bytes = read_file(path);
    const std::vector<u8> &b = e.bytes;
    if (b.size() < 52 || memcmp(b.data(), "\x7f" "ELF", 4) != 0)
        fail("%s is not an ELF file", path);
    if (b[4] != 1 || b[5] != 1 || rd16(b, 0x12) != 3)
        fail("%s is not a 32-bit little-endian i386 ELF file", path);
    if (rd16(b, 0x10) != 2)
        fail("%s is not a linked executable", path);
    e.entry = rd32(b, 0x18);
    // e_shoff, e_shentsize, e_shnum and e_shstrndx, at their fixed ELF32 header offsets.
    u32 shoff = rd32(b, 0x20), shentsize = rd16(b, 0x2E), shnum = rd16(b, 0x30), shstrndx = rd16(b, 0x32);
    if (shentsize < 40 || shstrndx >= shnum)
        fail("%s has no usable section table", path);
    for (u32 i = 0; i < shnum; i++) {
        u64 h = (u64)shoff + (u64)i * shentsize;
        section s;
        s.name = std::to_string(rd32(b, h)); // resolved below
        s.type = rd32(b, h + 4);
        s.flags = rd32(b, h + 8);
        s.addr = rd32(b, h + 12);
        s.offset = rd32(b, h + 16);
        s.size = rd32(b, h + 20);
        s.link = rd32(b, h + 24);
        s.info = rd32(b, h + 28);
        // NOBITS sections have no file bytes, so only the others must fit inside the file.
        if (s.type != SHT_NOBITS && (u64)s.offset + s.size > b.size())
            fail("section %u lies outside the file", i);
        e.sections.push_back(s);
    }
    // Turns the decimal text stored above back into the name-table offset.
    for (section &s : e.sections)
        s.name = rdstr(b, e.sections[shstrndx], (u32)std::stoul(s.name));
    for (const section &s : e.sections) {
        if (s.type != SHT_SYMTAB)
            continue;
        if (s.link >= e.sections.size())
            fail("symbol table without string table");
        // Each ELF32 symbol is 16 bytes; a partial trailing entry is ignored. Entry 0 is kept too,
        // so relocation symbol indices index symbols directly.
        for (u32 off = 0; off + 16 <= s.size; off += 16) {
            u64 p = (u64)s.offset + off;
            symbol y;
            y.name = rdstr(b, e.sections[s.link], rd32(b, p));
            y.value = rd32(b, p + 4);
            y.shndx = (u16)rd16(b, p + 14);
            e.symbols.push_back(y);
        }
        // Only the first SHT_SYMTAB section is read.
        break;
    }
    return e;
}

// ---- objects -----------------------------------------------------------------

enum kind { KIND_CODE, KIND_DATA, KIND_BSS };

// A run of address-ordered sections of one kind; image is empty for BSS objects, and gaps between
// merged sections are zero bytes in it.
struct object {
    kind k;
    u32 start, end;        // linked address range
    std::vector<u8> image; // content for code and data (end - start bytes)
    u32 stored_base;       // relocation base written to the object table
    // Set by write_le; a BSS object still gets the next page number but zero pages.
    u32 first_page;        // 1-based, in the object page table
    u32 pages;
};

// One relocation the loader must redo, recorded by the linked address it patches.
struct fixup {
    u32 addr; // linked address of the patched bytes
    u32 type;
    u32 object; // 1-based target object
    u32 offset; // target offset within it
};

// NOBITS wins over the flags, so executable BSS is still BSS; every other allocated section that
// is not executable, read-only data included, counts as data.
static kind section_kind(const section &s)
{
    if (s.type == SHT_NOBITS)
        return KIND_BSS;
    return (s.flags & SHF_EXECINSTR) ? KIND_CODE : KIND_DATA;
}

// Address where the loader puts an object whose table entry holds stored.
static u32 loader_address(u32 stored, bool has_pages, u32 load_base)
{
    // Objects without pages stored in A0000h–BFFFFh stay put; otherwise stored values up to
    // 3FFFFFh are offsets from load_base. Example with base 400000h: stored 10000h gives 410000h,
    // stored 500000h stays 500000h.
    if (!has_pages && stored >= 0xA0000 && stored <= 0xBFFFF)
        return stored;
    return stored <= 0x3FFFFF ? stored + load_base : stored;
}

// Groups the allocated sections, in address order, into runs of one kind.
static std::vector<object> make_objects(const elf_file &e, std::vector<int> &section_object)
{
    // Only allocated, non-empty sections take part; the stable sort keeps header order for
    // sections at equal addresses, and empty sections keep section_object -1.
    std::vector<u32> order;
    for (u32 i = 0; i < e.sections.size(); i++)
        if ((e.sections[i].flags & SHF_ALLOC) && e.sections[i].size)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return e.sections[a].addr < e.sections[b].addr; });
    std::vector<object> objects;
    section_object.assign(e.sections.size(), -1);
    for (u32 i : order) {
        const section &s = e.sections[i];
        // Checked in 64 bits so addr + size cannot wrap.
        if ((u64)s.addr + s.size > 0x100000000ull)
            fail("section %s passes 4 GiB", s.name.c_str());
        if (!objects.empty() && s.addr < objects.back().end)
            fail("section %s overlaps the section before it", s.name.c_str());
        // A new object starts only when the kind changes, so two data sections at 420000h (10h
        // bytes) and 420100h (8 bytes) form one object 420000h–420108h.
        if (objects.empty() || objects.back().k != section_kind(s)) {
            object o = {};
            o.k = section_kind(s);
            o.start = s.addr;
            o.end = s.addr;
            objects.push_back(o);
        }
        object &o = objects.back();
        o.end = s.addr + s.size;
        if (o.k != KIND_BSS) {
            // Growing keeps earlier bytes and zero-fills the gap before this section.
            o.image.resize(o.end - o.start, 0);
            // read_elf already checked that offset + size lies in the file for non-NOBITS
            // sections.
            memcpy(o.image.data() + (s.addr - o.start), e.bytes.data() + s.offset, s.size);
        }
        section_object[i] = (int)objects.size() - 1;
    }
    if (objects.empty())
        fail("the executable has no allocated sections");
    return objects;
}

// The object of a symbol: by its section, else (an empty section) by address.
static int symbol_object(const elf_file &e, const std::vector<object> &objects,
                         const std::vector<int> &section_object, const symbol &y)
{
    // Returns a 0-based object index or -1 for undefined, reserved, out-of-range or non-allocated
    // sections.
    if (y.shndx == SHN_UNDEF || y.shndx >= SHN_LORESERVE || y.shndx >= e.sections.size())
        return -1;
    if (section_object[y.shndx] >= 0)
        return section_object[y.shndx];
    // The address test below includes the end, so a label just past an object's last byte, such as
    // a stack top, still maps to that object; where one object ends at another's start, the
    // earlier object wins.
    if (!(e.sections[y.shndx].flags & SHF_ALLOC))
        return -1;
    for (u32 n = 0; n < objects.size(); n++)
        if (y.value >= objects[n].start && y.value <= objects[n].end)
            return (int)n;
    return -1;
}

// Half-open range, and BSS objects match too, so callers check the kind themselves.
static int object_at(const std::vector<object> &objects, u32 addr)
{
    for (u32 n = 0; n < objects.size(); n++)
        if (addr >= objects[n].start && addr < objects[n].end)
            return (int)n;
    return -1;
}

// The caller must already have checked that four bytes at addr lie in the object's image.
static u32 image_u32(const object &o, u32 addr)
{
    const u8 *p = o.image.data() + (addr - o.start);
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// With ld -q the image already holds each final linked value, so a fixup's target offset comes
// from that value minus the target object's start, not from symbol plus addend.
static std::vector<fixup> make_fixups(const elf_file &e, const std::vector<object> &objects,
                                      const std::vector<int> &section_object)
{
    std::vector<fixup> fixups;
    for (const section &rs : e.sections) {
        if (rs.type == SHT_RELA && rs.info < e.sections.size() && (e.sections[rs.info].flags & SHF_ALLOC))
            fail("RELA relocations are not supported (section %s)", rs.name.c_str());
        if (rs.type != SHT_REL || rs.info >= e.sections.size() || !(e.sections[rs.info].flags & SHF_ALLOC))
            continue;
        for (u32 off = 0; off + 8 <= rs.size; off += 8) {
            u32 where = rd32(e.bytes, (u64)rs.offset + off);
            u32 info = rd32(e.bytes, (u64)rs.offset + off + 4);
            // r_info: relocation type in the low 8 bits, symbol index above them.
            u32 type = info & 0xFF, sym = info >> 8;
            if (type == R_386_NONE)
                continue;
            if (sym >= e.symbols.size())
                fail("relocation at %08x names symbol %u that does not exist", where, sym);
            int from = object_at(objects, where);
            u32 width = type == R_386_16 ? 2 : 4;
            // The patched bytes must lie wholly inside code or data content, where the image can
            // be read and the loader can patch.
            if (from < 0 || objects[from].k == KIND_BSS || (u64)where + width > objects[from].end)
                fail("relocation at %08x lies outside the loaded content", where);
            int to = sym ? symbol_object(e, objects, section_object, e.symbols[sym]) : -1;
            if (to < 0)
                continue; // an absolute value: the image holds it already
            const object &src = objects[from], &dst = objects[to];
            fixup f = {where, 0, (u32)to + 1, 0};
            switch (type) {
            case R_386_32:
                f.type = FIX_OFFSET32;
                // The word holds an absolute address: 420010h with the target starting at 420000h
                // gives offset 10h.
                f.offset = image_u32(src, where) - dst.start;
                break;
            case R_386_PC32:
            case R_386_PLT32:
                if (from == to)
                    continue; // stays right wherever the object goes
                f.type = FIX_RELATIVE32;
                // The word plus where + 4 gives the linked target: 0FDCh at 410020h gives 411000h,
                // offset 0 if the target object starts there.
                f.offset = image_u32(src, where) + where + 4 - dst.start;
                break;
            case R_386_16: {
                const u8 *p = src.image.data() + (where - src.start);
                f.type = FIX_OFFSET16;
                // Only the low 16 bits of the value minus the object start are kept.
                f.offset = (u32)(p[0] | p[1] << 8) - dst.start;
                f.offset &= 0xFFFF;
                break;
            }
            default:
                fail("relocation type %u at %08x is not supported", type, where);
            }
            fixups.push_back(f);
        }
    }
    return fixups;
}

static u32 image_u16(const object &o, u32 addr)
{
    const u8 *p = o.image.data() + (addr - o.start);
    return (u32)(p[0] | p[1] << 8);
}

// The selector word at addr must already hold what the loader will write
// for target object n, so the loaded image equals the linked one.
static void check_selector(const std::vector<object> &objects, int from, u32 addr, int n, const char *marker)
{
    if (from < 0 || objects[from].k == KIND_BSS || (u64)addr + 2 > objects[from].end)
        fail("%s: the selector word at %08x lies outside the loaded content", marker, addr);
    // BSS targets get the data selector too.
    u32 want = objects[n].k == KIND_CODE ? SEL_CODE : SEL_DATA;
    if (image_u16(objects[from], addr) != want)
        fail("%s: the selector word at %08x must hold %02xh", marker, addr, want);
}

// Marker symbols that ask for selector fixups:
//   __lefar_<any>    labels a 16:32 far pointer (a 32-bit address, then the
//                    selector word): its offset fixup becomes type 6;
//   __lesel_<name>   labels a selector word of the object holding symbol <name>.
static void add_selector_fixups(const elf_file &e, const std::vector<object> &objects,
                                const std::vector<int> &section_object, std::vector<fixup> &fixups)
{
    // A __lefar_ label must sit on a 32-bit absolute fixup into an object; an absolute value with
    // no target object gets no fixup and so fails here. If several fixups share the address, the
    // last one found is retyped.
    for (const symbol &y : e.symbols) {
        const char *name = y.name.c_str();
        if (!strncmp(name, "__lefar_", 8)) {
            fixup *f = 0;
            for (fixup &g : fixups)
                if (g.addr == y.value && g.type == FIX_OFFSET32)
                    f = &g;
            if (!f)
                fail("%s: no 32-bit absolute address at %08x", name, y.value);
            f->type = FIX_FAR32;
            check_selector(objects, object_at(objects, y.value + 4), y.value + 4, (int)f->object - 1, name);
        } else if (!strncmp(name, "__lesel_", 8)) {
            int n = -1;
            // The first symbol of that name that lies in an object wins.
            for (const symbol &t : e.symbols)
                if (t.name == name + 8 && n < 0)
                    n = symbol_object(e, objects, section_object, t);
            if (n < 0)
                fail("%s: no symbol %s in an object", name, name + 8);
            check_selector(objects, object_at(objects, y.value), y.value, n, name);
            fixups.push_back({y.value, FIX_SELECTOR, (u32)n + 1, 0});
        }
    }
    // write_le walks fixups in address order page by page, so the appended selector fixups must be
    // sorted in; the stable sort keeps relocation order for equal addresses.
    std::stable_sort(fixups.begin(), fixups.end(),
                     [](const fixup &a, const fixup &b) { return a.addr < b.addr; });
}

// ---- LE output ---------------------------------------------------------------

static void put8(std::vector<u8> &b, u32 v) { b.push_back((u8)v); }
// Little-endian emitters; set32 overwrites in place, so b must already hold at + 4 bytes.
static void put16(std::vector<u8> &b, u32 v) { put8(b, v & 0xFF); put8(b, v >> 8 & 0xFF); }
static void put32(std::vector<u8> &b, u32 v) { put16(b, v & 0xFFFF); put16(b, v >> 16); }
static void set32(std::vector<u8> &b, size_t at, u32 v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (u8)(v >> (8 * i));
}

// A real-mode stub that says the program needs a DOS extender and exits.
static std::vector<u8> mz_stub(void)
{
    // Fourteen bytes of code follow a 64-byte header of 4 paragraphs, so with ds = cs the message
    // sits at offset 0Eh, the value loaded into dx.
    static const u8 code[] = {
        0x0E, 0x1F,             // push cs / pop ds
        0xBA, 0x0E, 0x00,       // mov dx, message
        0xB4, 0x09, 0xCD, 0x21, // mov ah, 9 / int 21h
        0xB8, 0x01, 0x4C,       // mov ax, 4C01h
        0xCD, 0x21,             // int 21h
    };
    static const char message[] = "This program needs a 32-bit DOS extender.\r\n$";
    // The size is rounded up to 16 bytes: 40h + 14 + 44 message bytes is 122, giving 128 (80h),
    // where the LE header then starts.
    std::vector<u8> b((0x40 + sizeof code + sizeof message - 1 + 15) & ~15u, 0);
    memcpy(&b[0x40], code, sizeof code);
    // The copy drops the C string's NUL but keeps the '$' that ends the text for int 21h function
    // 9.
    memcpy(&b[0x40 + sizeof code], message, sizeof message - 1);
    u32 size = (u32)b.size();
    b[0] = 'M', b[1] = 'Z';
    b[2] = size % 512, b[3] = 0;           // bytes in the last 512-byte page
    b[4] = (size + 511) / 512, b[5] = 0;   // 512-byte pages
    b[8] = 4;                              // header paragraphs
    b[0x0A] = 0x10;                        // minimum extra paragraphs
    b[0x0C] = 0xFF, b[0x0D] = 0xFF;        // maximum extra paragraphs
    b[0x10] = 0x00, b[0x11] = 0x01;        // sp 100h
    b[0x18] = 0x40;                        // relocation table offset
    return b; // the new-header offset at 3Ch is set by the caller
}

struct le_layout {
    // Object numbers are 1-based; stack_size is 0 when the program defines __stack_top.
    u32 eip_object, eip_offset, esp_object, esp_offset, stack_size;
};

// Also fills each object's first_page, pages and stored_base, which the table and page loops below
// read.
static std::vector<u8> write_le(std::vector<object> &objects, const std::vector<fixup> &fixups,
                                const le_layout &L, u32 load_base)
{
    // Pages: code and data objects in order, numbered from 1.
    u32 total_pages = 0, last_page_size = PAGE_SIZE;
    for (object &o : objects) {
        o.first_page = total_pages + 1;
        o.pages = o.k == KIND_BSS ? 0 : (u32)((o.image.size() + PAGE_SIZE - 1) / PAGE_SIZE);
        total_pages += o.pages;
        // Overwritten by every object with pages, so it ends as the size of the file's last page:
        // an image of 2345h bytes has 3 pages, the last 345h bytes.
        if (o.pages)
            last_page_size = (u32)(o.image.size() - (u64)(o.pages - 1) * PAGE_SIZE);
        // A relative base is preferred; when start is below load_base it wraps to a huge value
        // that cannot match, so the absolute one is tried. With base 500000h an object at 410000h
        // is stored as 410000h, while a paged object at 100000h with base 400000h fits neither
        // way.
        u32 relative = o.start - load_base;
        if (loader_address(relative, o.pages != 0, load_base) == o.start)
            o.stored_base = relative;
        else if (loader_address(o.start, o.pages != 0, load_base) == o.start)
            o.stored_base = o.start;
        else
            fail("an object at %08x cannot be placed from load base %08x", o.start, load_base);
    }

    // Fixup records, page by page.
    std::vector<u32> page_records(total_pages + 1, 0);
    std::vector<u8> records;
    size_t next = 0;
    for (const object &o : objects) {
        for (u32 k = 0; k < o.pages; k++) {
            u32 page = o.start + k * PAGE_SIZE;
            page_records[o.first_page - 1 + k] = (u32)records.size();
            // A fixup is recorded on the page holding its first byte, even if the patched bytes
            // run into the next page.
            while (next < fixups.size() && fixups[next].addr < page + PAGE_SIZE && fixups[next].addr < o.end) {
                const fixup &f = fixups[next++];
                // The flag byte 10h marks a record carrying a 32-bit target offset instead of a
                // 16-bit one.
                bool wide = f.offset > 0xFFFF;
                put8(records, f.type);
                put8(records, wide ? 0x10 : 0x00);
                put16(records, f.addr - page);
                put8(records, f.object);
                if (f.type != FIX_SELECTOR) { // a selector has no target offset
                    if (wide)
                        put32(records, f.offset);
                    else
                        put16(records, f.offset);
                }
            }
        }
    }
    // The closing entry is the total length, ending the last page's records.
    page_records[total_pages] = (u32)records.size();
    if (next != fixups.size())
        fail("internal error: fixup at %08x has no page", fixups[next].addr);

    const u32 header_size = 0xB0;
    std::vector<u8> stub = mz_stub();
    u32 le_at = (u32)stub.size();
    // The MZ new-header offset, pointing just past the stub.
    set32(stub, 0x3C, le_at);

    std::vector<u8> tables; // everything after the LE header, offsets from le_at
    u32 object_table = header_size;
    // Each object table entry is 24 bytes: virtual size, stored base, flags, first page, page
    // count and a zero dword.
    for (const object &o : objects) {
        u32 flags = OBJ_READ | OBJ_BIG | (o.k == KIND_CODE ? OBJ_EXEC : OBJ_WRITE);
        put32(tables, o.end - o.start);
        put32(tables, o.stored_base);
        put32(tables, flags);
        put32(tables, o.first_page);
        put32(tables, o.pages);
        put32(tables, 0);
    }
    u32 page_table = header_size + (u32)tables.size();
    // Page entries are 4 bytes with the page number high byte first and zero flags.
    for (u32 m = 1; m <= total_pages; m++) {
        put8(tables, m >> 16 & 0xFF); // big-endian page number
        put8(tables, m >> 8 & 0xFF);
        put8(tables, m & 0xFF);
        put8(tables, 0);
    }
    u32 resident_names = header_size + (u32)tables.size();
    // A single zero byte ends the empty resident name table, and another ends the empty entry
    // table.
    put8(tables, 0);
    u32 entry_table = header_size + (u32)tables.size();
    put8(tables, 0);
    u32 fixup_pages = header_size + (u32)tables.size();
    for (u32 v : page_records)
        put32(tables, v);
    u32 fixup_records = header_size + (u32)tables.size();
    tables.insert(tables.end(), records.begin(), records.end());
    // Import tables are empty; these offsets count from the LE header, while data_pages counts
    // from the file start.
    u32 imports = header_size + (u32)tables.size();
    // Pads so the page data starts on a 16-byte file boundary.
    while ((le_at + header_size + tables.size()) % 16)
        put8(tables, 0);
    u32 data_pages = le_at + header_size + (u32)tables.size();

    std::vector<u8> h(header_size, 0);
    h[0] = 'L', h[1] = 'E';
    // CPU type 2 (80386) in the low word, OS type 1 in the high word.
    set32(h, 0x08, 2 | 1 << 16); // 80386, OS type 1
    set32(h, 0x14, total_pages);
    set32(h, 0x18, L.eip_object);
    set32(h, 0x1C, L.eip_offset);
    set32(h, 0x20, L.esp_object);
    set32(h, 0x24, L.esp_offset);
    set32(h, 0x28, PAGE_SIZE);
    set32(h, 0x2C, last_page_size);
    // Fixup page table plus fixup records.
    set32(h, 0x30, imports - fixup_pages);       // fixup section size
    // Object table up to the fixup page table.
    set32(h, 0x38, fixup_pages - object_table);  // loader section size
    set32(h, 0x40, object_table);
    set32(h, 0x44, (u32)objects.size());
    set32(h, 0x48, page_table);
    set32(h, 0x4C, 0);
    set32(h, 0x50, imports);
    set32(h, 0x58, resident_names);
    set32(h, 0x5C, entry_table);
    set32(h, 0x68, fixup_pages);
    set32(h, 0x6C, fixup_records);
    set32(h, 0x70, imports);
    set32(h, 0x78, imports);
    set32(h, 0x80, data_pages);
    for (u32 n = 0; n < objects.size(); n++)
        if (objects[n].k == KIND_DATA)
            set32(h, 0x94, n + 1), n = (u32)objects.size(); // automatic data object
    set32(h, 0xAC, L.stack_size);

    std::vector<u8> out = stub;
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), tables.begin(), tables.end());
    for (const object &o : objects) {
        for (u32 k = 0; k < o.pages; k++) {
            // Every page is a full 4096 bytes except the file's last; a data object of 1800h bytes
            // that is not last gets 800h bytes of zeros after its second page.
            bool last = o.first_page + k == total_pages;
            u32 len = last ? last_page_size : PAGE_SIZE;
            u32 have = (u32)std::min<u64>(len, o.image.size() - (u64)k * PAGE_SIZE);
            out.insert(out.end(), o.image.begin() + (u64)k * PAGE_SIZE, o.image.begin() + (u64)k * PAGE_SIZE + have);
            out.insert(out.end(), len - have, 0);
        }
    }
    return out;
}

// ---- command line ------------------------------------------------------------

static void usage(void)
{
    fputs("usage: lewriter [--base HEX] [--stack SIZE] -o OUT.EXE IN.ELF\n"
          "  --base HEX    load base the runtime will load the program at (default 400000);\n"
          "                objects linked within 400000h bytes above it are stored relative to it\n"
          "  --stack SIZE  size of the stack object added after the last object when the\n"
          "                program defines no __stack_top symbol (default 10000h)\n"
          "The entry point is the ELF entry; the initial esp is __stack_top when defined.\n",
          stderr);
    exit(2);
}

// Rejects empty text, trailing characters, overflow and values above 32 bits; base 0 lets --stack
// take hex with 0x, octal or decimal.
static u32 parse_number(const char *s, int base)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(s, &end, base);
    if (errno || !*s || *end || v > 0xFFFFFFFFul)
        fail("bad number: %s", s);
    return (u32)v;
}

int main(int argc, char **argv)
{
    u32 load_base = 0x400000, stack_size = DEFAULT_STACK;
    const char *in = 0, *out = 0;
    for (int i = 1; i < argc; i++) {
        // An option missing its value falls through to the '-' test and prints usage, as does a
        // second input name.
        if (!strcmp(argv[i], "--base") && i + 1 < argc)
            load_base = parse_number(argv[++i], 16);
        else if (!strcmp(argv[i], "--stack") && i + 1 < argc)
            stack_size = parse_number(argv[++i], 0);
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (argv[i][0] == '-' || in)
            usage();
        else
            in = argv[i];
    }
    if (!in || !out)
        usage();

    elf_file e = read_elf(in);
    std::vector<int> section_object;
    std::vector<object> objects = make_objects(e, section_object);
    std::vector<fixup> fixups = make_fixups(e, objects, section_object);
    // Selector fixups need the fixups already made, and the stack object is added only afterwards,
    // so no relocation can target it.
    add_selector_fixups(e, objects, section_object, fixups);

    le_layout L = {};
    // The entry must lie in a code object; its offset is taken from that object's start.
    int eip = object_at(objects, e.entry);
    if (eip < 0 || objects[eip].k != KIND_CODE)
        fail("the entry point %08x lies in no code object", e.entry);
    L.eip_object = (u32)eip + 1;
    L.eip_offset = e.entry - objects[eip].start;

    const symbol *top = 0;
    // The last symbol named __stack_top wins.
    for (const symbol &y : e.symbols)
        if (y.name == "__stack_top")
            top = &y;
    if (top) {
        int n = symbol_object(e, objects, section_object, *top);
        if (n < 0)
            fail("__stack_top lies in no object");
        L.esp_object = (u32)n + 1;
        // The inclusive end in symbol_object lets this offset equal the object size.
        L.esp_offset = top->value - objects[n].start;
    } else {
        u32 end = 0;
        for (const object &o : objects)
            end = std::max(end, o.end);
        object s = {};
        s.k = KIND_BSS;
        // The stack starts on the first page boundary at or after the highest object end: end
        // 412345h gives 413000h, and the default 10000h bytes end at 423000h with esp at the top.
        s.start = (u32)(((u64)end + PAGE_SIZE - 1) & ~(u64)(PAGE_SIZE - 1));
        if ((u64)s.start + stack_size > 0x100000000ull || stack_size == 0)
            fail("no room for a stack of %u bytes", stack_size);
        s.end = s.start + stack_size;
        objects.push_back(s);
        L.esp_object = (u32)objects.size();
        L.esp_offset = stack_size;
    }
    L.stack_size = top ? 0 : stack_size;
    // Checked after the stack object is added, so it counts too.
    if (objects.size() > MAX_OBJECTS)
        fail("%zu objects; the loader places at most %u", objects.size(), MAX_OBJECTS);

    std::vector<u8> le = write_le(objects, fixups, L, load_base);
    FILE *f = fopen(out, "wb");
    // fclose is checked because buffered data may only be written, and fail, at close.
    if (!f || fwrite(le.data(), 1, le.size(), f) != le.size() || fclose(f) != 0)
        fail("cannot write %s", out);
    return 0;
}

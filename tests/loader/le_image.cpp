/*
 * Assembles small LE executables in memory for the loader tests. le_build lays out, end to end, an
 * MZ stub, a B0h-byte LE header, the object table, the page table, the fixup page and record
 * tables, the data pages and a trailer. It then fills the header with offsets taken from that
 * layout. le_record and le_record_list make the fixup records a spec carries, and le_put16 and
 * le_put32 let a test patch any field afterwards.
 */
#include "le_image.h"

// Writes v's low 16 bits little-endian. It first grows the buffer with zeros, so a write at or
// past the end also works.
void le_put16(std::vector<u8> &b, size_t at, u32 v)
{
    if (b.size() < at + 2)
        b.resize(at + 2, 0);
    b[at] = (u8)v;
    b[at + 1] = (u8)(v >> 8);
}

// Writes the low half first, so 12345678h lands as 78 56 34 12.
void le_put32(std::vector<u8> &b, size_t at, u32 v)
{
    le_put16(b, at, v & 0xFFFF);
    le_put16(b, at + 2, v >> 16);
}

static void append16(std::vector<u8> &b, u32 v) { le_put16(b, b.size(), v); }
static void append32(std::vector<u8> &b, u32 v) { le_put32(b, b.size(), v); }

std::vector<u8> le_pattern(u32 n, u8 seed)
{
    std::vector<u8> p(n);
    for (u32 i = 0; i < n; i++)
        p[i] = (u8)(seed + i);
    return p;
}

// Byte 1 holds the flags: 10h for a 32-bit target offset, 40h for a 16-bit object number. A
// negative source such as -2 is stored as FE FF.
std::vector<u8> le_record(u8 type, s16 source, u16 object, u32 offset, bool off32, bool obj16)
{
    std::vector<u8> r;
    r.push_back(type);
    r.push_back((u8)((off32 ? 0x10 : 0) | (obj16 ? 0x40 : 0)));
    append16(r, (u16)source);
    if (obj16)
        append16(r, object);
    else
        r.push_back((u8)object);
    if (type != 2) {
        if (off32)
            append32(r, offset);
        else
            append16(r, offset);
    }
    return r;
}

std::vector<u8> le_record_list(u8 type, const std::vector<s16> &sources, u8 object, u32 offset)
{
    std::vector<u8> r;
    // 20h in the type marks a source list, and 10h is the 32-bit offset flag. The count byte comes
    // before the object number.
    r.push_back((u8)(type | 0x20));
    r.push_back(0x10);
    r.push_back((u8)sources.size());
    r.push_back(object);
    append32(r, offset);
    for (s16 s : sources)
        append16(r, (u16)s);
    return r;
}

le_image le_build(const le_spec &s, u32 stub_at)
{
    le_image im;
    std::vector<u8> &b = im.bytes;
    // The bytes before the stub are EEh. The new-header dword at stub+3Ch holds 40h, which points
    // at the LE header right after the stub.
    b.assign(stub_at, 0xEE);
    im.stub = stub_at;
    im.header = stub_at + 0x40;
    b.resize(im.header, 0);
    b[stub_at] = 'M';
    b[stub_at + 1] = 'Z';
    le_put32(b, stub_at + 0x3C, im.header - stub_at);

    const u32 header_size = 0xB0;
    b.resize(im.header + header_size, 0);
    b[im.header] = 'L';
    b[im.header + 1] = 'E';

    im.object_table = (u32)b.size();
    for (const obj_spec &o : s.objects) {
        append32(b, o.virtual_size);
        append32(b, o.base);
        append32(b, o.flags);
        append32(b, o.first_page);
        append32(b, o.page_count);
        append32(b, 0);
    }
    im.page_table = (u32)b.size();
    for (u32 m : s.page_numbers) {
        b.push_back((u8)(m >> 16));
        b.push_back((u8)(m >> 8));
        b.push_back((u8)m);
        b.push_back(0);
    }
    // There is one entry per logical page plus a closing one, each the running start of that
    // page's records. For example, fixups {{}, {}, r} over three pages give 0, 0, 0, r.size().
    size_t logical = s.page_numbers.size() > s.fixups.size() ? s.page_numbers.size() : s.fixups.size();
    im.fixup_pages = (u32)b.size();
    u32 at = 0;
    for (size_t j = 0; j <= logical; j++) {
        append32(b, at);
        if (j < s.fixups.size())
            at += (u32)s.fixups[j].size();
    }
    im.fixup_records = (u32)b.size();
    for (const std::vector<u8> &r : s.fixups)
        b.insert(b.end(), r.begin(), r.end());
    im.data_pages = (u32)b.size();
    for (size_t m = 0; m < s.data_pages.size(); m++) {
        std::vector<u8> page = s.data_pages[m];
        if (m + 1 < s.data_pages.size())
            page.resize(s.page_size, 0);
        b.insert(b.end(), page.begin(), page.end());
    }
    b.insert(b.end(), s.trailer.begin(), s.trailer.end());

    // The header is filled last, once every offset is known. Table offsets are relative to the
    // header, but the data pages offset at 80h is relative to the stub.
    u32 h = im.header;
    le_put32(b, h + 0x14, s.module_pages ? s.module_pages : (u32)s.page_numbers.size());
    le_put32(b, h + 0x18, s.eip_object);
    le_put32(b, h + 0x1C, s.eip);
    le_put32(b, h + 0x20, s.esp_object);
    le_put32(b, h + 0x24, s.esp);
    le_put32(b, h + 0x28, s.page_size);
    le_put32(b, h + 0x2C, s.last_page_size ? s.last_page_size : s.page_size);
    le_put32(b, h + 0x40, im.object_table - h);
    le_put32(b, h + 0x44, s.declared_objects ? s.declared_objects : (u32)s.objects.size());
    le_put32(b, h + 0x48, im.page_table - h);
    le_put32(b, h + 0x68, im.fixup_pages - h);
    le_put32(b, h + 0x6C, im.fixup_records - h);
    le_put32(b, h + 0x80, im.data_pages - stub_at);
    return im;
}

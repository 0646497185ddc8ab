/* image.cpp: the guest image the translator works from. */
#include "translator.h"

#include <cstdio>
#include <cstring>

#include "le_host.h"

#include <algorithm>

static bool read_file(const std::string &path, std::vector<u8> *out, std::string *err)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *err = "cannot open " + path;
        return false;
    }
    out->clear();
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

bool image_load_flat(xl_image *img, const std::string &path, u32 base, u32 entry, std::string *err)
{
    xl_object obj;
    if (!read_file(path, &obj.bytes, err))
        return false;
    if (obj.bytes.empty() || (u64)base + obj.bytes.size() > 0x100000000ull) {
        *err = path + ": empty or does not fit at the load base";
        return false;
    }
    img->file_size = obj.bytes.size();
    img->file_crc = le_crc32(obj.bytes.data(), obj.bytes.size());
    obj.base = base;
    obj.size = (u32)obj.bytes.size();
    obj.flags = OBJ_EXECUTABLE;
    img->objects.clear();
    img->objects.push_back(obj);
    img->entry = entry ? entry : base;
    img->code_refs.clear();
    return true;
}

/* A fixup writes at a signed 16-bit offset from the start of its page, and
 * the last page starts no later than the end of the bytes the pages fill:
 * past that end, fixups reach no further than this (the widest included). */
#define FIXUP_REACH (0x8000u + 6u)

/* Fixups may write into the zero part of their object, past the bytes its
 * pages fill: the copy takes those bytes too, up to the last one not zero.
 * An object without pages has no fixups. */
static void take_fixed_up_bytes(xl_object *obj)
{
    u32 from = (u32)obj->bytes.size();
    if (from == 0)
        return;
    u32 to = obj->size - from < FIXUP_REACH ? obj->size : from + FIXUP_REACH;
    u32 end = from;
    for (u32 off = from; off < to; off++)
        if (guest_read8(obj->base + off))
            end = off + 1;
    if (end == from)
        return;
    obj->bytes.resize(end);
    guest_read_block(obj->bytes.data() + from, obj->base + from, end - from);
}

static void add_code_ref(void *ctx, u32 target)
{
    ((std::vector<u32> *)ctx)->push_back(target);
}

bool image_load_le(xl_image *img, const std::string &path, u32 base, std::string *err)
{
    std::vector<u8> file;
    if (!read_file(path, &file, err))
        return false;
    le_host_init();
    le_host_clear();
    le_host_log_to(nullptr);
    /* Placing the pages writes guest memory and the objects are copied out
     * of it: pages that the object table names more than once would fill
     * gigabytes from a small file.  Each page of a well-formed file is its
     * own part of the file, so its pages fill no more than the file holds. */
    u64 paged = le_paged_bytes(file.data(), file.size(), base);
    if (paged > file.size()) {
        *err = path + xl_fmt(": the objects' pages fill %llu bytes, more than the file's %llu (pages used more than once)",
                             (unsigned long long)paged, (unsigned long long)file.size());
        return false;
    }
    le_info info;
    if (!le_load_pages(file.data(), file.size(), &info, base)) {
        *err = path + ": not a well-formed LE executable";
        return false;
    }
    img->objects.clear();
    for (u32 i = 0; i < info.object_count && i < LE_MAX_OBJECTS; i++) {
        xl_object obj;
        obj.base = info.object_base[i];
        obj.size = info.object_size[i];
        obj.flags = info.object_flags[i];
        /* only what the file fills: an object's zero part may be nearly 4 GiB */
        obj.bytes.resize(info.object_paged[i] < obj.size ? info.object_paged[i] : obj.size);
        guest_read_block(obj.bytes.data(), obj.base, (u32)obj.bytes.size());
        take_fixed_up_bytes(&obj);
        img->objects.push_back(obj);
    }
    img->entry = info.entry_eip;
    img->file_size = file.size();
    img->file_crc = le_crc32(file.data(), file.size());
    img->code_refs.clear();
    le_code_targets(file.data(), file.size(), base, add_code_ref, &img->code_refs);
    std::sort(img->code_refs.begin(), img->code_refs.end());
    img->code_refs.erase(std::unique(img->code_refs.begin(), img->code_refs.end()), img->code_refs.end());
    return true;
}

bool image_is_code(const xl_image &img, u32 addr)
{
    for (const xl_object &o : img.objects)
        if ((o.flags & OBJ_EXECUTABLE) && addr - o.base < o.size)
            return true;
    return false;
}

/* Bytes past an object's file data are zero; a window that reaches them is
 * served from this buffer, long enough for one instruction or table slot. */
#define ZERO_WINDOW 16u

/* The byte at addr as loaded: every object's copy was read from memory once
 * all objects were placed, and objects may overlap (the pages of one in the
 * zero part of another), so any copy that covers addr holds it; in no copy,
 * it is zero. */
static u8 loaded_byte(const xl_image &img, u32 addr)
{
    for (const xl_object &o : img.objects)
        if (addr - o.base < o.bytes.size())
            return o.bytes[addr - o.base];
    return 0;
}

/* The object to read addr from: one whose copy covers it, else the first
 * that holds it. */
static const xl_object *object_at(const xl_image &img, u32 addr)
{
    const xl_object *holder = nullptr;
    for (const xl_object &o : img.objects) {
        u32 off = addr - o.base;
        if (off < o.bytes.size())
            return &o;
        if (off < o.size && !holder)
            holder = &o;
    }
    return holder;
}

const u8 *image_bytes(const xl_image &img, u32 addr, u32 *avail)
{
    static u8 window[ZERO_WINDOW];
    const xl_object *o = object_at(img, addr);
    if (!o) {
        *avail = 0;
        return nullptr;
    }
    u32 off = addr - o->base;
    u32 in_file = off < o->bytes.size() ? (u32)o->bytes.size() - off : 0;
    u32 rest = o->size - off;
    if (in_file >= ZERO_WINDOW || in_file == rest) {
        *avail = in_file;
        return o->bytes.data() + off;
    }
    *avail = rest < ZERO_WINDOW ? rest : ZERO_WINDOW;
    for (u32 i = 0; i < *avail; i++)
        window[i] = loaded_byte(img, addr + i);
    return window;
}

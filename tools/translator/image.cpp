/* image.cpp: the guest image the translator works from. */
#include "translator.h"

#include <cstdio>

#if __has_include("le.h")
#include "le.h"
#define HAVE_LE_READER 1
#endif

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
    obj.base = base;
    obj.size = (u32)obj.bytes.size();
    obj.flags = OBJ_EXECUTABLE;
    img->objects.clear();
    img->objects.push_back(obj);
    img->entry = entry ? entry : base;
    img->code_refs.clear();
    return true;
}

#ifdef HAVE_LE_READER
bool image_load_le(xl_image *img, const std::string &path, u32 base, std::string *err)
{
    le_info info;
    if (le_load(path.c_str(), &info, base) != 0) {
        *err = "cannot load the LE program " + path;
        return false;
    }
    img->objects.clear();
    for (u32 i = 0; i < info.object_count && i < 8; i++) {
        xl_object obj;
        obj.base = info.object_base[i];
        obj.size = info.object_size[i];
        obj.flags = info.object_flags[i];
        obj.bytes.assign(guest_mem + obj.base, guest_mem + obj.base + obj.size);
        img->objects.push_back(obj);
    }
    img->entry = info.entry_eip;
    img->code_refs.assign(info.code_refs, info.code_refs + info.code_ref_count);
    return true;
}
#else
bool image_load_le(xl_image *img, const std::string &path, u32 base, std::string *err)
{
    *err = "this translator was built without the LE reader";
    return false;
}
#endif

bool image_is_code(const xl_image &img, u32 addr)
{
    for (const xl_object &o : img.objects)
        if ((o.flags & OBJ_EXECUTABLE) && addr - o.base < o.size)
            return true;
    return false;
}

const u8 *image_bytes(const xl_image &img, u32 addr, u32 *avail)
{
    for (const xl_object &o : img.objects) {
        if (addr - o.base < o.size) {
            *avail = o.size - (addr - o.base);
            return o.bytes.data() + (addr - o.base);
        }
    }
    *avail = 0;
    return nullptr;
}

/* image.cpp: the guest image the translator works from. */
#include "translator.h"

#include <cstdio>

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
    obj.base = base;
    obj.size = (u32)obj.bytes.size();
    obj.flags = OBJ_EXECUTABLE;
    img->objects.clear();
    img->objects.push_back(obj);
    img->entry = entry ? entry : base;
    img->code_refs.clear();
    return true;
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
    le_info info;
    if (!le_load_image(file.data(), file.size(), &info, base)) {
        *err = path + ": not a well-formed LE executable";
        return false;
    }
    img->objects.clear();
    for (u32 i = 0; i < info.object_count && i < LE_MAX_OBJECTS; i++) {
        xl_object obj;
        obj.base = info.object_base[i];
        obj.size = info.object_size[i];
        obj.flags = info.object_flags[i];
        obj.bytes.resize(obj.size);
        guest_read_block(obj.bytes.data(), obj.base, obj.size);
        img->objects.push_back(obj);
    }
    img->entry = info.entry_eip;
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

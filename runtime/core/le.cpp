/* le.cpp: the LE executable loader.
 *
 * The file is read once into a heap buffer and parsed there.  Loading runs in
 * two passes over the same tables: the first only checks that every header,
 * table entry, data page and fixup record lies inside the buffer, that the
 * fixup page table does not decrease, that every
 * target object is a placed object, that no object passes 4 GiB (or the end
 * of the program's memory, when the caller gives one), that every
 * page copy and fixup stays inside the guest range of its own object and
 * that the entry and the stack top lie in their objects; only a
 * file that passes all of that is placed in guest memory by the second pass.
 * A truncated or hostile file is therefore rejected before any guest write.
 * An object's part beyond its pages is cleared only where a page holds
 * earlier data, and in fresh memory only where an earlier object's pages lie
 * (objects may overlap): a large declared size costs no memory until the
 * program uses it.
 *
 * Portable: C stdio and plain memory; guest memory is written only through
 * the bounded helpers of rt.h.
 */
#include "le.h"

#include <stdlib.h>

/* Fields of the LE header, as offsets from its "LE" signature. */
enum {
    LE_MODULE_PAGES = 0x14,
    LE_EIP_OBJECT = 0x18,
    LE_EIP = 0x1C,
    LE_ESP_OBJECT = 0x20,
    LE_ESP = 0x24,
    LE_PAGE_SIZE = 0x28,
    LE_LAST_PAGE_SIZE = 0x2C,
    LE_OBJECT_TABLE = 0x40,
    LE_OBJECT_COUNT = 0x44,
    LE_PAGE_TABLE = 0x48,
    LE_FIXUP_PAGES = 0x68,
    LE_FIXUP_RECORDS = 0x6C,
    LE_DATA_PAGES = 0x80,
    LE_HEADER_READ = 0x84 /* bytes of the header that are read */
};

#define LE_MAX_HEADERS 16
#define LE_OBJECT_ENTRY 24
#define LE_OBJECT_READ 0x14
#define LE_FLAG_EXECUTABLE 4u

struct le_object {
    u32 base;
    u32 size;
    u32 flags;
    u32 first_page; /* 1-based entry in the object page table */
    u32 page_count;
};

struct le_module {
    const u8 *data;
    u64 size;
    u64 stub;   /* file offset of the MZ stub that points at the header */
    u64 header; /* file offset of "LE" */
    u32 module_pages, page_size, last_page_size;
    u64 object_table, page_table, fixup_pages, fixup_records, data_pages;
    u32 object_count, placed;
    u64 memory_low, memory_top; /* where non-video objects may lie */
    u32 refused;                /* the object outside it, 1-based; 0: none */
    le_object obj[LE_MAX_OBJECTS];
    void (*visit)(void *ctx, u32 target); /* le_code_targets: code references */
    void *visit_ctx;
};

static int le_in_file(const le_module *m, u64 off, u64 len)
{
    return off <= m->size && len <= m->size - off;
}

static u32 le_u16(const le_module *m, u64 off)
{
    const u8 *p = m->data + off;
    return (u32)p[0] | (u32)p[1] << 8;
}

static u32 le_u32(const le_module *m, u64 off)
{
    const u8 *p = m->data + off;
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Follows the chain of MZ stubs and bound-extender "BW" headers from the
 * start of the file to the LE header. */
static int le_find_header(le_module *m)
{
    u64 pos = 0;
    for (int n = 0; n < LE_MAX_HEADERS; n++) {
        if (pos + 64 >= m->size)
            return 0;
        const u8 *p = m->data + pos;
        if (p[0] == 'M' && p[1] == 'Z') {
            u64 candidate = pos + le_u32(m, pos + 0x3C);
            if (candidate + 2 < m->size && m->data[candidate] == 'L' && m->data[candidate + 1] == 'E') {
                m->stub = pos;
                m->header = candidate;
                return 1;
            }
            u32 last = le_u16(m, pos + 2);
            s64 next = (s64)pos + (s64)le_u16(m, pos + 4) * 512 - (last ? 512 - (s64)last : 0);
            if (next < 0)
                return 0;
            pos = (u64)next;
        } else if (p[0] == 'B' && p[1] == 'W') {
            pos = le_u32(m, pos + 0x1C);
        } else {
            return 0;
        }
    }
    return 0;
}

static int le_read_header(le_module *m)
{
    u64 h = m->header;
    if (!le_in_file(m, h, LE_HEADER_READ))
        return 0;
    m->module_pages = le_u32(m, h + LE_MODULE_PAGES);
    m->page_size = le_u32(m, h + LE_PAGE_SIZE);
    m->last_page_size = le_u32(m, h + LE_LAST_PAGE_SIZE);
    m->object_table = h + le_u32(m, h + LE_OBJECT_TABLE);
    m->object_count = le_u32(m, h + LE_OBJECT_COUNT);
    m->page_table = h + le_u32(m, h + LE_PAGE_TABLE);
    m->fixup_pages = h + le_u32(m, h + LE_FIXUP_PAGES);
    m->fixup_records = h + le_u32(m, h + LE_FIXUP_RECORDS);
    m->data_pages = m->stub + le_u32(m, h + LE_DATA_PAGES);
    m->placed = m->object_count < LE_MAX_OBJECTS ? m->object_count : LE_MAX_OBJECTS;
    return m->page_size != 0;
}

/* A relocation base in video memory without pages is kept and not written. */
static int le_is_video_object(u32 base, u32 page_count)
{
    return base >= 0xA0000u && base <= 0xBFFFFu && page_count == 0;
}

/* Gives each object 1..7 its guest base and size from the object table. */
static int le_plan_objects(le_module *m, u32 load_base)
{
    for (u32 n = 0; n < m->placed; n++) {
        u64 e = m->object_table + (u64)LE_OBJECT_ENTRY * n;
        if (!le_in_file(m, e, LE_OBJECT_READ))
            return 0;
        le_object *o = &m->obj[n];
        u32 virtual_size = le_u32(m, e);
        u32 base = le_u32(m, e + 4);
        o->flags = le_u32(m, e + 8);
        o->first_page = le_u32(m, e + 0x0C);
        o->page_count = le_u32(m, e + 0x10);
        u64 size = virtual_size;
        int video = le_is_video_object(base, o->page_count);
        if (!video) {
            if (base <= 0x3FFFFFu)
                base += load_base;
            u64 paged = (u64)o->page_count * m->page_size;
            if (paged > size)
                size = paged;
        }
        o->base = base;
        o->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)size;
        if (size > 0xFFFFFFFFu || base + size > GUEST_SPACE_SIZE ||
            (!video && (base < m->memory_low || base + size > m->memory_top))) {
            m->refused = n + 1;
            return 0;
        }
    }
    return 1;
}

/* Where page k of object o lies in the file and how long it is; 0 when it
 * is outside the file or would not fit in the object. */
static int le_page_source(const le_module *m, const le_object *o, u32 k, u64 *off, u32 *len)
{
    u64 j = (u64)o->first_page + k; /* logical page, 1-based */
    if (j == 0)
        return 0;
    u64 entry = m->page_table + 4 * (j - 1);
    if (!le_in_file(m, entry, 3))
        return 0;
    const u8 *p = m->data + entry;
    u32 number = (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]; /* big-endian */
    *len = j == m->module_pages ? m->last_page_size : m->page_size;
    s64 at = (s64)m->data_pages + ((s64)number - 1) * (s64)m->page_size;
    if (at < 0 || !le_in_file(m, (u64)at, *len))
        return 0;
    if ((u64)k * m->page_size + *len > o->size)
        return 0;
    *off = (u64)at;
    return 1;
}

static int le_check_pages(const le_module *m)
{
    for (u32 n = 0; n < m->placed; n++) {
        const le_object *o = &m->obj[n];
        u64 off = 0;
        u32 len = 0;
        for (u32 k = 0; k < o->page_count; k++)
            if (!le_page_source(m, o, k, &off, &len))
                return 0;
    }
    return 1;
}

/* The bytes at the start of object o that its pages fill. */
static u32 le_paged_size(const le_module *m, const le_object *o)
{
    u64 off = 0;
    u32 len = 0;
    if (o->page_count == 0 || !le_page_source(m, o, o->page_count - 1, &off, &len))
        return 0;
    return (o->page_count - 1) * m->page_size + len;
}

/* In fresh memory the only bytes that are not zero when object n is placed
 * are the pages of the objects before it: where they overlap object n they
 * are cleared, as clearing the whole object would. */
static void le_clear_earlier_pages(const le_module *m, u32 n)
{
    const le_object *o = &m->obj[n];
    u64 start = o->base, end = (u64)o->base + o->size;
    for (u32 p = 0; p < n; p++) {
        u64 from = m->obj[p].base, to = from + le_paged_size(m, &m->obj[p]);
        if (from < start)
            from = start;
        if (to > end)
            to = end;
        if (from < to)
            guest_clear((u32)from, (u32)(to - from));
    }
}

/* Clears each object with pages (only where earlier pages lie, when its
 * memory is fresh) and copies its pages in. */
static void le_place_objects(const le_module *m, le_memory memory)
{
    for (u32 n = 0; n < m->placed; n++) {
        const le_object *o = &m->obj[n];
        if (o->page_count == 0)
            continue;
        if (memory == LE_MEMORY_USED)
            guest_clear(o->base, o->size);
        else
            le_clear_earlier_pages(m, n);
        for (u32 k = 0; k < o->page_count; k++) {
            u64 off = 0;
            u32 len = 0;
            le_page_source(m, o, k, &off, &len);
            guest_write_block(o->base + k * m->page_size, m->data + off, len);
        }
    }
}

/* Sequential reader of fixup records that never passes the buffer. */
struct le_cursor {
    const le_module *m;
    u64 pos;
    int bad;
};

static u32 le_take(le_cursor *c, u32 bytes)
{
    if (c->bad || !le_in_file(c->m, c->pos, bytes)) {
        c->bad = 1;
        return 0;
    }
    u32 v = 0;
    for (u32 i = 0; i < bytes; i++)
        v |= (u32)c->m->data[c->pos + i] << (8 * i);
    c->pos += bytes;
    return v;
}

/* Bytes written by a fixup source type, 0 for types that are ignored. */
static u32 le_fixup_width(u32 type)
{
    switch (type) {
    case 2: case 5: return 2;
    case 3: case 7: case 8: return 4;
    case 6: return 6;
    default: return 0;
    }
}

static void le_write_fixup(u32 type, u32 a, u32 target, u16 selector)
{
    switch (type) {
    case 2: guest_write16(a, selector); break;
    case 3: guest_write16(a, (u16)target); guest_write16(a + 2, selector); break;
    case 5: guest_write16(a, (u16)target); break;
    case 6: guest_write32(a, target); guest_write16(a + 4, selector); break;
    case 7: guest_write32(a, target); break;
    case 8: guest_write32(a, target - (a + 4)); break;
    }
}

/* Walks the fixup records of page k of object o.  Without apply it only
 * checks them; with apply it writes them and logs ignored types. */
static int le_page_fixups(const le_module *m, const le_object *o, u32 k, int apply)
{
    u64 j = (u64)o->first_page + k;
    if (j == 0)
        return 0;
    u64 entry = m->fixup_pages + 4 * (j - 1);
    if (!le_in_file(m, entry, 8))
        return 0;
    le_cursor c = {m, m->fixup_records + le_u32(m, entry), 0};
    u64 end = m->fixup_records + le_u32(m, entry + 4);
    u32 page = o->base + k * m->page_size;
    while (c.pos < end) {
        u32 source = le_take(&c, 1);
        u32 target_flags = le_take(&c, 1);
        u32 type = source & 0x0F;
        int has_list = (source & 0x20) != 0;
        u32 count = has_list ? le_take(&c, 1) : 1;
        s32 single = has_list ? 0 : (s16)le_take(&c, 2);
        u32 object = le_take(&c, target_flags & 0x40 ? 2 : 1);
        u32 offset = type == 2 ? 0 : le_take(&c, target_flags & 0x10 ? 4 : 2);
        u64 list = c.pos;
        if (c.bad || (has_list && !le_in_file(m, list, 2ull * count)))
            return 0;
        c.pos += has_list ? 2ull * count : 0;
        u32 width = le_fixup_width(type);
        /* Ignored types write nothing, so their target is not looked at. */
        if (width && (object == 0 || object > m->placed))
            return 0;
        u32 target = width ? m->obj[object - 1].base + offset : 0;
        u16 selector = width && (m->obj[object - 1].flags & LE_FLAG_EXECUTABLE) ? SEL_CODE : SEL_DATA;
        for (u32 i = 0; i < count; i++) {
            s32 s = has_list ? (s16)le_u16(m, list + 2 * i) : single;
            if (!width) {
                if (apply)
                    rt_log("le: fixup type %u ignored\n", type);
                continue;
            }
            s64 at = (s64)page + s; /* may start in the preceding page */
            if (at < (s64)o->base || at + width > (s64)o->base + o->size)
                return 0;
            if (apply)
                le_write_fixup(type, (u32)at, target, selector);
            if (m->visit && (type == 6 || type == 7) && (m->obj[object - 1].flags & LE_FLAG_EXECUTABLE))
                m->visit(m->visit_ctx, target);
        }
    }
    return 1;
}

/* The fixup page table holds one offset per page and one past the last;
 * page j's records run from entry j - 1 to entry j.  The entries of every
 * page that an object uses must not decrease, so that the record ranges of
 * the pages do not overlap and the walk over them stays linear. */
static int le_check_fixup_table(const le_module *m)
{
    u64 last_page = 0;
    for (u32 n = 0; n < m->placed; n++) {
        const le_object *o = &m->obj[n];
        if (o->page_count && (u64)o->first_page + o->page_count - 1 > last_page)
            last_page = (u64)o->first_page + o->page_count - 1;
    }
    if (last_page == 0)
        return 1;
    if (!le_in_file(m, m->fixup_pages, 4 * (last_page + 1)))
        return 0;
    for (u64 j = 1; j <= last_page; j++)
        if (le_u32(m, m->fixup_pages + 4 * j) < le_u32(m, m->fixup_pages + 4 * (j - 1)))
            return 0;
    return 1;
}

/* The entry and the stack top must lie in placed objects: the entry on a
 * byte of its object, the stack top inside its object or at its end (the
 * stack grows down from there), and in the program's memory (a video object
 * is not bounded by it).  Anywhere else the start would push its first
 * words, and the program its stack, over memory it was never given. */
static int le_check_entry(const le_module *m)
{
    u32 eip_object = le_u32(m, m->header + LE_EIP_OBJECT);
    u32 esp_object = le_u32(m, m->header + LE_ESP_OBJECT);
    if (eip_object == 0 || eip_object > m->placed || esp_object == 0 || esp_object > m->placed)
        return 0;
    u32 esp = le_u32(m, m->header + LE_ESP);
    const le_object *stack = &m->obj[esp_object - 1];
    u64 top = (u64)stack->base + esp;
    return le_u32(m, m->header + LE_EIP) < m->obj[eip_object - 1].size && esp <= stack->size &&
           top > m->memory_low && top <= m->memory_top;
}

static int le_fixups(const le_module *m, int apply)
{
    for (u32 n = 0; n < m->placed; n++) {
        const le_object *o = &m->obj[n];
        for (u32 k = 0; k < o->page_count; k++)
            if (!le_page_fixups(m, o, k, apply))
                return 0;
    }
    return 1;
}

static int le_load_objects(const u8 *data, size_t size, le_info *info, u32 load_base, u64 memory_low,
                           u64 memory_top, le_memory memory, u32 *refused_object)
{
    static le_module m; /* one load at a time, main thread */
    memset(&m, 0, sizeof m);
    memset(info, 0, sizeof *info);
    m.data = data;
    m.size = size;
    m.memory_low = memory_low;
    m.memory_top = memory_top;
    if (refused_object)
        *refused_object = 0;

    if (!le_find_header(&m) || !le_read_header(&m))
        return 0;
    info->object_count = m.object_count;
    if (!le_plan_objects(&m, load_base)) {
        if (refused_object && m.refused) {
            *refused_object = m.refused;
            info->object_base[m.refused - 1] = m.obj[m.refused - 1].base;
            info->object_size[m.refused - 1] = m.obj[m.refused - 1].size;
        }
        return 0;
    }
    if (!le_check_pages(&m) || !le_check_fixup_table(&m) || !le_fixups(&m, 0))
        return 0;
    if (!le_check_entry(&m))
        return 0;

    le_place_objects(&m, memory);
    le_fixups(&m, 1);
    for (u32 n = 0; n < m.placed; n++) {
        info->object_base[n] = m.obj[n].base;
        info->object_size[n] = m.obj[n].size;
        info->object_flags[n] = m.obj[n].flags;
        info->object_paged[n] = le_paged_size(&m, &m.obj[n]);
    }
    info->entry_eip = m.obj[le_u32(&m, m.header + LE_EIP_OBJECT) - 1].base + le_u32(&m, m.header + LE_EIP);
    info->entry_esp = m.obj[le_u32(&m, m.header + LE_ESP_OBJECT) - 1].base + le_u32(&m, m.header + LE_ESP);
    return 1;
}

int le_load_image(const u8 *data, size_t size, le_info *info, u32 load_base)
{
    return le_load_objects(data, size, info, load_base, 0, GUEST_SPACE_SIZE, LE_MEMORY_USED, 0);
}

int le_load_pages(const u8 *data, size_t size, le_info *info, u32 load_base)
{
    return le_load_objects(data, size, info, load_base, 0, GUEST_SPACE_SIZE, LE_MEMORY_FRESH, 0);
}

int le_load_within(const u8 *data, size_t size, le_info *info, u32 load_base, u32 memory_top, le_memory memory,
                   u32 *refused_object)
{
    return le_load_objects(data, size, info, load_base, load_base, memory_top, memory, refused_object);
}

/* The translator's scans: the file checked as le_load_image checks it, no
 * guest memory touched.  One scan at a time, main thread. */
static le_module *le_scan(const u8 *data, size_t size, u32 load_base)
{
    static le_module m;
    memset(&m, 0, sizeof m);
    m.data = data;
    m.size = size;
    m.memory_top = GUEST_SPACE_SIZE;
    if (!le_find_header(&m) || !le_read_header(&m) || !le_plan_objects(&m, load_base) || !le_check_pages(&m) ||
        !le_check_fixup_table(&m) || !le_fixups(&m, 0) || !le_check_entry(&m))
        return 0;
    return &m;
}

int le_code_targets(const u8 *data, size_t size, u32 load_base, void (*fn)(void *ctx, u32 target), void *ctx)
{
    le_module *m = le_scan(data, size, load_base);
    if (!m)
        return 0;
    m->visit = fn;
    m->visit_ctx = ctx;
    le_fixups(m, 0);
    return 1;
}

u64 le_paged_bytes(const u8 *data, size_t size, u32 load_base)
{
    le_module *m = le_scan(data, size, load_base);
    u64 total = 0;
    for (u32 n = 0; m && n < m->placed; n++)
        total += le_paged_size(m, &m->obj[n]);
    return total;
}

u8 *le_read_file(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        n = ftell(f);
    if (n < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    u8 *data = (u8 *)malloc((size_t)n + 1);
    if (!data || fread(data, 1, (size_t)n, f) != (size_t)n) {
        fclose(f);
        free(data);
        return 0;
    }
    fclose(f);
    *size = (size_t)n;
    return data;
}

int le_load(const char *path, le_info *info, u32 load_base)
{
    memset(info, 0, sizeof *info);
    size_t size = 0;
    u8 *data = le_read_file(path, &size);
    if (!data)
        return 0;
    int ok = le_load_image(data, size, info, load_base);
    free(data);
    return ok;
}

u32 le_crc32(const u8 *data, size_t size)
{
    static u32 table[256];
    if (!table[1])
        for (u32 i = 0; i < 256; i++) {
            u32 c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

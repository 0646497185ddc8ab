/* cdsrc.cpp: the CD source reader.  Opens the game CD as a folder, a plain
 * ISO or BIN image, or one of the image sheets (cdsheet.cpp), walks the ISO
 * 9660 tree of its data track, counts and copies it, and reads raw sectors of
 * audio tracks.  Every record read from an image is checked against its
 * sector and its directory before it is used. */
#include "setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#endif

static u8 buf[32 * 2048]; /* image copies */

/* The largest directory read from an image. */
static const u32 DIR_CAP = 4u << 20;

static u32 le32(const u8 *p)
{
    return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* ---- sectors and the volume descriptor ---- */

static int read_sectors(cd_source *src, u32 first, u32 count, u8 *out)
{
    for (u32 i = 0; i < count; i++) {
        u64 pos = (u64)(first + (u64)i) * src->sector_size + src->data_offset + src->header_offset;
        if (!file_read_at(src->image, pos, out + (u64)i * 2048, 2048))
            return 0;
    }
    return 1;
}

int cd_probe(cd_source *src, u32 sector_size, u32 header_offset)
{
    u8 pvd[2048];
    u64 pos = (u64)sector_size * 16 + src->data_offset + header_offset;
    if (!file_read_at(src->image, pos, pvd, 2048) || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5))
        return 0;
    src->sector_size = sector_size;
    src->header_offset = header_offset;
    src->root_lba = le32(pvd + 158);
    src->root_size = le32(pvd + 166);
    return 1;
}

int cd_open_image(cd_source *src, const char *path)
{
    static const u32 layouts[3][2] = {{2048, 0}, {2352, 16}, {2352, 24}};
    src->image = file_open_read(path);
    if (!src->image)
        return 0;
    if (!file_size_of(src->image, &src->image_size))
        src->image_size = 0;
    for (const auto &l : layouts)
        if (cd_probe(src, l[0], l[1]))
            return 1;
    file_close(src->image);
    src->image = 0;
    return 0;
}

/* ---- directories ---- */

/* One extent of a file: its first sector and its bytes. */
struct iso_extent {
    u32 lba, size;
};

/* Why a directory could not be listed. */
enum dir_fault { DIR_OK, DIR_BAD_SIZE, DIR_PAST_END, DIR_BAD_RECORD, DIR_BAD_EXTENTS, DIR_NO_MEMORY };

struct listing {
    iso_entry *entry;
    u32 count, capacity;
    iso_extent *extent; /* the extents of every entry, in record order */
    u32 extent_count, extent_capacity;
    int fault;    /* a dir_fault: the listing is not to be used */
    u32 fault_at; /* the byte of the record at fault */
};

static void listing_free(listing *l)
{
    free(l->entry);
    free(l->extent);
    memset(l, 0, sizeof *l);
}

static int listing_add(listing *l, const iso_entry *e)
{
    if (!array_room((void **)&l->entry, l->count, &l->capacity, sizeof(iso_entry)))
        return 0;
    l->entry[l->count++] = *e;
    return 1;
}

static int listing_add_extent(listing *l, u32 lba, u32 size)
{
    if (!array_room((void **)&l->extent, l->extent_count, &l->extent_capacity, sizeof(iso_extent)))
        return 0;
    l->extent[l->extent_count].lba = lba;
    l->extent[l->extent_count].size = size;
    l->extent_count++;
    return 1;
}

/* The entry's name: up to the first ";", at most 63 characters, one
 * trailing "." removed.  A NUL inside the recorded name becomes a control
 * byte, so that the name check refuses it instead of seeing a shorter name. */
static void entry_name(char *name, const u8 *rec, u32 name_len)
{
    u32 n = 0;
    while (n < name_len && n < ISO_NAME - 1 && rec[33 + n] != ';') {
        name[n] = rec[33 + n] ? (char)rec[33 + n] : '\x01';
        n++;
    }
    name[n] = 0;
    if (n > 0 && name[n - 1] == '.')
        name[n - 1] = 0;
}

enum { REC_DIR = 2, REC_MORE = 0x80 }; /* file flags: a folder; more extents follow */

/* Lists one directory.  A directory that cannot be read whole, or whose
 * records are damaged, sets the listing's fault: a partial listing would
 * make a partial copy look complete.  The records of a file in several
 * extents (every one but the last marked "more extents follow", all with
 * the same name, one after another) become one entry. */
static listing iso_dir(cd_source *src, u32 lba, u32 size)
{
    listing l;
    memset(&l, 0, sizeof l);
    /* a directory holds at least its own two records */
    if (size == 0 || size > DIR_CAP || (src->image_size && size > src->image_size)) {
        l.fault = DIR_BAD_SIZE;
        return l;
    }
    u32 sectors = (size + 2047) / 2048;
    u8 *data = (u8 *)malloc((size_t)sectors * 2048);
    if (!data) {
        l.fault = DIR_NO_MEMORY;
        return l;
    }
    if (!read_sectors(src, lba, sectors, data)) {
        free(data);
        l.fault = DIR_PAST_END;
        return l;
    }
    u32 pos = 0;
    const u8 *open_file = 0; /* the first record of a file whose last extent is still to come */
    while (pos < size && !l.fault) {
        u32 rec_len = data[pos];
        if (rec_len == 0) {
            pos = (pos / 2048 + 1) * 2048; /* the rest of the sector is padding */
            continue;
        }
        u32 name_len = pos + 33 <= size ? data[pos + 32] : 0;
        if (rec_len < 34 || 33 + name_len > rec_len || pos % 2048 + rec_len > 2048 ||
            rec_len > size - pos) {
            l.fault = DIR_BAD_RECORD;
            l.fault_at = pos;
            break;
        }
        const u8 *rec = data + pos;
        u32 at = pos;
        pos += rec_len;
        int folder = (rec[25] & REC_DIR) != 0, more = (rec[25] & REC_MORE) != 0;
        if (open_file) {
            /* the next extent of the open file: the same name, not a folder */
            if (folder || rec[32] != open_file[32] || memcmp(rec + 33, open_file + 33, name_len)) {
                l.fault = DIR_BAD_EXTENTS;
                l.fault_at = at;
                break;
            }
            if (!listing_add_extent(&l, le32(rec + 2), le32(rec + 10))) {
                l.fault = DIR_NO_MEMORY;
                break;
            }
            iso_entry *e = &l.entry[l.count - 1];
            e->size += le32(rec + 10);
            e->extents++;
            if (!more)
                open_file = 0;
            continue;
        }
        if (name_len == 1 && (rec[33] == 0 || rec[33] == 1))
            continue;
        if (folder && more) {
            l.fault = DIR_BAD_EXTENTS; /* a folder has one extent */
            l.fault_at = at;
            break;
        }
        iso_entry e;
        entry_name(e.name, rec, name_len);
        e.lba = le32(rec + 2);
        e.size = le32(rec + 10);
        e.is_dir = folder;
        e.first_extent = l.extent_count;
        e.extents = 1;
        if (!listing_add(&l, &e) || !listing_add_extent(&l, e.lba, (u32)e.size)) {
            l.fault = DIR_NO_MEMORY;
            break;
        }
        if (more)
            open_file = rec;
    }
    if (open_file && !l.fault) {
        l.fault = DIR_BAD_EXTENTS; /* the directory ends before the file's last extent */
        l.fault_at = (u32)(open_file - data);
    }
    free(data);
    return l;
}

int iso_find(cd_source *src, const char *path, iso_entry *out)
{
    iso_entry cur;
    memset(&cur, 0, sizeof cur);
    cur.lba = src->root_lba;
    cur.size = src->root_size;
    cur.is_dir = 1;
    cur.extents = 1;
    const char *p = path;
    for (;;) {
        while (*p == '\\' || *p == '/')
            p++;
        if (!*p)
            break;
        char part[ISO_NAME];
        int n = 0;
        while (*p && *p != '\\' && *p != '/' && n < ISO_NAME - 1) {
            char c = *p++;
            part[n++] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
        }
        part[n] = 0;
        /* a folder's size fits its record's 32 bits; anything larger lists nothing */
        listing l = iso_dir(src, cur.lba, cur.size > DIR_CAP ? 0 : (u32)cur.size);
        int found = -1;
        for (u32 i = 0; i < l.count && found < 0 && !l.fault; i++)
            if (name_equal(l.entry[i].name, part))
                found = i;
        if (found < 0) {
            listing_free(&l);
            return 0;
        }
        cur = l.entry[found];
        listing_free(&l);
    }
    if (out)
        *out = cur;
    return 1;
}

/* ---- walking an image's tree ----
 *
 * One walk serves the byte total and the copy, so that both take the same
 * entries.  No mastered disc points two folder records at one directory's
 * sectors, or two file records at partly shared sectors, and a tree that
 * did would multiply a small image into endless folders and bytes; so the
 * walk keeps a map of the sectors that directories and files have claimed:
 * a folder whose sectors were claimed by another is not entered (this also
 * ends loops), and a file whose sectors overlap an earlier file's without
 * being the same extent (as a hard link is) is left out.  What the entries
 * met take may come to at most twice the image's size, each file counted in
 * whole sectors and each file or folder as at least one sector (a record
 * without sectors still makes a file or folder on the disk): a larger tree
 * is refused whole, before anything is copied.  So is a tree with a damaged
 * directory or a file past the image's end, which could only be copied in
 * part.  Every lookup in the maps is direct, by sector: a table hashed by
 * sector would let an image place its files at sectors that all share a few
 * slots, and make the walk take the square of their number in steps. */

enum { ISO_BYTES_FACTOR = 2 };
static const u64 SECTOR = 2048;

/* A path on the CD, deep enough for CD_DEPTH folders of ISO_NAME names. */
enum { CD_WHERE = (CD_DEPTH + 2) * ISO_NAME };

u64 iso_walk_steps;

struct iso_walk {
    cd_source *src;
    u64 sectors;       /* sectors the maps cover: those the image holds */
    u8 *dir_map;       /* one bit per sector claimed by a directory */
    u8 *file_map;      /* one bit per sector claimed by a file */
    u32 *file_bytes;   /* per sector, the bytes of the file extent taken there first (0: none), to
                        * tell a hard link (the same extent again) from a partial overlap */
    u64 bytes;         /* bytes of the files taken */
    u64 met;           /* what every entry met takes, taken or left out */
    u64 bound;
    int too_big;       /* met passed the bound */
    char fault[CD_WHERE + 160]; /* why the tree cannot be copied whole */
    progress *p;
};

static int walk_start(iso_walk *w, cd_source *src, progress *p)
{
    memset(w, 0, sizeof *w);
    w->src = src;
    w->p = p;
    u64 skip = src->data_offset + src->header_offset;
    w->sectors = src->image_size >= skip + 2048 ? (src->image_size - skip - 2048) / src->sector_size + 1 : 0;
    w->bound = src->image_size * ISO_BYTES_FACTOR;
    size_t map_bytes = (size_t)(w->sectors / 8 + 1);
    w->dir_map = (u8 *)calloc(map_bytes, 1);
    w->file_map = (u8 *)calloc(map_bytes, 1);
    w->file_bytes = (u32 *)calloc((size_t)w->sectors + 1, sizeof(u32));
    return w->dir_map && w->file_map && w->file_bytes;
}

static void walk_end(iso_walk *w)
{
    free(w->dir_map);
    free(w->file_map);
    free(w->file_bytes);
}

/* The sectors that size bytes take, the last one partly filled. */
static u64 sectors_of(u64 size)
{
    return (size + SECTOR - 1) / SECTOR;
}

/* The sectors of an extent that lie within the image: [*from, *to). */
static void extent_sectors(const iso_walk *w, u32 lba, u32 size, u64 *from, u64 *to)
{
    u64 end = (u64)lba + sectors_of(size);
    *from = lba < w->sectors ? lba : w->sectors;
    *to = end < w->sectors ? end : w->sectors;
}

static int map_any(const u8 *map, u64 from, u64 to)
{
    for (u64 s = from; s < to; s++) {
        iso_walk_steps++;
        if ((s & 7) == 0 && to - s >= 8) {
            if (map[s >> 3])
                return 1;
            s += 7;
            continue;
        }
        if (map[s >> 3] & (1 << (s & 7)))
            return 1;
    }
    return 0;
}

static void map_set(u8 *map, u64 from, u64 to)
{
    iso_walk_steps += to > from ? to - from : 0;
    for (u64 s = from; s < to; s++)
        map[s >> 3] |= (u8)(1 << (s & 7));
}

/* Adds what an entry takes to the bytes met; 0 (too_big set) when they pass
 * the bound. */
static int charge(iso_walk *w, u64 bytes)
{
    w->met += bytes > SECTOR ? bytes : SECTOR;
    if (w->met > w->bound) {
        w->too_big = 1;
        return 0;
    }
    return 1;
}

/* Claims a directory's sectors; 0 when another directory holds any of them. */
static int claim_dir(iso_walk *w, u32 lba, u32 size)
{
    if (size == 0 || size > DIR_CAP)
        return 1; /* a damaged folder: its listing fails, nothing to claim */
    u64 from, to;
    extent_sectors(w, lba, size, &from, &to);
    if (map_any(w->dir_map, from, to))
        return 0;
    map_set(w->dir_map, from, to);
    return 1;
}

/* Claims a file's sectors: 1 when the file is taken; 0 when it is left out
 * for sharing part of another file's sectors, or when the tree cannot be
 * copied (too_big or fault set). */
static int claim_file(iso_walk *w, const listing *l, const iso_entry *e, const char *where)
{
    const iso_extent *x = l->extent + e->first_extent;
    u64 taken = 0;
    for (u32 i = 0; i < e->extents; i++) {
        if (x[i].size && x[i].lba + sectors_of(x[i].size) > w->sectors) {
            snprintf(w->fault, sizeof w->fault, "the file %s is damaged: it lies past the end of the image",
                     where);
            return 0;
        }
        taken += sectors_of(x[i].size) * SECTOR;
    }
    if (!charge(w, taken))
        return 0;
    for (u32 i = 0; i < e->extents; i++) {
        if (x[i].size == 0)
            continue; /* no sectors: an empty extent's place means nothing */
        u64 from = x[i].lba, to = from + sectors_of(x[i].size);
        if (map_any(w->file_map, from, to)) {
            if (w->file_bytes[from] != x[i].size)
                return 0; /* part of another file's sectors */
            continue;     /* the same extent again */
        }
        map_set(w->file_map, from, to);
        w->file_bytes[from] = x[i].size;
    }
    return 1;
}

static int iso_copy_file(cd_source *src, const listing *l, const iso_entry *e, const char *target,
                         progress *p)
{
    void *out = file_create(target);
    if (!out) {
        setup_log("cannot write %s", target);
        return 0;
    }
    const iso_extent *x = l->extent + e->first_extent;
    for (u32 i = 0; i < e->extents; i++) {
        u64 remaining = x[i].size;
        u32 sector = x[i].lba;
        while (remaining > 0) {
            u32 count = (u32)((remaining + 2047) / 2048);
            if (count > 32)
                count = 32;
            if (!read_sectors(src, sector, count, buf)) {
                file_close(out);
                setup_log("read error in %s", e->name);
                return 0;
            }
            u32 bytes = remaining < (u64)count * 2048 ? (u32)remaining : count * 2048;
            if (!file_write(out, buf, bytes)) {
                file_close(out);
                return 0;
            }
            if (p)
                progress_add(p, bytes);
            remaining -= bytes;
            sector += count;
        }
    }
    file_close(out);
    return 1;
}

/* Describes a directory that could not be listed. */
static void dir_fault_text(iso_walk *w, const listing *l, const char *where, u32 size)
{
    char *t = w->fault;
    size_t n = sizeof w->fault;
    switch (l->fault) {
    case DIR_BAD_SIZE:
        snprintf(t, n, "the folder %s is damaged: its record gives it %lu bytes", where, (unsigned long)size);
        break;
    case DIR_PAST_END:
        snprintf(t, n, "the folder %s is damaged: it lies past the end of the image", where);
        break;
    case DIR_BAD_RECORD:
        snprintf(t, n, "the folder %s is damaged: its record at byte %lu has a wrong length", where,
                 (unsigned long)l->fault_at);
        break;
    case DIR_BAD_EXTENTS:
        snprintf(t, n, "the folder %s is damaged: the file recorded in several extents at byte %lu is broken",
                 where, (unsigned long)l->fault_at);
        break;
    default:
        snprintf(t, n, "the folder %s cannot be listed (out of memory)", where);
        break;
    }
}

/* Walks one directory (where is its path on the CD): counts its files, or
 * copies them into dest when dest is given (only the copy logs what it
 * leaves out).  0 when a copy failed or the tree cannot be copied. */
static int iso_tree(iso_walk *w, u32 lba, u32 size, const char *where, const char *dest, int depth)
{
    listing l = iso_dir(w->src, lba, size);
    if (l.fault) {
        dir_fault_text(w, &l, *where ? where : "\\", size);
        listing_free(&l);
        return 0;
    }
    if (dest)
        make_dirs(dest);
    int ok = 1;
    for (u32 i = 0; i < l.count && ok; i++) {
        const iso_entry *e = &l.entry[i];
        char target[SETUP_PATH] = "", inner[CD_WHERE];
        if (!safe_name(e->name)) {
            if (dest)
                setup_log("skipping unsafe name \"%s\" in %s", e->name, dest);
            continue;
        }
        snprintf(inner, sizeof inner, "%s\\%s", where, e->name);
        if (dest && !path_format(target, "%s\\%s", dest, e->name)) {
            setup_log("cannot write %s\\%s", dest, e->name);
            ok = 0;
        } else if (e->is_dir) {
            if (depth >= CD_DEPTH) {
                if (dest)
                    setup_log("skipping folder %s: it lies deeper than %d folders", target, CD_DEPTH);
                continue;
            }
            if (!claim_dir(w, e->lba, (u32)e->size)) {
                if (dest)
                    setup_log("skipping folder %s: it loops or repeats another folder", target);
                continue;
            }
            ok = charge(w, SECTOR) && iso_tree(w, e->lba, (u32)e->size, inner, dest ? target : 0, depth + 1);
        } else if (!claim_file(w, &l, e, inner)) {
            if (w->too_big || w->fault[0])
                ok = 0;
            else if (dest)
                setup_log("skipping %s: its sectors overlap another file's", target);
        } else {
            w->bytes += e->size;
            if (dest)
                ok = iso_copy_file(w->src, &l, e, target, w->p);
        }
    }
    listing_free(&l);
    return ok;
}

/* Walks the whole tree from the root: the bytes of the files taken, and 0
 * when the tree cannot be copied or a copy failed.  With report set, a tree
 * that cannot be copied is logged with the reason. */
static int iso_walk_all(cd_source *src, const char *dest, progress *p, u64 *bytes, int report)
{
    iso_walk w;
    int ok = walk_start(&w, src, p);
    if (ok) {
        claim_dir(&w, src->root_lba, src->root_size);
        ok = iso_tree(&w, src->root_lba, src->root_size, "", dest, 0);
    }
    if (!ok && report && w.too_big)
        setup_log("refusing %s: its files add up to more than twice the image's %llu bytes", src->path,
                  (unsigned long long)src->image_size);
    else if (!ok && report && w.fault[0])
        setup_log("refusing %s: %s", src->path, w.fault);
    *bytes = w.bytes;
    walk_end(&w);
    return ok;
}

/* ---- folder trees ----
 *
 * A folder is walked with the bounds of an image: a link or junction is
 * never followed (it may lead out of the source, or back into it and make
 * the walk endless), and what the entries take may come to at most what a
 * CD holds, each file or folder counted as at least one sector; a larger
 * tree is refused whole, before anything is copied. */

/* 100 minutes of 2048-byte sectors: more than any CD holds. */
static const u64 CD_MAX_BYTES = 100ull * 60 * 75 * SECTOR;

struct dir_iter {
#ifdef _WIN32
    HANDLE find;
    WIN32_FIND_DATAA fd;
    int first;
#else
    DIR *dir;
    char folder[SETUP_PATH];
#endif
    const char *name;
    int is_dir;
    int is_link; /* a link or junction (a reparse point) */
    u64 size;
};

/* 1 when the folder is open for listing, 0 when it cannot be listed, -1
 * when the system refuses it to this user (a protected system folder such
 * as a volume's own, which no CD has). */
static int dir_open(dir_iter *it, const char *folder)
{
#ifdef _WIN32
    char pattern[SETUP_PATH];
    if (!path_format(pattern, "%s\\*", folder))
        return 0;
    it->find = FindFirstFileA(pattern, &it->fd);
    it->first = 1;
    if (it->find != INVALID_HANDLE_VALUE)
        return 1;
    return GetLastError() == ERROR_ACCESS_DENIED ? -1 : 0;
#else
    snprintf(it->folder, sizeof it->folder, "%s", folder);
    for (char *c = it->folder; *c; c++)
        if (*c == '\\')
            *c = '/';
    it->dir = opendir(it->folder);
    if (it->dir)
        return 1;
    return errno == EACCES ? -1 : 0;
#endif
}

/* The next entry other than "." and ".."; 0 at the end. */
static int dir_next(dir_iter *it)
{
    for (;;) {
#ifdef _WIN32
        if (!it->first && !FindNextFileA(it->find, &it->fd))
            return 0;
        it->first = 0;
        it->name = it->fd.cFileName;
        it->is_dir = (it->fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        it->is_link = (it->fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        it->size = ((u64)it->fd.nFileSizeHigh << 32) | it->fd.nFileSizeLow;
#else
        struct dirent *d = readdir(it->dir);
        if (!d)
            return 0;
        it->name = d->d_name;
        char full[2 * SETUP_PATH];
        snprintf(full, sizeof full, "%s/%s", it->folder, d->d_name);
        struct stat st;
        if (lstat(full, &st) != 0)
            continue;
        it->is_dir = S_ISDIR(st.st_mode);
        it->is_link = S_ISLNK(st.st_mode);
        it->size = (u64)st.st_size;
#endif
        if (strcmp(it->name, ".") && strcmp(it->name, ".."))
            return 1;
    }
}

static void dir_close(dir_iter *it)
{
#ifdef _WIN32
    FindClose(it->find);
#else
    closedir(it->dir);
#endif
}

struct folder_walk {
    u64 bytes; /* bytes of the files taken */
    u64 met;   /* what the entries take, in whole sectors */
    int too_big;
    progress *p;
    char unread[SETUP_PATH]; /* the first folder that could not be listed */
};

/* Walks one folder: counts its files, or copies them into dest when dest is
 * given (only the copy logs what it leaves out).  0 when a copy failed, the
 * tree is too big or a folder cannot be listed (a name the code page cannot
 * spell, say): its files would be missing from a copy that looks whole.  A
 * folder the system refuses to this user is left out with a log line. */
static int folder_tree(folder_walk *w, const char *from, const char *dest, int depth)
{
    dir_iter it;
    int opened = dir_open(&it, from);
    if (opened < 0) {
        if (dest)
            setup_log("skipping folder %s: access to it is denied", from);
        return 1;
    }
    if (!opened) {
        snprintf(w->unread, sizeof w->unread, "%s", from);
        return 0;
    }
    if (dest)
        make_dirs(dest);
    int ok = 1;
    while (ok && dir_next(&it)) {
        char source[SETUP_PATH], target[SETUP_PATH] = "";
        if (!path_format(source, "%s\\%s", from, it.name) ||
            (dest && !path_format(target, "%s\\%s", dest, it.name))) {
            if (dest) {
                setup_log("cannot write %s\\%s", dest, it.name);
                ok = 0;
            }
            continue;
        }
        if (it.is_link) {
            if (dest)
                setup_log("skipping %s: it is a link", source);
            continue;
        }
        if (it.is_dir && depth >= CD_DEPTH) {
            if (dest)
                setup_log("skipping folder %s: it lies deeper than %d folders", source, CD_DEPTH);
            continue;
        }
        u64 takes = it.is_dir ? 0 : sectors_of(it.size) * SECTOR;
        w->met += takes > SECTOR ? takes : SECTOR;
        if (w->met > CD_MAX_BYTES) {
            w->too_big = 1;
            ok = 0;
        } else if (it.is_dir) {
            ok = folder_tree(w, source, dest ? target : 0, depth + 1);
        } else {
            w->bytes += it.size;
            if (dest) {
                ok = copy_file(source, target, w->p);
                file_set_normal(target);
            }
        }
    }
    dir_close(&it);
    return ok;
}

static int folder_walk_all(cd_source *src, const char *dest, progress *p, u64 *bytes, int report)
{
    folder_walk w = {0, 0, 0, p, ""};
    int ok = folder_tree(&w, src->path, dest, 0);
    if (!ok && report && w.too_big)
        setup_log("refusing %s: its files add up to more than a CD holds (%llu bytes)", src->path,
                  (unsigned long long)CD_MAX_BYTES);
    else if (!ok && report && w.unread[0])
        setup_log("refusing %s: the folder %s cannot be listed", src->path, w.unread);
    *bytes = w.bytes;
    return ok;
}

/* ---- the source ---- */

cd_source *cd_open(const char *path)
{
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    if (!src)
        return 0;
    char p[SETUP_PATH];
    if (!path_format(p, "%s", path)) {
        free(src);
        return 0;
    }
    size_t len = strlen(p);
    if (len > 3) {
        while (len > 3 && (p[len - 1] == '\\' || p[len - 1] == '/'))
            p[--len] = 0;
    } else if (len == 2 && p[1] == ':') {
        p[2] = '\\';
        p[3] = 0;
    }

    if (is_dir(p)) {
        snprintf(src->path, sizeof src->path, "%s", p);
        snprintf(src->description, sizeof src->description, "folder %s", p);
        return src;
    }

    char image_path[SETUP_PATH];
    snprintf(image_path, sizeof image_path, "%s", p);
    const char *ext = strrchr(p, '.');
    if (ext && name_equal(ext, ".nrg")) {
        if (cd_read_nrg(src, p))
            return src;
        free(src);
        return 0;
    }
    if (ext && (name_equal(ext, ".ccd") || name_equal(ext, ".img"))) {
        if (cd_read_ccd(src, p))
            return src;
        src->track_count = 0;
    } else if (ext && name_equal(ext, ".cue")) {
        cd_read_cue(src, p, image_path);
    }

    if (!cd_open_image(src, image_path)) {
        free(src);
        return 0;
    }
    src->is_image = 1;
    snprintf(src->path, sizeof src->path, "%s", image_path);
    snprintf(src->description, sizeof src->description, "image %s", image_path);
    return src;
}

void cd_close(cd_source *src)
{
    if (!src)
        return;
    file_close(src->image);
    free(src);
}

const char *cd_describe(cd_source *src)
{
    return src->description;
}

int cd_exists(cd_source *src, const char *relative)
{
    if (src->is_image)
        return iso_find(src, relative, 0);
    char full[SETUP_PATH];
    return path_format(full, "%s\\%s", src->path, relative) && path_exists(full);
}

u64 cd_total_bytes(cd_source *src)
{
    u64 bytes = 0;
    if (src->is_image)
        iso_walk_all(src, 0, 0, &bytes, 0);
    else
        folder_walk_all(src, 0, 0, &bytes, 0);
    return bytes;
}

int cd_copy_all(cd_source *src, const char *dest, progress *p)
{
    u64 bytes = 0;
    /* the count first: a tree that is refused leaves nothing behind */
    if (!src->is_image)
        return folder_walk_all(src, 0, 0, &bytes, 1) && folder_walk_all(src, dest, p, &bytes, 1);
    return iso_walk_all(src, 0, 0, &bytes, 1) && iso_walk_all(src, dest, p, &bytes, 1);
}

int cd_tracks(cd_source *src, cd_track_info *out, int max)
{
    int n = src->track_count < max ? src->track_count : max;
    for (int i = 0; i < n; i++) {
        out[i].number = src->track[i].number;
        out[i].is_audio = src->track[i].is_audio;
        out[i].start_lba = src->track[i].start_lba;
        out[i].sectors = src->track[i].sectors;
    }
    return n > 0 ? n : 0;
}

int cd_read_raw(cd_source *src, int track_index, u32 first, int count, void *buffer)
{
    if (track_index < 0 || track_index >= src->track_count || count < 0 ||
        count > (int)(0x7FFFFFFF / 2352))
        return 0;
    const cd_track *t = &src->track[track_index];
    if (t->sector_size != 2352)
        return 0;
    void *f = file_open_read(t->file);
    if (!f)
        return 0;
    int ok = count == 0 || file_read_at(f, (u64)first * 2352 + t->file_offset, buffer, (u32)count * 2352);
    file_close(f);
    return ok;
}

/* game_install.cpp: everything the installer knows about Xandrel Quendar:
 * the files that prove a source is the game CD, the game's hard-disk files
 * made from the CD, the patch with its game program and its identity check,
 * and the CD music ripped into WAV files with their table of contents. */
#include "setup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Files that every game CD holds, relative to its root. */
static const char *const files[] = {"PLAVEK.EXE", "CD/AVI/INTRO.AVI"};

/* Where the packed game program may sit inside a patch folder, in order. */
static const char *const tries[] = {"\\Q16P.SHR", "\\XQUPDEU1\\Q16P.SHR",
                                    "\\Xandrel_Quendar_Fixes\\xqupdeu1\\Q16P.SHR"};

/* The one build of the game program the translated code was made from. */
enum { GAME_EXE_SIZE = 786347 };
static const u32 GAME_EXE_CRC = 0x1BD6D2C4u;

/* The WASD key preset, written as the configuration's key block at byte 3. */
static const u8 keys_wasd[14] = {0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38,
                                 0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E};

/* PATH.TXT tells the game its CD drive. */
static const u8 path_txt[5] = {'D', ':', '\\', '\r', '\n'};

/* What the patch step takes out of a zip: at most 16 MB, many times the
 * size of any packed game program, so a zip cannot fill the disk through it;
 * the first matching entry that can be extracted, of at most 16 tried, so
 * that a zip of many matching entries is not extracted over and over. */
static const zip_limits PATCH_ZIP = {16u << 20, 1, 16};

/* Audio is ripped in blocks of 75 raw sectors. */
enum { RAW_SECTOR = 2352, RIP_SECTORS = 75, TOC_MAX = 4096, WAV_HEADER = 44 };
static u8 buf[RIP_SECTORS * RAW_SECTOR];

/* A track longer than this would wrap the WAV header's 32-bit sizes. */
enum { TRACK_MAX_SECTORS = 450000 };

int game_is_cd(cd_source *src)
{
    if (!src)
        return 0;
    for (const char *f : files)
        if (!cd_exists(src, f))
            return 0;
    return 1;
}

/* Reads a packed file and unpacks its one member; logs why when it cannot.
 * A file larger than any container the unpacker can take is refused before
 * it is read. */
static u8 *read_shr(const char *path, u64 *length)
{
    u64 size = 0;
    if (file_size(path, &size) && size > SHR_MAX_SIZE) {
        setup_log("ERROR: %s is %llu bytes, more than any packed file can be (%llu) - it is not "
                  "the Xandrel Quendar file",
                  path, (unsigned long long)size, (unsigned long long)SHR_MAX_SIZE);
        return 0;
    }
    u8 *packed = read_file_at_most(path, SHR_MAX_SIZE, &size);
    if (!packed) {
        setup_log("ERROR: cannot read %s", path);
        return 0;
    }
    char name[64];
    u8 *data = shr_unpack(packed, size, name, sizeof name, length);
    free(packed);
    if (!data)
        setup_log("ERROR: %s is damaged", path);
    return data;
}

int game_install_files(const char *cd, const char *hd)
{
    char et[SETUP_PATH], cfg[SETUP_PATH], plavek_in[SETUP_PATH], plavek_out[SETUP_PATH],
        path[SETUP_PATH];
    if (!path_format(et, "%s\\ET.SHR", cd) || !path_format(cfg, "%s\\%s", hd, "QUENDAR.CFG") ||
        !path_format(plavek_in, "%s\\PLAVEK.EXE", cd) ||
        !path_format(plavek_out, "%s\\PLAVEK.EXE", hd) || !path_format(path, "%s\\PATH.TXT", hd)) {
        setup_log("ERROR: cannot write %s", hd);
        return 0;
    }
    u64 size = 0, length = 0;
    u8 *data = read_shr(et, &length);
    if (!data)
        return 0;
    int ok = write_file(cfg, data, length);
    free(data);
    if (!ok)
        return 0;

    u8 *again = read_file(cfg, &size);
    if (again && size > 16) {
        memcpy(again + 3, keys_wasd, sizeof keys_wasd);
        if (!write_file(cfg, again, size))
            setup_log("ERROR: cannot write %s", cfg);
    }
    free(again);

    if (!copy_file(plavek_in, plavek_out, 0)) {
        setup_log("ERROR: cannot write %s", plavek_out);
        return 0;
    }
    file_set_normal(plavek_out);
    return write_file(path, path_txt, sizeof path_txt);
}

const char *game_patch_label(void)
{
    return "Patch:";
}

const char *game_patch_hint(void)
{
    return "Official EU patch 2.0b: the \"Fixes\" zip, its XQUPDEU1 folder or Q16P.SHR";
}

static void lower_cut(char *out, const char *in)
{
    size_t i = 0;
    for (; i < 259 && in[i]; i++) {
        char c = in[i];
        out[i] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
    }
    out[i] = 0;
}

static int ends_with_nocase(const char *s, const char *tail)
{
    size_t n = strlen(s), m = strlen(tail);
    if (n < m)
        return 0;
    for (size_t i = 0; i < m; i++) {
        char a = s[n - m + i], b = tail[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = (char)(b - 'A' + 'a');
        if (a != b)
            return 0;
    }
    return 1;
}

int want_any(const char *path, void *context)
{
    return strlen(path) > 7 && ends_with_nocase(path, "q16p.shr");
}

int want_eu(const char *path, void *context)
{
    char low[260];
    lower_cut(low, path);
    return strstr(low, "xqupdeu1") != 0 && want_any(path, context);
}

static int patch_name_matches(const char *name, int folder)
{
    char low[260];
    lower_cut(low, name);
    if (folder)
        return strcmp(low, "xqupdeu1") == 0;
    return strlen(low) > 3 && ends_with_nocase(low, ".zip") &&
           (strstr(low, "fix") || strstr(low, "xqupd") || strstr(low, "patch"));
}

int game_patch_find(const char *folder, char *out, size_t capacity)
{
    char name[SETUP_PATH];
    int is_folder = 0;
    void *list = folder_list_open(folder);
    if (!list)
        return 0;
    int found = 0;
    while (!found && folder_list_next(list, name, sizeof name, &is_folder)) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (patch_name_matches(name, is_folder) && capacity > 0) {
            snprintf(out, capacity, "%s\\%s", folder, name);
            found = 1;
        }
    }
    folder_list_close(list);
    return found;
}

static int ends_zip(const char *path)
{
    return strlen(path) > 3 && ends_with_nocase(path, ".zip");
}

int game_install_patch(const char *patch, const char *hd)
{
    char packed[SETUP_PATH] = "", temp[SETUP_PATH] = "", target[SETUP_PATH];
    if (!patch || !patch[0]) {
        setup_log("ERROR: the game needs the official EU patch 2.0b (XQUPDEU1) - choose its zip or "
                  "folder as the patch");
        return 0;
    }
    if (is_dir(patch)) {
        for (const char *t : tries) {
            char p[SETUP_PATH];
            if (path_format(p, "%s%s", patch, t) && path_exists(p)) {
                strcpy(packed, p);
                break;
            }
        }
        if (!packed[0]) {
            setup_log("ERROR: no Q16P.SHR in %s", patch);
            return 0;
        }
    } else if (ends_zip(patch)) {
        if (!path_format(temp, "%s\\patch.tmp", hd) || !make_dirs(temp)) {
            setup_log("ERROR: cannot write %s", hd);
            return 0;
        }
        int n = zip_extract_ex(patch, temp, want_eu, 0, 0, 1, &PATCH_ZIP);
        if (n <= 0)
            n = zip_extract_ex(patch, temp, want_any, 0, 0, 1, &PATCH_ZIP);
        if (n <= 0) {
            delete_tree(temp);
            setup_log("ERROR: %s holds no Q16P.SHR - it is not the Xandrel Quendar patch", patch);
            return 0;
        }
        path_format(packed, "%s\\Q16P.SHR", temp);
        if (!path_exists(packed))
            path_format(packed, "%s\\q16p.shr", temp);
    } else {
        if (!path_format(packed, "%s", patch)) {
            setup_log("ERROR: no Q16P.SHR in %s", patch);
            return 0;
        }
    }

    if (!path_exists(packed)) {
        setup_log("ERROR: no Q16P.SHR in %s", patch);
        if (temp[0])
            delete_tree(temp);
        return 0;
    }
    u64 length = 0;
    u8 *exe = read_shr(packed, &length);
    if (temp[0])
        delete_tree(temp);
    if (!exe)
        return 0;
    if (length != GAME_EXE_SIZE || crc32_buf(exe, length) != GAME_EXE_CRC) {
        free(exe);
        setup_log("ERROR: this patch's QUENDAR.EXE is not the European 2.0b one (XQUPDEU1, 16-bit "
                  "colour) this port is built for");
        return 0;
    }
    int ok = path_format(target, "%s\\QUENDAR.EXE", hd) && write_file(target, exe, length);
    free(exe);
    if (ok)
        setup_log("QUENDAR.EXE (EU 2.0b) unpacked from the patch");
    return ok;
}

/* The tracks that are ripped and listed: numbers 1..99, each once.  keep[i]
 * says whether entry i of the table is used; the count of audio tracks kept
 * is the result. */
static int usable_tracks(const cd_track_info *t, int n, int *keep, int log)
{
    int seen[100] = {0}, audio = 0;
    for (int i = 0; i < n; i++) {
        keep[i] = t[i].number >= 1 && t[i].number <= 99 && !seen[t[i].number];
        if (!keep[i]) {
            if (log)
                setup_log("skipping track %d: number out of range or repeated", t[i].number);
            continue;
        }
        seen[t[i].number] = 1;
        audio += t[i].is_audio != 0;
    }
    return audio;
}

u64 game_audio_bytes(cd_source *src)
{
    static cd_track_info t[CD_TRACK_SLOTS];
    int keep[CD_TRACK_SLOTS];
    if (!src)
        return 0;
    int n = cd_tracks(src, t, CD_TRACK_SLOTS);
    usable_tracks(t, n, keep, 0);
    u64 total = 0;
    for (int i = 0; i < n; i++)
        if (keep[i] && t[i].is_audio)
            total += (u64)t[i].sectors * RAW_SECTOR + WAV_HEADER;
    return total;
}

static void put16(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

static void put32(u8 *p, u32 v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

static void wav_header(u8 *h, u32 sectors)
{
    u32 data = sectors * RAW_SECTOR;
    memcpy(h, "RIFF", 4);
    put32(h + 4, data + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, 44100);
    put32(h + 28, 176400);
    put16(h + 32, 4);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

/* Rips one audio track into its WAV file; logs and gives 0 on failure. */
static int rip_track(cd_source *src, int index, const cd_track_info *t, const char *path,
                     progress *p)
{
    void *f = file_create(path);
    if (!f) {
        setup_log("ERROR: cannot write %s", path);
        return 0;
    }
    u8 header[WAV_HEADER];
    wav_header(header, t->sectors);
    if (!file_write(f, header, sizeof header)) {
        file_close(f);
        setup_log("ERROR: cannot write %s", path);
        return 0;
    }
    for (u32 at = 0; at < t->sectors; at += RIP_SECTORS) {
        int count = t->sectors - at < RIP_SECTORS ? (int)(t->sectors - at) : RIP_SECTORS;
        if (!cd_read_raw(src, index, at, count, buf)) {
            file_close(f);
            setup_log("ERROR: reading audio track %d failed", t->number);
            return 0;
        }
        if (!file_write(f, buf, (u32)count * RAW_SECTOR)) {
            file_close(f);
            setup_log("ERROR: cannot write %s", path);
            return 0;
        }
        if (p)
            progress_add(p, (u64)count * RAW_SECTOR);
    }
    file_close(f);
    return 1;
}

static void toc_add(char *toc, size_t *len, const char *fmt, u32 a, u32 b, u32 c, int words)
{
    char line[80];
    int n = words == 3 ? snprintf(line, sizeof line, fmt, (int)a, b, c)
                       : snprintf(line, sizeof line, fmt, a);
    if (n > 0 && *len + (size_t)n + 2 < TOC_MAX) {
        memcpy(toc + *len, line, (size_t)n);
        *len += (size_t)n;
        toc[(*len)++] = '\r';
        toc[(*len)++] = '\n';
    }
}

int game_install_audio(cd_source *src, const char *game, progress *p)
{
    static cd_track_info t[CD_TRACK_SLOTS];
    static char toc[TOC_MAX];
    int keep[CD_TRACK_SLOTS];
    char folder[SETUP_PATH], path[SETUP_PATH];
    int n = src ? cd_tracks(src, t, CD_TRACK_SLOTS) : 0;
    int audio = usable_tracks(t, n, keep, 1);
    if (audio == 0) {
        setup_log("No CD audio tracks in this source - the music needs the disc or an image with "
                  "its tracks (.ccd/.img, .cue/.bin, .nrg).");
        return 1;
    }
    if (!path_format(folder, "%s\\cdaudio", game) || !make_dirs(folder)) {
        setup_log("ERROR: cannot write %s", game);
        return 0;
    }
    size_t len = 0;
    const char *head = "# track start_lba sectors (track 1 = data)\r\n";
    memcpy(toc, head, strlen(head));
    len = strlen(head);
    u32 leadout = 0;
    for (int i = 0; i < n; i++) {
        if (!keep[i])
            continue;
        toc_add(toc, &len, "%d %u %u", (u32)t[i].number, t[i].start_lba, t[i].sectors, 3);
        if (t[i].is_audio) {
            if (t[i].sectors > TRACK_MAX_SECTORS) {
                setup_log("ERROR: audio track %d is too long (%u sectors)", t[i].number,
                          t[i].sectors);
                return 0;
            }
            if (!path_format(path, "%s\\track%02d.wav", folder, t[i].number)) {
                setup_log("ERROR: cannot write %s", folder);
                return 0;
            }
            if (!rip_track(src, i, &t[i], path, p))
                return 0;
        }
        u64 end = (u64)t[i].start_lba + t[i].sectors;
        if (end > leadout)
            leadout = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)end;
    }
    toc_add(toc, &len, "leadout %u", leadout, 0, 0, 1);
    setup_log("CD music: %d tracks", audio);
    if (!path_format(path, "%s\\toc.txt", folder))
        return 0;
    return write_file(path, toc, len);
}

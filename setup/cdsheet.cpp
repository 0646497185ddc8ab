/* cdsheet.cpp: the image sheets that carry a track table: CUE sheets with
 * their BIN files, CloneCD images (.ccd beside .img) and Nero images (.nrg,
 * the table in chunks at the end of the file).  Each reader fills the track
 * table of the source and locates the data track.  Values that cannot
 * belong to a real disc leave their track out of the table. */
#include "setup.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The largest Nero chunk area read into memory. */
static const u64 NRG_AREA_CAP = 1u << 20;

/* The largest .cue or .ccd sheet read: a real one is a few KB of text. */
static const u64 SHEET_CAP = 256u << 10;

/* Reads a sheet whole with a NUL after it; refuses (with a log line) one
 * larger than any real sheet, so that a huge file is never taken into
 * memory. */
static char *read_sheet(const char *path, u64 *len)
{
    void *f = file_open_read(path);
    if (!f)
        return 0;
    u64 size = 0;
    char *text = 0;
    if (!file_size_of(f, &size)) {
        file_close(f);
        return 0;
    }
    if (size > SHEET_CAP)
        setup_log("not reading %s: %llu bytes is too large for a CD sheet", path,
                  (unsigned long long)size);
    else
        text = (char *)malloc((size_t)size + 1);
    if (text && size && !file_read_at(f, 0, text, (u32)size)) {
        free(text);
        text = 0;
    }
    file_close(f);
    if (text) {
        text[size] = 0;
        *len = size;
    }
    return text;
}

/* ---- tracks sharing sectors ---- */

/* Leaves out every track whose bytes overlap those of an earlier track in
 * the same file: no real disc reuses sectors, and a sheet that did would
 * make the rip write one file's bytes many times over. */
static void drop_overlapping_tracks(cd_source *src)
{
    u64 id[CD_TRACK_SLOTS][2];
    int known[CD_TRACK_SLOTS];
    int kept = 0;
    for (int i = 0; i < src->track_count; i++) {
        cd_track *t = &src->track[i];
        known[kept] = file_identity(t->file, id[kept]);
        u64 from = t->file_offset, to = from + (u64)t->sectors * t->sector_size;
        int clash = -1;
        for (int j = 0; j < kept && clash < 0 && to > from; j++) {
            const cd_track *o = &src->track[j];
            u64 o_from = o->file_offset, o_to = o_from + (u64)o->sectors * o->sector_size;
            int same = name_equal(o->file, t->file) ||
                       (known[j] && known[kept] && id[j][0] == id[kept][0] && id[j][1] == id[kept][1]);
            if (same && from < o_to && o_from < to)
                clash = j;
        }
        if (clash >= 0) {
            setup_log("leaving out track %d: its sectors overlap those of track %d", t->number,
                      src->track[clash].number);
            continue;
        }
        if (kept != i)
            src->track[kept] = *t;
        kept++;
    }
    src->track_count = kept;
}

/* Walks the lines of a text split at CR and LF (empty lines vanish); each
 * line is handed on without its leading spaces and tabs, cut at 2047
 * characters. */
struct line_walk {
    const char *text;
    u64 len, pos;
    char line[2048];
};

static int next_line(line_walk *w)
{
    while (w->pos < w->len) {
        u64 start = w->pos;
        while (w->pos < w->len && w->text[w->pos] != '\r' && w->text[w->pos] != '\n')
            w->pos++;
        u64 end = w->pos;
        while (w->pos < w->len && (w->text[w->pos] == '\r' || w->text[w->pos] == '\n'))
            w->pos++;
        while (start < end && (w->text[start] == ' ' || w->text[start] == '\t'))
            start++;
        if (start == end)
            continue;
        u64 n = end - start < sizeof w->line - 1 ? end - start : sizeof w->line - 1;
        memcpy(w->line, w->text + start, n);
        w->line[n] = 0;
        for (u64 i = 0; i < n; i++)
            if (w->line[i] == 0)
                w->line[i] = ' ';
        return 1;
    }
    return 0;
}

static int starts(const char *line, const char *word)
{
    return strncmp(line, word, strlen(word)) == 0;
}

/* The integer after a prefix, refusing what is not a number in range. */
static int read_int(const char *s, long long lo, long long hi, long long *value)
{
    char *end;
    long long v = strtoll(s, &end, 10);
    if (end == s || v < lo || v > hi)
        return 0;
    *value = v;
    return 1;
}

/* ---- CUE sheets ---- */

/* Whether the last part of a path (after its last separator or drive colon,
 * the colons at its end left out: "COM1:" names COM1) is a device name. */
static int names_device(const char *path)
{
    char last[SETUP_PATH];
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] == ':')
        n--;
    size_t from = n;
    while (from > 0 && !strchr("\\/:", path[from - 1]))
        from--;
    if (n - from >= sizeof last)
        return 0;
    memcpy(last, path + from, n - from);
    last[n - from] = 0;
    return device_name(last);
}

/* The file a FILE line names, resolved against the sheet's folder; 0 for a
 * line without a quoted name, a name that does not fit, a network or device
 * path (two separators at its start), or a name that Windows opens as a DOS
 * device in any folder ("COM1", "D:\\CD\\NUL.BIN"): reading a serial port
 * or a printer for the sheet's sectors could wait with no end. */
static int cue_file_name(const char *line, const char *folder, char *out)
{
    const char *open = strchr(line, '"');
    const char *close = open ? strchr(open + 1, '"') : 0;
    if (!close)
        return 0;
    char name[SETUP_PATH];
    size_t n = (size_t)(close - open - 1);
    if (n >= sizeof name)
        return 0;
    memcpy(name, open + 1, n);
    name[n] = 0;
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'))
        return 0;
    if (names_device(name))
        return 0;
    if (strchr(name, ':'))
        return path_format(out, "%s", name);
    return path_format(out, "%s%s", folder, name);
}

/* The type word after a FILE line's name, in type; 1 when it names raw CD
 * sectors: BINARY (samples in the CD's own byte order), or no word at all.
 * WAVE, MP3, AIFF, MOTOROLA (samples byte-swapped) and the like hold the
 * music in another form, which read as raw sectors is noise. */
static int cue_file_is_raw(const char *line, char *type, size_t capacity)
{
    const char *open = strchr(line, '"');
    const char *close = open ? strchr(open + 1, '"') : 0;
    const char *p = close ? close + 1 : "";
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t' && n + 1 < capacity) {
        type[n] = p[n];
        n++;
    }
    type[n] = 0;
    return n == 0 || name_equal(type, "BINARY");
}

/* Leaves out the audio tracks whose file is not raw CD sectors: ripped as
 * raw they would be noise (a header read as samples, other formats as
 * 16-bit stereo). */
static void drop_tracks_not_raw(cd_source *src, const char types[][16])
{
    int kept = 0;
    for (int i = 0; i < src->track_count; i++) {
        cd_track *t = &src->track[i];
        if (t->is_audio && types[i][0]) {
            setup_log("leaving out track %d: %s is a %s file, not raw CD sectors", t->number, t->file, types[i]);
            continue;
        }
        if (kept != i)
            src->track[kept] = *t;
        kept++;
    }
    src->track_count = kept;
}

void cue_parse(cd_source *src, const char *sheet_path, const char *text, u64 len,
               file_size_fn size_of, char *data_file)
{
    char folder[SETUP_PATH];
    snprintf(folder, sizeof folder, "%s", sheet_path);
    char *sep = 0;
    for (char *c = folder; *c; c++)
        if (*c == '\\' || *c == '/')
            sep = c;
    if (sep)
        sep[1] = 0;
    else
        folder[0] = 0;

    char file[SETUP_PATH] = "";
    char file_type[16] = "";
    char types[CD_TRACK_SLOTS][16] = {{0}}; /* each track's file type, "" for raw sectors */
    u32 sector_size = 2352;
    u64 lba_base = 0;
    cd_track *cur = 0;
    int have_data_file = 0;
    data_file[0] = 0;

    line_walk w = {text, len, 0, {0}};
    while (next_line(&w)) {
        const char *line = w.line;
        if (starts(line, "FILE")) {
            u64 size;
            if (file[0] && size_of(file, &size))
                lba_base += size / sector_size;
            if (!cue_file_name(line, folder, file))
                file[0] = 0;
            if (cue_file_is_raw(line, file_type, sizeof file_type))
                file_type[0] = 0;
            if (!have_data_file) {
                /* the data track's file is the sheet's first FILE line */
                snprintf(data_file, SETUP_PATH, "%s", file);
                have_data_file = 1;
            }
        } else if (starts(line, "TRACK")) {
            if (src->track_count >= CD_MAX_TRACKS) {
                cur = 0;
                continue;
            }
            cur = &src->track[src->track_count++];
            memset(cur, 0, sizeof *cur);
            cur->number = atoi(line + 5);
            cur->is_audio = strstr(line, "AUDIO") != 0;
            sector_size = strstr(line, "/2048") ? 2048 : strstr(line, "/2336") ? 2336 : 2352;
            cur->sector_size = sector_size;
            snprintf(cur->file, sizeof cur->file, "%s", file);
            memcpy(types[src->track_count - 1], file_type, sizeof file_type);
        } else if (starts(line, "INDEX 01") && cur) {
            int m, s, f;
            if (sscanf(line + 8, "%d:%d:%d", &m, &s, &f) != 3 || m < 0 || m > 99 || s < 0 ||
                s > 59 || f < 0 || f > 74 || lba_base + 450000 > UINT32_MAX) {
                /* an impossible time: the track is not recorded */
                src->track_count--;
                cur = 0;
                continue;
            }
            u32 frames = (u32)((m * 60 + s) * 75 + f);
            cur->start_lba = frames + (u32)lba_base;
            cur->file_offset = (u64)frames * sector_size;
        }
    }

    for (int i = 0; i < src->track_count; i++) {
        cd_track *t = &src->track[i];
        t->sectors = 0;
        u64 size;
        if (i + 1 < src->track_count && name_equal(src->track[i + 1].file, t->file)) {
            u64 next = src->track[i + 1].file_offset;
            if (next > t->file_offset)
                t->sectors = (u32)((next - t->file_offset) / t->sector_size);
        } else if (size_of(t->file, &size) && size > t->file_offset) {
            t->sectors = (u32)((size - t->file_offset) / t->sector_size);
        }
    }
    drop_tracks_not_raw(src, types);
}

int cd_read_cue(cd_source *src, const char *sheet, char *data_file)
{
    u64 len;
    char *text = read_sheet(sheet, &len);
    if (!text)
        return 0; /* the caller opens the sheet itself as an image, which fails */
    cue_parse(src, sheet, text, len, file_size, data_file);
    free(text);
    drop_overlapping_tracks(src);
    return 1;
}

/* ---- CloneCD ---- */

static int replace_ext(char *out, const char *path, const char *ext)
{
    char p[SETUP_PATH];
    if (!path_format(p, "%s", path))
        return 0;
    char *dot = strrchr(p, '.');
    if (dot)
        *dot = 0;
    return path_format(out, "%s%s", p, ext);
}

void ccd_parse(cd_source *src, const char *image_path, const char *text, u64 len, u64 image_sectors)
{
    long long index0[CD_TRACK_SLOTS];
    int bad[CD_TRACK_SLOTS];
    cd_track *cur = 0;
    int n = 0;
    line_walk w = {text, len, 0, {0}};
    while (next_line(&w)) {
        const char *line = w.line;
        long long v;
        if (starts(line, "[TRACK")) {
            if (n >= CD_MAX_TRACKS) {
                cur = 0;
                continue;
            }
            cur = &src->track[n];
            memset(cur, 0, sizeof *cur);
            cur->number = atoi(line + 6);
            cur->sector_size = 2352;
            snprintf(cur->file, sizeof cur->file, "%s", image_path);
            index0[n] = -1;
            bad[n] = 0;
            n++;
        } else if (!cur) {
            continue;
        } else if (starts(line, "MODE=")) {
            cur->is_audio = atoi(line + 5) == 0;
        } else if (starts(line, "INDEX 0=")) {
            if (read_int(line + 8, 0, INT32_MAX, &v))
                index0[n - 1] = v;
            else
                bad[n - 1] = 1;
        } else if (starts(line, "INDEX 1=")) {
            if (read_int(line + 8, 0, INT32_MAX, &v)) {
                cur->start_lba = (u32)v;
                cur->file_offset = (u64)v * 2352;
            } else {
                bad[n - 1] = 1;
            }
        }
    }

    /* tracks with impossible values are left out */
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (bad[i])
            continue;
        if (kept != i) {
            src->track[kept] = src->track[i];
            index0[kept] = index0[i];
        }
        kept++;
    }
    src->track_count = kept;

    for (int i = 0; i < kept; i++) {
        cd_track *t = &src->track[i];
        u64 end;
        if (i + 1 < kept)
            end = index0[i + 1] >= 0 ? (u64)index0[i + 1] : src->track[i + 1].start_lba;
        else
            end = image_sectors;
        t->sectors = end > t->start_lba ? (u32)(end - t->start_lba) : 0;
    }
}

int cd_read_ccd(cd_source *src, const char *path)
{
    char sheet[SETUP_PATH], image[SETUP_PATH];
    if (!replace_ext(sheet, path, ".ccd") || !replace_ext(image, sheet, ".img"))
        return 0;
    u64 len;
    char *text = read_sheet(sheet, &len);
    if (!text)
        return 0;
    u64 image_bytes = 0;
    u64 sectors = file_size(image, &image_bytes) ? image_bytes / 2352 : 0;
    ccd_parse(src, image, text, len, sectors);
    free(text);
    drop_overlapping_tracks(src);
    if (src->track_count == 0 || !cd_open_image(src, image))
        return 0;
    src->is_image = 1;
    snprintf(src->path, sizeof src->path, "%s", image);
    snprintf(src->description, sizeof src->description, "CloneCD image %s (%d tracks)", image,
             src->track_count);
    return 1;
}

/* ---- Nero ---- */

static u32 be32(const u8 *p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static u64 be64(const u8 *p)
{
    return (u64)be32(p) << 32 | be32(p + 4);
}

void nrg_parse(cd_source *src, const char *path, const u8 *area, u64 len, u64 data_end)
{
    u64 k = 0;
    u64 at = 0;
    while (len - at >= 8) {
        const u8 *chunk = area + at;
        u64 m = be32(chunk + 4);
        if (m > len - at - 8)
            break; /* a body past the chunk area ends the walk */
        const u8 *body = chunk + 8;
        at += 8 + m;
        if (!memcmp(chunk, "END!", 4))
            break;
        int daox = !memcmp(chunk, "DAOX", 4);
        if (!daox && memcmp(chunk, "DAOI", 4))
            continue;
        if (m < (daox ? 64u : 52u))
            continue;
        int first = body[20];
        u64 entry_len = daox ? 42 : 30;
        for (u64 e = 22; e + entry_len <= m && src->track_count < CD_MAX_TRACKS; e += entry_len) {
            const u8 *t = body + e;
            u32 sector_size = (u32)t[12] << 8 | t[13];
            if (sector_size == 0)
                continue;
            u64 index0 = daox ? be64(t + 18) : be32(t + 18);
            u64 index1 = daox ? be64(t + 26) : be32(t + 22);
            u64 end = daox ? be64(t + 34) : be32(t + 26);
            if (index0 > index1 || index1 > end || end > data_end)
                continue; /* positions outside the image */
            u64 pregap = (index1 - index0) / sector_size;
            u64 sectors = (end - index1) / sector_size;
            if (k + pregap + sectors > UINT32_MAX)
                continue;
            cd_track *tr = &src->track[src->track_count];
            memset(tr, 0, sizeof *tr);
            tr->number = src->track_count + first;
            tr->is_audio = t[14] == 7;
            tr->sector_size = sector_size;
            tr->file_offset = index1;
            snprintf(tr->file, sizeof tr->file, "%s", path);
            tr->start_lba = (u32)(k + pregap - 150);
            tr->sectors = (u32)sectors;
            k += pregap + sectors;
            src->track_count++;
        }
    }
}

int cd_read_nrg(cd_source *src, const char *path)
{
    void *f = file_open_read(path);
    if (!f)
        return 0;
    u64 size = 0;
    u8 foot[12];
    if (!file_size_of(f, &size) || size < 12 || !file_read_at(f, size - 12, foot, 12)) {
        file_close(f);
        return 0;
    }
    u64 start;
    if (!memcmp(foot, "NER5", 4))
        start = be64(foot + 4);
    else if (!memcmp(foot + 4, "NERO", 4))
        start = be32(foot + 8);
    else
        start = UINT64_MAX;
    if (start >= size || size - start > NRG_AREA_CAP) {
        if (start < size)
            setup_log("not reading %s: its track table of %llu bytes is too large", path,
                      (unsigned long long)(size - start));
        file_close(f);
        return 0;
    }
    u64 len = size - start;
    u8 *area = (u8 *)malloc((size_t)len);
    int read_ok = area && file_read_at(f, start, area, (u32)len);
    file_close(f);
    if (!read_ok) {
        free(area);
        return 0;
    }
    src->track_count = 0;
    nrg_parse(src, path, area, len, start);
    free(area);
    drop_overlapping_tracks(src);
    if (src->track_count == 0 || src->track[0].is_audio)
        return 0;

    src->image = file_open_read(path);
    if (!src->image)
        return 0;
    src->image_size = size;
    src->data_offset = src->track[0].file_offset;
    u32 ss = src->track[0].sector_size;
    if (!cd_probe(src, ss, 0) && !(ss == 2352 && (cd_probe(src, 2352, 16) || cd_probe(src, 2352, 24)))) {
        file_close(src->image);
        src->image = 0;
        return 0;
    }
    src->is_image = 1;
    snprintf(src->path, sizeof src->path, "%s", path);
    snprintf(src->description, sizeof src->description, "Nero image %s (%d tracks)", path,
             src->track_count);
    return 1;
}

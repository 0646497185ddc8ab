/* cdaudio_toc.cpp: the parser of toc.txt and the check of a track file's
 * header.  Both files are outside input: every number of toc.txt is read with
 * strtoul and a range check, and nothing it says can make an index leave the
 * 100-entry table; a track header is looked at only within its length. */
#include "cdaudio_toc.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* One unsigned decimal number after optional blanks; 0 when there is none or
 * it does not fit in 32 bits. */
static int read_number(const char **p, uint32_t *value)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\v' || *s == '\f')
        s++;
    if (*s == '+')
        s++;
    if (!isdigit((unsigned char)*s))
        return 0;
    errno = 0;
    char *end;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno == ERANGE || v > 0xFFFFFFFFull)
        return 0;
    *value = (uint32_t)v;
    *p = end;
    return 1;
}

static int starts_with(const char *s, const char *prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return 0;
    return 1;
}

static void parse_line(const char *line, cdaudio_table *toc)
{
    if (line[0] == '#')
        return;
    uint32_t n, start, length;
    const char *p = line;
    if (starts_with(line, "leadout")) {
        p = line + 7;
        if (read_number(&p, &n))
            toc->leadout = n;
        return;
    }
    if (!read_number(&p, &n) || !read_number(&p, &start) || !read_number(&p, &length))
        return;
    if (n >= CDAUDIO_TRACKS)
        return;
    toc->track[n].start = start;
    toc->track[n].length = length;
    if ((int32_t)n < toc->first)
        toc->first = (int32_t)n;
    if ((int32_t)n > toc->last)
        toc->last = (int32_t)n;
}

void cdaudio_parse_toc(const char *text, size_t len, cdaudio_table *out)
{
    memset(out, 0, sizeof *out);
    out->first = CDAUDIO_TRACKS - 1;
    out->last = 0;
    size_t i = 0;
    while (i < len) {
        char line[CDAUDIO_TOC_LINE + 1];
        size_t n = 0;
        while (i < len && n < CDAUDIO_TOC_LINE) {
            char c = text[i++];
            if (c == '\n')
                break;
            line[n++] = c == 0 ? ' ' : c; /* a stray NUL does not end the text */
        }
        while (n > 0 && line[n - 1] == '\r')
            n--;
        line[n] = 0;
        parse_line(line, out);
    }
    if (out->leadout == 0) {
        const cdaudio_track *last = &out->track[out->last];
        uint64_t end = (uint64_t)last->start + last->length;
        out->leadout = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)end;
    }
}

int cdaudio_track_of(const cdaudio_table *toc, uint32_t lba, int *found)
{
    int first = toc->first, last = toc->last;
    if (first < 0 || first >= CDAUDIO_TRACKS)
        first = 0;
    if (last < 0 || last >= CDAUDIO_TRACKS)
        last = CDAUDIO_TRACKS - 1;
    for (int t = last; t >= first; t--) {
        if (toc->track[t].start <= lba) {
            if (found)
                *found = 1;
            return t;
        }
    }
    if (found)
        *found = 0;
    return first;
}

static uint32_t le16_at(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32_at(const unsigned char *p) { return le16_at(p) | le16_at(p + 2) << 16; }

int cdaudio_track_header_ok(const unsigned char *head, size_t len)
{
    if (len < CDAUDIO_TRACK_HEADER)
        return 0;
    return memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVEfmt ", 8) == 0 && le32_at(head + 16) == 16 &&
           le16_at(head + 20) == 1 && le16_at(head + 22) == 2 && le32_at(head + 24) == 44100 &&
           le16_at(head + 32) == 4 && le16_at(head + 34) == 16 && memcmp(head + 36, "data", 4) == 0;
}

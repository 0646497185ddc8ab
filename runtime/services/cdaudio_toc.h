/* cdaudio_toc.h: the table of contents of the ripped CD audio tracks, parsed
 * from the text of toc.txt, and the check of a track file's header.  Plain
 * C++ without the host's headers, so that both also build natively for the
 * damaged-input tests. */
#ifndef QUENDAR_CDAUDIO_TOC_H
#define QUENDAR_CDAUDIO_TOC_H

#include <stddef.h>
#include <stdint.h>

#define CDAUDIO_TRACKS 100
#define CDAUDIO_TOC_LINE 199 /* longest piece of a line looked at in one go */

struct cdaudio_track {
    uint32_t start;  /* first LBA */
    uint32_t length; /* sectors */
};

struct cdaudio_table {
    cdaudio_track track[CDAUDIO_TRACKS]; /* indexed by track number */
    int32_t first, last;                 /* always within 0..99 */
    uint32_t leadout;                    /* LBA where the last track ends */
};

/* Parses toc.txt text of len bytes (no terminator needed) into *out:
 * "leadout N" lines, "N START LENGTH" track lines (tracks above 99 are
 * skipped), '#' comments and anything else skipped.  Lines longer than 199
 * characters are taken in pieces of 199.  A number that does not fit in 32
 * bits spoils its line.  Without a lead-out (or a lead-out of 0) the
 * lead-out is the end of the last track, at most FFFFFFFFh. */
void cdaudio_parse_toc(const char *text, size_t len, cdaudio_table *out);

/* The track that holds an address: the highest track from last down to first
 * whose start is at or below it; the first track when none is (then *found,
 * when given, is 0). */
int cdaudio_track_of(const cdaudio_table *toc, uint32_t lba, int *found);

/* Bytes of a track file before its first sector. */
#define CDAUDIO_TRACK_HEADER 44u

/* Whether the first len bytes of a track file are the header of the one
 * layout the player reads: RIFF "WAVE", a 16-byte "fmt " chunk of PCM,
 * 2 channels, 44100 Hz, 16 bits (4-byte frames), then the "data" chunk at
 * byte 36, so the samples start at byte 44.  The two size fields are not
 * looked at: the player's reads are bounded by the file itself. */
int cdaudio_track_header_ok(const unsigned char *head, size_t len);

#endif

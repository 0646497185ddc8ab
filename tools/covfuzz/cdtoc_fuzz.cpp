// Coverage-guided fuzzing of the CD audio table of contents (toc.txt) and
// the check of a track file's header.  The bytes are the file: the runtime
// reads at most 64 KiB of toc.txt and parses what it read (no terminator),
// and reads the first 44 bytes of a track file for the header check.  The
// bytes sit in a heap block of exactly their length, so a read past them
// aborts.  The table is then used as the player uses it: the track of an
// address, the walk from the first to the last track.
// build: runtime/services/cdaudio_toc.cpp -Iruntime/services
// seeds: printf '# track start_lba sectors (track 1 = data)\r\n1 0 5000\r\n2 5000 3000\r\nleadout 0\r\n' > "$corpus/ripped"; printf '1 0 10\n2 10 20\n3 30 20\nleadout 50\n' > "$corpus/plain"; printf 'leadout 1150\n' > "$corpus/leadout"; printf '2 4294967295 4294967295\n99 1 1\n100 2 2\n' > "$corpus/edges"; printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00data\x00\x00\x00\x00' > "$corpus/track_header"
#include "cdaudio_toc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define TOC_READ_MAX 65536u /* what the runtime reads of toc.txt */

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t len = size < TOC_READ_MAX ? size : TOC_READ_MAX;
    char *text = (char *)malloc(len ? len : 1);
    memcpy(text, data, len);
    cdaudio_table toc;
    cdaudio_parse_toc(text, len, &toc);
    free(text);

    check(toc.first >= 0 && toc.first < CDAUDIO_TRACKS);
    check(toc.last >= 0 && toc.last < CDAUDIO_TRACKS);
    /* the lookups the player and the position query make */
    uint32_t probes[] = {0, 1, toc.leadout, toc.leadout - 1, 0xFFFFFFFFu};
    for (uint32_t lba : probes) {
        int found = -1;
        int t = cdaudio_track_of(&toc, lba, &found);
        check(t >= 0 && t < CDAUDIO_TRACKS && (found == 0 || found == 1));
        if (found)
            check(toc.track[t].start <= lba);
    }
    for (int t = toc.first; t <= toc.last; t++) {
        uint32_t s = toc.track[t].start;
        int found = 0;
        int at = cdaudio_track_of(&toc, s, &found);
        check(found && at >= t);
        (void)cdaudio_track_of(&toc, s + toc.track[t].length, 0);
    }

    /* the same bytes as the head of a track file */
    size_t got = size < CDAUDIO_TRACK_HEADER ? size : CDAUDIO_TRACK_HEADER;
    unsigned char *head = (unsigned char *)malloc(got ? got : 1);
    memcpy(head, data, got);
    (void)cdaudio_track_header_ok(head, got);
    free(head);
    return 0;
}

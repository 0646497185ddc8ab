// Track file headers against the player's check, under the sanitizers: every
// header sits in a heap block of exactly its length, so a look past it
// aborts.  Only the one layout the player reads passes; the two size fields
// may say anything.
#include "cdaudio_toc.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

static void put16(std::string &h, size_t at, uint32_t v)
{
    h[at] = (char)v;
    h[at + 1] = (char)(v >> 8);
}

static void put32(std::string &h, size_t at, uint32_t v)
{
    put16(h, at, v & 0xFFFF);
    put16(h, at + 2, v >> 16);
}

/* The header the installer writes for a track of the given sectors. */
static std::string ripped_header(uint32_t sectors)
{
    std::string h(44, '\0');
    uint32_t data = sectors * 2352u;
    memcpy(&h[0], "RIFF", 4);
    put32(h, 4, data + 36);
    memcpy(&h[8], "WAVEfmt ", 8);
    put32(h, 16, 16);
    put16(h, 20, 1);
    put16(h, 22, 2);
    put32(h, 24, 44100);
    put32(h, 28, 176400);
    put16(h, 32, 4);
    put16(h, 34, 16);
    memcpy(&h[36], "data", 4);
    put32(h, 40, data);
    return h;
}

static int check(const std::string &bytes)
{
    std::vector<unsigned char> block(bytes.begin(), bytes.end());
    return cdaudio_track_header_ok(block.empty() ? nullptr : block.data(), block.size());
}

TEST(CdTrackHeader, TheRippedLayoutPassesWhateverItsSizesSay)
{
    for (uint32_t sectors : {0u, 1u, 1826091u /* the sizes wrap at 4 GiB */, 0xFFFFFFFFu}) {
        EXPECT_EQ(check(ripped_header(sectors)), 1) << sectors;
        EXPECT_EQ(check(ripped_header(sectors) + std::string(2352, 'x')), 1) << sectors;
    }
    std::string h = ripped_header(10);
    put32(h, 4, 0);
    put32(h, 40, 0xFFFFFFFFu);
    put32(h, 28, 0); /* a byte rate the writer got wrong changes no sample */
    EXPECT_EQ(check(h), 1);
}

TEST(CdTrackHeader, EveryCutHeaderFails)
{
    const std::string h = ripped_header(10);
    for (size_t len = 0; len < 44; len++)
        EXPECT_EQ(check(h.substr(0, len)), 0) << len;
}

/* One change each, of the kinds other writers make: another sample form, a
 * longer format chunk, a chunk before the samples, the chunks the other way
 * round, another byte order or container. */
TEST(CdTrackHeader, OtherFormsAndLayoutsFail)
{
    struct row {
        const char *what;
        size_t at;
        uint32_t value;
        int bytes; /* 2 or 4; 0: the four characters of text */
        const char *text;
    } rows[] = {
        {"8-bit", 34, 8, 2, 0},
        {"24-bit", 34, 24, 2, 0},
        {"mono", 22, 1, 2, 0},
        {"six channels", 22, 6, 2, 0},
        {"22050 Hz", 24, 22050, 4, 0},
        {"48000 Hz", 24, 48000, 4, 0},
        {"float samples", 20, 3, 2, 0},
        {"compressed (tag 55h)", 20, 0x55, 2, 0},
        {"extensible format", 20, 0xFFFE, 2, 0},
        {"padded frames", 32, 8, 2, 0},
        {"format chunk of 18 bytes", 16, 18, 4, 0},
        {"format chunk of 0xFFFFFFF0 bytes", 16, 0xFFFFFFF0u, 4, 0},
        {"a LIST chunk where the samples start", 36, 0, 0, "LIST"},
        {"the samples' chunk first", 12, 0, 0, "data"},
        {"big-endian container", 0, 0, 0, "RIFX"},
        {"another container", 8, 0, 0, "AVI "},
        {"no format chunk", 12, 0, 0, "fact"},
    };
    for (const row &r : rows) {
        std::string h = ripped_header(10);
        if (r.text)
            memcpy(&h[r.at], r.text, 4);
        else if (r.bytes == 2)
            put16(h, r.at, r.value);
        else
            put32(h, r.at, r.value);
        EXPECT_EQ(check(h + std::string(64, '\0')), 0) << r.what;
    }
}

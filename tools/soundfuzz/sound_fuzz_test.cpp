// Damaged sound files and XMIDI images against their readers, built with the
// address and undefined-behaviour sanitizers: thousands of mutated copies of
// a WAVE, a Creative Voice File and an XMIDI image, some of them placed at
// the top of the address space so that their walks wrap, must each be read
// to an answer, and whatever the reader answers must lie in guest memory it
// was given (the image and 64 bytes after it; a walk that needs more is
// refused).  The outermost size (RIFF size, CAT or FORM size) is kept near
// the image, so that most walks end inside it and some just past it.  Fixed
// seed: every run checks the same images.
#include "fuzz_mutate.h"
#include "le_host.h"
#include "sound/samples.h"
#include "sound/sequencer.h"

#include <gtest/gtest.h>

#include <vector>

static fuzz_rng rng = {4242};

static void le32(std::vector<u8> &v, u32 x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((u8)(x >> (8 * i)));
}

static void be32(std::vector<u8> &v, u32 x)
{
    for (int i = 3; i >= 0; i--)
        v.push_back((u8)(x >> (8 * i)));
}

static std::vector<u8> wave_fixture(void)
{
    std::vector<u8> w = {'R', 'I', 'F', 'F'};
    le32(w, 4 + 8 + 16 + 8 + 3 + 1 + 8 + 32);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(w, 16);
    w.insert(w.end(), {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0});
    w.insert(w.end(), {'o', 'd', 'd', ' ', 3, 0, 0, 0, 1, 2, 3, 0});
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    le32(w, 32);
    for (int i = 0; i < 32; i++)
        w.push_back((u8)i);
    return w;
}

static std::vector<u8> voc_fixture(void)
{
    std::string head = "Creative Voice File\x1A";
    std::vector<u8> v(head.begin(), head.end());
    v.insert(v.end(), {26, 0, 0x0A, 0x01, 0x29, 0x11});
    v.insert(v.end(), {5, 4, 0, 0, 'a', 'b', 'c', 0});
    v.insert(v.end(), {1, 10, 0, 0, 0xA6, 0});
    for (int i = 0; i < 8; i++)
        v.push_back((u8)(128 + i));
    v.push_back(0);
    return v;
}

static std::vector<u8> chunk(const char *id, const std::vector<u8> &data)
{
    std::vector<u8> c(id, id + 4);
    be32(c, (u32)data.size());
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

static std::vector<u8> xmidi_fixture(void)
{
    std::vector<u8> image = chunk("FORM", {'X', 'D', 'I', 'R', 'I', 'N', 'F', 'O', 0, 3});
    std::vector<u8> cat = {'X', 'M', 'I', 'D'};
    for (u8 k = 0; k < 3; k++) {
        std::vector<u8> body = {'X', 'M', 'I', 'D'};
        std::vector<u8> rbrn = chunk("RBRN", {1, 0, 5, 0, 2, 0, 0, 0});
        std::vector<u8> evnt = chunk("EVNT", {0x90, k, 100, 10, 5, 0xB0, 7, 90, 0xFF, 0x2F, 0});
        body.insert(body.end(), rbrn.begin(), rbrn.end());
        body.insert(body.end(), evnt.begin(), evnt.end());
        std::vector<u8> form = chunk("FORM", body);
        cat.insert(cat.end(), form.begin(), form.end());
    }
    std::vector<u8> c = chunk("CAT ", cat);
    image.insert(image.end(), c.begin(), c.end());
    return image;
}

static void mutate(std::vector<u8> &image)
{
    static const fuzz_edit menu[] = {{FUZZ_FLIP, 0}, {FUZZ_RANDOM, 0}, {FUZZ_ONES_OR_ZERO, 0}, {FUZZ_CUT_AFTER, 0}};
    auto pick = [&](size_t *at) {
        *at = fuzz_next(&rng) % image.size();
        return true;
    };
    fuzz_damage(&rng, image, 1, 6, pick, menu, 4);
    if (image.empty())
        image.push_back(0);
}

static u32 place(const std::vector<u8> &image)
{
    static const u32 spots[] = {0x00100000u, 0xFFFFFFF0u, 0xFFFFFF80u};
    u32 a = spots[fuzz_next(&rng) % 3];
    guest_write_block(a, image.data(), (u32)image.size());
    return a;
}

static void clear(u32 a, size_t n) { guest_fill(a, 0, (u32)n + 64); }

static void keep_size_near(std::vector<u8> &image, size_t at, bool big_endian)
{
    if (image.size() <= at)
        return;
    if (image.size() < at + 4) /* a size cut short reads on into memory that is zero */
        image.resize(at + 4, 0);
    u32 limit = (u32)image.size() + 64, v = 0;
    for (int i = 0; i < 4; i++)
        v |= (u32)image[at + i] << (big_endian ? 8 * (3 - i) : 8 * i);
    if (v <= limit)
        return;
    v %= limit;
    for (int i = 0; i < 4; i++)
        image[at + i] = (u8)(v >> (big_endian ? 8 * (3 - i) : 8 * i));
}

/* A buffer the reader reports lies in guest memory and does not run past
 * the 4 GiB end (it may wrap only as the guest's own addresses do). */
static void check_voice(const snd_sample &v)
{
    EXPECT_LE((u64)v.buffer_len[0], 0x100000000ull);
    EXPECT_LE(v.format, 3u);
}

TEST(SoundFuzz, DamagedWaveAndVoiceFiles)
{
    le_host_init();
    le_host_log_to(0);
    const std::vector<u8> fixtures[] = {wave_fixture(), voc_fixture()};
    int understood = 0;
    for (int round = 0; round < 6000; round++) {
        std::vector<u8> image = fixtures[round % 2];
        if (round >= 2)
            mutate(image);
        if (round % 2 == 0)
            keep_size_near(image, 4, false);
        u32 a = place(image);
        snd_sample v;
        memset(&v, 0, sizeof v);
        u64 span = image.size() + 64;
        int ok = snd_parse_file(&v, a, span);
        understood += ok;
        check_voice(v);
        if (ok) { /* the sound lies in the memory the reader was given */
            EXPECT_LE((u32)(v.buffer_addr[0] - a) + (u64)v.buffer_len[0], span) << round;
        }
        clear(a, image.size());
    }
    EXPECT_GT(understood, 100);
}

TEST(SoundFuzz, DamagedXmidiImages)
{
    le_host_init();
    le_host_log_to(0);
    const std::vector<u8> fixture = xmidi_fixture();
    int found = 0;
    for (int round = 0; round < 6000; round++) {
        std::vector<u8> image = fixture;
        if (round > 0)
            mutate(image);
        keep_size_near(image, 4, true);
        if (image.size() >= 12 && memcmp(image.data() + 8, "XDIR", 4) == 0 && memcmp(image.data(), "FORM", 4) == 0) {
            u32 s = (u32)image[4] << 24 | (u32)image[5] << 16 | (u32)image[6] << 8 | image[7];
            keep_size_near(image, 8 + (size_t)s + (s & 1) + 4, true);
        }
        u32 a = place(image);
        xmidi_events ev;
        u32 n = fuzz_next(&rng) % 4;
        if (xmidi_find_events(a, n, &ev, image.size() + 64)) {
            found++;
            /* the events lie inside the image's bytes as placed */
            u64 off = (u32)(ev.evnt_addr - a);
            EXPECT_LE(off + ev.evnt_len, image.size() + 64) << round;
        }
        clear(a, image.size());
    }
    EXPECT_GT(found, 100);
}

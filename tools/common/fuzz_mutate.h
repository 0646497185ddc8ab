// fuzz_mutate.h: what the native fuzz tests share: the fixed-seed number
// generator, reading a whole file, and damaging copies of byte images (a
// few bytes edited from a menu of edits, sometimes cut short).  Each test
// keeps its own seed, counts and menu, so every run checks the same cases.
#ifndef QUENDAR_FUZZ_MUTATE_H
#define QUENDAR_FUZZ_MUTATE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// A linear congruential generator; each call gives 24 bits.
struct fuzz_rng {
    uint32_t state;
};

static inline uint32_t fuzz_next(fuzz_rng *r)
{
    r->state = r->state * 1103515245u + 12345u;
    return r->state >> 8;
}

// The whole file, or nothing when it cannot be read.
static inline std::vector<uint8_t> fuzz_read_file(const std::string &path)
{
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

// One kind of byte edit.
enum fuzz_edit_kind : uint8_t {
    FUZZ_RANDOM,       // a random value
    FUZZ_FLIP,         // one bit flipped
    FUZZ_SET,          // the menu entry's value
    FUZZ_ADD_ONE,      // the byte plus one
    FUZZ_ONES_OR_ZERO, // FFh or 0, at random
    FUZZ_CUT_AFTER,    // the image ends after this byte
};

struct fuzz_edit {
    fuzz_edit_kind kind;
    uint8_t value; // for FUZZ_SET
};

// Edits the byte at `at` with an entry of the menu; the entry is drawn from
// the generator unless the menu has only one.
static inline void fuzz_edit_byte(fuzz_rng *r, std::vector<uint8_t> &d, size_t at, const fuzz_edit *menu,
                                  uint32_t entries)
{
    const fuzz_edit &e = menu[entries > 1 ? fuzz_next(r) % entries : 0];
    switch (e.kind) {
    case FUZZ_RANDOM: d[at] = (uint8_t)fuzz_next(r); break;
    case FUZZ_FLIP: d[at] ^= (uint8_t)(1u << (fuzz_next(r) % 8)); break;
    case FUZZ_SET: d[at] = e.value; break;
    case FUZZ_ADD_ONE: d[at] = (uint8_t)(d[at] + 1); break;
    case FUZZ_ONES_OR_ZERO: d[at] = fuzz_next(r) & 1 ? 0xFF : 0; break;
    case FUZZ_CUT_AFTER: d.resize(at + 1); break;
    }
}

// How a test damages an image: first + (next % spread) edits (spread >= 1),
// each at a byte that pick chooses (false: that edit is skipped), with an
// entry of the menu; the edits stop when the image is empty.
template <class Pick>
static inline void fuzz_damage(fuzz_rng *r, std::vector<uint8_t> &d, uint32_t first, uint32_t spread, Pick pick,
                               const fuzz_edit *menu, uint32_t entries)
{
    uint32_t edits = first + fuzz_next(r) % spread;
    for (uint32_t i = 0; i < edits && !d.empty(); i++) {
        size_t at;
        if (pick(&at))
            fuzz_edit_byte(r, d, at, menu, entries);
    }
}

// One time in one_in the image is cut to a random length below its size
// (or up to its size when whole_may_stay).
static inline void fuzz_maybe_cut(fuzz_rng *r, std::vector<uint8_t> &d, uint32_t one_in, bool whole_may_stay)
{
    if (fuzz_next(r) % one_in != 0)
        return;
    size_t n = d.size() + (whole_may_stay ? 1 : 0);
    d.resize(n ? fuzz_next(r) % n : 0);
}

#endif

/* sample_data.h: deterministic test and benchmark data for the native
 * reader checks: text-like, binary-like, runs and noise. */
#ifndef QUENDAR_SAMPLE_DATA_H
#define QUENDAR_SAMPLE_DATA_H

#include <stdint.h>
#include <string>
#include <vector>

/* A linear congruential step, reduced mod 2^32 by unsigned wraparound. It returns the state
   without its low 8 bits, so results are 24-bit. The state lives in the caller, so a given seed
   always repeats the same sequence. */
static inline uint32_t sample_random(uint32_t *state)
{
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

/* kind 0: words and lines, 1: structured records with small numbers,
 * 2: long runs, 3: noise, 4: a mix of all. */
static inline std::vector<uint8_t> sample_data(int kind, size_t size, uint32_t seed)
{
    static const char *const words[] = {"sector ", "the ", "installer ", "reads ", "every ", "file ",
                                        "of ", "disc ", "track ", "\r\n", "quendar ", "0x1F ", "data "};
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t s = seed;
    while (out.size() < size) {
        /* For kind 4, each pass of the outer loop draws a kind from 0 to 3 and a chunk of 200 to
           4199 bytes (200 + 0..3999). Every other kind fills the whole size in one pass. */
        int k = kind == 4 ? (int)(sample_random(&s) % 4) : kind;
        size_t chunk = kind == 4 ? 200 + sample_random(&s) % 4000 : size;
        for (size_t i = 0; i < chunk && out.size() < size; i++) {
            switch (k) {
            case 0: {
                const char *w = words[sample_random(&s) % 13];
                /* The word loop also advances i, so a chunk counts roughly bytes rather than
                   words. A word is cut short when size is reached. */
                for (; *w && out.size() < size; w++, i++)
                    out.push_back((uint8_t)*w);
                break;
            }
            case 1:
                /* The first 4 bytes of every 16-byte record hold the record index truncated to a
                   byte, and the rest hold 0 to 7. At offset 33, 33 % 16 = 1 < 4, so the byte is 33
                   / 16 = 2. */
                out.push_back((uint8_t)((out.size() % 16 < 4) ? out.size() / 16 : sample_random(&s) % 8));
                break;
            case 2: {
                uint8_t b = (uint8_t)sample_random(&s);
                /* A run is 1 to 300 copies of one random byte, cut at size. */
                size_t run = 1 + sample_random(&s) % 300;
                for (size_t r = 0; r < run && out.size() < size; r++, i++)
                    out.push_back(b);
                break;
            }
            /* Kind 3, and any kind outside 0 to 4, gives uniform noise. */
            default:
                out.push_back((uint8_t)sample_random(&s));
            }
        }
    }
    return out;
}

#endif

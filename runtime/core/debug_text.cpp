/* debug_text.cpp: the readers of the debug aids' environment variables. */
#include "debug_text.h"

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t debug_read_hex(const char **text)
{
    const char *p = *text;
    // The prefix is skipped only when a digit follows. "0x" alone reads as 0 and stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0)
        p += 2;
    uint32_t v = 0;
    int d;
    while ((d = hex_digit(*p)) >= 0) {
        // High digits shift out: "123456789" gives 23456789h.
        v = (v << 4) | (uint32_t)d;
        p++;
    }
    *text = p;
    return v;
}

uint32_t debug_read_dec(const char **text)
{
    const char *p = *text;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p - '0');
        // Saturating at each step keeps the 64-bit sum from ever overflowing.
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
        p++;
    }
    *text = p;
    return (uint32_t)v;
}

int debug_parse_watch(const char *text, uint32_t *addr, uint64_t *end, uint32_t *count)
{
    const char *p = text;
    uint32_t len = 4;
    *count = 200;
    *addr = debug_read_hex(&p);
    // At least one address digit was read.
    int whole = p != text;
    if (*p == ',') {
        p++;
        len = debug_read_hex(&p);
        if (*p == ',') {
            p++;
            *count = debug_read_dec(&p);
        }
    }
    *end = (uint64_t)*addr + len;
    return whole && *p == 0;
}

void debug_parse_dumpmem(const char *text, uint32_t *addr, uint32_t *len)
{
    const char *p = text;
    *addr = debug_read_hex(&p);
    *len = 0x10000;
    if (*p) {
        // Any one character is taken as the separator.
        p++;
        *len = debug_read_hex(&p);
    }
}

int debug_next_peek(const char **text, uint32_t *addr)
{
    const char *p = *text;
    if (!*p)
        return 0;
    *addr = debug_read_hex(&p);
    // The separator is skipped, so each call moves forward by at least one character. An empty
    // item reads as address 0.
    if (*p)
        p++;
    *text = p;
    return 1;
}

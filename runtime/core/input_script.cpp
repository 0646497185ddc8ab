/* input_script.cpp: the readers of the scripted inputs.
 *
 * Numbers are read the way "%d" and "%x" read them (blanks skipped, an
 * optional sign, then digits), but a number too large for 32 bits saturates
 * instead of overflowing. */
#include "input_script.h"

#include <stddef.h>
#include <string.h>

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

static int digit_value(char c, int base)
{
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

/* Reads one number at *p in base 10 or 16; advances *p past it and returns 1,
 * or returns 0 when no digit follows. */
static int scan_number(const char **p, int base, int32_t *out)
{
    const char *s = *p;
    while (is_blank(*s))
        s++;
    int negative = 0;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2], 16) >= 0)
        s += 2;
    if (digit_value(*s, base) < 0)
        return 0;
    /* hexadecimal takes the whole 32 bits, as "%x" does */
    int64_t limit = base == 16 ? 0xFFFFFFFFll : 0x7FFFFFFFll;
    int64_t v = 0;
    for (int d; (d = digit_value(*s, base)) >= 0; s++) {
        v = v * base + d;
        if (v > limit + 1)
            v = limit + 1; /* saturates; the rest of the digits are still read */
    }
    if (negative)
        v = -v;
    if (v > limit)
        v = limit;
    *out = (int32_t)(uint32_t)v;
    *p = s;
    return 1;
}

/* Reads "n<sep>n<sep>n" with the given bases at *p; returns how many numbers
 * were read (0..3), like the scanf family. */
static int scan_three(const char **p, char sep, const int bases[3], int32_t out[3])
{
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (**p != sep)
                return i;
            (*p)++;
        }
        if (!scan_number(p, bases[i], &out[i]))
            return i;
    }
    return 3;
}

int script_entry3(const char *script, uint32_t index, char sep, int32_t out[3])
{
    static const int decimal[3] = {10, 10, 10};
    const char *p = script;
    for (uint32_t i = 0; i < index; i++) {
        while (*p && *p != ';')
            p++;
        if (!*p)
            return 0;
        p++;
    }
    return scan_three(&p, sep, decimal, out) == 3;
}

uint32_t script_parse_keys(const char *script, input_key_event *out, uint32_t max)
{
    static const int bases[3] = {10, 16, 10};
    uint32_t count = 0;
    const char *p = script;
    while (*p && count < max) {
        const char *q = p;
        int32_t v[3];
        if (scan_three(&q, ':', bases, v) == 3) {
            out[count].start_ms = (uint32_t)v[0];
            out[count].scancode = (uint32_t)v[1];
            out[count].hold_ms = (uint32_t)v[2];
            out[count].state = 0;
            count++;
        }
        while (*p && *p != ';')
            p++;
        if (!*p)
            break;
        p++;
    }
    return count;
}

int script_fit(const char *script, size_t length, char *buf, size_t size)
{
    size_t n = length < size ? length : size - 1;
    memcpy(buf, script, n);
    buf[n] = 0;
    if (length < size)
        return 0;
    if (script[size - 1] != ';') {
        char *last = strrchr(buf, ';');
        if (last)
            *last = 0;
        else
            buf[0] = 0;
    }
    return 1;
}

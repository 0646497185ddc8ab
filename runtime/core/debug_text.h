/* debug_text.h: the readers of the debug aids' environment variables.
 * Portable (no Windows calls), so the same code is fuzzed natively.  Every
 * reader stops at the text's end and always moves forward. */
#ifndef QUENDAR_DEBUG_TEXT_H
#define QUENDAR_DEBUG_TEXT_H

#include <stdint.h>

/* A hexadecimal number at *text, with or without a "0x" prefix; *text moves
 * past it.  Digits beyond 32 bits shift out at the top (the low 32 bits are
 * kept). */
uint32_t debug_read_hex(const char **text);
/* A decimal number at *text, saturating at FFFFFFFFh; *text moves past it. */
uint32_t debug_read_dec(const char **text);

/* XQ_WATCH: "addr[,len[,count]]" (address and length hexadecimal, count
 * decimal); the length defaults to 4, the count to 200.  The end of the range
 * is 64 bits wide so that a range past 4 GiB stays one range.  Returns 1 when
 * the text is that form to its end with an address of at least one digit, 0
 * when anything else is there (the values read so far are still stored). */
int debug_parse_watch(const char *text, uint32_t *addr, uint64_t *end, uint32_t *count);

/* XQ_DUMPMEM: "addr[?len]" (both hexadecimal, any one character between);
 * the length defaults to 10000h. */
void debug_parse_dumpmem(const char *text, uint32_t *addr, uint32_t *len);

/* XQ_PEEK: the next address of the list at *text.  Returns 0 at the end of
 * the text; otherwise stores the address and moves past it and one more
 * character. */
int debug_next_peek(const char **text, uint32_t *addr);

#endif

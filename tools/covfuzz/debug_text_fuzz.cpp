// Coverage-guided fuzzing of the debug aids' readers: XQ_WATCH, XQ_DUMPMEM,
// XQ_PEEK and the decimal periods (XQ_WATCH_AT, XQ_DUMP, XQ_STATS).  The
// input is the four texts separated by 0 bytes (a missing one is empty),
// each handed over in an exact-size heap copy as getenv would give it.  The
// results are used as debug.cpp uses them: the watched range and its page,
// the dump's chunks up to its length, the peek list to its end.  XQ_WATCH
// must be accepted exactly when it is "addr[,len[,count]]" in full.
//
// build: runtime/core/debug_text.cpp -Iruntime/core
// seeds: for s in "4AD574" "4AD574,4,50" "FFFFFFF0,20" "100,200,300" "100," ",,," "" "123456789ABCDEF0123,4,99999999999999" "0x10?20" "4AD574 4AD578,4AD57C"; do printf '%s\0%s\0%s\0%s' "$s" "$s" "$s" "$s" > "$corpus/$(echo "x$s" | md5sum | cut -c1-8)"; done
#include "debug_text.h"

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

static std::vector<char> heap_text(const std::string &s)
{
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string parts[4];
    int k = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            if (++k == 4)
                break;
        } else {
            parts[k] += (char)data[i];
        }
    }

    // XQ_WATCH
    std::vector<char> watch = heap_text(parts[0]);
    uint32_t addr, count, len;
    uint64_t end;
    int whole = debug_parse_watch(watch.data(), &addr, &end, &count);
    static const std::regex form("(0[xX](?=[0-9a-fA-F]))?[0-9a-fA-F]+"
                                 "(,(0[xX](?=[0-9a-fA-F]))?[0-9a-fA-F]*(,[0-9]*)?)?");
    if (whole != (int)std::regex_match(parts[0], form))
        abort();
    if (end < addr || end > (uint64_t)addr + 0xFFFFFFFFu)
        abort();
    uint32_t page = addr & ~0xFFFu;
    if (addr - page >= 0x1000u)
        abort();

    // XQ_DUMPMEM: the chunks of the dump add up to its length
    std::vector<char> dump = heap_text(parts[1]);
    debug_parse_dumpmem(dump.data(), &addr, &len);
    uint64_t chunks = (len + 0xFFFFull) / 0x10000u;
    if (chunks > 0x10000u)
        abort();

    // XQ_PEEK: one address per character at most, always moving on
    std::vector<char> peek = heap_text(parts[2]);
    const char *p = peek.data(), *last = p;
    size_t peeks = 0;
    while (debug_next_peek(&p, &addr)) {
        if (p <= last || p > peek.data() + parts[2].size() || ++peeks > parts[2].size())
            abort();
        last = p;
    }

    // a period: decimal, saturating, the pointer past the digits
    std::vector<char> period = heap_text(parts[3]);
    const char *q = period.data();
    uint32_t ms = debug_read_dec(&q);
    size_t digits = strspn(period.data(), "0123456789");
    if (q != period.data() + digits)
        abort();
    // (strtoul would skip leading blanks and take a sign: the reader takes digits only)
    uint32_t want = digits == 0 ? 0 : (uint32_t)strtoul(period.data(), 0, 10);
    if (digits <= 9 && ms != want)
        abort();
    return 0;
}

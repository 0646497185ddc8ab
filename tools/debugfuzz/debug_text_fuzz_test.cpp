/* Mutated XQ_WATCH, XQ_DUMPMEM and XQ_PEEK texts: every reader ends inside
 * the text (the sanitizers catch a read past it) and the peek list takes at
 * most one address per character. */
#include "debug_text.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <string>
#include <vector>

static const char *seeds[] = {
    "4AD574", "4AD574,4,50", "FFFFFFF0,20", "100,200,300", "100,", ",,,", "", "123456789ABCDEF0123,4,99999999999999",
};

static std::string mutate(std::mt19937 &rng, std::string s)
{
    static const char alphabet[] = "0123456789abcdefABCDEFxX,;: -+\t\xff";
    int edits = 1 + (int)(rng() % 8);
    for (int i = 0; i < edits; i++) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
        case 0: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        case 2: if (at < s.size()) s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 3: s.insert(at, std::string(rng() % 40, '9')); break;
        }
    }
    return s;
}

TEST(DebugTextFuzz, ReadersStayInsideTheTextAndEnd)
{
    std::mt19937 rng(20261213);
    for (int round = 0; round < 20000; round++) {
        std::string text = mutate(rng, seeds[rng() % (sizeof seeds / sizeof *seeds)]);
        /* an exact-size heap copy, so a read past the terminator is caught */
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back(0);
        uint32_t addr, count, len;
        uint64_t end;
        debug_parse_watch(buf.data(), &addr, &end, &count);
        EXPECT_GE(end, addr);
        debug_parse_dumpmem(buf.data(), &addr, &len);
        const char *p = buf.data();
        size_t peeks = 0;
        while (debug_next_peek(&p, &addr)) {
            ASSERT_LE(p, buf.data() + text.size());
            ASSERT_LE(++peeks, text.size() + 1) << text;
        }
    }
}

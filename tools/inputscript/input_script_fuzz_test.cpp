// The scripted-input readers: the documented cases, agreement with the C
// library's sscanf wherever the numbers fit in 32 bits, and a fixed-seed loop
// of damaged scripts (overlong, too many entries, missing fields, huge
// numbers, stray bytes) under the address and undefined-behaviour sanitizers.
#include "fuzz_mutate.h"
#include "input_script.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

TEST(InputScript, KeyEntries)
{
    input_key_event k[INPUT_KEY_EVENTS];
    ASSERT_EQ(script_parse_keys("1000:1c:50", k, INPUT_KEY_EVENTS), 1u);
    EXPECT_EQ(k[0].start_ms, 1000u);
    EXPECT_EQ(k[0].scancode, 0x1Cu);
    EXPECT_EQ(k[0].hold_ms, 50u);
    EXPECT_EQ(k[0].state, 0u);

    // malformed entries are skipped, the rest are read
    ASSERT_EQ(script_parse_keys("abc;2000:1E:10;;3000:zz:1;4000:39;5000: 0x2a: 7", k, INPUT_KEY_EVENTS), 2u);
    EXPECT_EQ(k[0].start_ms, 2000u);
    EXPECT_EQ(k[0].scancode, 0x1Eu);
    EXPECT_EQ(k[1].start_ms, 5000u);
    EXPECT_EQ(k[1].scancode, 0x2Au);
    EXPECT_EQ(k[1].hold_ms, 7u);
    EXPECT_EQ(script_parse_keys("", k, INPUT_KEY_EVENTS), 0u);
}

TEST(InputScript, AtMostSixtyFourKeys)
{
    std::string s;
    for (int i = 0; i < 70; i++)
        s += std::to_string(i * 10) + ":1e:5;";
    input_key_event k[INPUT_KEY_EVENTS];
    ASSERT_EQ(script_parse_keys(s.c_str(), k, INPUT_KEY_EVENTS), 64u);
    EXPECT_EQ(k[63].start_ms, 630u);
}

TEST(InputScript, ThreeNumberEntries)
{
    int32_t e[3];
    const char *clicks = "160,100,2000;10,10,5000";
    ASSERT_TRUE(script_entry3(clicks, 0, ',', e));
    EXPECT_EQ(e[0], 160);
    EXPECT_EQ(e[1], 100);
    EXPECT_EQ(e[2], 2000);
    ASSERT_TRUE(script_entry3(clicks, 1, ',', e));
    EXPECT_EQ(e[0], 10);
    EXPECT_EQ(e[2], 5000);
    EXPECT_FALSE(script_entry3(clicks, 2, ',', e)); // no third entry
    EXPECT_FALSE(script_entry3("1,2,3;", 1, ',', e)); // empty entry
    EXPECT_FALSE(script_entry3("1,2", 0, ',', e));
    EXPECT_FALSE(script_entry3("1:2:3", 0, ',', e));
    ASSERT_TRUE(script_entry3("100:-8:4", 0, ':', e));
    EXPECT_EQ(e[1], -8);
    // numbers beyond 32 bits saturate instead of overflowing
    ASSERT_TRUE(script_entry3("99999999999999999999:-99999999999999999999:1", 0, ':', e));
    EXPECT_EQ(e[0], INT32_MAX);
    EXPECT_EQ(e[1], INT32_MIN);
}

static fuzz_rng rng = {20261213};

static std::string random_number(bool fits)
{
    std::string s;
    if (fuzz_next(&rng) % 4 == 0)
        s += fuzz_next(&rng) % 2 ? "-" : "+";
    int digits = fits ? 1 + fuzz_next(&rng) % 9 : 1 + fuzz_next(&rng) % 30;
    for (int i = 0; i < digits; i++)
        s += (char)('0' + fuzz_next(&rng) % 10);
    return s;
}

static std::string random_hex(bool fits)
{
    static const char hex[] = "0123456789abcdefABCDEF";
    std::string s;
    int digits = fits ? 1 + fuzz_next(&rng) % 7 : 1 + fuzz_next(&rng) % 20;
    for (int i = 0; i < digits; i++)
        s += hex[fuzz_next(&rng) % 22];
    return s;
}

// Entries whose numbers fit read exactly as sscanf reads them.
TEST(InputScript, AgreesWithSscanf)
{
    for (int round = 0; round < 20000; round++) {
        std::string a = random_number(true), b = random_number(true), c = random_number(true);
        std::string h = random_hex(true);
        std::string entry;
        switch (fuzz_next(&rng) % 5) {
        case 0: entry = a + "," + b + "," + c; break;
        case 1: entry = a + "," + b; break;
        case 2: entry = " " + a + ", " + b + ",\t" + c + "x"; break;
        case 3: entry = a + ",," + c; break;
        default: entry = a + ":" + b + ":" + c; break;
        }
        int x, y, z;
        int n = sscanf(entry.c_str(), "%d,%d,%d", &x, &y, &z);
        int32_t e[3];
        int ours = script_entry3(entry.c_str(), 0, ',', e);
        ASSERT_EQ(ours, n == 3) << entry;
        if (ours) {
            EXPECT_EQ(e[0], x);
            EXPECT_EQ(e[1], y);
            EXPECT_EQ(e[2], z);
        }

        std::string key = (fuzz_next(&rng) % 2 ? a : "") + ":" + h + ":" + c;
        unsigned sc;
        n = sscanf(key.c_str(), "%d:%x:%d", &x, &sc, &z);
        input_key_event k[1];
        uint32_t count = script_parse_keys(key.c_str(), k, 1);
        ASSERT_EQ(count, n == 3 ? 1u : 0u) << key;
        if (count) {
            EXPECT_EQ(k[0].start_ms, (uint32_t)x);
            EXPECT_EQ(k[0].scancode, sc);
            EXPECT_EQ(k[0].hold_ms, (uint32_t)z);
        }
    }
}

// Damaged scripts: any bytes, any length, never a read past the text (the
// sanitizer would abort), never more than the record limit.
TEST(InputScript, DamagedScriptsNeverReadPastTheText)
{
    static const char alphabet[] = "0123456789abcdefxX-+;:, \t";
    for (int round = 0; round < 30000; round++) {
        std::string s;
        size_t len = fuzz_next(&rng) % (round % 10 == 0 ? 4000 : 80);
        for (size_t i = 0; i < len; i++)
            s += fuzz_next(&rng) % 16 ? alphabet[fuzz_next(&rng) % (sizeof alphabet - 1)]
                                    : (char)(1 + fuzz_next(&rng) % 255);
        if (round % 7 == 0)
            s += random_number(false) + ":" + random_hex(false) + ":" + random_number(false);
        // a heap copy of exactly the text, so any overread is caught
        char *text = new char[s.size() + 1];
        memcpy(text, s.c_str(), s.size() + 1);
        input_key_event k[INPUT_KEY_EVENTS + 1];
        k[INPUT_KEY_EVENTS].start_ms = 0xDEADBEEF;
        ASSERT_LE(script_parse_keys(text, k, INPUT_KEY_EVENTS), INPUT_KEY_EVENTS);
        ASSERT_EQ(k[INPUT_KEY_EVENTS].start_ms, 0xDEADBEEFu);
        int32_t e[3];
        for (uint32_t i = 0; i < 5; i++) {
            script_entry3(text, i, ',', e);
            script_entry3(text, i * 1000 + fuzz_next(&rng) % 100, ':', e);
        }
        delete[] text;
    }
}

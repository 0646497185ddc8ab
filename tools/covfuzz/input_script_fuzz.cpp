// Coverage-guided fuzzing of the scripted inputs' readers (XQ_CLICK,
// XQ_MOUSE, XQ_KEYS).  The input is the three texts separated by 0 bytes, in
// that order (a missing one is empty).  Clicks and mouse motion go through
// the runtime's fixed buffers of 256 and 512 bytes, cut to their whole
// entries as input.cpp cuts them; the keys are read from the whole text.
// Each script is then walked as the input pump walks it: the entries by
// index until one does not read, the keys up to the record limit.  Every
// entry whose numbers all fit in 32 bits must read as the C library's
// sscanf reads it.
//
// build: runtime/core/input_script.cpp -Iruntime/core
// seeds: for s in "160,100,2000;10,10,5000" "1000:1c:50;2000:1E:10" "100:-8:4;200:5:5" "abc;2000:1E:10;;3000:zz:1;4000:39;5000: 0x2a: 7"; do printf '%s\0%s\0%s' "$s" "$s" "$s" > "$corpus/$(echo "$s" | md5sum | cut -c1-8)"; done
#include "input_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// The entry at p (up to ';' or the end) has only numbers that fit in 32
// bits and no "0x" forms, so the C library's reading is the reference.
static bool entry_comparable(const char *p)
{
    size_t run = 0;
    for (; *p && *p != ';'; p++) {
        char c = *p;
        if (c == 'x' || c == 'X')
            return false;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        run = hex ? run + 1 : 0;
        if (run > 8)
            return false;
    }
    return true;
}

static const char *entry_start(const char *script, uint32_t index)
{
    const char *p = script;
    for (uint32_t i = 0; i < index; i++) {
        p = strchr(p, ';');
        if (!p)
            return 0;
        p++;
    }
    return p;
}

static void walk_entries(const char *script, char sep)
{
    const char *format = sep == ',' ? "%d,%d,%d" : "%d:%d:%d";
    for (uint32_t index = 0;; index++) {
        int32_t e[3];
        int ok = script_entry3(script, index, sep, e);
        const char *at = entry_start(script, index);
        if (!at) {
            if (ok)
                abort(); // an entry beyond the last one
            return;
        }
        if (entry_comparable(at)) {
            int x, y, z;
            int n = sscanf(at, format, &x, &y, &z);
            if (ok != (n == 3) || (ok && (e[0] != x || e[1] != y || e[2] != z)))
                abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string parts[3];
    int k = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            if (++k == 3)
                break;
        } else {
            parts[k] += (char)data[i];
        }
    }
    static char click[256], mouse[512];
    script_fit(parts[0].c_str(), parts[0].size(), click, sizeof click);
    script_fit(parts[1].c_str(), parts[1].size(), mouse, sizeof mouse);
    walk_entries(click, ',');
    walk_entries(mouse, ':');

    // an exact-size heap copy of the keys, so a read past the text is caught
    std::vector<char> keys(parts[2].begin(), parts[2].end());
    keys.push_back(0);
    input_key_event ev[INPUT_KEY_EVENTS + 1];
    ev[INPUT_KEY_EVENTS].start_ms = 0xDEADBEEF;
    uint32_t count = script_parse_keys(keys.data(), ev, INPUT_KEY_EVENTS);
    if (count > INPUT_KEY_EVENTS || ev[INPUT_KEY_EVENTS].start_ms != 0xDEADBEEF)
        abort();
    // the keys read, in order, are the entries that read as three fields
    uint32_t seen = 0;
    for (const char *at = keys.data(); at && seen < count;) {
        int x, z;
        unsigned sc;
        if (entry_comparable(at) && sscanf(at, "%d:%x:%d", &x, &sc, &z) == 3) {
            if (ev[seen].start_ms != (uint32_t)x || ev[seen].scancode != sc || ev[seen].hold_ms != (uint32_t)z ||
                ev[seen].state != 0)
                abort();
        }
        // advance only over entries the reader counted: an entry that does
        // not read as three fields is skipped by both
        input_key_event one[1];
        std::string entry(at, strcspn(at, ";"));
        if (script_parse_keys(entry.c_str(), one, 1) == 1)
            seen++;
        at = strchr(at, ';');
        if (at)
            at++;
    }
    return 0;
}

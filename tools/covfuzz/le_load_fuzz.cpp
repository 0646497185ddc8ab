// Coverage-guided fuzzing of the LE loader.  The bytes are the program's
// file: the runtime reads it whole into a heap buffer and loads it into the
// program's own memory, from its load base up to the heap; the translator
// walks the same file for the code addresses its fixups hold.  The buffer is
// exactly the file's length, so a read past it aborts.  On success the
// harness reads what the runtime then reads: the entry, the stack top and
// the paged bytes of every object, and loads the file a second time as an
// exec does (memory that may hold earlier data), which must give the same
// layout.  Seeds: the guests LERT and LENS that tools/lewriter makes, and
// LERT behind a stub and a bound-extender header that lead to it.
// build: runtime/core/le.cpp runtime/core/guest_access.cpp tools/common/le_host.cpp -Iruntime/core -Itools/common
// seeds: b="$corpus/../seedbuild"; cmake -S tools -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build "$b" --target guest_LERT guest_LENS >/dev/null && cp "$b"/lewriter/LERT/LERT.EXE "$b"/lewriter/LENS/LENS.EXE "$corpus"/
// seeds: L="$corpus/LERT.EXE"; { printf 'MZ\0\0\1\0'; head -c 54 /dev/zero; printf '\0\0\0\0'; head -c 448 /dev/zero; printf 'BW'; head -c 26 /dev/zero; printf '\x40\x02\0\0'; head -c 32 /dev/zero; cat "$L"; } > "$corpus/LERT_BW.EXE"
#include "le_host.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define LOAD_BASE 0x400000u
#define MEMORY_TOP 0x4000000u /* the linear heap starts here */

static void check(bool ok)
{
    if (!ok)
        abort();
}

static void no_target(void *, u32) {}

static void check_layout(const le_info &info)
{
    u32 placed = info.object_count < LE_MAX_OBJECTS ? info.object_count : LE_MAX_OBJECTS;
    check(placed > 0);
    u32 sum = 0;
    for (u32 n = 0; n < placed; n++) {
        u64 base = info.object_base[n], end = base + info.object_size[n];
        bool video = base >= 0xA0000 && base <= 0xBFFFF && info.object_paged[n] == 0;
        check(video || (base >= LOAD_BASE && end <= MEMORY_TOP));
        check(info.object_paged[n] <= info.object_size[n]);
        for (u32 k = 0; k < info.object_paged[n]; k++)
            sum += guest_read8((u32)(base + k));
    }
    bool in_object = false, stack_in_object = false;
    for (u32 n = 0; n < placed; n++) {
        in_object |= info.entry_eip - info.object_base[n] < info.object_size[n];
        stack_in_object |= info.entry_esp - info.object_base[n] <= info.object_size[n];
    }
    check(in_object && stack_in_object);
    sum += guest_read8(info.entry_eip);
    if (sum == 0x12345678u) /* keeps the reads */
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (le_host_init(), le_host_log_to(0), true);
    (void)ready;
    u8 *file = (u8 *)malloc(size ? size : 1);
    memcpy(file, data, size);

    le_info info;
    u32 refused = 0;
    int ok = le_load_within(file, size, &info, LOAD_BASE, MEMORY_TOP, LE_MEMORY_FRESH, &refused);
    if (ok) {
        check(refused == 0);
        check_layout(info);
        le_info again;
        check(le_load_within(file, size, &again, LOAD_BASE, MEMORY_TOP, LE_MEMORY_USED, &refused));
        check(memcmp(&info, &again, sizeof info) == 0);
        /* fresh memory for the next file, as at a program start */
        madvise(guest_mem + LOAD_BASE, MEMORY_TOP - LOAD_BASE, MADV_DONTNEED);
    }
    int scanned = le_code_targets(file, size, LOAD_BASE, no_target, 0);
    /* everything the runtime takes the translator takes too */
    check(!ok || scanned);
    free(file);
    return 0;
}

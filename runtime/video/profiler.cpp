/* profiler.cpp: the sampling profiler (XQ_PROF).
 *
 * Between suspending and resuming the main thread the sampler only reads
 * the thread's context and counts into tables allocated up front: the
 * suspended thread may hold the heap or the log lock, so nothing here
 * allocates, logs or locks while it is stopped. */
#include "profiler.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define PROF_FILE "prof.txt"
#define PROF_FILE_TMP "prof.txt.tmp"
#define PROF_WRITE_MS 2000u

static u32 *prof_offsets;
static u32 *prof_hits;
static u8 *prof_module_base;
static HANDLE prof_target_thread;
static HANDLE prof_sampler;    /* the sampling thread while it runs */
static HANDLE prof_stop_event; /* set when the sampling has to end */

s32 prof_count(u32 *offsets, u32 *hits, u32 offset)
{
    u32 home = prof_home_slot(offset);
    for (u32 i = 0; i < PROF_PROBE; i++) {
        u32 slot = (home + i) & (PROF_SLOTS - 1);
        if (offsets[slot] == offset || (offsets[slot] == 0 && hits[slot] == 0)) {
            offsets[slot] = offset;
            hits[slot]++;
            return (s32)slot;
        }
    }
    return -1;
}

int prof_write_lines(FILE *f, const u32 *offsets, const u32 *hits)
{
    for (u32 i = 0; i < PROF_SLOTS; i++)
        if (hits[i] && fprintf(f, "%x %u\n", offsets[i], hits[i]) < 0)
            return 0;
    return fflush(f) == 0 && !ferror(f);
}

/* The whole histogram, written beside prof.txt and renamed over it, so a
 * reader never finds a file cut in the middle.  A write that failed (a full
 * disk) leaves the last whole prof.txt in place. */
static void prof_write(void)
{
    static int failure_logged;
    FILE *f = fopen(PROF_FILE_TMP, "w");
    if (!f) {
        if (!failure_logged++)
            rt_log("prof: cannot write %s in the current folder (%s)\n", PROF_FILE_TMP, strerror(errno));
        return;
    }
    int written = prof_write_lines(f, prof_offsets, prof_hits);
    written = fclose(f) == 0 && written;
    if (written && MoveFileExA(PROF_FILE_TMP, PROF_FILE, MOVEFILE_REPLACE_EXISTING))
        return;
    if (!written)
        DeleteFileA(PROF_FILE_TMP);
    if (!failure_logged++)
        rt_log("prof: cannot write %s in the current folder (%s)\n", PROF_FILE,
               written ? "cannot replace it" : "write failed");
}

static void prof_sample(void)
{
    if (SuspendThread(prof_target_thread) == (DWORD)-1)
        return;
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(prof_target_thread, &ctx))
        prof_count(prof_offsets, prof_hits, (u32)((u8 *)ctx.Rip - prof_module_base));
    ResumeThread(prof_target_thread);
}

static DWORD WINAPI prof_thread(void *arg)
{
    (void)arg;
    const char *after = getenv("XQ_PROF_AFTER");
    if (after && WaitForSingleObject(prof_stop_event, (DWORD)strtoul(after, 0, 10)) != WAIT_TIMEOUT)
        return 0;
    timeBeginPeriod(1);
    DWORD last_write = GetTickCount();
    for (;;) {
        DWORD now = GetTickCount();
        if (now - last_write > PROF_WRITE_MS) {
            last_write = now;
            prof_write();
        }
        if (WaitForSingleObject(prof_stop_event, 1) != WAIT_TIMEOUT)
            break;
        prof_sample();
    }
    timeEndPeriod(1);
    return 0;
}

static void prof_free(void)
{
    if (prof_stop_event)
        CloseHandle(prof_stop_event);
    if (prof_target_thread)
        CloseHandle(prof_target_thread);
    free(prof_offsets);
    free(prof_hits);
    prof_offsets = prof_hits = 0;
    prof_stop_event = prof_target_thread = 0;
}

/* Ends the sampling before the process ends.  The process's end stops every
 * other thread where it stands: a sampler stopped between suspending the
 * main thread and resuming it would leave that thread suspended for good,
 * and the process would never finish exiting. */
bool prof_stop(void)
{
    if (!prof_sampler)
        return false;
    SetEvent(prof_stop_event);
    WaitForSingleObject(prof_sampler, INFINITE);
    CloseHandle(prof_sampler);
    prof_sampler = 0;
    prof_free();
    return true;
}

static void prof_stop_at_exit(void) { prof_stop(); }

void prof_start(void)
{
    if (!getenv("XQ_PROF"))
        return;
    if (prof_sampler)
        return;
    prof_offsets = (u32 *)calloc(PROF_SLOTS, sizeof *prof_offsets);
    prof_hits = (u32 *)calloc(PROF_SLOTS, sizeof *prof_hits);
    if (!prof_offsets || !prof_hits) {
        prof_free();
        rt_log("prof: cannot allocate the sample tables\n");
        return;
    }
    prof_module_base = (u8 *)GetModuleHandleA(0);
    prof_stop_event = CreateEventA(0, TRUE, FALSE, 0);
    if (!prof_stop_event || !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                             &prof_target_thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        prof_free();
        rt_log("prof: cannot start the sampling thread\n");
        return;
    }
    prof_sampler = CreateThread(0, 0, prof_thread, 0, 0, 0);
    if (!prof_sampler) {
        prof_free();
        rt_log("prof: cannot start the sampling thread\n");
        return;
    }
    static bool stop_registered;
    if (!stop_registered)
        stop_registered = atexit(prof_stop_at_exit) == 0;
    rt_log("prof: sampling the game thread\n");
}

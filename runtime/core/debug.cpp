/* debug.cpp: the diagnostics of the periodic service.
 *
 * All of them are off unless their environment variable is set, and then
 * cost one test per service call.  The write watch makes the watched guest
 * page read-only; each write to it faults, is logged when it falls in the
 * watched range, and is single-stepped with the page writable again. */
#include "debug.h"
#include "debug_text.h"
#include "../services/dos.h"
#include "../services/mem.h"

#include <SDL.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define PAGE_SIZE_4K 0x1000u
#define DUMP_FILE "build/mem.bin"
#define DUMP_CHUNK 0x10000u
#define STATS_TEXT_MAX 160 /* the memory text is cut to 159 characters */
#define TRAP_FLAG 0x100u

static u64 sdl_ticks(void) { return SDL_GetTicks64(); }
u64 (*debug_clock)(void) = sdl_ticks;

/* write watch */
static u32 watch_on; /* the page below is protected; any page may be, page 0 too */
static u32 watch_addr;
static u64 watch_end; /* 64 bits: a range may reach past 4 GiB */
static u32 watch_page;
static volatile u32 watch_remaining;
static volatile u32 watch_pending;
/* The logged write being single-stepped: its line is written once the write
 * is done, with the value it left. */
static u32 watch_hit;
static u32 watch_hit_addr, watch_hit_esp;
static void *watch_hit_host;
static u32 watch_armed;
static s64 watch_at_ms = -2; /* -2: not read yet; -1: XQ_WATCH_AT unset */
static int watch_backtrace;
static int kbd_log_enabled = -1;

/* dumps and statistics: -1 until the first service call reads them */
static s32 dump_period_ms = -1;
static u64 dump_next_tick;
static s32 stats_period_ms = -1;
static u64 stats_next_tick;
static int dump_write_failed; /* logged once */

static void *module_base(void) { return (void *)GetModuleHandleA(0); }

static s32 env_period(const char *name)
{
    const char *v = getenv(name);
    if (!v)
        return 0;
    u32 ms = debug_read_dec(&v);
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)ms;
}

void debug_reset(void)
{
    if (watch_on)
        rt_protect_guest_page(watch_page, 0);
    watch_on = 0;
    watch_hit = 0;
    watch_addr = 0;
    watch_end = 0;
    watch_page = 0;
    watch_remaining = 0;
    watch_pending = 0;
    watch_armed = 0;
    watch_at_ms = -2;
    watch_backtrace = 0;
    kbd_log_enabled = -1;
    dump_period_ms = -1;
    dump_next_tick = 0;
    stats_period_ms = -1;
    stats_next_tick = 0;
    dump_write_failed = 0;
}

/* ---- write watch ------------------------------------------------------------ */

void watch_arm(void)
{
    const char *spec = getenv("XQ_WATCH");
    if (!spec)
        return;
    u32 addr, count;
    u64 end;
    if (!debug_parse_watch(spec, &addr, &end, &count)) {
        rt_log("watch: XQ_WATCH=%s not used: expected address[,length[,count]], address and length in hex\n",
               spec);
        return;
    }
    watch_addr = addr;
    watch_end = end;
    watch_remaining = count;
    watch_page = addr & ~(PAGE_SIZE_4K - 1);
    watch_backtrace = getenv("XQ_WATCH_BT") != 0;
    /* an uncommitted page would fault as "not there", not as a write */
    if (!rt_commit_guest(watch_page, PAGE_SIZE_4K) || !rt_protect_guest_page(watch_page, 1)) {
        rt_log("watch: cannot protect %08x-%08x\n", watch_addr, (u32)watch_end);
        return;
    }
    watch_on = 1;
    rt_log("watch: armed on %08x-%08x\n", watch_addr, (u32)watch_end);
}

void watch_service(void)
{
    if (watch_armed)
        return;
    if (watch_at_ms == -2) {
        const char *at = getenv("XQ_WATCH_AT");
        watch_at_ms = at ? (s64)debug_read_dec(&at) : -1;
    }
    if (watch_at_ms < 0 || debug_clock() < (u64)watch_at_ms)
        return;
    watch_armed = 1;
    watch_arm();
}

/* A write to the watched page: let it happen with the page writable and the
 * trap flag set; one in the range is logged after that single step, so that
 * the line shows the value the write left. */
static int watch_write_fault(EXCEPTION_POINTERS *info, u32 addr)
{
    /* A page a new program start decommitted is not the watch's to answer:
     * the on-demand commit brings it back writable. */
    if (!rt_protect_guest_page(watch_page, 0))
        return 0;
    if (addr >= watch_addr && (u64)addr < watch_end && watch_remaining) {
        watch_remaining--;
        watch_hit = 1;
        watch_hit_addr = addr;
        watch_hit_host = info->ExceptionRecord->ExceptionAddress;
        watch_hit_esp = cpu.esp;
    }
    watch_pending = 1;
    info->ContextRecord->EFlags |= TRAP_FLAG;
    return 1;
}

static int watch_single_step(EXCEPTION_POINTERS *info)
{
    watch_pending = 0;
    info->ContextRecord->EFlags &= ~TRAP_FLAG;
    if (watch_hit) {
        watch_hit = 0;
        rt_log("watch: write to %08x (now %08x) host %p base %p esp %08x\n", watch_hit_addr,
               guest_read32(watch_hit_addr & ~3u), watch_hit_host, module_base(), watch_hit_esp);
        if (watch_backtrace)
            rt_backtrace("watch");
    }
    if (watch_remaining)
        rt_protect_guest_page(watch_page, 1);
    else
        watch_on = 0; /* the count is used up: the page stays writable */
    return 1;
}

int watch_exception(EXCEPTION_POINTERS *info)
{
    EXCEPTION_RECORD *rec = info->ExceptionRecord;
    if (rec->ExceptionCode == EXCEPTION_SINGLE_STEP)
        return watch_pending ? watch_single_step(info) : 0;
    if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || !watch_on || !guest_mem)
        return 0;
    if (rec->NumberParameters < 2 || rec->ExceptionInformation[0] != 1) /* writes only */
        return 0;
    u8 *host = (u8 *)rec->ExceptionInformation[1];
    if (host < guest_mem || host >= guest_mem + GUEST_SPACE_SIZE)
        return 0;
    u32 addr = (u32)(host - guest_mem);
    if ((addr & ~(PAGE_SIZE_4K - 1)) != watch_page)
        return 0;
    return watch_write_fault(info, addr);
}

/* ---- register dump ------------------------------------------------------------ */

/* Reads guest memory for a dump, wrapping at 4 GiB.  Pages the guest never
 * touched read as the zeros they would hold, without committing them: a
 * dump of a large range would otherwise commit up to 4 GiB, and a commit
 * that fails would end the program. */
static void dump_read(u8 *dst, u32 addr, u32 len)
{
    while (len) {
        u32 n = (u64)addr + len > GUEST_SPACE_SIZE ? (u32)(GUEST_SPACE_SIZE - addr) : len;
        int committed = 1; /* when the page cannot be queried, read it as any guest access does */
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(guest_mem + addr, &mbi, sizeof mbi) == sizeof mbi) {
            u64 left = (u64)((u8 *)mbi.BaseAddress + mbi.RegionSize - (guest_mem + addr));
            if (left < n)
                n = (u32)left;
            committed = mbi.State == MEM_COMMIT;
        }
        if (committed)
            memcpy(dst, guest_mem + addr, n);
        else
            memset(dst, 0, n);
        dst += n;
        addr += n;
        len -= n;
    }
}

/* Guest memory into build/mem.bin through a host buffer, so the file write
 * never sees an uncommitted page.  A file that cannot be opened is logged
 * once. */
static void dump_memory(const char *spec)
{
    u32 addr, len;
    debug_parse_dumpmem(spec, &addr, &len);
    FILE *f = fopen(DUMP_FILE, "wb");
    if (!f) {
        if (!dump_write_failed++)
            rt_log("dump: cannot write %s in the current folder (%s)\n", DUMP_FILE, strerror(errno));
        return;
    }
    static u8 chunk[DUMP_CHUNK];
    while (len) {
        u32 n = len < DUMP_CHUNK ? len : DUMP_CHUNK;
        dump_read(chunk, addr, n);
        fwrite(chunk, 1, n, f);
        addr += n;
        len -= n;
    }
    fclose(f);
}

static void dump_peeks(const char *list)
{
    u32 addr;
    while (debug_next_peek(&list, &addr))
        rt_log("  [%08x]=%08x", addr, guest_read32(addr));
}

void dump_service(void *host_ret)
{
    if (dump_period_ms < 0)
        dump_period_ms = env_period("XQ_DUMP");
    if (dump_period_ms <= 0)
        return;
    u64 now = debug_clock();
    if (now < dump_next_tick)
        return;
    dump_next_tick = now + (u64)dump_period_ms;
    rt_log("dump: eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ebp=%08x esp=%08x host %p base %p\n",
           cpu.eax, cpu.ebx, cpu.ecx, cpu.edx, cpu.esi, cpu.edi, cpu.ebp, cpu.esp, host_ret, module_base());
    rt_backtrace("dump");
    const char *mem = getenv("XQ_DUMPMEM");
    if (mem)
        dump_memory(mem);
    const char *peek = getenv("XQ_PEEK");
    if (peek && *peek)
        dump_peeks(peek);
    rt_log("\n");
}

/* ---- statistics and keyboard log ------------------------------------------------- */

void stats_service(void)
{
    if (stats_period_ms < 0)
        stats_period_ms = env_period("XQ_STATS");
    if (stats_period_ms <= 0)
        return;
    u64 now = debug_clock();
    if (now < stats_next_tick)
        return;
    stats_next_tick = now + (u64)stats_period_ms;
    char text[STATS_TEXT_MAX];
    mem_stats(text, sizeof text);
    rt_log("stats t=%llu %s files %d voices %d\n", (unsigned long long)now, text, dos_count_open_files(), -1);
}

void kbd_irq_log(u8 scancode, void *host_ret)
{
    if (kbd_log_enabled < 0)
        kbd_log_enabled = getenv("XQ_KBDLOG") != 0;
    if (!kbd_log_enabled)
        return;
    rt_log("kbd irq %02x host %p base %p\n", scancode, host_ret, module_base());
    rt_backtrace("kbd");
}

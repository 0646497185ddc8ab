/* memory.cpp: the 4 GiB guest address space, its on-demand commit and the
 * bounded access helpers for runtime code. */
#include "rt.h"
#include "debug.h"

#include <windows.h>

u8 *guest_mem;
cpu_state cpu;
u32 pending_ret;
u8 parity_table[256];
u32 patch_vars[4];

#define COMMIT_UNIT 0x10000u
#define COMMIT_NOTES 20
/* Reserved after the 4 GiB and never committed: an access of up to 10 bytes
 * that starts at FFFFFFF7h..FFFFFFFFh runs into it instead of into whatever
 * host memory follows the reservation. */
#define GUARD_SIZE 0x10000u

/* ExceptionInformation[0] of an access violation */
#define FAULT_READ 0
#define FAULT_WRITE 1

static u32 on_demand_commits;

/* guest_mem is set only once the first 256 MiB are committed: the fatal
 * report of a failed commit must not read a guest stack that is not there
 * (no exception handler is installed yet to commit it). */
void rt_reserve_guest_memory(void)
{
    void *base = VirtualAlloc(0, GUEST_SPACE_SIZE + GUARD_SIZE, MEM_RESERVE, PAGE_NOACCESS);
    if (!base)
        rt_fatal("cannot reserve guest address space");
    if (!VirtualAlloc(base, GUEST_INITIAL_COMMIT, MEM_COMMIT, PAGE_READWRITE))
        rt_fatal("cannot commit guest memory");
    guest_mem = (u8 *)base;
}

int rt_commit_guest(u32 addr, u32 size)
{
    return VirtualAlloc(guest_mem + addr, size, MEM_COMMIT, PAGE_READWRITE) != 0;
}

int rt_protect_guest_page(u32 addr, int read_only)
{
    DWORD old;
    return VirtualProtect(guest_mem + addr, 0x1000, read_only ? PAGE_READONLY : PAGE_READWRITE, &old) != 0;
}

void rt_decommit_guest_all(void)
{
    VirtualFree(guest_mem, GUEST_SPACE_SIZE, MEM_DECOMMIT);
}

u32 rt_on_demand_commit_count(void) { return __atomic_load_n(&on_demand_commits, __ATOMIC_RELAXED); }

/* The state of the page at host: MEM_RESERVE, MEM_COMMIT (with its
 * protection in *protect) or 0 when it cannot be queried. */
static DWORD page_state(const u8 *host, DWORD *protect)
{
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(host, &mbi, sizeof mbi) != sizeof mbi)
        return 0;
    *protect = mbi.Protect;
    return mbi.State;
}

/* Commits the 64 KiB block of a read or write fault on a reserved guest
 * page.  A read or write fault on a page that is committed read-write by now
 * (another thread committed the block first) runs again.  Any other access
 * violation (an execute fault, a page with other protection) would only
 * fault again after a commit, so it goes on down the chain.  A fault in the
 * guard after the 4 GiB is fatal. */
static LONG commit_on_demand(EXCEPTION_RECORD *rec)
{
    if (rec->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    u8 *host = (u8 *)rec->ExceptionInformation[1];
    if (host >= guest_mem + GUEST_SPACE_SIZE && host < guest_mem + GUEST_SPACE_SIZE + GUARD_SIZE)
        rt_fatal("guest access past the top of the guest space at %llx",
                 (unsigned long long)(host - guest_mem));
    if (host < guest_mem || host >= guest_mem + GUEST_SPACE_SIZE)
        return EXCEPTION_CONTINUE_SEARCH;
    ULONG_PTR kind = rec->ExceptionInformation[0];
    if (kind != FAULT_READ && kind != FAULT_WRITE)
        return EXCEPTION_CONTINUE_SEARCH;
    DWORD protect = 0, state = page_state(host, &protect);
    if (state == MEM_COMMIT && protect == PAGE_READWRITE)
        return EXCEPTION_CONTINUE_EXECUTION;
    if (state != MEM_RESERVE)
        return EXCEPTION_CONTINUE_SEARCH;
    u32 addr = (u32)(host - guest_mem);
    u32 block = addr & ~(COMMIT_UNIT - 1);
    if (!rt_commit_guest(block, COMMIT_UNIT)) {
        rt_log("guest access fault at %08x\n", addr);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    /* The audio thread reads guest sample buffers too: the count is shared. */
    u32 n = __atomic_add_fetch(&on_demand_commits, 1u, __ATOMIC_RELAXED);
    if (n <= COMMIT_NOTES)
        rt_log("note: committed guest page at %08x on demand host %p base %p\n", addr,
               rec->ExceptionAddress, (void *)GetModuleHandleA(0));
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* The host stack follows the guest's calls and interrupts: a guest that
 * nests them without end (a routine that calls itself through a pointer)
 * uses it up.  The report needs more stack than the overflowing thread has
 * left, so a thread of its own writes it and ends the process; the thread
 * that overflowed waits for that end.  It waits a bounded time: it may have
 * overflowed holding a lock the report needs (the log's), and the process
 * must end with a failure all the same. */
#define OVERFLOW_REPORT_STACK 0x40000u
#define OVERFLOW_REPORT_WAIT_MS 120000u
/* Kept free for the handler on the thread that start-up runs on. */
#define HANDLER_STACK_GUARANTEE 0x10000u

static LONG stack_overflow_reported;
static DWORD guest_thread; /* the thread that runs guest code: start-up's */

static DWORD WINAPI report_stack_overflow(void *arg)
{
    DWORD thread = (DWORD)(uintptr_t)arg;
    if (thread == guest_thread)
        rt_fatal("host stack overflow: guest calls or interrupts nested too deep");
    rt_fatal("host stack overflow in thread %lu", (unsigned long)thread);
}

static LONG stack_overflow(void)
{
    if (InterlockedExchange(&stack_overflow_reported, 1) != 0) {
        Sleep(INFINITE); /* another thread's report is ending the process */
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void *thread = (void *)(uintptr_t)GetCurrentThreadId();
    HANDLE reporter = CreateThread(0, OVERFLOW_REPORT_STACK, report_stack_overflow, thread, 0, 0);
    if (!reporter) {
        InterlockedExchange(&stack_overflow_reported, 0);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    WaitForSingleObject(reporter, OVERFLOW_REPORT_WAIT_MS);
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

static LONG CALLBACK rt_exception_handler(EXCEPTION_POINTERS *info)
{
    EXCEPTION_RECORD *rec = info->ExceptionRecord;
    if (watch_exception(info))
        return EXCEPTION_CONTINUE_EXECUTION;
    if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && guest_mem)
        return commit_on_demand(rec);
    if (rec->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        return stack_overflow();
    return EXCEPTION_CONTINUE_SEARCH;
}

long rt_exception_handler_install(void)
{
    ULONG guarantee = HANDLER_STACK_GUARANTEE;
    SetThreadStackGuarantee(&guarantee);
    guest_thread = GetCurrentThreadId();
    return AddVectoredExceptionHandler(1, rt_exception_handler) != 0;
}

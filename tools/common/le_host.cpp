/* le_host.cpp: guest memory, log and fatal report for native tools that
 * link the runtime's LE loader. */
#include "le_host.h"

#include <stdarg.h>
#include <stdlib.h>
#include <sys/mman.h>

// Stays null until le_host_init succeeds, so le_host_clear does nothing before then.
u8 *guest_mem;
FILE *log_file = stderr;

void le_host_init(void)
{
    if (guest_mem)
        return;
    // An anonymous private mapping reads as zeros, and MAP_NORESERVE lets the whole guest space be
    // reserved while only written pages take memory.
    void *p = mmap(0, GUEST_SPACE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        rt_fatal("cannot reserve guest address space");
    guest_mem = (u8 *)p;
}

void le_host_clear(void)
{
    if (guest_mem)
        madvise(guest_mem, GUEST_SPACE_SIZE, MADV_DONTNEED);
}

void le_host_log_to(FILE *f)
{
    log_file = f;
}

void rt_log(const char *fmt, ...)
{
    // A null log file, set through le_host_log_to(0), silences every message.
    if (!log_file)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log_file, fmt, ap);
    va_end(ap);
    fflush(log_file);
}

void rt_fatal(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Always goes to stderr, even when rt_log is silenced.
    fputs("FATAL: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    exit(1);
}

/* log.cpp: the one log file and the fatal-error report.
 *
 * Every line reaches the file whole: each thread gathers its text until a
 * line end and then writes the line with one call under the log lock, so
 * lines of two threads never mix.  The guest's console text (DOS and BIOS
 * output) is gathered apart from the runtime's own lines, so a line the
 * runtime logs while the guest is half way through one (the periodic
 * service runs between its characters) lands before it, not inside it.
 * All lines end in LF: a guest's CR LF loses its CR on the way. */
#include "rt.h"

#include <stdarg.h>
#include <stdlib.h>

#include <SDL.h>
#include <windows.h>

FILE *log_file;

/* Long enough for a backtrace or a dump line; a longer line is written in
 * pieces of this size. */
#define LOG_LINE_MAX 4096

struct log_line_buffer {
    char text[LOG_LINE_MAX + 1]; /* room for the line end */
    u32 len;
};

static thread_local log_line_buffer log_line;   /* the runtime's text */
static thread_local log_line_buffer guest_line; /* the guest's console text */
static SRWLOCK log_lock = SRWLOCK_INIT;

static void log_write(const char *text, u32 len)
{
    AcquireSRWLockExclusive(&log_lock);
    if (log_file) {
        fwrite(text, 1, len, log_file);
        fflush(log_file);
    }
    ReleaseSRWLockExclusive(&log_lock);
}

/* Writes the gathered text of b; with a line end when it is a line. */
static void log_emit(log_line_buffer *b, int line_end)
{
    if (line_end) {
        if (b->len && b->text[b->len - 1] == '\r')
            b->len--;
        b->text[b->len++] = '\n';
    }
    if (b->len)
        log_write(b->text, b->len);
    b->len = 0;
}

static void log_append(log_line_buffer *b, const char *text, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') {
            log_emit(b, 1);
            continue;
        }
        if (b->len == LOG_LINE_MAX)
            log_emit(b, 0);
        b->text[b->len++] = text[i];
    }
}

void rt_log_guest(const char *text, size_t len)
{
    if (log_file)
        log_append(&guest_line, text, len);
}

void rt_log(const char *fmt, ...)
{
    if (!log_file)
        return;
    char local[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof local) {
        log_append(&log_line, local, (size_t)n);
        return;
    }
    char *big = (char *)malloc((size_t)n + 1);
    if (!big) {
        log_append(&log_line, local, sizeof local - 1);
        return;
    }
    va_start(ap, fmt);
    vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    log_append(&log_line, big, (size_t)n);
    free(big);
}

void rt_log_flush(void)
{
    log_emit(&guest_line, 0);
    log_emit(&log_line, 0);
}

/* Lines this thread has begun are ended, so what follows starts a line. */
static void log_end_open_line(void)
{
    if (guest_line.len)
        log_emit(&guest_line, 1);
    if (log_line.len)
        log_emit(&log_line, 1);
}

#define FATAL_STACK_WORDS 16

/* The words are all read before the line is begun: a read that commits a
 * guest block on demand logs a note, which must not land inside the line. */
static void log_stack_words(void)
{
    if (guest_mem) {
        u32 words[FATAL_STACK_WORDS];
        for (u32 i = 0; i < FATAL_STACK_WORDS; i++)
            words[i] = guest_read32(cpu.esp + 4 * i);
        for (u32 i = 0; i < FATAL_STACK_WORDS; i++)
            rt_log(" [esp+%02x]=%08x", 4 * i, words[i]);
    }
    rt_log("\n");
}

void rt_fatal(const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    log_end_open_line();
    rt_log("FATAL: %s\n", msg);
    rt_log("regs: eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x\n",
           cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.esp, cpu.ebp, cpu.esi, cpu.edi);
    log_stack_words();
    if (!getenv("XQ_HIDDEN"))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Xandrel Quendar", msg, 0);
    exit(1);
}

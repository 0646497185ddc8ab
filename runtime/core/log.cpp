/* log.cpp: the one log file and the fatal-error report. */
#include "rt.h"

#include <stdarg.h>
#include <stdlib.h>

#include <SDL.h>

FILE *log_file;

void rt_log(const char *fmt, ...)
{
    if (!log_file)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log_file, fmt, ap);
    va_end(ap);
    fflush(log_file);
}

#define FATAL_STACK_WORDS 16

/* The words are all read before the line is written: a read that commits a
 * guest block on demand logs a note, which must not split the line. */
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

    rt_log("FATAL: %s\n", msg);
    rt_log("regs: eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x\n",
           cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.esp, cpu.ebp, cpu.esi, cpu.edi);
    log_stack_words();
    if (!getenv("XQ_HIDDEN"))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Xandrel Quendar", msg, 0);
    exit(1);
}

/* rt.h: the chief header of the runtime.
 *
 * Generated guest code and every runtime folder include this file.  It holds
 * the guest CPU state block, guest memory, the dispatch records and the entry
 * points that generated code calls.  Field order and widths of cpu_state are
 * the contract with generated code: do not reorder them.
 */
#ifndef QUENDAR_RT_H
#define QUENDAR_RT_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#if defined(__GNUC__)
#define RT_NORETURN __attribute__((noreturn))
#define RT_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define RT_NORETURN
#define RT_PRINTF(f, a)
#endif

/* ---- CPU state block ---------------------------------------------------- */

/* Segment register order of sel[] and seg_base[]. */
enum { SEG_ES = 0, SEG_CS = 1, SEG_SS = 2, SEG_DS = 3, SEG_FS = 4, SEG_GS = 5 };

/* The x87 extended type: mingw's long double is the 80-bit x87 format. */
typedef long double f80;

struct cpu_state {
    u32 eax, ecx, edx, ebx, esp, ebp, esi, edi;
    u32 cf, zf, sf, of, pf, af, df; /* each exactly 0 or 1 */
    u16 sel[6];                     /* es, cs, ss, ds, fs, gs */
    u32 seg_base[6];
    f80 fpr[8];                     /* physical order: ST(i) = fpr[(fpu_top + i) & 7] */
    u32 fpu_top;
    u16 fpu_status;                 /* status word without TOP (bits 11-13 are 0) */
    u16 fpu_control;
};

extern cpu_state cpu;
extern u32 pending_ret;
extern u8 parity_table[256];
extern u32 patch_vars[4];
extern char root_dir[512];
extern FILE *log_file;
extern const char *program_name;

/* ---- Guest memory ------------------------------------------------------- */

#define GUEST_SPACE_SIZE 0x100000000ull
#define GUEST_INITIAL_COMMIT 0x10000000u
#define PSP_BASE 0x1000u
#define ENV_BASE 0x1200u
#define VESA_STORE_BASE 0xE0000000u
#define VESA_STORE_SIZE 0x400000u

extern u8 *guest_mem;

/* Host pointer of a guest address: one addition, no checks (generated code). */
static inline u8 *guest_ptr(u32 addr) { return guest_mem + addr; }

/* Checked helpers for runtime code whose address or length comes from the
 * guest: every access wraps at 4 GiB, so no guest value can reach host memory
 * outside the reservation. */
static inline u8 guest_read8(u32 a) { return guest_mem[a]; }
static inline void guest_write8(u32 a, u8 v) { guest_mem[a] = v; }
u16 guest_read16(u32 a);
u32 guest_read32(u32 a);
void guest_write16(u32 a, u16 v);
void guest_write32(u32 a, u32 v);
void guest_read_block(void *dst, u32 src, u32 len);
void guest_write_block(u32 dst, const void *src, u32 len);
void guest_fill(u32 dst, u8 value, u32 len);
/* Clears [dst, dst + len) but writes only the 4 KiB pages that hold a
 * non-zero byte: a page nothing has written is read, never written. */
void guest_clear(u32 dst, u32 len);
void guest_copy(u32 dst, u32 src, u32 len);
/* Copies a 0-terminated guest string into buf, stopping at the terminator
 * or at size - 1 bytes; returns the length copied.  A size of 0 writes
 * nothing. */
u32 guest_read_string(char *buf, u32 size, u32 src);

/* Start-up pieces of guest memory (also used by the program runner). */
void rt_reserve_guest_memory(void);
int rt_commit_guest(u32 addr, u32 size);
/* Makes one 4 KiB guest page read-only or read-write again (the write watch). */
int rt_protect_guest_page(u32 addr, int read_only);
void rt_decommit_guest_all(void);
long rt_exception_handler_install(void);
u32 rt_on_demand_commit_count(void);

/* ---- Logging and fatal errors ------------------------------------------- */

/* Text is gathered per thread and written a whole line at a time, each line
 * ending in LF (a CR before the line end is dropped). */
void rt_log(const char *fmt, ...) RT_PRINTF(1, 2);
/* Writes the text this thread has gathered without a line end yet. */
void rt_log_flush(void);
/* The guest's console text (DOS and BIOS output), gathered into lines apart
 * from the runtime's own. */
void rt_log_guest(const char *text, size_t len);
static inline void rt_log_guest_char(char c) { rt_log_guest(&c, 1); }
void rt_fatal(const char *fmt, ...) RT_PRINTF(1, 2) RT_NORETURN;

/* ---- Dispatch ------------------------------------------------------------ */

typedef void (*host_fn)(void);

/* What a direct-call body returns: eax as it leaves it (cpu.eax holds the
 * same), and the address of the RET it left by (0 when it left otherwise). */
struct direct_ret {
    u32 eax;
    u32 at;
};

/* eax is handed in a host register as well as in cpu, so that a callee
 * that takes its first argument there need not wait on a store and a load
 * of it. */
typedef direct_ret (*direct_fn)(u32 sp, u32 expect, u32 eax);

struct code_map_entry {
    u64 addr; /* guest entry address; the upper half is 0, or CODE_MAP_NATIVE */
    host_fn fn;
    /* The direct-call body of a translated function that has one, or 0: a
     * CALL with no expected return address pending enters it at once, as
     * its entry fn would, handing it esp (which cpu.esp holds too), the
     * return address it pushed and eax (which cpu.eax holds too). */
    direct_fn direct = 0;
};
/* Marks a map entry whose host function is a native rather than a
 * translated function (lookups compare the low 32 bits only). */
#define CODE_MAP_NATIVE 0x100000000ull

struct native_hook {
    u64 addr;      /* guest address of the replaced routine */
    host_fn fn;    /* translated routine that the native replaces; null ends a table */
    const char *name;
};

struct guest_program {
    const char *name;
    const code_map_entry *map;
    const u32 *map_count;
    const native_hook *hooks;
    const char *host_file; /* relative to root_dir */
    const char *dos_path;
    u64 load_base;
    /* The file the code was translated from: its size in bytes and the
     * CRC-32 of the whole file.  A size of 0 records no file (a hand-made
     * descriptor); a file that differs is not run. */
    u64 file_size;
    u32 file_crc;
};

extern const code_map_entry *code_map;
extern u32 code_map_count;
extern const native_hook *hook_table;
extern u32 code_start, code_end;

#define RT_THUNK_BASE 0xFFF00000u
#define RT_FAR_HOOK 0xFFF000F0u
#define RT_RET_MOUSE 0xFFF000FBu
#define RT_RET_CALLBACK 0xFFF000FCu
#define RT_RET_IRQ 0xFFF000FDu
#define RT_RET_GUEST 0xFFF000FFu

#define SEL_CODE 0x10u
#define SEL_DATA 0x18u
#define SEL_PSP 0x24u
#define SEL_ENV 0x2Cu

static inline int rt_is_thunk(u32 addr) { return (u32)(addr + 0x100000u) <= 0xFFu; }
/* A vector of 0 counts as no handler, as a thunk does, wherever an interrupt
 * is delivered: the software interrupt, the timer, its tick and the keyboard. */
static inline int rt_is_guest_handler(u32 addr) { return addr != 0 && !rt_is_thunk(addr); }

void rt_use_code_map(const code_map_entry *map, u32 count);
/* The direct table over the span of the map's entry addresses: slot
 * (addr - rt_direct_lo) points at the entry that starts there; a span of 0
 * when the map is searched by bisection instead. */
extern const code_map_entry *rt_direct_entry[];
extern u32 rt_direct_lo, rt_direct_span;
/* Beside it, slot by slot: the direct-call body of the translated function
 * that starts there, or 0, so that an indirect CALL finds it in one load. */
extern direct_fn rt_direct_body[];
host_fn rt_find_code(u32 addr);
void rt_call_indirect(u32 target, u32 from);
void rt_jump_indirect(u32 target, u32 from);
void rt_call_far(u32 target, u32 from);
void rt_thunk_iret(u32 eip);
void rt_thunk(u32 n);
void rt_call_guest(u32 addr);
void rt_call_callback(u32 addr, u32 first, u32 second);
void irq_call_handler(u32 handler);
void irq_call(u32 handler);
void irq_chain_intr(void);
host_fn rt_find_hook(const char *name, u32 *addr_out);

void rt_unimplemented(u32 addr, const char *text);
void rt_undecodable(u32 addr) RT_NORETURN;
void rt_fell_off_block(u32 addr) RT_NORETURN;
void rt_noreturn_returned(u32 addr) RT_NORETURN;
void rt_divide_error(u32 addr) RT_NORETURN;
u32 rt_unimplemented_count(void);
u32 rt_unknown_callback_count(void);

void fpu_save(u32 addr);
void fpu_restore(u32 addr);
void rt_backtrace(const char *name);

/* The native calling convention, as small helpers every native uses. */
static inline u32 guest_arg(int n) { return guest_read32(cpu.esp + 4u * (u32)n); }
static inline void native_return(void) { cpu.esp += 4; }
static inline void guest_push(u32 v) { cpu.esp -= 4; guest_write32(cpu.esp, v); }
/* Calls guest code from a native: the target's own address is pushed as the
 * return address, and the routine's RET (or the default handler of a thunk)
 * removes that word again, so esp is as before the call. */
static inline void guest_call(u32 target)
{
    guest_push(target);
    rt_call_indirect(target, target);
}
/* Runs the translated routine that the named native replaces; the native's
 * own return address stays for that routine to pop. */
static inline int call_original(const char *name)
{
    host_fn fn = rt_find_hook(name, 0);
    if (!fn)
        return 0;
    fn();
    return 1;
}

/* ---- Machine (interval timer, vectors, service) ------------------------- */

/* Set by the 1 ms timer and by key input: generated code calls rt_service
 * at its next loop back-edge while it is set. */
extern volatile u32 poll_flag;
extern u32 pm_vectors[256];
void rt_service(void);
void rt_int(u32 vector, u32 from);

/* ---- Descriptors (segment register loads and LSL) ----------------------- */

/* Loads segment register sreg (SEG_ES..SEG_GS) with a selector and the base
 * of its descriptor; touches nothing else in cpu. */
void seg_load(u32 sreg, u16 selector);
/* The limit of a selector's descriptor, FFFFFFFFh when it is not present. */
u32 sel_limit(u16 selector);

/* I/O port access of IN and OUT instructions; eip is the instruction's
 * guest address.  There is no 16-bit input entry. */
u8 port_in8(u16 port, u32 eip);
u32 port_in32(u16 port, u32 eip);
void port_out8(u16 port, u8 value, u32 eip);
void port_out16(u16 port, u16 value, u32 eip);
void port_out32(u16 port, u32 value, u32 eip);

/* ---- Program runner ------------------------------------------------------ */

int rt_run_program(const char *name, const char *tail);

#endif

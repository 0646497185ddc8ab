/* dispatch.cpp: moving control between generated code, natives and the
 * runtime when the target is known only at run time, and the traps. */
#include "rt.h"

const code_map_entry *code_map;
u32 code_map_count;
const native_hook *hook_table;
u32 code_start, code_end;

#define UNIMPLEMENTED_LOG_LIMIT 200
#define UNKNOWN_CALLBACK_LOG_LIMIT 200

static u64 unimplemented_calls; /* 64 bits: a count that wrapped would log again */
/* A sound sequence or handler can name a callback without code thousands of
 * times a second: the log keeps the first ones and says when it stops. */
static u64 unknown_callbacks;

/* Every lookup of a computed target goes through a direct table over the
 * span of the map's entry addresses: slot (addr - rt_direct_lo) points at the
 * entry that starts there.  A map whose span does not fit the table is
 * searched by bisection instead.  Slots are cleared entry by entry when the
 * map changes, so the table never holds an entry of another program. */
#define DIRECT_SLOTS (1u << 20)

const code_map_entry *rt_direct_entry[DIRECT_SLOTS];
direct_fn rt_direct_body[DIRECT_SLOTS];
u32 rt_direct_lo, rt_direct_span;

static const code_map_entry *search_entry(u32 addr)
{
    s32 lo = 0, hi = (s32)code_map_count - 1;
    while (lo <= hi) {
        s32 mid = (lo + hi) / 2;
        u32 at = (u32)code_map[mid].addr;
        if (at == addr)
            return &code_map[mid];
        if (at < addr)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

static void clear_direct_table(void)
{
    for (u32 i = 0; i < code_map_count && rt_direct_span; i++) {
        u32 at = (u32)code_map[i].addr - rt_direct_lo;
        if (at < rt_direct_span) {
            rt_direct_entry[at] = 0;
            rt_direct_body[at] = 0;
        }
    }
    rt_direct_span = 0;
}

/* The map of the program that runs now: its entries sorted by address. */
void rt_use_code_map(const code_map_entry *map, u32 count)
{
    clear_direct_table();
    code_map = map;
    code_map_count = count;
    if (!count)
        return;
    u32 lo = (u32)map[0].addr, hi = lo;
    for (u32 i = 1; i < count; i++) {
        u32 at = (u32)map[i].addr;
        lo = at < lo ? at : lo;
        hi = at > hi ? at : hi;
    }
    if (hi - lo >= DIRECT_SLOTS)
        return;
    rt_direct_lo = lo;
    rt_direct_span = hi - lo + 1;
    /* a map has one entry an address; of any two that share one, the first */
    for (u32 i = count; i-- > 0;) {
        u32 at = (u32)map[i].addr - lo;
        rt_direct_entry[at] = &map[i];
        rt_direct_body[at] = map[i].fn ? map[i].direct : 0;
    }
}

static inline const code_map_entry *find_entry(u32 addr)
{
    const code_map_entry *e;
    if (rt_direct_span) {
        u32 at = addr - rt_direct_lo;
        e = at < rt_direct_span ? rt_direct_entry[at] : 0;
    } else {
        e = search_entry(addr);
    }
    return e && e->fn ? e : 0;
}

host_fn rt_find_code(u32 addr)
{
    const code_map_entry *e = find_entry(addr);
    return e ? e->fn : 0;
}

/* The rarer paths of an indirect call, apart so that the common one needs no
 * host frame of its own and passes control to the target by a tail jump. */
static __attribute__((noinline)) void call_thunk(u32 target)
{
    rt_thunk(target - RT_THUNK_BASE);
    cpu.esp += 4;
}

static RT_NORETURN __attribute__((noinline)) void call_unknown(u32 target, u32 from)
{
    rt_fatal("call to unknown code %08x from %08x", target, from);
}

static inline void call_target(u32 target, u32 from)
{
    if (rt_is_thunk(target)) {
        call_thunk(target);
        return;
    }
    const code_map_entry *e = find_entry(target);
    if (!e)
        call_unknown(target, from);
    e->fn();
}

static __attribute__((noinline)) void call_after_service(u32 target, u32 from)
{
    rt_service();
    call_target(target, from);
}

void rt_call_indirect(u32 target, u32 from)
{
    if (poll_flag) {
        call_after_service(target, from);
        return;
    }
    call_target(target, from);
}

void rt_jump_indirect(u32 target, u32 from)
{
    if (rt_is_thunk(target)) {
        /* no translated function takes over the expected return address that
         * a computed JMP left here: the jumping function's caller goes on
         * next, and neither its calls nor a guest handler that the thunk runs
         * may mistake it for theirs */
        pending_ret = 0;
        rt_thunk(target - RT_THUNK_BASE);
        cpu.esp += 12;
        return;
    }
    const code_map_entry *e = find_entry(target);
    if (!e)
        rt_fatal("jump to unknown code %08x from %08x", target, from);
    /* a native takes no expected return address: left set, the next
     * translated function entered (by the native or after it) would take it */
    if (e->addr & CODE_MAP_NATIVE)
        pending_ret = 0;
    e->fn();
}

void rt_call_far(u32 target, u32 from)
{
    if (target == RT_FAR_HOOK) {
        cpu.esp += 8;
        return;
    }
    if (rt_is_thunk(target)) {
        /* a chained interrupt: the default handler's IRET removes EIP, CS, EFLAGS */
        rt_thunk(target - RT_THUNK_BASE);
        cpu.esp += 12;
        return;
    }
    rt_call_indirect(target, from);
}

void rt_thunk_iret(u32 eip)
{
    rt_thunk(eip - RT_THUNK_BASE);
    cpu.esp += 12;
}

void rt_thunk(u32 n)
{
    if (n != 8)
        return;
    guest_write32(0x46C, guest_read32(0x46C) + 1);
    if (rt_is_guest_handler(pm_vectors[0x1C]))
        irq_call_handler(pm_vectors[0x1C]);
}

void rt_call_guest(u32 addr)
{
    host_fn fn = rt_find_code(addr);
    if (!fn)
        rt_fatal("rt_call_guest: no function at %08x", addr);
    guest_push(RT_RET_GUEST);
    fn();
}

/* What callbacks and interrupt handlers must leave as they found it: the
 * general registers, the flag words, the selectors and the segment bases.
 * The x87 registers are not part of it. */
struct saved_regs {
    u32 gpr[8];
    u32 flags[7];
    u16 sel[6];
    u32 seg_base[6];
};

static void save_regs(saved_regs *s)
{
    memcpy(s->gpr, &cpu.eax, sizeof s->gpr);
    memcpy(s->flags, &cpu.cf, sizeof s->flags);
    memcpy(s->sel, cpu.sel, sizeof s->sel);
    memcpy(s->seg_base, cpu.seg_base, sizeof s->seg_base);
}

static void restore_regs(const saved_regs *s)
{
    memcpy(&cpu.eax, s->gpr, sizeof s->gpr);
    memcpy(&cpu.cf, s->flags, sizeof s->flags);
    memcpy(cpu.sel, s->sel, sizeof s->sel);
    memcpy(cpu.seg_base, s->seg_base, sizeof s->seg_base);
}

void rt_call_callback(u32 addr, u32 first, u32 second)
{
    host_fn fn = rt_find_code(addr);
    if (!fn) {
        unknown_callbacks++;
        if (unknown_callbacks <= UNKNOWN_CALLBACK_LOG_LIMIT)
            rt_log("callback to unknown code %08x\n", addr);
        if (unknown_callbacks == UNKNOWN_CALLBACK_LOG_LIMIT)
            rt_log("callbacks to unknown code: no more are logged\n");
        return;
    }
    saved_regs saved;
    save_regs(&saved);
    cpu.esp = (cpu.esp - 16) & ~3u;
    guest_write32(cpu.esp + 8, second);
    guest_write32(cpu.esp + 4, first);
    guest_write32(cpu.esp, RT_RET_CALLBACK);
    fn();
    restore_regs(&saved);
}

void irq_call_handler(u32 handler)
{
    saved_regs saved;
    save_regs(&saved);
    u32 esp_before = cpu.esp;
    cpu.esp -= 12;
    guest_write32(cpu.esp, RT_RET_IRQ);
    guest_write32(cpu.esp + 4, SEL_CODE);
    guest_write32(cpu.esp + 8, 0x202);
    host_fn fn = rt_find_code(handler);
    if (!fn)
        rt_fatal("interrupt handler %08x has no code", handler);
    fn();
    if (cpu.esp != esp_before)
        rt_log("irq: handler %08x left esp off by %d\n", handler, (int)(cpu.esp - esp_before));
    restore_regs(&saved);
}

void irq_call(u32 handler) { irq_call_handler(handler); }

void irq_chain_intr(void)
{
    cpu.esp = cpu.ebp;
    if (rt_is_thunk(cpu.eax))
        rt_thunk(cpu.eax - RT_THUNK_BASE);
    else
        irq_call(cpu.eax);
    cpu.esp = cpu.ebp;
}

host_fn rt_find_hook(const char *name, u32 *addr_out)
{
    if (!hook_table)
        return 0;
    for (const native_hook *h = hook_table; h->fn; h++) {
        if (strcmp(h->name, name) == 0) {
            if (addr_out)
                *addr_out = (u32)h->addr;
            return h->fn;
        }
    }
    return 0;
}

/* ---- traps ----------------------------------------------------------------- */

void rt_unimplemented(u32 addr, const char *text)
{
    if (++unimplemented_calls <= UNIMPLEMENTED_LOG_LIMIT)
        rt_log("unimplemented instruction at %08x: %s\n", addr, text);
}

u32 rt_unimplemented_count(void) { return (u32)unimplemented_calls; }
u32 rt_unknown_callback_count(void) { return (u32)unknown_callbacks; }

void rt_undecodable(u32 addr) { rt_fatal("execution reached undecodable code at %08x", addr); }
void rt_fell_off_block(u32 addr) { rt_fatal("fell off the end of a block at %08x", addr); }
void rt_noreturn_returned(u32 addr) { rt_fatal("noreturn call returned at %08x", addr); }
void rt_divide_error(u32 addr) { rt_fatal("divide error at %08x", addr); }

/* ---- backtrace ------------------------------------------------------------- */

#define BACKTRACE_WORDS 256
#define BACKTRACE_ENTRIES 12

void rt_backtrace(const char *name)
{
    rt_log("  %s backtrace:", name);
    u32 found = 0;
    for (u32 i = 0; i < BACKTRACE_WORDS && found < BACKTRACE_ENTRIES; i++) {
        u32 v = guest_read32(cpu.esp + 4 * i);
        if (v >= code_start && v < code_end && guest_read8(v - 5) == 0xE8) {
            rt_log(" %08x", v - 5);
            found++;
        }
    }
    rt_log("\n");
}

/* dpmi.cpp: the DPMI services (int 31h).
 *
 * Descriptors and memory are real; interrupt vectors are the runtime's
 * protected-mode vectors; the real-mode side is a table of numbers, and a
 * real-mode interrupt runs the built-in BIOS, DOS, CD-ROM or mouse service
 * directly with the registers of the caller's real-mode call structure.
 * Failures set CF and put a DPMI error code in AX. */
#include "dpmi.h"
#include "descriptors.h"
#include "mem.h"
#include "services.h"
#include "../core/regs.h"
#include "../core/machine.h"

#include <stdlib.h>

// Error codes that int 31h failures put in AX; the conventional-memory functions report the DOS
// code 8 instead.
#define DPMI_ERR_UNSUPPORTED 0x8001u
#define DPMI_ERR_NO_LINEAR 0x8013u
#define DPMI_ERR_NO_HANDLE 0x8016u
#define DPMI_ERR_BAD_VALUE 0x8021u
#define DPMI_ERR_BAD_HANDLE 0x8023u
#define DOS_ERR_NO_MEMORY 8u

// Offset of the next real-mode callback address, inside segment F000h; each 0303h request takes it
// and moves on by 16.
u16 rm_callback_next = 0xC000;

/* ---- register access: 16- and 8-bit results keep the rest -------------- */

static inline u32 bx_cx(void) { return (u32)lo16(cpu.ebx) << 16 | lo16(cpu.ecx); }
static inline u32 cx_dx(void) { return (u32)lo16(cpu.ecx) << 16 | lo16(cpu.edx); }

// Sets CF and puts the code in AX, keeping the upper half of EAX.
static void dpmi_fail(u32 code) { reg_fail(code); }

// Splits a 32-bit value back into BX (high word) and CX (low word), the inverse of bx_cx.
static void dpmi_return_bx_cx(u32 v)
{
    set_lo16(&cpu.ebx, v >> 16);
    set_lo16(&cpu.ecx, v);
}

static void dpmi_return_cx_dx(u32 v)
{
    set_lo16(&cpu.ecx, v >> 16);
    set_lo16(&cpu.edx, v);
}

// Memory logging is on whenever XQ_MEMLOG is set to any value; it is looked up on every call.
static int memlog_enabled(void) { return getenv("XQ_MEMLOG") != 0; }

/* ---- descriptors ---------------------------------------------------------- */

static void dpmi_alloc_descriptors(void)
{
    // A count of 0 is taken as 1. Each selector gets base 0 and a 4 GiB limit, and only the first
    // one goes back in AX.
    u32 count = lo16(cpu.ecx) ? lo16(cpu.ecx) : 1;
    u16 first = sel_alloc(0, 0xFFFFFFFFu);
    for (u32 i = 1; i < count; i++)
        sel_alloc(0, 0xFFFFFFFFu);
    set_lo16(&cpu.eax, first);
}

/* Segment registers holding a selector whose base changed see the new base
 * at once, whichever function changed it. */
static void dpmi_refresh_loaded(u16 selector, u32 base)
{
    // Checks all six segment registers, so a loaded copy never keeps a stale base.
    for (u32 s = 0; s < 6; s++)
        if (cpu.sel[s] == selector)
            cpu.seg_base[s] = base;
}

static void dpmi_set_base(void)
{
    u16 selector = lo16(cpu.ebx);
    descriptor *d = sel_entry(selector);
    d->base = cx_dx();
    d->present = 1;
    dpmi_refresh_loaded(selector, d->base);
}

/* The x86 descriptor image of an entry: present, privilege 3, writable data;
 * limits above 1 MiB are stored in pages. */
static void dpmi_get_descriptor(void)
{
    const descriptor *d = sel_entry(lo16(cpu.ebx));
    // The limit field holds 20 bits, so a larger limit is stored in 4 KiB units: FFFFFFFFh becomes
    // FFFFFh, and 00200000h becomes 200h.
    u32 field = d->limit <= 0xFFFFF ? d->limit : d->limit / 4096;
    u8 image[8];
    image[0] = (u8)field;
    image[1] = (u8)(field >> 8);
    image[2] = (u8)d->base;
    image[3] = (u8)(d->base >> 8);
    image[4] = (u8)(d->base >> 16);
    image[5] = 0xF2;
    // 40h sets the 32-bit default size; C0h also sets the granularity bit, which tells a reader
    // that the field is counted in pages.
    image[6] = (u8)((d->limit < 0x100000 ? 0x40 : 0xC0) | ((field >> 16) & 0x0F));
    image[7] = (u8)(d->base >> 24);
    guest_write_block(addr_es(cpu.edi), image, sizeof image);
}

static void dpmi_set_descriptor(void)
{
    u8 image[8];
    guest_read_block(image, addr_es(cpu.edi), sizeof image);
    u16 selector = lo16(cpu.ebx);
    descriptor *d = sel_entry(selector);
    d->base = image[2] | (u32)image[3] << 8 | (u32)image[4] << 16 | (u32)image[7] << 24;
    // The low nibble of byte 6 holds limit bits 16-19. With the granularity bit set, the field
    // counts pages and the low 12 bits are filled, so FFFFFh gives FFFFFFFFh.
    u32 limit = (image[0] | (u32)image[1] << 8) + (u32)(image[6] & 0x0F) * 65536;
    if (image[6] & 0x80)
        limit = limit * 4096 + 0xFFF;
    d->limit = limit;
    d->present = 1;
    dpmi_refresh_loaded(selector, d->base);
}

/* ---- conventional memory and vectors ------------------------------------ */

static void dpmi_dos_alloc(void)
{
    u16 segment, selector;
    // BX asks for paragraphs. On failure BX reports the paragraphs still free between dos_mem_top
    // and DOS_MEM_END.
    if (!dos_mem_alloc(lo16(cpu.ebx), &segment, &selector)) {
        dpmi_fail(DOS_ERR_NO_MEMORY);
        set_lo16(&cpu.ebx, (DOS_MEM_END - dos_mem_top) / 16);
        return;
    }
    set_lo16(&cpu.eax, segment);
    set_lo16(&cpu.edx, selector);
}

static void dpmi_dos_resize(void)
{
    u32 most = 0;
    // DX holds the block's segment and BX the wanted size in paragraphs. most is written only for
    // the largest size possible, and BX gets it only on the no-memory error.
    u32 error = dos_mem_resize(lo16(cpu.edx), lo16(cpu.ebx), &most);
    if (error) {
        dpmi_fail(error);
        if (error == DOS_ERR_NO_MEMORY)
            set_lo16(&cpu.ebx, most);
    }
}

static void dpmi_rm_callback(void)
{
    // The real-mode address handed out is F000h:rm_callback_next in CX:DX. The protected-mode
    // target in ESI is only logged.
    set_lo16(&cpu.ecx, 0xF000);
    set_lo16(&cpu.edx, rm_callback_next);
    rm_callback_next += 16;
    rt_log("dpmi: real-mode callback to %08x requested\n", cpu.esi);
}

static void dpmi_version(void)
{
    // Fills the registers that function 0400h reports; set_lo16 and set_lo8 keep the other bits of
    // each register.
    set_lo16(&cpu.eax, 0x005A);
    set_lo16(&cpu.ebx, 0x0005);
    set_lo8(&cpu.ecx, 5);
    set_lo16(&cpu.edx, 0x0870);
}

/* ---- linear memory -------------------------------------------------------- */

/* The largest free block is what lies between the heap top and the heap
 * end; ranges on the free list are not counted. */
static void dpmi_free_memory_info(void)
{
    // Only the untouched space above heap_top counts as free.
    u32 free_bytes = HEAP_END - heap_top;
    u32 pages = free_bytes / MEM_PAGE;
    // The 0500h structure is twelve dwords; a field left FFFFFFFFh is one this function does not
    // report.
    u32 info[12];
    for (u32 i = 0; i < 12; i++)
        info[i] = 0xFFFFFFFFu;
    info[0] = free_bytes;
    info[1] = pages;
    info[2] = pages;
    info[5] = pages;
    info[6] = 0xE000;
    info[7] = pages;
    info[8] = 0xE000;
    info[9] = 0;
    guest_write_block(addr_es(cpu.edi), info, sizeof info);
}

// A handle below DPMI_HANDLE_BASE wraps, as a u32 slot, to a huge value and fails the first test.
static int block_slot_valid(u32 slot) { return slot < dpmi_block_count && dpmi_blocks[slot].in_use; }

static u32 last_block_serial;

static void dpmi_block_alloc(void)
{
    u32 size = bx_cx();
    u32 slot = 0;
    // Takes the first free slot, so slots freed earlier are reused before the table grows.
    while (slot < DPMI_BLOCK_MAX && dpmi_blocks[slot].in_use)
        slot++;
    if (slot == DPMI_BLOCK_MAX) {
        if (memlog_enabled())
            rt_log("dpmi: alloc %u -> %08x (handle %u)\n", size, 0u, DPMI_BLOCK_MAX);
        dpmi_fail(DPMI_ERR_NO_HANDLE);
        return;
    }
    u32 base = mem_alloc(size);
    if (memlog_enabled())
        rt_log("dpmi: alloc %u -> %08x (handle %u)\n", size, base, slot);
    if (!base) {
        dpmi_fail(DPMI_ERR_NO_LINEAR);
        return;
    }
    dpmi_block *b = &dpmi_blocks[slot];
    b->base = base;
    b->size = size;
    // The rounded length that mem_alloc reserved. Free returns exactly this much, and resize
    // compares against it.
    b->granted = (u32)mem_alloc_len(size);
    b->in_use = 1;
    // Serial 0 is skipped when the counter wraps.
    if (++last_block_serial == 0)
        last_block_serial = 1;
    b->serial = last_block_serial;
    // dpmi_block_count is a high-water mark: it grows here and is never lowered on free.
    if (slot >= dpmi_block_count)
        dpmi_block_count = slot + 1;
    // Linear address in BX:CX, handle in SI:DI, where the slot plus DPMI_HANDLE_BASE goes in SI
    // and DI is 0.
    dpmi_return_bx_cx(base);
    set_lo16(&cpu.esi, slot + DPMI_HANDLE_BASE);
    set_lo16(&cpu.edi, 0);
}

static void dpmi_block_free(void)
{
    // Counted before the handle is checked, so invalid frees are counted too.
    mem_dpmi_frees++;
    u32 slot = lo16(cpu.esi) - DPMI_HANDLE_BASE;
    if (memlog_enabled())
        rt_log("dpmi: free handle %u\n", slot);
    if (!block_slot_valid(slot)) {
        dpmi_fail(DPMI_ERR_BAD_HANDLE);
        return;
    }
    dpmi_block *b = &dpmi_blocks[slot];
    if (b->granted)
        mem_free(b->base, b->granted);
    // The slot becomes free for the next allocation; its old base and size stay in place but go
    // unused.
    b->in_use = 0;
}

/* A block that still fits its granted pages stays in place; a larger one
 * moves to a new heap block with its contents. */
static void dpmi_block_resize(void)
{
    u32 slot = lo16(cpu.esi) - DPMI_HANDLE_BASE;
    if (!block_slot_valid(slot)) {
        dpmi_fail(DPMI_ERR_BAD_HANDLE);
        return;
    }
    dpmi_block *b = &dpmi_blocks[slot];
    u32 new_size = bx_cx();
    u64 rounded = mem_alloc_len(new_size);
    // When the new rounded length fits in what was granted, only size changes, and the base and
    // contents stay put.
    if (rounded <= b->granted) {
        b->size = new_size;
    } else {
        u32 nb = mem_alloc(new_size);
        if (!nb) {
            dpmi_fail(DPMI_ERR_NO_LINEAR);
            return;
        }
        // The new block is taken before the old one is freed, so the copy source stays valid; only
        // the smaller of the two sizes is copied.
        guest_copy(nb, b->base, b->size < new_size ? b->size : new_size);
        if (b->granted)
            mem_free(b->base, b->granted);
        b->base = nb;
        b->granted = (u32)rounded;
        b->size = new_size;
    }
    dpmi_return_bx_cx(b->base);
}

/* Linear equals physical; a region that runs past 4 GiB has no linear
 * address (it would wrap onto the lowest memory of the program). */
static void dpmi_map_physical(void)
{
    u32 physical = bx_cx();
    // Size comes in SI:DI. On success BX:CX is left unchanged, so the linear address returned
    // equals the physical one.
    u32 size = (u32)lo16(cpu.esi) << 16 | lo16(cpu.edi);
    rt_log("dpmi: map physical %08x\n", physical);
    // Example: physical FFF00000h with size 00200000h ends past 4 GiB and fails.
    if ((u64)physical + size > GUEST_SPACE_SIZE)
        dpmi_fail(DPMI_ERR_BAD_VALUE);
}

/* ---- real-mode interrupts --------------------------------------------------- */

static int dpmi_run_rm_service(u32 n)
{
    // Only these five interrupts have a built-in service. Any other one leaves the structure's
    // registers as they were passed.
    switch (n) {
    case 0x10: bios_int10(); return 1;
    case 0x16: bios_int16(); return 1;
    case 0x21: dos_int21(); return 1;
    case 0x2F: mscdex_int2f(); return 1;
    case 0x33: mouse_int33(); return 1;
    }
    return 0;
}

void dpmi_simulate_int(u32 n, u32 rmcs)
{
    // The full CPU state is saved, but afterwards only the general registers, ESP, CF and ZF are
    // put back from it.
    cpu_state saved = cpu;
    u32 saved_active = rm_active;
    u16 saved_es = rm_es, saved_ds = rm_ds;

    // While rm_active is set, the service sees the structure's DS and ES through rm_ds and rm_es.
    // The old values are kept so an outer call gets them back.
    rm_active = 1;
    rm_ds = guest_read16(rmcs + RMCS_DS);
    rm_es = guest_read16(rmcs + RMCS_ES);
    cpu.eax = guest_read32(rmcs + RMCS_EAX);
    cpu.ecx = guest_read32(rmcs + RMCS_ECX);
    cpu.edx = guest_read32(rmcs + RMCS_EDX);
    cpu.ebx = guest_read32(rmcs + RMCS_EBX);
    cpu.ebp = guest_read32(rmcs + RMCS_EBP);
    cpu.esi = guest_read32(rmcs + RMCS_ESI);
    cpu.edi = guest_read32(rmcs + RMCS_EDI);
    u16 flags = guest_read16(rmcs + RMCS_FLAGS);
    // In the flags word, bit 0 is CF and bit 6 is ZF.
    cpu.cf = flags & 1;
    cpu.zf = (flags >> 6) & 1;

    if (!dpmi_run_rm_service(n & 0xFF))
        rt_log("real-mode int %02x ax=%04x not provided\n", n & 0xFF, lo16(cpu.eax));

    guest_write32(rmcs + RMCS_EDI, cpu.edi);
    guest_write32(rmcs + RMCS_ESI, cpu.esi);
    guest_write32(rmcs + RMCS_EBP, cpu.ebp);
    guest_write32(rmcs + RMCS_EBX, cpu.ebx);
    guest_write32(rmcs + RMCS_EDX, cpu.edx);
    guest_write32(rmcs + RMCS_ECX, cpu.ecx);
    guest_write32(rmcs + RMCS_EAX, cpu.eax);
    // Mask 41h clears CF and ZF before the service's values go in; every other flag stays as the
    // caller passed it.
    flags = (u16)((flags & ~0x41u) | (cpu.cf & 1) | (cpu.zf & 1) << 6);
    guest_write16(rmcs + RMCS_FLAGS, flags);
    guest_write16(rmcs + RMCS_ES, rm_es);
    guest_write16(rmcs + RMCS_DS, rm_ds);

    // The int 31h caller's registers come back as they were. saved.cf is the 0 that dpmi_int31
    // set, so 0300h reports success.
    cpu.eax = saved.eax;
    cpu.ecx = saved.ecx;
    cpu.edx = saved.edx;
    cpu.ebx = saved.ebx;
    cpu.esp = saved.esp;
    cpu.ebp = saved.ebp;
    cpu.esi = saved.esi;
    cpu.edi = saved.edi;
    cpu.cf = saved.cf;
    cpu.zf = saved.zf;
    rm_active = saved_active;
    rm_es = saved_es;
    rm_ds = saved_ds;
}

/* ---- the function table ----------------------------------------------------- */

void dpmi_int31(void)
{
    // For the vector functions, BL is the interrupt number.
    u32 ax = lo16(cpu.eax);
    u8 bl = (u8)cpu.ebx;
    // CF is cleared first, so every case that does not call dpmi_fail reports success.
    cpu.cf = 0;
    switch (ax) {
    case 0x0000: dpmi_alloc_descriptors(); break;
    case 0x0001: sel_entry(lo16(cpu.ebx))->present = 0; break;
    // Maps a real-mode segment to a selector with base segment*16 and limit FFFFh: BX=B800h gives
    // base B8000h.
    case 0x0002: set_lo16(&cpu.eax, sel_alloc((u32)lo16(cpu.ebx) * 16, 0xFFFF)); break;
    case 0x0003: set_lo16(&cpu.eax, 8); break;
    case 0x0006: dpmi_return_cx_dx(sel_base(lo16(cpu.ebx))); break;
    case 0x0007: dpmi_set_base(); break;
    case 0x0008: sel_entry(lo16(cpu.ebx))->limit = cx_dx(); break;
    // Accepted and reported as success without doing anything.
    case 0x0009: break;
    case 0x000A: set_lo16(&cpu.eax, sel_alloc(sel_base(lo16(cpu.ebx)), 0xFFFFFFFFu)); break;
    case 0x000B: dpmi_get_descriptor(); break;
    case 0x000C: dpmi_set_descriptor(); break;
    case 0x0100: dpmi_dos_alloc(); break;
    // Freeing DOS memory is only counted; conventional memory is never handed back.
    case 0x0101: mem_dos_frees++; break;
    case 0x0102: dpmi_dos_resize(); break;
    // rm_vectors is a plain table indexed by BL; nothing runs through it.
    case 0x0200: dpmi_return_cx_dx(rm_vectors[bl]); break;
    case 0x0201: rm_vectors[bl] = cx_dx(); break;
    // Every exception handler reads back as the thunk base in the code selector.
    case 0x0202: set_lo16(&cpu.ecx, SEL_CODE); cpu.edx = RT_THUNK_BASE; break;
    case 0x0203: break;
    case 0x0204: set_lo16(&cpu.ecx, SEL_CODE); cpu.edx = irq_get_vector(bl); break;
    case 0x0205: irq_set_vector(bl, cpu.edx); break;
    case 0x0300: dpmi_simulate_int(bl, addr_es(cpu.edi)); break;
    case 0x0301:
    case 0x0302: rt_log("dpmi: call real-mode procedure (ax=%04x) not provided\n", ax); break;
    case 0x0303: dpmi_rm_callback(); break;
    case 0x0304: break;
    case 0x0400: dpmi_version(); break;
    case 0x0500: dpmi_free_memory_info(); break;
    case 0x0501: dpmi_block_alloc(); break;
    case 0x0502: dpmi_block_free(); break;
    case 0x0503: dpmi_block_resize(); break;
    case 0x0600:
    case 0x0601:
    case 0x0602:
    case 0x0603: break;
    // Page size in BX:CX.
    case 0x0604: set_lo16(&cpu.ebx, 0); set_lo16(&cpu.ecx, MEM_PAGE); break;
    case 0x0800: dpmi_map_physical(); break;
    case 0x0801: break;
    case 0x0900:
    case 0x0901:
    // The virtual interrupt state functions always answer AL=1.
    case 0x0902: set_lo8(&cpu.eax, 1); break;
    case 0x0E00: set_lo16(&cpu.eax, 0x004D); break;
    case 0x0E01: break;
    // Any other function is logged and fails with 8001h.
    default:
        rt_log("dpmi: function %04x not provided\n", ax);
        dpmi_fail(DPMI_ERR_UNSUPPORTED);
        break;
    }
}

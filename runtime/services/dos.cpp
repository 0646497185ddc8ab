/* dos.cpp: the int 21h DOS services.
 *
 * Works on the guest registers in cpu.  A result in a 16-bit or 8-bit
 * register keeps the rest of its 32-bit register; failures set CF and put the
 * DOS error code in AX.  Console output goes to the log.  File data moves
 * between host files and guest memory through a host buffer, so guest
 * addresses and counts never reach the host file functions. */
#include "dos.h"
#include "keyboard.h"
#include "mem.h"
#include "descriptors.h"
#include "../core/machine.h"
#include "../core/runner.h"

#include <ctype.h>
#include <stdlib.h>

#include <windows.h>

u32 dos_child_code;

#define DOS_EXEC_PATH_MAX 259
#define DOS_PRINT_MAX 0x10000u /* function 09h stops here without a '$' */
#define IO_CHUNK 0x10000u

static u8 io_buffer[IO_CHUNK];

/* ---- registers ----------------------------------------------------------- */


/* The host handle of a DOS handle, or null for a bad or empty one. */
static HANDLE file_of(u32 h)
{
    return h < DOS_HANDLES ? (HANDLE)dos_handles[h] : 0;
}

/* The host file of handle h, or 0 after failing the call with "invalid
 * handle" (a handle of 64 or more, or one without a host file). */
static HANDLE file_or_fail(u32 h)
{
    HANDLE f = file_of(h);
    if (!f)
        dos_fail(DOS_ERR_INVALID_HANDLE);
    return f;
}

/* The path at DS:offset; 0 after failing the call when it is too long. */
static int read_path(char *buf, u32 size, u32 offset)
{
    return dos_read_path(buf, size, addr_ds(offset));
}

/* ---- console ------------------------------------------------------------- */

static void con_wait_key(void)
{
    u16 key = 0;
    kbd_buffer_get(&key, 1);
    set_lo8(&cpu.eax, key);
}

static void con_direct_io(void)
{
    if (reg_dl() != 0xFF) {
        rt_log_guest_char((char)reg_dl());
        return;
    }
    u16 key = 0;
    if (kbd_buffer_get(&key, 0)) {
        set_lo8(&cpu.eax, key);
        cpu.zf = 0;
    } else {
        set_lo8(&cpu.eax, 0);
        cpu.zf = 1;
    }
}

static void con_print_string(void)
{
    u32 a = addr_ds(cpu.edx);
    for (u32 i = 0; i < DOS_PRINT_MAX; i++) {
        u8 c = guest_read8(a + i);
        if (c == '$')
            break;
        rt_log_guest_char((char)c);
    }
}

/* Logs count bytes of guest memory as text, up to the first 0 byte.  Reads
 * page by page so that nothing past the page of the 0 byte is touched. */
static void log_guest_text(u32 addr, u32 count)
{
    while (count) {
        u32 page_left = 0x1000u - (addr & 0xFFFu);
        u32 n = count < page_left ? count : page_left;
        guest_read_block(io_buffer, addr, n);
        const void *zero = memchr(io_buffer, 0, n);
        u32 len = zero ? (u32)((const u8 *)zero - io_buffer) : n;
        rt_log_guest((const char *)io_buffer, len);
        if (zero)
            break;
        addr += n;
        count -= n;
    }
}

/* ---- date and time ------------------------------------------------------- */

static void get_date(void)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    set_lo16(&cpu.ecx, t.wYear);
    set_hi8(&cpu.edx, t.wMonth);
    set_lo8(&cpu.edx, t.wDay);
    set_lo8(&cpu.eax, t.wDayOfWeek);
}

static void get_time(void)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    set_hi8(&cpu.ecx, t.wHour);
    set_lo8(&cpu.ecx, t.wMinute);
    set_hi8(&cpu.edx, t.wSecond);
    set_lo8(&cpu.edx, t.wMilliseconds / 10);
}

/* ---- drives and directories ---------------------------------------------- */

static void make_directory(void)
{
    char path[DOS_PATH_MAX + 1], canon[DOS_CANON_SIZE], host[DOS_HOST_PATH_SIZE];
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    if (!dos_canonical_path(path, canon, 0)) {
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    if (!dos_map_path(path, host, 0)) {
        dos_fail(DOS_ERR_ACCESS_DENIED);
        return;
    }
    if (CreateDirectoryA(host, 0))
        return;
    /* A name already taken is a success only when it is a folder: a file of
     * that name leaves the guest without the folder it asked for. */
    DWORD a = GetLastError() == ERROR_ALREADY_EXISTS ? GetFileAttributesA(host) : INVALID_FILE_ATTRIBUTES;
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        dos_fail(DOS_ERR_ACCESS_DENIED);
}

static void remove_directory(void)
{
    char path[DOS_PATH_MAX + 1], canon[DOS_CANON_SIZE], host[DOS_HOST_PATH_SIZE];
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    if (!dos_canonical_path(path, canon, 0)) {
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    /* The root of a drive maps to the drive's own host folder, which is
     * never removed. */
    if (canon[3] == 0 || !dos_map_path(path, host, 1) || !RemoveDirectoryA(host))
        dos_fail(DOS_ERR_ACCESS_DENIED);
}

static void change_directory(void)
{
    char path[DOS_PATH_MAX + 1], canon[DOS_CANON_SIZE], host[DOS_HOST_PATH_SIZE];
    int drive;
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    if (!dos_canonical_path(path, canon, &drive)) {
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    if (!dos_map_path(path, host, 1)) {
        rt_log("dos: chdir '%s' -> not found\n", path);
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    snprintf(dos_cwd[drive], DOS_CWD_SIZE, "%s", canon + 2);
    if (!dos_cwd[drive][0])
        strcpy(dos_cwd[drive], "\\");
}

static void current_directory(void)
{
    u32 dl = reg_dl();
    u32 drive = dl == 0 ? dos_drive : dl - 1;
    if (drive > 25) {
        dos_fail(DOS_ERR_INVALID_DRIVE);
        return;
    }
    const char *dir = dos_cwd[drive];
    if (dir[0] == '\\')
        dir++;
    guest_write_block(addr_ds(cpu.esi), dir, (u32)strlen(dir) + 1);
}

/* ---- files --------------------------------------------------------------- */

static void close_file(void)
{
    u32 h = reg_bx();
    if (h < DOS_FIRST_FILE)
        return;
    HANDLE f = file_or_fail(h);
    if (!f)
        return;
    CloseHandle(f);
    dos_handles[h] = 0;
}

static void read_file(void)
{
    u32 h = reg_bx();
    if (h == 0) {
        cpu.eax = 0;
        return;
    }
    HANDLE f = file_or_fail(h);
    if (!f)
        return;
    u32 count = cpu.ecx;
    LARGE_INTEGER size, pos, zero;
    zero.QuadPart = 0;
    if (GetFileSizeEx(f, &size) && SetFilePointerEx(f, zero, &pos, FILE_CURRENT)) {
        s64 left = size.QuadPart - pos.QuadPart;
        if (left <= 0)
            count = 0;
        else if ((u64)left < count)
            count = (u32)left;
    }
    u32 dst = addr_ds(cpu.edx);
    u32 done = 0;
    while (done < count) {
        u32 want = count - done < IO_CHUNK ? count - done : IO_CHUNK;
        DWORD got = 0;
        if (!ReadFile(f, io_buffer, want, &got, 0)) {
            dos_fail(DOS_ERR_ACCESS_DENIED);
            return;
        }
        guest_write_block(dst + done, io_buffer, got);
        done += got;
        if (got < want)
            break;
    }
    if (getenv("XQ_IOLOG"))
        rt_log("dos: read h%u %u bytes -> %u at %08x\n", h, count, done, dst);
    cpu.eax = done;
}

static void write_file(void)
{
    u32 h = reg_bx();
    if (h == 1 || h == 2) {
        log_guest_text(addr_ds(cpu.edx), cpu.ecx);
        cpu.eax = cpu.ecx;
        return;
    }
    HANDLE f = file_or_fail(h);
    if (!f)
        return;
    if (cpu.ecx == 0) {
        /* A handle that may not write (a D: file, a file opened for reading)
         * cannot cut its file; that is a failure, not a success. */
        if (!SetEndOfFile(f)) {
            dos_fail(DOS_ERR_ACCESS_DENIED);
            return;
        }
        cpu.eax = 0;
        return;
    }
    u32 src = addr_ds(cpu.edx);
    u32 count = cpu.ecx;
    u32 done = 0;
    while (done < count) {
        u32 want = count - done < IO_CHUNK ? count - done : IO_CHUNK;
        DWORD put = 0;
        guest_read_block(io_buffer, src + done, want);
        if (!WriteFile(f, io_buffer, want, &put, 0)) {
            dos_fail(DOS_ERR_ACCESS_DENIED);
            return;
        }
        done += put;
        if (put < want)
            break;
    }
    cpu.eax = done;
}

static void delete_file(void)
{
    char path[DOS_PATH_MAX + 1], host[DOS_HOST_PATH_SIZE];
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    int r = dos_map_path(path, host, 1);
    if (r == 0) {
        dos_fail(DOS_ERR_FILE_NOT_FOUND);
        return;
    }
    if (r == 2 || !DeleteFileA(host))
        dos_fail(DOS_ERR_ACCESS_DENIED);
}

static void seek_file(void)
{
    HANDLE f = file_or_fail(reg_bx());
    if (!f)
        return;
    s32 offset = (s32)(((cpu.ecx & 0xFFFF) << 16) | (cpu.edx & 0xFFFF));
    DWORD method = reg_al() == 0 ? FILE_BEGIN : reg_al() == 1 ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER dist, pos, old;
    dist.QuadPart = 0;
    if (!SetFilePointerEx(f, dist, &old, FILE_CURRENT)) {
        dos_fail(DOS_ERR_SEEK);
        return;
    }
    dist.QuadPart = offset;
    if (!SetFilePointerEx(f, dist, &pos, method)) {
        dos_fail(DOS_ERR_SEEK);
        return;
    }
    /* DX:AX holds 32 bits: a position past 4 GiB could not be reported,
     * and later reads and writes would land where the guest does not
     * think they are, so the move is undone and refused. */
    if ((u64)pos.QuadPart > 0xFFFFFFFFull) {
        SetFilePointerEx(f, old, 0, FILE_BEGIN);
        dos_fail(DOS_ERR_SEEK);
        return;
    }
    u32 p = (u32)pos.QuadPart;
    cpu.eax = p & 0xFFFF;
    set_lo16(&cpu.edx, p >> 16);
}

static void file_attributes(void)
{
    char path[DOS_PATH_MAX + 1], host[DOS_HOST_PATH_SIZE];
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    int r = dos_map_path(path, host, 1);
    if (r == 0) {
        dos_fail(DOS_ERR_FILE_NOT_FOUND);
        return;
    }
    if (reg_al() != 0)
        return;
    DWORD a = GetFileAttributesA(host);
    if (a == INVALID_FILE_ATTRIBUTES) {
        dos_fail(DOS_ERR_FILE_NOT_FOUND);
        return;
    }
    u32 cx = (a & FILE_ATTRIBUTE_DIRECTORY) ? 0x10 : 0x20;
    if (r == 2)
        cx |= 1;
    set_lo16(&cpu.ecx, cx);
}

static void device_control(void)
{
    u32 al = reg_al();
    switch (al) {
    case 0x00: {
        u32 h = reg_bx();
        if (h < DOS_FIRST_FILE) {
            set_lo16(&cpu.edx, 0x80D3);
        } else if (!file_of(h)) {
            dos_fail(DOS_ERR_INVALID_HANDLE);
        } else {
            set_lo16(&cpu.edx, 0x0002);
        }
        break;
    }
    case 0x08:
        set_lo16(&cpu.eax, 1);
        break;
    case 0x09:
        set_lo16(&cpu.edx, 0);
        break;
    case 0x0E:
        set_lo8(&cpu.eax, 0);
        break;
    default:
        rt_log("dos: ioctl %02x\n", al);
        break;
    }
}

static void duplicate_handle(void)
{
    HANDLE f = file_of(reg_bx());
    if (!f || reg_bx() < DOS_FIRST_FILE) {
        dos_fail(DOS_ERR_INVALID_HANDLE);
        return;
    }
    HANDLE dup = 0;
    if (!DuplicateHandle(GetCurrentProcess(), f, GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        dos_fail(DOS_ERR_ACCESS_DENIED);
        return;
    }
    int h = dos_add_handle(dup);
    if (h < 0) {
        CloseHandle(dup);
        dos_fail(DOS_ERR_NO_HANDLES);
        return;
    }
    cpu.eax = (u32)h;
}

static void rename_file(void)
{
    char old_path[DOS_PATH_MAX + 1], new_path[DOS_PATH_MAX + 1];
    char old_host[DOS_HOST_PATH_SIZE], new_host[DOS_HOST_PATH_SIZE];
    if (!read_path(old_path, sizeof old_path, cpu.edx))
        return;
    if (!dos_read_path(new_path, sizeof new_path, addr_es(cpu.edi)))
        return;
    if (dos_map_path(old_path, old_host, 1) != 1 || dos_map_path(new_path, new_host, 0) != 1 ||
        !MoveFileA(old_host, new_host))
        dos_fail(DOS_ERR_ACCESS_DENIED);
}

static void file_date_time(void)
{
    HANDLE f = file_or_fail(reg_bx());
    if (!f)
        return;
    if (reg_al() != 0)
        return;
    FILETIME written, local;
    WORD date = 0, time = 0;
    if (GetFileTime(f, 0, 0, &written) && FileTimeToLocalFileTime(&written, &local))
        FileTimeToDosDateTime(&local, &date, &time);
    set_lo16(&cpu.ecx, time);
    set_lo16(&cpu.edx, date);
}

/* ---- memory -------------------------------------------------------------- */

static void allocate_memory(void)
{
    u16 segment = 0, selector = 0;
    if (!dos_mem_alloc(reg_bx(), &segment, &selector)) {
        dos_fail(DOS_ERR_NO_MEMORY);
        set_lo16(&cpu.ebx, 0);
        return;
    }
    /* a real-mode caller (through DPMI 0300h) addresses the block by segment */
    set_lo16(&cpu.eax, rm_active ? segment : selector);
}

/* A conventional block (the selector in ES) is never freed, and never grown
 * but in place, so that a grow reported as done is one the guest may write
 * into.  Any other selector (the program's own PSP at its start, say) is
 * answered as before: done, nothing changed. */
static void resize_memory(void)
{
    u32 most = 0;
    u32 error = dos_mem_resize(cpu.sel[SEG_ES], reg_bx(), &most);
    if (error == DOS_ERR_NO_MEMORY) {
        dos_fail(error);
        set_lo16(&cpu.ebx, most);
    } else if (error) {
        rt_log("dos: resize of selector %04x, no conventional block, to %u paragraphs left as it is\n",
               cpu.sel[SEG_ES], reg_bx());
    }
}

/* ---- programs ------------------------------------------------------------ */

/* The program's file name without folder and extension, at most 15 characters. */
static void exec_base_name(const char *path, char *out, size_t size)
{
    const char *start = strrchr(path, '\\');
    const char *slash = strrchr(path, '/');
    if (slash && (!start || slash > start))
        start = slash;
    if (!start)
        start = strrchr(path, ':');
    start = start ? start + 1 : path;
    snprintf(out, size, "%.15s", start);
    char *dot = strchr(out, '.');
    if (dot)
        *dot = 0;
}

/* The command tail through the parameter block at ES:EBX, without leading
 * blanks. */
static void exec_tail(char *out, size_t size)
{
    u32 block = addr_es(cpu.ebx);
    u32 offset = guest_read32(block + 6);
    u16 selector = guest_read16(block + 10);
    u32 tail = sel_base(selector) + offset;
    u32 n = guest_read8(tail);
    size_t len = 0;
    if (n >= 1 && n <= 126) {
        for (u32 i = 0; i < n && len + 1 < size; i++) {
            char c = (char)guest_read8(tail + 1 + i);
            if (c == '\r' || c == 0)
                break;
            out[len++] = c;
        }
    }
    out[len] = 0;
    size_t skip = 0;
    while (out[skip] == ' ')
        skip++;
    memmove(out, out + skip, len - skip + 1);
}

static void exec_program(void)
{
    char path[DOS_EXEC_PATH_MAX + 1], name[16], tail[128];
    if (!read_path(path, sizeof path, cpu.edx))
        return;
    exec_base_name(path, name, sizeof name);
    exec_tail(tail, sizeof tail);
    u32 al = reg_al();
    if (al == 0) {
        int r = rt_exec_program(name, tail);
        if (r >= 0) {
            cpu.cf = 0;
            return;
        }
    }
    rt_log("dos: exec %s '%s' refused (al=%u)\n", path, tail, al);
    dos_fail(DOS_ERR_FILE_NOT_FOUND);
}

/* ---- dispatcher ---------------------------------------------------------- */

static void not_provided(void)
{
    rt_log("dos: int21 ah=%02x al=%02x not provided\n", reg_ah(), reg_al());
    dos_fail(DOS_ERR_FUNCTION);
}

void dos_int21(void)
{
    cpu.cf = 0;
    switch (reg_ah()) {
    case 0x01: case 0x07: case 0x08: con_wait_key(); break;
    case 0x02: rt_log_guest_char((char)reg_dl()); break;
    case 0x06: con_direct_io(); break;
    case 0x09: con_print_string(); break;
    case 0x0B: set_lo8(&cpu.eax, kbd_buffer_ready() ? 0xFF : 0); break;
    case 0x0E:
        if (reg_dl() <= 25)
            dos_drive = reg_dl();
        set_lo8(&cpu.eax, 26);
        break;
    case 0x19: set_lo8(&cpu.eax, dos_drive); break;
    case 0x1A: dos_dta = addr_ds(cpu.edx); break;
    case 0x25: irq_set_vector(reg_al(), cpu.edx); break;
    case 0x2A: get_date(); break;
    case 0x2B: set_lo8(&cpu.eax, 0xFF); break;
    case 0x2C: get_time(); break;
    case 0x2F:
        seg_load_es(SEL_DATA);
        cpu.ebx = dos_dta;
        break;
    case 0x30:
        cpu.eax = 7;
        set_lo16(&cpu.ebx, 0);
        set_lo16(&cpu.ecx, 0);
        break;
    case 0x33: set_lo8(&cpu.edx, 0); break;
    case 0x35:
        seg_load_es(SEL_CODE);
        cpu.ebx = irq_get_vector(reg_al());
        break;
    case 0x36:
        set_lo16(&cpu.eax, 0x40);
        set_lo16(&cpu.ebx, 0xFFFF);
        set_lo16(&cpu.ecx, 0x200);
        set_lo16(&cpu.edx, 0xFFFF);
        break;
    case 0x37:
        if (reg_al() == 0)
            set_lo8(&cpu.edx, '/');
        break;
    case 0x39: make_directory(); break;
    case 0x3A: remove_directory(); break;
    case 0x3B: change_directory(); break;
    case 0x3C: dos_open(1); break;
    case 0x3D: dos_open(0); break;
    case 0x3E: close_file(); break;
    case 0x3F: read_file(); break;
    case 0x40: write_file(); break;
    case 0x41: delete_file(); break;
    case 0x42: seek_file(); break;
    case 0x43: file_attributes(); break;
    case 0x44: device_control(); break;
    case 0x45: duplicate_handle(); break;
    case 0x47: current_directory(); break;
    case 0x48: allocate_memory(); break;
    case 0x49: break;
    case 0x4A: resize_memory(); break;
    case 0x4B: exec_program(); break;
    case 0x4C: rt_exit(reg_al());
    case 0x4D: set_lo16(&cpu.eax, dos_child_code); break;
    case 0x4E: dos_find_first(); break;
    case 0x4F: dos_find_next(); break;
    case 0x56: rename_file(); break;
    case 0x57: file_date_time(); break;
    case 0x62: set_lo16(&cpu.ebx, SEL_PSP); break;
    case 0xFF:
        if (reg_al() == 0)
            cpu.eax = 0xFFFF3447u;
        else
            not_provided();
        break;
    default: not_provided(); break;
    }
}

/* mscdex.cpp: the multiplex interrupt (int 2Fh) with the CD-ROM extensions
 * and the virtual CD.
 *
 * Drive D: is one CD whose files are the host files under cd.  A file gets a
 * place on the disc (its first LBA) the first time its directory record is
 * asked for; places are handed out in that order, with a gap of 16 sectors
 * after every file, and never change, so the guest may keep the addresses it
 * learnt.  Sector reads at those places are served from the host file, one
 * of which is kept open.  Audio requests go to the CD audio player. */
#include "mscdex.h"
#include "services.h"
#include "cdaudio.h"
#include "descriptors.h"
#include "dos.h"
#include "mem.h"

#include <stdlib.h>

#include <windows.h>

/* The optional hook of the game module that names the disc; without it the
 * volume label is "CDROM". */
const char *game_cd_label(void) __attribute__((weak));

#define CDROM_FILES 256
#define CDROM_SECTOR 2048u
#define CDROM_FIRST_LBA 1000u
#define CDROM_GAP 16u
#define CDROM_NAME_MAX 39
#define CDROM_READ_CHUNK 32u /* sectors read from the host in one go */
#define REQUEST_HEADER_SIZE 25u /* the header up to READ LONG's data read mode */

/* Status words of a device request. */
#define STATUS_DONE 0x0100u
#define STATUS_BUSY 0x0200u
#define STATUS_UNKNOWN_COMMAND 0x8103u
#define STATUS_READ_FAULT 0x810Bu
#define STATUS_GENERAL_FAILURE 0x810Cu

/* The int 2Fh error for a buffer outside the program's memory (DOS's
 * "invalid memory block address"). */
#define ERROR_BAD_BUFFER 9u

struct cdrom_file {
    char host_path[DOS_HOST_PATH_SIZE];
    u32 lba;
    u32 sectors;
    u32 size;
};

static cdrom_file cdrom_files[CDROM_FILES];
static int cdrom_file_count;
static u32 cdrom_next_lba = CDROM_FIRST_LBA;
static int cdrom_cached_index = -1;
static HANDLE cdrom_cached_handle = INVALID_HANDLE_VALUE;

/* ---- helpers ------------------------------------------------------------------ */

/* A guest buffer is read or written only when all of it lies in the
 * program's memory (below its heap top): one past the top, or one that wraps
 * at 4 GiB onto the program's start, is refused with a log line. */
static int buffer_in_program(u32 addr, u64 len) { return mem_buffer_in_program("cd", addr, len); }

/* The guest address of a real-mode segment:offset pointer (offset in the low
 * 16 bits), whatever mode the caller runs in. */
static u32 real_mode_address(u32 far_ptr) { return (far_ptr >> 16) * 16 + (far_ptr & 0xFFFF); }

static u32 red_book_to_lba(u32 v)
{
    u32 frame = v & 0xFF, second = (v >> 8) & 0xFF, minute = (v >> 16) & 0xFF;
    return minute * 4500 + second * 75 + frame - 150;
}

static void put_both16(u8 *p, u16 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static void put_both32(u8 *p, u32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (u8)(v >> (8 * i));
        p[7 - i] = (u8)(v >> (8 * i));
    }
}

/* ---- volume descriptors ------------------------------------------------------- */

static void write_volume_descriptor(u32 buf, u32 number)
{
    static u8 d[CDROM_SECTOR];
    memset(d, 0, sizeof d);
    d[0] = number == 0 ? 0x01 : 0xFF;
    memcpy(d + 1, "CD001", 5);
    d[6] = 0x01;
    if (number == 0) {
        memset(d + 8, ' ', 32);
        memset(d + 40, ' ', 32);
        const char *label = game_cd_label ? game_cd_label() : "CDROM";
        if (!label)
            label = "CDROM";
        size_t n = strlen(label);
        memcpy(d + 40, label, n > 32 ? 32 : n);
    }
    guest_write_block(buf, d, sizeof d);
}

/* ---- directory records --------------------------------------------------------- */

static int find_known_file(const char *host)
{
    for (int i = 0; i < cdrom_file_count; i++)
        if (_stricmp(cdrom_files[i].host_path, host) == 0)
            return i;
    return -1;
}

/* The size of a host file; 0 when it is missing or not a plain file. */
static int host_file_size(const char *host, u32 *size)
{
    HANDLE h = CreateFileA(host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER li;
    BOOL ok = GetFileSizeEx(h, &li);
    CloseHandle(h);
    if (!ok)
        return 0;
    *size = (u32)li.QuadPart;
    return 1;
}

static int add_file(const char *host)
{
    u32 size;
    if (cdrom_file_count >= CDROM_FILES || !host_file_size(host, &size))
        return -1;
    cdrom_file *f = &cdrom_files[cdrom_file_count];
    snprintf(f->host_path, sizeof f->host_path, "%s", host);
    f->lba = cdrom_next_lba;
    f->sectors = (u32)(((u64)size + CDROM_SECTOR - 1) / CDROM_SECTOR);
    f->size = size;
    cdrom_next_lba += f->sectors + CDROM_GAP;
    return cdrom_file_count++;
}

int cdrom_dir_entry(u32 path_addr, u32 buf)
{
    char guest_path[DOS_PATH_MAX + 1];
    char path[DOS_PATH_MAX + 3];
    char host[DOS_HOST_PATH_SIZE];
    if (!buffer_in_program(path_addr, 1))
        return -1;
    /* the path is read no further than the program's memory goes */
    u32 room = heap_top - path_addr;
    u32 size = room < sizeof guest_path ? room + 1 : (u32)sizeof guest_path;
    u32 len = guest_read_string(guest_path, size, path_addr);
    /* a path that does not end within the program's memory or within the
     * longest path names no file: cut short, it could name another */
    if (len + 1 == size && (size == room + 1 || guest_read8(path_addr + len) != 0)) {
        rt_log("cd: dir entry path at %08x runs past %u characters\n", path_addr, len);
        return 0;
    }

    const char *base = strrchr(guest_path, '\\');
    base = base ? base + 1 : guest_path;
    char name[CDROM_NAME_MAX + 1];
    snprintf(name, sizeof name, "%s;1", base);
    u32 n = (u32)strlen(name);
    /* refused before the file gets its place on the disc */
    if (!buffer_in_program(buf, n + 34))
        return -1;

    if (guest_path[0] && guest_path[1] == ':')
        snprintf(path, sizeof path, "%s", guest_path);
    else
        snprintf(path, sizeof path, "D:%s", guest_path);

    int index = -1;
    if (dos_path_exists(path, host)) {
        index = find_known_file(host);
        if (index < 0)
            index = add_file(host);
    }
    if (index < 0) {
        rt_log("cd: dir entry '%s' not found\n", guest_path);
        return 0;
    }
    const cdrom_file *f = &cdrom_files[index];

    u8 rec[CDROM_NAME_MAX + 34];
    memset(rec, 0, sizeof rec);
    rec[0] = (u8)(33 + n + (n % 2 == 0 ? 1 : 0));
    put_both32(rec + 2, f->lba);
    put_both32(rec + 10, f->size);
    static const u8 date[7] = {95, 10, 12, 0, 0, 0, 0};
    memcpy(rec + 18, date, sizeof date);
    put_both16(rec + 28, 1);
    rec[32] = (u8)n;
    memcpy(rec + 33, name, n);
    guest_write_block(buf, rec, n + 34);

    rt_log("cd: dir entry '%s' -> lba %u size %u\n", guest_path, f->lba, f->size);
    return 1;
}

/* ---- sector reads ------------------------------------------------------------------ */

static void close_cached(void)
{
    if (cdrom_cached_handle != INVALID_HANDLE_VALUE)
        CloseHandle(cdrom_cached_handle);
    cdrom_cached_handle = INVALID_HANDLE_VALUE;
    cdrom_cached_index = -1;
}

static int open_cached(int index)
{
    if (index == cdrom_cached_index)
        return 1;
    close_cached();
    HANDLE h = CreateFileA(cdrom_files[index].host_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 0);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    cdrom_cached_handle = h;
    cdrom_cached_index = index;
    return 1;
}

/* The first file in table order that holds sector s, or -1. */
static int file_of_sector(u32 s)
{
    for (int i = 0; i < cdrom_file_count; i++)
        if (s >= cdrom_files[i].lba && s - cdrom_files[i].lba < cdrom_files[i].sectors)
            return i;
    return -1;
}

/* The sectors after s (up to max, s included) that come from the same file
 * as s, or that no file holds when index is -1. */
static u32 run_length(u32 s, int index, u32 max)
{
    u32 n = 1;
    while (n < max && file_of_sector(s + n) == index)
        n++;
    return n;
}

/* Fills buf with count sectors of file index from sector s; 0 when the file
 * cannot be opened.  Bytes behind the file's end read as zeros. */
static int read_file_sectors(int index, u32 s, u32 count, u8 *buf)
{
    const cdrom_file *f = &cdrom_files[index];
    u32 bytes = count * CDROM_SECTOR;
    memset(buf, 0, bytes);
    if (!open_cached(index))
        return 0;
    u64 offset = (u64)(s - f->lba) * CDROM_SECTOR;
    u64 want = f->size > offset ? f->size - offset : 0;
    if (want > bytes)
        want = bytes;
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    if (want == 0 || !SetFilePointerEx(cdrom_cached_handle, to, 0, FILE_BEGIN))
        return 1;
    DWORD got = 0;
    ReadFile(cdrom_cached_handle, buf, (DWORD)want, &got, 0);
    return 1;
}

/* READ LONG: returns the status word without the busy bit. */
static u32 read_long(u32 header)
{
    static u8 chunk[CDROM_READ_CHUNK * CDROM_SECTOR];
    u32 count = guest_read16(header + 18);
    u32 dest = real_mode_address(guest_read32(header + 14));
    u32 start = guest_read32(header + 20);
    if (guest_read8(header + 13) == 1)
        start = red_book_to_lba(start);
    if (getenv("XQ_CDLOG"))
        rt_log("cd: read %u sectors at %u -> %08x\n", count, start, dest);
    /* The drive reads cooked sectors only (so its device status says): a raw
     * read would take 2048-byte sectors for 2352-byte ones. */
    if (guest_read8(header + 24) != 0) {
        rt_log("cd: read mode %u of %u sectors at %u refused: cooked only\n", guest_read8(header + 24), count, start);
        return STATUS_GENERAL_FAILURE;
    }
    if (!buffer_in_program(dest, (u64)count * CDROM_SECTOR))
        return STATUS_GENERAL_FAILURE;

    u32 status = STATUS_DONE;
    u32 done = 0;
    while (done < count) {
        u32 s = start + done;
        int index = file_of_sector(s);
        u32 left = count - done;
        u32 n = run_length(s, index, left < CDROM_READ_CHUNK ? left : CDROM_READ_CHUNK);
        u32 to = dest + done * CDROM_SECTOR;
        if (index < 0) {
            guest_fill(to, 0, n * CDROM_SECTOR);
        } else if (read_file_sectors(index, s, n, chunk)) {
            guest_write_block(to, chunk, n * CDROM_SECTOR);
        } else {
            rt_log("cd: cannot open '%s' for sector %u\n", cdrom_files[index].host_path, s);
            status = STATUS_READ_FAULT;
        }
        done += n;
    }
    return status;
}

void cdrom_reset(void)
{
    close_cached();
    cdrom_file_count = 0;
    cdrom_next_lba = CDROM_FIRST_LBA;
}

u32 cdrom_next_free_lba(void) { return cdrom_next_lba; }

/* ---- device requests ---------------------------------------------------------------- */

static void ioctl_input(u32 block)
{
    u32 code = guest_read8(block);
    if (cdaudio_ioctl_input(block, code))
        return;
    switch (code) {
    case 1: guest_write32(block + 2, 0); break;
    case 6: guest_write32(block + 1, 0x00000312u); break;
    case 7:
        guest_write8(block + 1, 0);
        guest_write16(block + 2, CDROM_SECTOR);
        break;
    case 8: guest_write32(block + 1, cdrom_next_lba + 1000); break;
    case 9: guest_write8(block + 1, 1); break;
    default: rt_log("cd: ioctl input %u\n", code); break;
    }
}

static void ioctl_output(u32 block)
{
    if (guest_read8(block) == 3)
        cdaudio_set_volume(guest_read8(block + 2));
}

void cdrom_device_request(u32 header)
{
    u32 command = guest_read8(header + 2);
    u32 status = STATUS_DONE;
    u32 transfer = real_mode_address(guest_read32(header + 14));
    /* A query answers with the busy bit of the moment before it reads the
     * play state: a play that ends in between then shows as busy with an
     * idle position (asked again), never as idle with a playing one. */
    int busy_before = cdaudio_busy();
    switch (command) {
    case 0x03: ioctl_input(transfer); break;
    case 0x07:
    case 0x0D:
    case 0x0E: break;
    case 0x0C: ioctl_output(transfer); break;
    case 0x80: status = read_long(header); break;
    case 0x82:
    case 0x83: break;
    case 0x84: {
        u32 start = guest_read32(header + 14);
        if (guest_read8(header + 13) == 1)
            start = red_book_to_lba(start);
        cdaudio_play(start, guest_read32(header + 18));
        break;
    }
    case 0x85: cdaudio_stop(); break;
    case 0x88: cdaudio_resume(); break;
    default:
        rt_log("cd: device request %u not provided\n", command);
        status = STATUS_UNKNOWN_COMMAND;
        break;
    }
    if (command == 0x03 ? busy_before : cdaudio_busy())
        status |= STATUS_BUSY;
    guest_write16(header + 3, (u16)status);
}

/* ---- int 2Fh ------------------------------------------------------------------------- */

void mscdex_int2f(void)
{
    u32 ax = reg_ax();
    switch (ax) {
    case 0x1500:
        set_lo16(&cpu.ebx, 1);
        set_lo16(&cpu.ecx, 3);
        break;
    case 0x1505:
        if (!buffer_in_program(addr_es(cpu.ebx), CDROM_SECTOR)) {
            reg_fail(ERROR_BAD_BUFFER);
            break;
        }
        write_volume_descriptor(addr_es(cpu.ebx), reg_dx());
        set_lo16(&cpu.eax, reg_dx() == 0 ? 1 : 0xFF);
        reg_ok();
        break;
    case 0x150B:
        set_lo16(&cpu.ebx, 0xADAD);
        set_lo16(&cpu.eax, reg_cx() == 3 ? 0x5AD8 : 0);
        break;
    case 0x150C: set_lo16(&cpu.ebx, 0x0215); break;
    case 0x150D:
        if (buffer_in_program(addr_es(cpu.ebx), 1))
            guest_write8(addr_es(cpu.ebx), 3);
        else
            reg_fail(ERROR_BAD_BUFFER);
        break;
    case 0x150F: {
        u32 buf = rm_active ? lo16(cpu.esi) * 16 + lo16(cpu.edi) : cpu.edi;
        int written = cdrom_dir_entry(addr_es(cpu.ebx), buf);
        if (written > 0) {
            set_lo16(&cpu.eax, 1);
            reg_ok();
        } else {
            reg_fail(written < 0 ? ERROR_BAD_BUFFER : 2);
        }
        break;
    }
    case 0x1510:
        if (!buffer_in_program(addr_es(cpu.ebx), REQUEST_HEADER_SIZE)) {
            reg_fail(ERROR_BAD_BUFFER);
            break;
        }
        cdrom_device_request(addr_es(cpu.ebx));
        reg_ok();
        break;
    case 0x1600:
    case 0x4300: set_lo8(&cpu.eax, 0); break;
    case 0x1686: set_lo16(&cpu.eax, 0); break;
    default: rt_log("int2f: ax=%04x not provided\n", ax); break;
    }
}

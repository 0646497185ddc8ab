/* dos_drives.cpp: DOS drives, paths, handles and the directory search.
 *
 * Drive C: is the folder hd under root_dir (writable), drive D: the folder cd
 * (the game CD, never written through a handle).  A DOS path becomes a
 * canonical DOS path (drive letter, upper case, no "." or "..") and then a
 * host path; the mapping refuses every name that the host would treat as
 * something other than a plain file or folder inside the drive's folder. */
#include "dos.h"
#include "mem.h"
#include "descriptors.h"

#include <ctype.h>
#include <stdlib.h>

#include <windows.h>

u32 dos_drive = 2;
char dos_cwd[26][DOS_CWD_SIZE];
u32 dos_dta = DOS_DEFAULT_DTA;
void *dos_handles[DOS_HANDLES];
dos_find_row dos_find_rows[DOS_FIND_ROWS];
u32 dos_find_next_row;

#define MAX_COMPONENTS 32
#define COMPONENT_MAX 63

static u32 dos_bt_opens;

/* ---- canonical paths ---------------------------------------------------- */

int dos_canonical_path(const char *path, char *out, int *drive_out)
{
    int drive = (int)dos_drive;
    const char *p = path;
    while (*p == ' ')
        p++;
    if (p[0] && p[1] == ':') {
        drive = toupper((unsigned char)p[0]) - 'A';
        p += 2;
    }
    if (drive < 0 || drive > 25)
        return 0;

    /* a working text or a folder depth past the limits names no file: cut
     * short, or with its last components dropped, it could name another */
    char work[DOS_PATH_MAX + 1];
    int length;
    if (*p == '\\' || *p == '/')
        length = snprintf(work, sizeof work, "%s", p);
    else
        length = snprintf(work, sizeof work, "%s\\%s", dos_cwd[drive], p);
    if (length < 0 || (size_t)length >= sizeof work)
        return 0;

    char comps[MAX_COMPONENTS][COMPONENT_MAX + 1];
    int kept = 0;
    int beyond = 0; /* components deeper than the kept ones, until ".." climbs back */
    const char *s = work;
    while (*s) {
        while (*s == '\\' || *s == '/')
            s++;
        if (!*s)
            break;
        const char *start = s;
        while (*s && *s != '\\' && *s != '/')
            s++;
        size_t len = (size_t)(s - start);
        if (len == 1 && start[0] == '.')
            continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            if (beyond > 0)
                beyond--;
            else if (kept > 0)
                kept--;
            continue;
        }
        if (kept >= MAX_COMPONENTS) {
            beyond++;
            continue;
        }
        if (len > COMPONENT_MAX)
            len = COMPONENT_MAX;
        for (size_t i = 0; i < len; i++)
            comps[kept][i] = (char)toupper((unsigned char)start[i]);
        comps[kept][len] = 0;
        kept++;
    }
    if (beyond > 0)
        return 0;

    /* The working text is at most 299 characters, so the result fits. */
    size_t n = 0;
    out[n++] = (char)('A' + drive);
    out[n++] = ':';
    if (kept == 0)
        out[n++] = '\\';
    for (int i = 0; i < kept; i++) {
        out[n++] = '\\';
        size_t len = strlen(comps[i]);
        memcpy(out + n, comps[i], len);
        n += len;
    }
    out[n] = 0;
    if (drive_out)
        *drive_out = drive;
    return 1;
}

/* ---- host paths ---------------------------------------------------------- */

/* Names the host opens as devices whatever folder they stand in, also with an
 * extension or blanks around them (NUL.TXT, "CON .X"). */
static int is_device_name(const char *comp)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    char base[COMPONENT_MAX + 1];
    size_t n = 0;
    while (*comp == ' ')
        comp++;
    while (comp[n] && comp[n] != '.' && n < COMPONENT_MAX) {
        base[n] = (char)toupper((unsigned char)comp[n]);
        n++;
    }
    while (n > 0 && base[n - 1] == ' ')
        n--;
    base[n] = 0;
    for (size_t i = 0; i < sizeof devices / sizeof devices[0]; i++)
        if (strcmp(base, devices[i]) == 0)
            return 1;
    /* COM1-COM9 and LPT1-LPT9, and the superscript digits 1-3 of the ANSI
     * code page that the host also takes as port numbers. */
    if (n == 4 && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0)) {
        unsigned char d = (unsigned char)base[3];
        if ((d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3)
            return 1;
    }
    return 0;
}

/* A component of a canonical path that the host takes as a plain name in the
 * folder: not only dots and blanks (which the host trims to nothing or to a
 * parent reference), no drive or stream colon, no device name. */
static int is_plain_component(const char *comp, size_t len)
{
    char buf[COMPONENT_MAX + 1];
    if (len == 0 || len > COMPONENT_MAX)
        return 0;
    int only_dots_blanks = 1;
    for (size_t i = 0; i < len; i++) {
        char c = comp[i];
        if (c == ':')
            return 0;
        if (c != '.' && c != ' ')
            only_dots_blanks = 0;
    }
    if (only_dots_blanks)
        return 0;
    memcpy(buf, comp, len);
    buf[len] = 0;
    return !is_device_name(buf);
}

/* Every component of the canonical path after "X:" is a plain name. */
static int canonical_is_plain(const char *canon)
{
    const char *s = canon + 2;
    while (*s) {
        s++; /* the backslash */
        const char *start = s;
        while (*s && *s != '\\')
            s++;
        if (s == start && !*s && start == canon + 3)
            return 1; /* the root "X:\" */
        if (!is_plain_component(start, (size_t)(s - start)))
            return 0;
    }
    return 1;
}

/* host_out = root_dir, the drive's folder and the canonical path without its
 * drive; 0 when it does not fit. */
static int host_path_of(int drive, const char *canon, char *host_out)
{
    const char *folder = drive == 2 ? "hd" : "cd";
    const char *rest = canon + 2;
    if (rest[0] == '\\' && rest[1] == 0)
        rest = ""; /* the root is the folder itself */
    int n = snprintf(host_out, DOS_HOST_PATH_SIZE, "%s\\%s%s", root_dir, folder, rest);
    return n > 0 && n < DOS_HOST_PATH_SIZE;
}

int dos_map_path(const char *path, char *host_out, int must_exist)
{
    char canon[DOS_CANON_SIZE];
    int drive;
    host_out[0] = 0;
    if (!dos_canonical_path(path, canon, &drive))
        return 0;
    if (drive != 2 && drive != 3)
        return 0;
    if (!canonical_is_plain(canon) || !host_path_of(drive, canon, host_out)) {
        host_out[0] = 0;
        return 0;
    }
    if (drive == 2)
        return 1;
    if (must_exist && GetFileAttributesA(host_out) == INVALID_FILE_ATTRIBUTES)
        return 0;
    return 2;
}

int dos_path_exists(const char *path, char *host_out)
{
    int r = dos_map_path(path, host_out, 1);
    return r == 1 || r == 2;
}

/* ---- handles ------------------------------------------------------------- */

/* Each open that fills a handle gets a serial of its own, so that an exec
 * can tell the parent's file from one the child opened into the same handle
 * after closing the parent's. */
static u32 handle_serial[DOS_HANDLES];
static u32 last_serial;

int dos_add_handle(void *host)
{
    for (int h = DOS_FIRST_FILE; h < DOS_HANDLES; h++) {
        if (!dos_handles[h]) {
            dos_handles[h] = host;
            if (++last_serial == 0)
                last_serial = 1;
            handle_serial[h] = last_serial;
            return h;
        }
    }
    return -1;
}

int dos_count_open_files(void)
{
    int n = 0;
    for (int h = DOS_FIRST_FILE; h < DOS_HANDLES; h++)
        if (dos_handles[h])
            n++;
    return n;
}

static u32 dos_open_error(DWORD err)
{
    if (err == ERROR_FILE_NOT_FOUND)
        return DOS_ERR_FILE_NOT_FOUND;
    if (err == ERROR_PATH_NOT_FOUND)
        return DOS_ERR_PATH_NOT_FOUND;
    return DOS_ERR_ACCESS_DENIED;
}

int dos_read_path(char *buf, u32 size, u32 addr)
{
    u32 n = guest_read_string(buf, size, addr);
    if (n + 1 < size || guest_read8(addr + n) == 0)
        return 1;
    rt_log("dos: path at %08x longer than %u characters refused\n", addr, size - 1);
    dos_fail(DOS_ERR_PATH_NOT_FOUND);
    return 0;
}

void dos_open(int create)
{
    char path[DOS_PATH_MAX + 1];
    char host[DOS_HOST_PATH_SIZE];
    if (!dos_read_path(path, sizeof path, addr_ds(cpu.edx)))
        return;

    int r = dos_map_path(path, host, !create);
    if (r == 0) {
        rt_log("dos: open '%s' -> not found\n", path);
        dos_fail(DOS_ERR_FILE_NOT_FOUND);
        return;
    }
    DWORD access, disposition;
    if (r == 2) {
        if (create) {
            dos_fail(DOS_ERR_ACCESS_DENIED);
            return;
        }
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
    } else if (create) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    } else {
        u32 mode = cpu.eax & 3;
        access = mode == 0 ? GENERIC_READ : mode == 1 ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
    }

    HANDLE f = CreateFileA(host, access, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, disposition,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (f == INVALID_HANDLE_VALUE) {
        u32 code = dos_open_error(GetLastError());
        rt_log("dos: open '%s' failed (%d)\n", path, (int)code);
        dos_fail(code);
        return;
    }
    int h = dos_add_handle(f);
    if (h < 0) {
        CloseHandle(f);
        dos_fail(DOS_ERR_NO_HANDLES);
        return;
    }
    rt_log("dos: open '%s' -> %d\n", path, h);
    if (getenv("XQ_BT") && dos_bt_opens < 40) {
        dos_bt_opens++;
        rt_backtrace("open");
    }
    cpu.cf = 0;
    cpu.eax = (u32)h;
}

/* ---- directory search ---------------------------------------------------- */

/* The 11-character template of a search pattern ('?' matches anything). */
static void pattern_template(const char *pattern, char tpl[11])
{
    memset(tpl, ' ', 11);
    const char *p = pattern;
    int pos = 0;
    int star = 0;
    for (; *p && *p != '.'; p++) {
        if (*p == '*') {
            for (; pos < 8; pos++)
                tpl[pos] = '?';
            star = 1;
            while (*p && *p != '.')
                p++;
            break;
        }
        if (pos < 8)
            tpl[pos++] = (char)toupper((unsigned char)*p);
    }
    if (*p == '.') {
        p++;
        pos = 8;
        for (; *p; p++) {
            if (*p == '*') {
                for (; pos < 11; pos++)
                    tpl[pos] = '?';
                break;
            }
            if (pos < 11)
                tpl[pos++] = (char)toupper((unsigned char)*p);
        }
    } else if (star) {
        tpl[8] = tpl[9] = tpl[10] = '?';
    }
}

/* The 11-character form of a host name (base and extension padded). */
static void name_form(const char *name, char form[11])
{
    memset(form, ' ', 11);
    const char *dot = strrchr(name, '.');
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        dot = 0;
    size_t base_len = dot ? (size_t)(dot - name) : strlen(name);
    for (size_t i = 0; i < base_len && i < 8; i++)
        form[i] = (char)toupper((unsigned char)name[i]);
    if (dot)
        for (size_t i = 0; dot[1 + i] && i < 3; i++)
            form[8 + i] = (char)toupper((unsigned char)dot[1 + i]);
}

static int template_matches(const char tpl[11], const char form[11])
{
    for (int i = 0; i < 11; i++)
        if (tpl[i] != '?' && tpl[i] != form[i])
            return 0;
    return 1;
}

const char *dos_find_name(const char *name, const char *short_name)
{
    const char *dos_name = short_name && short_name[0] ? short_name : name;
    return strlen(dos_name) > 12 ? 0 : dos_name;
}

static void add_find_entry(dos_find_row *row, const char *name, const WIN32_FIND_DATAA *fd, int drive)
{
    if (row->count >= DOS_FIND_ENTRIES)
        return;
    for (int i = 0; i < row->count; i++)
        if (_stricmp(row->entries[i].name, name) == 0)
            return;
    find_entry *e = &row->entries[row->count++];
    size_t n = strlen(name);
    for (size_t i = 0; i < n; i++)
        e->name[i] = (char)toupper((unsigned char)name[i]);
    e->name[n] = 0;
    if (fd->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        e->attributes = 0x10;
    else
        e->attributes = (u8)(0x20 | ((fd->dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0x01 : 0));
    if (drive == 3)
        e->attributes |= 0x01;
    e->size = fd->nFileSizeLow;
    FILETIME local;
    WORD date = 0, time = 0;
    FileTimeToLocalFileTime(&fd->ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    e->date = date;
    e->time = time;
}

void dos_fill_dta(int row_index)
{
    dos_find_row *row = &dos_find_rows[row_index & 15];
    const find_entry *e = &row->entries[row->next++];
    guest_write8(dos_dta, (u8)(row_index & 15));
    guest_write8(dos_dta + 0x15, e->attributes);
    guest_write16(dos_dta + 0x16, e->time);
    guest_write16(dos_dta + 0x18, e->date);
    guest_write32(dos_dta + 0x1A, e->size);
    guest_fill(dos_dta + 0x1E, 0, 13);
    guest_write_block(dos_dta + 0x1E, e->name, (u32)strlen(e->name));
}

void dos_find_first(void)
{
    char path[DOS_PATH_MAX + 1];
    char canon[DOS_CANON_SIZE];
    int drive;
    if (!dos_read_path(path, sizeof path, addr_ds(cpu.edx)))
        return;
    if (!dos_canonical_path(path, canon, &drive)) {
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    char *slash = strrchr(canon, '\\');
    char pattern[COMPONENT_MAX + 1];
    snprintf(pattern, sizeof pattern, "%s", slash + 1);
    *slash = 0; /* canon is now the directory: "C:" or "C:\SAVE" */

    int index = (int)(dos_find_next_row & 15);
    dos_find_next_row++;
    dos_find_row *row = &dos_find_rows[index];
    free(row->entries);
    row->entries = (find_entry *)calloc(DOS_FIND_ENTRIES, sizeof(find_entry));
    row->count = row->next = 0;
    if (!row->entries)
        rt_fatal("out of host memory for a directory search");

    if (drive != 2 && drive != 3) {
        dos_fail(DOS_ERR_NO_MORE_FILES);
        return;
    }
    /* The folder must be a plain name inside the drive's folder. */
    char host[DOS_HOST_PATH_SIZE];
    char dir_canon[DOS_CANON_SIZE];
    snprintf(dir_canon, sizeof dir_canon, "%s%s", canon, canon[2] ? "" : "\\");
    if (!canonical_is_plain(dir_canon) || !host_path_of(drive, dir_canon, host) ||
        strlen(host) + 2 >= sizeof host) {
        dos_fail(DOS_ERR_PATH_NOT_FOUND);
        return;
    }
    strcat(host, "\\*");

    char tpl[11];
    pattern_template(pattern, tpl);
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(host, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const char *name = dos_find_name(fd.cFileName, fd.cAlternateFileName);
            if (!name)
                continue;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(cpu.ecx & 0x10))
                continue;
            char form[11];
            name_form(name, form);
            if (template_matches(tpl, form))
                add_find_entry(row, name, &fd, drive);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    if (row->count == 0) {
        dos_fail(DOS_ERR_NO_MORE_FILES);
        return;
    }
    dos_fill_dta(index);
    set_lo16(&cpu.eax, 0);
    cpu.cf = 0;
}

void dos_find_next(void)
{
    int index = guest_read8(dos_dta) & 15;
    dos_find_row *row = &dos_find_rows[index];
    if (!row->entries || row->next >= row->count) {
        dos_fail(DOS_ERR_NO_MORE_FILES);
        return;
    }
    dos_fill_dta(index);
    set_lo16(&cpu.eax, 0);
    cpu.cf = 0;
}

/* ---- life cycle ---------------------------------------------------------- */

static void dos_all_cwd_root(void)
{
    for (int d = 0; d < 26; d++)
        strcpy(dos_cwd[d], "\\");
}

void dos_init_drives(void)
{
    dos_all_cwd_root();
    char hd[DOS_HOST_PATH_SIZE];
    snprintf(hd, sizeof hd, "%s\\hd", root_dir);
    CreateDirectoryA(hd, 0);
}

static void dos_close_handle(int h)
{
    CloseHandle((HANDLE)dos_handles[h]);
    dos_handles[h] = 0;
}

void dos_reset_files(void)
{
    for (int h = DOS_FIRST_FILE; h < DOS_HANDLES; h++)
        if (dos_handles[h])
            dos_close_handle(h);
    dos_drive = 2;
    dos_all_cwd_root();
    dos_dta = DOS_DEFAULT_DTA;
}

void dos_set_cwd_from_path(const char *path)
{
    if (!path || !isalpha((unsigned char)path[0]) || path[1] != ':')
        return;
    int drive = toupper((unsigned char)path[0]) - 'A';
    if (drive < 0 || drive > 25)
        return;
    dos_drive = (u32)drive;
    const char *start = path + 2;
    const char *last = strrchr(start, '\\');
    size_t len = last ? (size_t)(last - start) : 0;
    if (len > DOS_CWD_SIZE - 1)
        len = DOS_CWD_SIZE - 1;
    if (len == 0) {
        strcpy(dos_cwd[drive], "\\");
        return;
    }
    memcpy(dos_cwd[drive], start, len);
    dos_cwd[drive][len] = 0;
}

dos_snapshot *dos_save_state(void)
{
    dos_snapshot *snap = (dos_snapshot *)malloc(sizeof *snap);
    if (!snap)
        rt_fatal("out of host memory for the DOS state of an exec");
    snap->drive = dos_drive;
    memcpy(snap->cwd, dos_cwd, sizeof snap->cwd);
    snap->dta = dos_dta;
    for (int h = 0; h < DOS_HANDLES; h++)
        snap->handle_open[h] = dos_handles[h] ? handle_serial[h] : 0;
    return snap;
}

/* A handle that holds another open than before the child (one that was free,
 * or one whose file the child closed and whose number it then reused) holds
 * the child's file: it is closed, so the parent never reaches the child's
 * file through its own handle number. */
void dos_restore_state(dos_snapshot *snap, u32 child_code)
{
    for (int h = DOS_FIRST_FILE; h < DOS_HANDLES; h++)
        if (dos_handles[h] && handle_serial[h] != snap->handle_open[h])
            dos_close_handle(h);
    dos_drive = snap->drive;
    memcpy(dos_cwd, snap->cwd, sizeof dos_cwd);
    dos_dta = snap->dta;
    dos_child_code = child_code;
    free(snap);
}

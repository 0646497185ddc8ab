/* dos.h: the DOS file state (drives, current directories, handles, the
 * directory search and the disk transfer area) and the int 21h service. */
#ifndef QUENDAR_DOS_H
#define QUENDAR_DOS_H

#include "../core/rt.h"
#include "../core/regs.h"

#define DOS_HANDLES 64
#define DOS_FIRST_FILE 5            /* handles 0-4 are the standard devices */
#define DOS_CWD_SIZE 128
#define DOS_PATH_MAX 299            /* longest guest path read, without its 0 */
#define DOS_CANON_SIZE 320          /* holds any canonical path */
#define DOS_HOST_PATH_SIZE 700
#define DOS_FIND_ROWS 16
#define DOS_FIND_ENTRIES 2048
#define DOS_DEFAULT_DTA 0x1080u

/* DOS error codes. */
enum {
    DOS_ERR_FUNCTION = 1,
    DOS_ERR_FILE_NOT_FOUND = 2,
    DOS_ERR_PATH_NOT_FOUND = 3,
    DOS_ERR_NO_HANDLES = 4,
    DOS_ERR_ACCESS_DENIED = 5,
    DOS_ERR_INVALID_HANDLE = 6,
    DOS_ERR_NO_MEMORY = 8,
    DOS_ERR_INVALID_DRIVE = 0x0F,
    DOS_ERR_NO_MORE_FILES = 0x12,
    DOS_ERR_SEEK = 0x19,
};

struct find_entry {
    char name[13];
    u8 attributes;
    u32 size;
    u16 time, date;
};

struct dos_find_row {
    find_entry *entries; /* DOS_FIND_ENTRIES of them, or null */
    s32 count;
    s32 next;
};

struct dos_snapshot {
    u32 drive;
    char cwd[26][DOS_CWD_SIZE];
    u32 dta;
    u32 handle_open[DOS_HANDLES]; /* the serial of the open each handle held, 0 where it was free */
};

extern u32 dos_drive;
extern char dos_cwd[26][DOS_CWD_SIZE];
extern u32 dos_dta;
extern void *dos_handles[DOS_HANDLES]; /* host file handles, null when free */
extern dos_find_row dos_find_rows[DOS_FIND_ROWS];
extern u32 dos_find_next_row;
extern u32 dos_child_code;

/* Paths.  out holds DOS_CANON_SIZE bytes, host_out DOS_HOST_PATH_SIZE bytes.
 * dos_map_path gives 1 for C:, 2 for D:, 0 when the path has no host file:
 * a bad drive, another drive, a missing D: file when must_exist is set, or a
 * name that the host would not take as a plain name inside the drive's
 * folder (a device name, a drive or stream colon, only dots and blanks). */
int dos_canonical_path(const char *path, char *out, int *drive_out);
int dos_map_path(const char *path, char *host_out, int must_exist);
int dos_path_exists(const char *path, char *host_out);

/* Handles. */
void dos_open(int create);
int dos_add_handle(void *host);
int dos_count_open_files(void);

/* Directory search on the registers in cpu (int 21h 4Eh and 4Fh). */
void dos_find_first(void);
void dos_find_next(void);
void dos_fill_dta(int row);
/* The name a search lists for a host entry: its short 8.3 name when the host
 * has one, else its name; null when that is longer than 12 characters. */
const char *dos_find_name(const char *name, const char *short_name);

/* Life cycle. */
void dos_init_drives(void);
void dos_reset_files(void);
void dos_set_cwd_from_path(const char *path);
dos_snapshot *dos_save_state(void);
void dos_restore_state(dos_snapshot *snap, u32 child_code);

/* Failure the DOS way: CF set, the code in AX, the upper half of EAX kept. */
static inline void dos_fail(u32 code) { reg_fail(code); }

/* Reads the guest's 0-terminated path at addr into buf (size bytes with the
 * 0): 1 when all of it fits, else 0 after failing the call with "path not
 * found", since a path cut short could name another file. */
int dos_read_path(char *buf, u32 size, u32 addr);

void dos_int21(void);

#endif

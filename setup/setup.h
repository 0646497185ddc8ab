/* setup.h: the installer's shared records and the functions of its reader
 * modules (util, cdsrc, explode, unzip).  Results are 1 for success and 0
 * for failure, or an allocated buffer that the caller frees; paths are ANSI
 * strings in buffers of SETUP_PATH bytes.
 *
 * The readers are portable: they reach files only through the small host
 * file layer below, which util.cpp implements with Win32 calls on Windows and
 * with stdio/POSIX calls elsewhere (where "\" in a path means "/"), so the
 * same code also builds natively for the fuzz and reference tests. */
#ifndef QUENDAR_SETUP_H
#define QUENDAR_SETUP_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;

enum { SETUP_PATH = 520 };

/* ---- log (the setup module) ---- */

/* Formats one line (at most 1023 characters) and appends it to the setup log. */
void setup_log(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Receives every formatted line instead of the default output while set
 * (the tests capture the log with it). */
typedef void (*setup_log_hook_fn)(const char *line);
extern setup_log_hook_fn setup_log_hook;

/* ---- util: progress, files, CRC-32 ---- */

typedef void (*progress_fn)(u64 done, u64 total, void *data);

struct progress {
    u64 done;
    u64 total;
    progress_fn callback;
    void *data;
};

void progress_add(progress *p, u64 bytes);
/* done as a share of total in per mille, 0 to 1000 (0 when total is 0,
 * 1000 when done reaches or passes total). */
int progress_per_mille(u64 done, u64 total);
int path_exists(const char *path);
int is_dir(const char *path);
int make_dirs(const char *path);
int write_file(const char *path, const void *data, u64 size);
u8 *read_file(const char *path, u64 *size);
/* As read_file, but none without reading when the file is larger than limit. */
u8 *read_file_at_most(const char *path, u64 limit, u64 *size);
int copy_file(const char *source, const char *target, progress *p);
u32 crc32_buf(const void *data, u64 length);
/* Makes room for one more item in a growing array of `count` items of
 * `item` bytes (64 at first, then twice as many); 0 when out of memory. */
int array_room(void **array, u32 count, u32 *capacity, size_t item);
/* Deletes a folder with everything in it; a path that is itself a link or
 * junction loses only the link, and links inside are never followed. */
int delete_tree(const char *path);
/* 1 when the path itself is a link or junction (a reparse point). */
int is_link(const char *path);
/* 1 when a Windows path names a drive root or the root of a network share
 * once it is resolved: ".", "..", repeated and trailing separators, "\\?\"
 * and "\\.\" prefixes, volume names; an empty path counts as a root.
 * Windows builds only. */
int path_is_root(const char *path);

/* The full form of a path as Windows resolves it from the current folder,
 * without trailing separators; 0 (out empty) when it is empty or does not
 * fit.  Windows builds only. */
int path_full(const char *path, char *out);

/* The record of what an installation made.  From made_begin on, every file
 * that file_create makes new (not one it replaces) and every folder that
 * make_dirs makes is noted; made_note adds one that was made otherwise.
 * made_undo deletes the noted files, then removes the noted folders newest
 * first (a folder that holds anything else stays) and ends the record: 1
 * when all of it is gone.  made_end ends the record and keeps everything. */
void made_begin(void);
void made_note(const char *path, int is_folder);
int made_undo(void);
void made_end(void);

/* Formats into a SETUP_PATH buffer; 0 when the result does not fit (the
 * buffer then holds an empty string), so that a long path is never cut into
 * the name of another file. */
int path_format(char *out, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* 1 when a single name from an archive or image may become part of a path:
 * not empty, ".", "..", no control bytes, none of \ / : * ? " < > |, no
 * trailing dot or blank, and not a device name (CON, PRN, AUX, NUL, COM1-9,
 * LPT1-9 and COM or LPT with a superscript 1, 2 or 3, with or without an
 * extension, also with blanks before the extension). */
int safe_name(const char *name);
/* Whether Windows opens a device for this file name (in any folder): CON,
 * PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM1-9, LPT1-9, with any extension
 * and blanks around the stem. */
int device_name(const char *name);
/* Two ASCII names equal but for the case of their letters. */
int name_equal(const char *a, const char *b);

/* The host file layer.  Handles are opaque; file_open_read and file_create
 * give 0 on failure. */
void *file_open_read(const char *path);
int file_read_at(void *file, u64 pos, void *buf, u32 len); /* 1 when all len bytes were read */
int file_size_of(void *file, u64 *size);
int file_size(const char *path, u64 *size);
/* A file's or folder's identity on its volume, so that two names of one
 * file (another spelling, a link) are seen as the same file; 0 when it cannot
 * be found. */
int file_identity(const char *path, u64 id[2]);
void *file_create(const char *path);
int file_write(void *file, const void *buf, u32 len); /* 1 when all were written */
void file_close(void *file);
int file_set_normal(const char *path);

/* Lists a folder's entries ("." and ".." included) in the file system's
 * order; folder_list_open gives 0 when the folder cannot be listed. */
void *folder_list_open(const char *folder);
int folder_list_next(void *list, char *name, size_t capacity, int *is_folder);
void folder_list_close(void *list);

/* ---- cdsrc: the CD source reader and its image sheets ---- */

enum { CD_MAX_TRACKS = 99, CD_TRACK_SLOTS = 100, CD_DEPTH = 16, ISO_NAME = 64 };

struct cd_track {
    int number;
    int is_audio;
    u32 start_lba;
    u32 sectors;
    char file[SETUP_PATH];
    u64 file_offset;
    u32 sector_size;
};

struct cd_track_info {
    int number;
    int is_audio;
    u32 start_lba;
    u32 sectors;
};

struct cd_source {
    int is_image;
    char path[SETUP_PATH];
    void *image; /* host file handle of the data track's file, or 0 */
    u32 sector_size;
    u32 header_offset;
    u64 data_offset;
    u32 root_lba;
    u32 root_size;
    char description[552];
    cd_track track[CD_TRACK_SLOTS];
    int track_count;
    u64 image_size; /* bytes in the data track's file, bounding directory reads */
};

/* One entry of an ISO 9660 directory.  A file recorded in several extents
 * (multi-extent records) is one entry: lba is its first extent, size the
 * bytes of all of them, and the listing that holds it keeps the extents. */
struct iso_entry {
    char name[ISO_NAME];
    u32 lba;
    u64 size;
    int is_dir;
    u32 first_extent, extents; /* the entry's extents in its listing */
};

cd_source *cd_open(const char *path);
void cd_close(cd_source *src);
const char *cd_describe(cd_source *src);
int cd_exists(cd_source *src, const char *relative);
u64 cd_total_bytes(cd_source *src);
int cd_copy_all(cd_source *src, const char *dest, progress *p);
int cd_tracks(cd_source *src, cd_track_info *out, int max);
int cd_read_raw(cd_source *src, int track_index, u32 first, int count, void *buffer);

/* Steps shared between the source reader and the sheet readers. */
int cd_open_image(cd_source *src, const char *path);
int cd_probe(cd_source *src, u32 sector_size, u32 header_offset);
int iso_find(cd_source *src, const char *path, iso_entry *out);
/* The steps the image walks took in their maps of sectors, summed over every
 * walk (the tests bound the walk's work with it). */
extern u64 iso_walk_steps;
int cd_read_cue(cd_source *src, const char *sheet, char *data_file);
int cd_read_ccd(cd_source *src, const char *path);
int cd_read_nrg(cd_source *src, const char *path);

/* Sheet text parsers behind the readers; file_size_fn gives a file's size
 * (1) or 0 when it cannot be found. */
typedef int (*file_size_fn)(const char *path, u64 *size);
void cue_parse(cd_source *src, const char *sheet_path, const char *text, u64 len,
               file_size_fn size_of, char *data_file);
void ccd_parse(cd_source *src, const char *image_path, const char *text, u64 len,
               u64 image_sectors);
void nrg_parse(cd_source *src, const char *path, const u8 *area, u64 len, u64 data_end);

/* ---- explode: SHR container and DCL implode ---- */

u8 *shr_unpack(const u8 *data, u64 length, char *name, u64 name_capacity, u64 *out_length);
u8 *explode(const u8 *stream, u64 length, u64 *out_length);

/* ---- unzip: ZIP reader and inflate ---- */

typedef int (*zip_filter_fn)(const char *name, void *context);
typedef void (*zip_progress_fn)(u64 compressed, void *context);

int zip_extract_path(const char *zip_path, const char *dest, zip_filter_fn filter, void *context,
                     zip_progress_fn progress);
/* Bounds of one extraction; 0 in files or tries means no bound. */
struct zip_limits {
    u64 bytes; /* an entry that would take the bytes written past this is refused */
    u32 files; /* the walk ends once this many files are written */
    u32 tries; /* only the first this many entries the filter accepts are looked at */
};

/* full_path 0 keeps only each entry's last name; limits may be none.
 * An entry name longer than 259 bytes or holding a NUL is refused, never
 * cut. */
int zip_extract_ex(const char *zip_path, const char *dest, zip_filter_fn filter, void *context,
                   zip_progress_fn progress, int full_path, const zip_limits *limits);

/* Inflates a whole raw deflate stream into out (exactly out_size bytes
 * expected); 1 when the stream reaches its final block's end having filled
 * out exactly. */
int inflate_buf(const u8 *in, u64 in_size, u8 *out, u64 out_size);

/* Largest entry the reader unpacks, and the largest ratio of a deflate
 * entry's size to its compressed size. */
enum { ZIP_MAX_SIZE = 64 << 20, ZIP_MAX_RATIO = 1032 };
enum { EXPLODE_MAX_OUT = 16 << 20 };
/* The largest .SHR container that can be valid: its 226-byte header and a
 * stream that unpacks to at most EXPLODE_MAX_OUT bytes.  No code of the
 * format costs more than 14 bits per byte it gives (a coded literal: one
 * flag bit and at most 13 code bits; a copy of 2 bytes takes 14 bits, a
 * longer one less per byte), so the stream holds its 2 header bytes, 14 bits per output
 * byte and the 16-bit end code.  The unpacker reads nothing past it. */
enum { SHR_HEADER = 226, SHR_MAX_SIZE = SHR_HEADER + 2 + (14 * EXPLODE_MAX_OUT + 16 + 7) / 8 };

/* ---- game_install: what the installer knows about the game ---- */

int game_is_cd(cd_source *src);
int game_install_files(const char *cd, const char *hd);
const char *game_patch_label(void);
const char *game_patch_hint(void);
int game_patch_find(const char *folder, char *out, size_t capacity);
int game_install_patch(const char *patch, const char *hd);
u64 game_audio_bytes(cd_source *src);
int game_install_audio(cd_source *src, const char *game, progress *p);

/* The zip filters of the patch step: an entry ending in q16p.shr inside an
 * XQUPDEU1 folder, and one anywhere. */
int want_eu(const char *path, void *context);
int want_any(const char *path, void *context);

/* ---- install: installation and uninstallation ---- */

/* The installation options. */
struct opts {
    char cd[SETUP_PATH];
    char dir[SETUP_PATH];
    char patch[SETUP_PATH];
    int desktop;
    int startmenu;
};

/* A failed installation removes every file and folder that it made. */
int do_install(opts *o, progress_fn callback, void *data);
/* Turns the install folder into its full path in place (a drive root stays
 * as typed, to be refused); 0 when the full path does not fit. */
int install_resolve_dir(char *dir);
/* 1 when nothing of the installation is left; 0 when items are left or dir is
 * not an installation (then nothing is touched).  An install folder that is
 * itself a link loses only the link. */
int do_uninstall(const char *dir);
/* 1 when dir is not a drive root and holds the installer's marker, or is
 * the registered install location and holds the uninstaller. */
int is_installation(const char *dir);
/* 1 when an installation may be made in dir: not a drive root, and either an
 * installation already or holding nothing where the installation's own items
 * go (the game folder and the files uninstall removes by name); else 0 with
 * the reason, ending in a request for another folder, in why. */
int install_target_ok(const char *dir, char *why, size_t capacity);
void shortcut_paths(char *start_menu, char *desktop);
void make_link(const char *link, const char *target, const char *work_dir);
extern const char INSTALL_MARKER[];

#endif

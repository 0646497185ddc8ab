/* util.cpp: the installer's small shared routines: the progress record, path
 * tests, folder creation, whole-file reading and writing, copying with
 * progress, CRC-32, recursive deletion, name checks and the host file layer. */
#include "setup.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

static u8 buf[1 << 20]; /* file copies */
static u32 crc_tab[256];

/* The record of what an installation made: the files that file_create made
 * new and the folders that make_dirs made, in order. */
struct made_item {
    char *path;
    int is_folder;
};
static struct {
    int on;
    int lost; /* a path could not be noted */
    made_item *item;
    u32 count, capacity;
} made;

/* Reads and writes are split into blocks of at most this many bytes, so
 * that a 32-bit count never wraps. */
static const u32 IO_BLOCK = 1u << 30;

void progress_add(progress *p, u64 bytes)
{
    p->done += bytes;
    if (p->callback)
        p->callback(p->done, p->total, p->data);
}

int progress_per_mille(u64 done, u64 total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 1000;
    /* done * 1000 in 128 bits: it passes 64 bits from about 18 PB on */
    return (int)((unsigned __int128)done * 1000 / total);
}

void made_begin(void)
{
    made_end();
    made.on = 1;
}

int array_room(void **array, u32 count, u32 *capacity, size_t item)
{
    if (count < *capacity)
        return 1;
    if (*capacity > UINT32_MAX / 2)
        return 0;
    u32 grown = *capacity ? 2 * *capacity : 64;
    void *more = realloc(*array, (size_t)grown * item);
    if (!more)
        return 0;
    *array = more;
    *capacity = grown;
    return 1;
}

void made_note(const char *path, int is_folder)
{
    if (!made.on)
        return;
    size_t n = strlen(path) + 1;
    char *copy = (char *)malloc(n);
    if (!copy || !array_room((void **)&made.item, made.count, &made.capacity, sizeof(made_item))) {
        free(copy);
        made.lost = 1;
        return;
    }
    memcpy(copy, path, n);
    made.item[made.count].path = copy;
    made.item[made.count++].is_folder = is_folder != 0;
}

void made_end(void)
{
    for (u32 i = 0; i < made.count; i++)
        free(made.item[i].path);
    free(made.item);
    memset(&made, 0, sizeof made);
}

static int remove_made(const char *path, int is_folder);

int made_undo(void)
{
    int all = !made.lost;
    made.on = 0;
    /* the files first, then the folders newest first, so that each folder
     * is empty of what the run put into it when its turn comes */
    for (u32 i = 0; i < made.count; i++)
        if (!made.item[i].is_folder && !remove_made(made.item[i].path, 0))
            all = 0;
    for (u32 i = made.count; i-- > 0;)
        if (made.item[i].is_folder && !remove_made(made.item[i].path, 1))
            all = 0;
    made_end();
    return all;
}

int path_format(char *out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, SETUP_PATH, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= SETUP_PATH) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

static int ieq_prefix(const char *name, const char *device, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
        if (c != device[i])
            return 0;
    }
    return 1;
}

int name_equal(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = (char)(x - 32);
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 32);
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

/* The port number of a COM or LPT device name: a digit 1 to 9, or the
 * superscript one, two or three that Windows takes for the same device, as a
 * CP-1252 byte (B9h, B2h, B3h) or in UTF-8 (C2h followed by that byte). */
static int device_digit(const unsigned char *s, size_t n)
{
    if (n == 1)
        return (s[0] >= '1' && s[0] <= '9') || s[0] == 0xB9 || s[0] == 0xB2 || s[0] == 0xB3;
    return n == 2 && s[0] == 0xC2 && (s[1] == 0xB9 || s[1] == 0xB2 || s[1] == 0xB3);
}

int safe_name(const char *name)
{
    size_t len = strlen(name);
    if (len == 0 || !strcmp(name, ".") || !strcmp(name, ".."))
        return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || strchr("\\/:*?\"<>|", c))
            return 0;
    }
    if (name[len - 1] == '.' || name[len - 1] == ' ')
        return 0;
    return !device_name(name);
}

int device_name(const char *name)
{
    /* the stem before the first dot names the device; Windows drops the
     * blanks around it ("NUL .TXT" is NUL) */
    while (*name == ' ')
        name++;
    size_t stem = strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ')
        stem--;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *d : devices)
        if (stem == strlen(d) && ieq_prefix(name, d, stem))
            return 1;
    return stem >= 4 && (ieq_prefix(name, "COM", 3) || ieq_prefix(name, "LPT", 3)) &&
           device_digit((const unsigned char *)name + 3, stem - 3);
}

u32 crc32_buf(const void *data, u64 length)
{
    if (crc_tab[1] == 0) {
        for (u32 n = 0; n < 256; n++) {
            u32 c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crc_tab[n] = c;
        }
    }
    const u8 *p = (const u8 *)data;
    u32 crc = 0xFFFFFFFFu;
    for (u64 i = 0; i < length; i++)
        crc = crc_tab[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

/* Makes the folders of the part of path before its last backslash. */
static void make_parent_dirs(const char *path)
{
    const char *last = strrchr(path, '\\');
    if (!last)
        return;
    char parent[SETUP_PATH];
    size_t n = (size_t)(last - path);
    if (n >= sizeof parent)
        return;
    memcpy(parent, path, n);
    parent[n] = 0;
    make_dirs(parent);
}

/* ---- host file layer ---- */

#ifdef _WIN32

void *file_open_read(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? 0 : (void *)h;
}

static void *file_open_sequential(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    return h == INVALID_HANDLE_VALUE ? 0 : (void *)h;
}

int file_read_at(void *file, u64 pos, void *out, u32 len)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)pos;
    if (pos > (u64)INT64_MAX || !SetFilePointerEx((HANDLE)file, at, NULL, FILE_BEGIN))
        return 0;
    DWORD got = 0;
    return ReadFile((HANDLE)file, out, len, &got, NULL) && got == len;
}

/* One read at the current position; the count read, or -1 on failure. */
static long long file_read_next(void *file, void *out, u32 len)
{
    DWORD got = 0;
    if (!ReadFile((HANDLE)file, out, len, &got, NULL))
        return -1;
    return got;
}

int file_size_of(void *file, u64 *size)
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx((HANDLE)file, &s))
        return 0;
    *size = (u64)s.QuadPart;
    return 1;
}

int file_size(const char *path, u64 *size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    *size = ((u64)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return 1;
}

void *file_create(const char *path)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        made_note(path, 0);
    return (void *)h;
}

int file_write(void *file, const void *data, u32 len)
{
    DWORD put = 0;
    return WriteFile((HANDLE)file, data, len, &put, NULL) && put == len;
}

void file_close(void *file)
{
    if (file)
        CloseHandle((HANDLE)file);
}

int file_set_normal(const char *path)
{
    return SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL) != 0;
}

static unsigned long last_error(void)
{
    return GetLastError();
}

int path_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int is_dir(const char *path)
{
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static void create_one_dir(const char *path)
{
    if (CreateDirectoryA(path, NULL))
        made_note(path, 1);
}

/* A file or folder that the run made; a gone one counts as removed. */
static int remove_made(const char *path, int is_folder)
{
    DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES)
        return 1;
    if (is_folder)
        return RemoveDirectoryA(path) != 0;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) != 0;
}

int is_link(const char *path)
{
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

/* Removes a link or junction itself, never what it leads to. */
static int remove_link(const char *path)
{
    return RemoveDirectoryA(path) || DeleteFileA(path);
}

int delete_tree(const char *path)
{
    char pattern[SETUP_PATH];
    if (is_link(path))
        return remove_link(path);
    if (!path_format(pattern, "%s\\*", path))
        return 0;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, ".."))
                continue;
            char full[SETUP_PATH];
            if (!path_format(full, "%s\\%s", path, fd.cFileName))
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                remove_link(full);
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                delete_tree(full);
            } else {
                SetFileAttributesA(full, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full);
            }
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryA(path) != 0;
}

/* 1 when a component names no folder of its own: empty, "." or made only of
 * dots and spaces, which Windows drops from a path. */
static int empty_component(const char *c, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (c[i] != '.' && c[i] != ' ')
            return 0;
    return 1;
}

/* Counts the folders below the first root_parts components of a path in
 * which "\" is the only separator; ".." never climbs into the root. */
static int depth_below_root(const char *p, int root_parts)
{
    int parts = 0, depth = 0;
    while (*p) {
        size_t n = strcspn(p, "\\");
        if (n > 0 && parts < root_parts) {
            parts++;
        } else if (n > 0 && empty_component(p, n)) {
            /* "..", and any longer run of dots that might mean it, goes up */
            if (n >= 2 && p[1] == '.' && depth > 0)
                depth--;
        } else if (n > 0) {
            depth++;
        }
        p += n;
        while (*p == '\\')
            p++;
    }
    return depth;
}

int path_is_root(const char *path)
{
    char p[SETUP_PATH], full[SETUP_PATH];
    if (!path[0])
        return 1;
    if (!path_format(p, "%s", path))
        return 0; /* too long for any folder of the installer */
    for (char *c = p; *c; c++)
        if (*c == '/')
            *c = '\\';
    /* a drive letter alone: the installer joins its folders to the given
     * text ("C:" + "\\game"), so "C:" means the root, whatever C:'s current
     * folder is */
    if ((p[0] | 32) >= 'a' && (p[0] | 32) <= 'z' && p[1] == ':' && !p[2])
        return 1;
    /* the literal forms: \\?\UNC\server\share, \\?\C:\, \\.\C:\, \\?\Volume{...} */
    if (ieq_prefix(p, "\\\\?\\UNC\\", 8) || ieq_prefix(p, "\\\\.\\UNC\\", 8)) {
        p[6] = '\\';
        memmove(p, p + 6, strlen(p + 6) + 1); /* \\server\share... */
    } else if (ieq_prefix(p, "\\\\?\\", 4) || ieq_prefix(p, "\\\\.\\", 4) ||
               ieq_prefix(p, "\\??\\", 4)) {
        memmove(p, p + 4, strlen(p + 4) + 1);
        int drive = ((p[0] | 32) >= 'a' && (p[0] | 32) <= 'z' && p[1] == ':');
        if (!drive)
            return depth_below_root(p, 1) == 0; /* a volume or device name is the root */
        /* here "C:" is the volume itself, never C:'s current folder */
        if (depth_below_root(p, 1) == 0)
            return 1;
    }
    /* drive letters, network shares and relative paths: as Windows resolves them */
    DWORD n = GetFullPathNameA(p, sizeof full, full, 0);
    if (n == 0 || n >= sizeof full)
        return 1;
    if (full[0] == '\\' && full[1] == '\\')
        return depth_below_root(full + 2, 2) == 0;
    return depth_below_root(full, 1) == 0;
}

int path_full(const char *path, char *out)
{
    char full[SETUP_PATH];
    DWORD n = GetFullPathNameA(path, sizeof full, full, 0);
    if (!path[0] || n == 0 || n >= sizeof full) {
        out[0] = 0;
        return 0;
    }
    /* no trailing separators: the installer joins its names to the folder */
    size_t len = strlen(full);
    while (len > 3 && (full[len - 1] == '\\' || full[len - 1] == '/'))
        full[--len] = 0;
    memcpy(out, full, len + 1);
    return 1;
}

/* Folder listing: one FindFirstFileA walk per handle. */
struct folder_list {
    HANDLE find;
    WIN32_FIND_DATAA fd;
    int first;
};

void *folder_list_open(const char *folder)
{
    char pattern[SETUP_PATH];
    if (!path_format(pattern, "%s\\*", folder))
        return 0;
    folder_list *l = (folder_list *)calloc(1, sizeof *l);
    if (!l)
        return 0;
    l->find = FindFirstFileA(pattern, &l->fd);
    if (l->find == INVALID_HANDLE_VALUE) {
        free(l);
        return 0;
    }
    l->first = 1;
    return l;
}

int file_identity(const char *path, u64 id[2])
{
    /* backup semantics: a folder opens too */
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok)
        return 0;
    id[0] = info.dwVolumeSerialNumber;
    id[1] = (u64)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return 1;
}

int folder_list_next(void *list, char *name, size_t capacity, int *is_folder)
{
    folder_list *l = (folder_list *)list;
    if (!l->first && !FindNextFileA(l->find, &l->fd))
        return 0;
    l->first = 0;
    snprintf(name, capacity, "%s", l->fd.cFileName);
    *is_folder = (l->fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return 1;
}

void folder_list_close(void *list)
{
    folder_list *l = (folder_list *)list;
    FindClose(l->find);
    free(l);
}

#else /* the same layer over stdio and POSIX, "\" standing for "/" */

static void host_path(char *out, const char *path)
{
    snprintf(out, SETUP_PATH, "%s", path);
    for (char *p = out; *p; p++)
        if (*p == '\\')
            *p = '/';
}

void *file_open_read(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    if (stat(p, &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return fopen(p, "rb");
}

static void *file_open_sequential(const char *path)
{
    return file_open_read(path);
}

int file_read_at(void *file, u64 pos, void *out, u32 len)
{
    if (pos > (u64)INT64_MAX || fseeko((FILE *)file, (off_t)pos, SEEK_SET) != 0)
        return 0;
    return fread(out, 1, len, (FILE *)file) == len;
}

static long long file_read_next(void *file, void *out, u32 len)
{
    size_t got = fread(out, 1, len, (FILE *)file);
    if (got < len && ferror((FILE *)file))
        return -1;
    return (long long)got;
}

int file_size_of(void *file, u64 *size)
{
    struct stat st;
    if (fstat(fileno((FILE *)file), &st) != 0)
        return 0;
    *size = (u64)st.st_size;
    return 1;
}

int file_size(const char *path, u64 *size)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    if (stat(p, &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    *size = (u64)st.st_size;
    return 1;
}

int file_identity(const char *path, u64 id[2])
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    if (stat(p, &st) != 0)
        return 0;
    id[0] = (u64)st.st_dev;
    id[1] = (u64)st.st_ino;
    return 1;
}

void *file_create(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    int existed = lstat(p, &st) == 0;
    FILE *f = fopen(p, "wb");
    if (f && !existed)
        made_note(path, 0);
    return f;
}

int file_write(void *file, const void *data, u32 len)
{
    return fwrite(data, 1, len, (FILE *)file) == len;
}

void file_close(void *file)
{
    if (file)
        fclose((FILE *)file);
}

int file_set_normal(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    return chmod(p, 0644) == 0;
}

static unsigned long last_error(void)
{
    return (unsigned long)errno;
}

int path_exists(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    return stat(p, &st) == 0;
}

int is_dir(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

static void create_one_dir(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    if (mkdir(p, 0755) == 0)
        made_note(path, 1);
}

static int remove_made(const char *path, int is_folder)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    if (lstat(p, &st) != 0)
        return 1;
    return (is_folder ? rmdir(p) : unlink(p)) == 0;
}

void *folder_list_open(const char *folder)
{
    char p[SETUP_PATH];
    host_path(p, folder);
    return opendir(p);
}

int folder_list_next(void *list, char *name, size_t capacity, int *is_folder)
{
    struct dirent *e = readdir((DIR *)list);
    if (!e)
        return 0;
    snprintf(name, capacity, "%s", e->d_name);
    *is_folder = e->d_type == DT_DIR;
    return 1;
}

void folder_list_close(void *list)
{
    closedir((DIR *)list);
}

int is_link(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    struct stat st;
    return lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
}

int delete_tree(const char *path)
{
    char p[SETUP_PATH];
    host_path(p, path);
    if (is_link(path))
        return unlink(p) == 0; /* the link goes, its target stays */
    DIR *d = opendir(p);
    if (d) {
        struct dirent *e;
        while ((e = readdir(d)) != 0) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            char full[SETUP_PATH];
            if (!path_format(full, "%s/%s", p, e->d_name))
                continue;
            struct stat st;
            if (lstat(full, &st) == 0 && S_ISDIR(st.st_mode))
                delete_tree(full);
            else
                unlink(full); /* files and links alike: a link's target stays */
        }
        closedir(d);
    }
    return rmdir(p) == 0;
}

#endif

int make_dirs(const char *path)
{
    char p[SETUP_PATH];
    if (!path_format(p, "%s", path))
        return 0;
    /* the first three characters are the drive and its root; a shorter
     * path has no separator to stop at */
    size_t len = strlen(p);
    for (size_t i = 3; i < len; i++) {
        if (p[i] != '\\' && p[i] != '/')
            continue;
        char sep = p[i];
        p[i] = 0;
        create_one_dir(p);
        p[i] = sep;
    }
    create_one_dir(p);
    return is_dir(p);
}

int write_file(const char *path, const void *data, u64 size)
{
    make_parent_dirs(path);
    void *f = file_create(path);
    if (!f) {
        setup_log("cannot write %s (error %lu)", path, last_error());
        return 0;
    }
    const u8 *p = (const u8 *)data;
    u64 written = 0;
    while (written < size) {
        u32 n = size - written > IO_BLOCK ? IO_BLOCK : (u32)(size - written);
        if (!file_write(f, p + written, n))
            break;
        written += n;
    }
    file_close(f);
    if (written != size) {
        setup_log("write failed: %s", path);
        return 0;
    }
    return 1;
}

u8 *read_file(const char *path, u64 *size)
{
    return read_file_at_most(path, UINT64_MAX, size);
}

u8 *read_file_at_most(const char *path, u64 limit, u64 *size)
{
    void *f = file_open_read(path);
    if (!f)
        return 0;
    u64 total = 0;
    if (!file_size_of(f, &total) || total >= (u64)SIZE_MAX || total > limit) {
        file_close(f);
        return 0;
    }
    u8 *data = (u8 *)malloc((size_t)total + 1);
    if (!data) {
        file_close(f);
        return 0;
    }
    u64 got = 0;
    while (got < total) {
        u32 n = total - got > IO_BLOCK ? IO_BLOCK : (u32)(total - got);
        long long r = file_read_next(f, data + got, n);
        if (r <= 0)
            break;
        got += (u64)r;
    }
    file_close(f);
    if (got != total) {
        free(data);
        return 0;
    }
    *size = total;
    return data;
}

int copy_file(const char *source, const char *target, progress *p)
{
    make_parent_dirs(target);
    void *in = file_open_sequential(source);
    if (!in) {
        setup_log("cannot read %s", source);
        return 0;
    }
    void *out = file_create(target);
    if (!out) {
        file_close(in);
        setup_log("cannot write %s", target);
        return 0;
    }
    /* The copy reads the size the source had when it was opened, and then
     * looks for its end there: a source that grows while it is copied (or a
     * device that never ends) would otherwise be read without bound, and one
     * that shrank would leave a cut copy that counts as whole. */
    u64 size = 0, copied = 0;
    int ok = file_size_of(in, &size), changed = 0;
    while (ok && copied < size) {
        u32 want = size - copied > sizeof buf ? (u32)sizeof buf : (u32)(size - copied);
        long long n = file_read_next(in, buf, want);
        if (n <= 0 || !file_write(out, buf, (u32)n)) {
            changed = n == 0;
            ok = 0;
            break;
        }
        copied += (u64)n;
        if (p)
            progress_add(p, (u64)n);
    }
    if (ok) {
        u8 more;
        long long n = file_read_next(in, &more, 1);
        changed = n > 0;
        ok = n == 0;
    }
    file_close(in);
    file_close(out);
    if (changed)
        setup_log("%s changed while it was copied", source);
    return ok;
}

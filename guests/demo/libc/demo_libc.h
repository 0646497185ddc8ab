/* demo_libc.h: the small freestanding C library of the demo guest programs,
 * over DOS (int 21h) and the DPMI host (int 31h). */
#ifndef DEMO_LIBC_H
#define DEMO_LIBC_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

struct dos_regs {
    u32 eax, ebx, ecx, edx, esi, edi;
};

/* Both return the carry flag: 0 success, 1 failure. */
int dos_int21(struct dos_regs *r);
int dpmi_int31(struct dos_regs *r);

extern char psp_tail[128]; /* the command tail, blank first, without the CR */

void *memcpy(void *dst, const void *src, u32 n);
void *memset(void *dst, int c, u32 n);
int memcmp(const void *a, const void *b, u32 n);
u32 strlen(const char *s);
int strcmp(const char *a, const char *b);
const char *skip_blanks(const char *s);

void put_str(const char *s);          /* to standard output (handle 1) */
void put_dec(int v);
void put_hex(u32 v);
void put_line(const char *s);         /* s and a line end */

int dos_open(const char *path, int mode);       /* handle, or -error */
int dos_create(const char *path);
int dos_close(int h);
int dos_read(int h, void *buf, u32 n);          /* bytes, or -error */
int dos_write(int h, const void *buf, u32 n);
int dos_seek(int h, int origin, int offset);    /* new position, or -error */
int dos_delete(const char *path);
void dos_set_dta(void *dta);
int dos_find_first(const char *pattern, int attributes); /* 0, or error */
int dos_find_next(void);
int dos_exec(const char *path, const char *tail);       /* 0, or error */
int dos_child_code(void);
int dos_mkdir(const char *path);
int dos_chdir(const char *path);

/* DPMI memory block 0501h/0502h: linear address, or 0. */
u32 dpmi_alloc(u32 size, u32 *handle);
int dpmi_free(u32 handle);

#endif

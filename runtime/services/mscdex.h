/* mscdex.h: the virtual CD of the CD-ROM extensions.  mscdex_int2f itself is
 * declared in services.h with the other built-in interrupt services. */
#ifndef QUENDAR_MSCDEX_H
#define QUENDAR_MSCDEX_H

#include "../core/rt.h"

/* Writes the directory record of the file at the guest path into the guest
 * buffer; 1 when written, 0 when the file is not found, -1 when the path or
 * the record would lie outside the program's memory (nothing written, no
 * place handed out). */
int cdrom_dir_entry(u32 path_addr, u32 buf);
/* Carries out the device driver request at the guest address and writes its
 * status word. */
void cdrom_device_request(u32 header);

/* Closes the open CD file and forgets every file's place: the state at
 * process start, for the tests. */
void cdrom_reset(void);
/* The LBA the next new file gets. */
u32 cdrom_next_free_lba(void);

#endif

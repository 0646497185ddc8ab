/* refcpu_flags.h: the flags an instruction reads, defines and leaves undefined,
 * as IA-32 defines them. */
#ifndef REFCPU_FLAGS_H
#define REFCPU_FLAGS_H

#include <cstdint>
#include <string>

struct effect {
    uint32_t reads;  /* flags that must be defined before the instruction */
    uint32_t writes; /* flags defined afterwards */
    uint32_t undef;  /* flags undefined afterwards */
};

static const effect NOFX = {0, 0, 0};

/* The flags that condition code CC ("nz", "ge", ...) reads. */
uint32_t cond_reads(const std::string &cc);

/* What IA-32 defines after instruction OP ("add", "shl", "setnz", "jge",
 * "pushfd", ...) of width W; COUNT is the shift or rotate count before
 * masking (ignored otherwise).  Exits with a message for an unknown OP. */
effect fx(const std::string &op, int w = 32, int count = 0);

#endif

/* refcpu_image.h: a linked reference-CPU test image (an ELF32 i386 file), the
 * results of running its cases, and their comparison. */
#ifndef REFCPU_IMAGE_H
#define REFCPU_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "refcpu_layout.h"

typedef uint8_t u8;
typedef uint32_t u32;

/* One loadable segment of the image. */
struct rc_segment {
    u32 vaddr;
    std::vector<u8> bytes; /* file bytes, zero-filled up to the memory size */
};

/* One case as the image describes it. */
struct rc_case_info {
    u32 addr;
    u32 mask; /* EFLAGS bits defined after the case */
    std::string text;
    u8 input[RC_INPUT_SIZE]; /* registers, EFLAGS, then the window */
};

struct rc_image {
    std::vector<rc_segment> segments;
    u32 header_addr = 0;
    u32 header[RCH_WORDS] = {};
    std::vector<rc_case_info> cases;
};

/* What a case left: registers, EFLAGS, the window. */
struct rc_result {
    u32 regs[RC_REGS];
    u32 eflags;
    u8 mem[RC_MEM_SIZE];
};

/* Loads an ELF32 i386 executable and reads its case tables through the symbol
 * rc_header.  Returns false with a message in err on any fault. */
bool rc_load_image(const std::string &path, rc_image &img, std::string &err);

/* Reads LEN bytes at guest address ADDR of the loaded segments. */
bool rc_image_read(const rc_image &img, u32 addr, void *out, u32 len);

/* Runs every case in Unicorn. */
bool rc_run_unicorn(const rc_image &img, std::vector<rc_result> &results, std::string &err);

/* Results as text: one line per case. */
bool rc_write_results(const std::string &path, const std::vector<rc_result> &results);
bool rc_read_results(const std::string &path, std::vector<rc_result> &results, std::string &err);

/* Compares one case under its mask; on a difference appends a readable report
 * to report and returns false. */
bool rc_compare(const rc_case_info &c, size_t index, const rc_result &expect, const rc_result &actual,
                const char *expect_name, const char *actual_name, std::string &report);

#endif

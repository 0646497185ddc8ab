/* time_guest: runs a benchmark guest's entry on the reference CPU (Unicorn)
 * and times the run, for the benchmarks in bench/.
 *
 *   time_guest EXE BASE REPS   (BASE hexadecimal) prints "<milliseconds> <checksum>"
 * The repeat count goes to guest address 80000h, where the benchmark guests
 * read it; the checksum folds the 8 result words whose address the entry
 * returns, as the other runners do. */
#include "ref_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

static const uint32_t REPS_AT = 0x80000;

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: time_guest EXE BASE REPS\n");
        return 2;
    }
    uint32_t base = (uint32_t)strtoul(argv[2], nullptr, 16);
    uint32_t reps = (uint32_t)strtoul(argv[3], nullptr, 10);
    le_host_init();
    le_info info;
    if (!le_load(argv[1], &info, base)) {
        fprintf(stderr, "time_guest: cannot load %s\n", argv[1]);
        return 1;
    }
    uc_engine *uc = ref_start("time_guest", &info);
    if (!uc)
        return 1;
    uc_mem_write(uc, REPS_AT, &reps, 4);
    auto t0 = std::chrono::steady_clock::now();
    uc_err err = uc_emu_start(uc, info.entry_eip, REF_RETURN_MARK, 0, 0);
    auto t1 = std::chrono::steady_clock::now();
    if (err != UC_ERR_OK) {
        uint32_t eip = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &eip);
        fprintf(stderr, "time_guest: %s at %08x\n", uc_strerror(err), eip);
        return 1;
    }
    uint32_t eax = 0, words[8] = {0};
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    if (uc_mem_read(uc, eax, words, sizeof words) != UC_ERR_OK) {
        fprintf(stderr, "time_guest: result table at %08x is outside memory\n", eax);
        return 1;
    }
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum = sum * 31 + w;
    printf("%.3f %08x\n", std::chrono::duration<double, std::milli>(t1 - t0).count(), sum);
    uc_close(uc);
    return 0;
}

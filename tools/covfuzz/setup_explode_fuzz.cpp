// The installer's SHR containers and DCL implode streams: the bytes are the
// patch's Q16P.SHR as the user gives it (a file chosen as the patch), read
// by game_install_patch through read_shr, shr_unpack and explode, with the
// identity check of the unpacked game program; and the same bytes as a bare
// DCL stream for explode.
// build: setup/cdsrc.cpp setup/cdsheet.cpp setup/util.cpp setup/setup.cpp setup/explode.cpp
// build: setup/unzip.cpp setup/game_install.cpp -Isetup
// seeds: python3 tools/covfuzz/setup_seeds.py explode "$corpus"
#include "setup_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &root = fuzz_scratch();
    std::string patch = root + "/Q16P.SHR", hd = root + "/hd";
    fuzz_write(patch, data, size);
    mkdir(hd.c_str(), 0755);
    game_install_patch(patch.c_str(), hd.c_str());
    fuzz_expect_only(hd, {"QUENDAR.EXE"});
    fuzz_remove_tree(hd);

    // the bare stream, in a buffer of exactly its size
    uint8_t *exact = (uint8_t *)malloc(size ? size : 1);
    if (size)
        memcpy(exact, data, size);
    u64 n = 0;
    u8 *out = explode(exact, size, &n);
    if (out) {
        fuzz_check(n <= EXPLODE_MAX_OUT, "explode keeps to its cap");
        volatile u8 sum = 0;
        for (u64 i = 0; i < n; i++)
            sum += out[i];
    }
    free(out);
    char name[64];
    out = shr_unpack(exact, size, name, sizeof name, &n);
    if (out)
        fuzz_check(strlen(name) < sizeof name, "the member's name fits");
    free(out);
    free(exact);
    fuzz_expect_only(root, {"Q16P.SHR"});
    return 0;
}

// The installer's CD source reader on an image file: the bytes are the
// user's ISO 9660 image or raw BIN image (2352-byte sectors, Mode 1 or
// Mode 2), opened by cd_open and walked as an installation walks it (the
// game check, the counts, the copy of the whole tree, the rip and the
// hard-disk files made from the copied ET.SHR).
// build: setup/cdsrc.cpp setup/cdsheet.cpp setup/util.cpp setup/setup.cpp setup/explode.cpp
// build: setup/unzip.cpp setup/game_install.cpp -Isetup
// seeds: python3 tools/covfuzz/setup_seeds.py iso "$corpus"
#include "setup_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &root = fuzz_scratch();
    std::string image = root + "/case.iso";
    fuzz_write(image, data, size);
    fuzz_install_from(image.c_str(), root + "/w", 2 * (uint64_t)size);
    fuzz_expect_only(root, {"case.iso"});
    return 0;
}

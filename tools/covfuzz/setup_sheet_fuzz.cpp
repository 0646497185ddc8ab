// The installer's image sheets: a CUE sheet, a CloneCD sheet or a Nero
// file, opened by cd_open as the user's choice of image and walked as an
// installation walks it (counts, the copy of the data track's tree, the rip
// of every audio track into WAV files).  The input's first byte picks the
// kind (0 CUE, 1 CloneCD, else Nero); for CUE and CloneCD a 16-bit
// little-endian length and the sheet follow, and the rest is the one data
// file that every file a sheet may name stands for (links to one file).
// For Nero the rest is the whole .nrg file.
// build: setup/cdsrc.cpp setup/cdsheet.cpp setup/util.cpp setup/setup.cpp setup/explode.cpp
// build: setup/unzip.cpp setup/game_install.cpp -Isetup
// seeds: python3 tools/covfuzz/setup_seeds.py sheet "$corpus"
#include "setup_fuzz_common.h"

// The names the seeds' sheets give their files, each a link to data.bin.
static const char *const linked[] = {"single.bin", "decoy.bin", "multi_data.iso", "multi_02.bin", "multi_03.bin",
                                     "multi_04.bin", "multi_05.bin", "formats.bin", "formats03.wav",
                                     "formats04.mp3", "formats05.bin", "formats06.bin", "alias_a.bin", "clone.img",
                                     "alias.img", "orphan.img", "case.img", "x.bin"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &root = fuzz_scratch();
    std::string folder = root + "/s";
    static bool made;
    if (!made) {
        mkdir(folder.c_str(), 0755);
        for (const char *n : linked)
            if (symlink("data.bin", (folder + "/" + n).c_str()) != 0)
                abort();
        made = true;
    }
    if (size < 1)
        return 0;
    int kind = data[0];
    std::string sheet;
    uint64_t bound;
    if (kind == 0 || kind == 1) {
        if (size < 3)
            return 0;
        size_t len = data[1] | data[2] << 8;
        if (len > size - 3)
            len = size - 3;
        sheet = folder + (kind == 0 ? "/case.cue" : "/case.ccd");
        fuzz_write(sheet, data + 3, len);
        fuzz_write(folder + "/data.bin", data + 3 + len, size - 3 - len);
        bound = 2 * (uint64_t)(size - 3 - len);
    } else {
        sheet = folder + "/case.nrg";
        fuzz_write(sheet, data + 1, size - 1);
        bound = 2 * (uint64_t)(size - 1);
    }
    fuzz_install_from(sheet.c_str(), root + "/w", bound);
    remove(sheet.c_str());
    remove((folder + "/data.bin").c_str());
    fuzz_expect_only(root, {"s"});
    return 0;
}

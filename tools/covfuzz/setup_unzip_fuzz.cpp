// The installer's zip reader and its inflate: the bytes are the patch zip
// as the user gives it, extracted by game_install_patch (the XQUPDEU1 filter
// and then any Q16P.SHR, with the patch's bounds, the SHR unpacked and its
// identity checked), then every member extracted with and without its
// folders by zip_extract_ex.  Nothing may be written outside the folder
// given.
// build: setup/cdsrc.cpp setup/cdsheet.cpp setup/util.cpp setup/setup.cpp setup/explode.cpp
// build: setup/unzip.cpp setup/game_install.cpp -Isetup
// seeds: python3 tools/covfuzz/setup_seeds.py unzip "$corpus"
#include "setup_fuzz_common.h"

static int want_all(const char *, void *)
{
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &root = fuzz_scratch();
    std::string zip = root + "/patch.zip", hd = root + "/hd", dest = root + "/dest";
    fuzz_write(zip, data, size);
    mkdir(hd.c_str(), 0755);
    game_install_patch(zip.c_str(), hd.c_str());
    fuzz_expect_only(hd, {"QUENDAR.EXE"});
    fuzz_remove_tree(hd);

    // every member, under a bound of bytes (1 MB, so that each run stays short)
    for (int full = 0; full < 2; full++) {
        mkdir(dest.c_str(), 0755);
        const zip_limits limits = {1u << 20, 0, 0};
        zip_extract_ex(zip.c_str(), dest.c_str(), want_all, nullptr, nullptr, full, &limits);
        fuzz_check(fuzz_bytes_below(dest) <= limits.bytes, "the extraction keeps to its bound of bytes");
        fuzz_expect_only(root, {"patch.zip", "dest"});
        fuzz_remove_tree(dest);
    }
    return 0;
}

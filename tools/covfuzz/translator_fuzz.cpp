// The translator's whole pipeline on the fuzzer's bytes as an LE executable:
// image load, entries, never-returning routines, functions, rules and profile
// check (an empty profile), summaries, frame slots, emission into a private
// temporary folder (removed at exit), listing and summary line, as the
// command line runs them.  Small limits keep one input fast; a refusal with
// a reported error is a fine outcome.  Byte 38h of the MZ header (no field
// the loader reads) picks the options: bit 0 --no-summaries, 1
// --no-inner-jumps, 2 --no-frame-slots, 3 --no-low-bytes, 4 --no-call-checks,
// 5 --image, bits 6-7 the parts less one.  The project's guests have 0 there:
// the defaults.
//
// build: tools/translator/image.cpp tools/translator/profile.cpp tools/translator/rules.cpp
// build: tools/translator/analysis.cpp tools/translator/summary.cpp tools/translator/frameslots.cpp
// build: tools/translator/emit.cpp tools/translator/emit_x87.cpp
// build: tools/common/le_host.cpp runtime/core/le.cpp runtime/core/guest_access.cpp
// build: -Itools/translator -Itools/common -Iruntime/core -lZydis -lZycore
// seeds: find "${TRANSLATOR_SEEDS:-build}" -name '*.EXE' -size -64k -not -path '*prefix*' -exec cp -t "$corpus" {} + 2>/dev/null; true
#include "translator.h"

#include "le_host.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

static std::string work_dir;

static void remove_work_dir(void)
{
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

static bool make_work_dir(void)
{
    if (!work_dir.empty())
        return true;
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/translator_fuzz_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        return false;
    work_dir = tmpl;
    atexit(remove_work_dir);
    return true;
}

static bool write_input(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!make_work_dir())
        abort();
    le_host_init();
    std::string input = work_dir + "/in.exe";
    if (!write_input(input, data, size))
        abort();
    u8 options = size > 0x38 ? data[0x38] : 0;

    xl_program prog;
    prog.prefix = "fz";
    prog.limits.functions = 2000;
    prog.limits.insns = 8000;
    prog.limits.output_bytes = 24u << 20;
    prog.inner_jumps = !(options & 2);
    prog.frame_slots = !(options & 4);
    prog.low_bytes = !(options & 8);
    prog.call_checks = !(options & 16);
    xl_options opt;
    opt.out_dir = work_dir + "/out";
    opt.parts = 1 + (options >> 6);
    opt.program_name = "FZ";
    opt.host_file = "hd\\FZ.EXE";
    opt.dos_path = "C:\\FZ.EXE";
    opt.load_base = 0x400000;
    opt.emit_image = (options & 32) != 0;

    std::string err;
    if (!image_load_le(&prog.image, input, opt.load_base, &err))
        return 0;
    analyse_program(&prog);
    if (!prog.error.empty())
        return 0;
    if (!resolve_rules(&prog, &err) || !check_profile(&prog, &err))
        return 0;
    if (!(options & 1))
        compute_summaries(&prog);
    if (!emit_program(&prog, opt, &err))
        return 0;
    std::string text = "summary: " + program_summary(&prog) + "\n" + program_listing(&prog);
    if (text.empty())
        abort();
    return 0;
}

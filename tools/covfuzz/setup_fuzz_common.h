// What the installer's coverage fuzzers share: a scratch folder of their
// own (in /dev/shm when there is one), files written and trees removed
// there, and the installation's walk over a CD source as install.cpp makes
// it, with the checks that every copy stays in its folder and counts what
// it wrote.
#ifndef SETUP_FUZZ_COMMON_H
#define SETUP_FUZZ_COMMON_H

#include "setup.h"
#include "../common/fuzz_files.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static void fuzz_quiet(const char *) {}

static void fuzz_show(const char *line)
{
    fprintf(stderr, "log: %s\n", line);
}

static void fuzz_write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

static std::string fuzz_scratch_dir;

static void fuzz_scratch_remove()
{
    fuzz_remove_tree(fuzz_scratch_dir);
}

// The process's scratch folder, made once and removed when the process
// ends; the log is silenced unless COVFUZZ_LOG is set (to see what a
// reproduced case does).
static const std::string &fuzz_scratch()
{
    std::string &dir = fuzz_scratch_dir;
    if (dir.empty()) {
        setup_log_hook = getenv("COVFUZZ_LOG") ? fuzz_show : fuzz_quiet;
        char tmpl[64];
        snprintf(tmpl, sizeof tmpl, "%s/covfuzz_setup_XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
        atexit(fuzz_scratch_remove);
    }
    return dir;
}

// Aborts (a finding) unless the folder holds exactly the names given.
static void fuzz_expect_only(const std::string &folder, const std::vector<std::string> &allowed)
{
    for (const std::string &n : fuzz_names_in(folder)) {
        bool ok = false;
        for (const std::string &a : allowed)
            ok |= n == a;
        if (!ok) {
            fprintf(stderr, "unexpected %s/%s\n", folder.c_str(), n.c_str());
            abort();
        }
    }
}

static void fuzz_check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

// The installation's steps over the CD source at path (work is a folder of
// its own for the copies, made here and removed after): open, the game check, the counts, the copy of the
// data track's tree, the audio rip and the hard-disk files made from the copy.
// Every step runs whatever the game check says, to reach all the readers.
// files_bound is what the copy and the rip may write at most.
static void fuzz_install_from(const char *path, const std::string &work, uint64_t files_bound)
{
    mkdir(work.c_str(), 0755);
    cd_source *src = cd_open(path);
    if (!src) {
        fuzz_expect_only(work, {});
        rmdir(work.c_str());
        return;
    }
    cd_describe(src);
    game_is_cd(src);
    iso_entry e;
    if (src->is_image)
        iso_find(src, "D1\\D2\\D3\\DEEP.TXT", &e);
    uint64_t cd_bytes = cd_total_bytes(src), audio_bytes = game_audio_bytes(src);
    std::string cd = work + "/cd", game = work + "/game", hd = game + "/hd";
    mkdir(game.c_str(), 0755);
    progress p = {0, 0, nullptr, nullptr};
    int copied = cd_copy_all(src, cd.c_str(), &p);
    if (copied) {
        fuzz_check(p.done == cd_bytes, "the copy wrote what the count said");
        // at most: records of one name (versions "A;1" and "A;2") write one file
        fuzz_check(fuzz_bytes_below(cd) <= cd_bytes, "the copied tree holds at most what the count said");
    }
    fuzz_check(p.done <= files_bound, "the copy stays within twice the image");
    progress a = {0, 0, nullptr, nullptr};
    game_install_audio(src, game.c_str(), &a);
    fuzz_check(a.done <= audio_bytes, "the rip wrote at most what the count said");
    fuzz_check(a.done <= files_bound, "the rip stays within twice the image");
    cd_close(src);
    if (copied) {
        mkdir(hd.c_str(), 0755);
        game_install_files(cd.c_str(), hd.c_str());
    }
    fuzz_expect_only(work, {"cd", "game"});
    fuzz_expect_only(game, {"cdaudio", "hd"});
    fuzz_remove_tree(work);
}

#endif

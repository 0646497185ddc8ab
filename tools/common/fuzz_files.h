// fuzz_files.h: the folder helpers that the installer's fuzz tests and its
// coverage fuzzers share: a tree removed, the names in a folder, and the
// bytes of the files below one (what an extraction or a copy wrote).
#ifndef QUENDAR_FUZZ_FILES_H
#define QUENDAR_FUZZ_FILES_H

#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

static inline int fuzz_remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static inline void fuzz_remove_tree(const std::string &path)
{
    nftw(path.c_str(), fuzz_remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

static inline std::vector<std::string> fuzz_names_in(const std::string &folder)
{
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

// Links are counted as themselves, never followed.
static inline uint64_t fuzz_bytes_below(const std::string &folder)
{
    uint64_t total = 0;
    for (const std::string &n : fuzz_names_in(folder)) {
        std::string path = folder + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            total += S_ISDIR(st.st_mode) ? fuzz_bytes_below(path) : (uint64_t)st.st_size;
    }
    return total;
}

#endif

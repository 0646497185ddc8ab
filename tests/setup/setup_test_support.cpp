#include "setup_test_support.h"

#include "test_support.h"

#include <windows.h>

static std::vector<std::string> lines;

static void capture(const char *line)
{
    lines.push_back(line);
}

std::string fixture(const std::string &relative)
{
    return test_exe_dir() + "\\setup_fixtures\\" + relative;
}

void log_capture(void)
{
    lines.clear();
    setup_log_hook = capture;
}

const std::vector<std::string> &log_lines(void)
{
    return lines;
}

bool log_has(const std::string &text)
{
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string file_bytes(const std::string &path)
{
    return test_read_file(path);
}

static void walk(const std::string &folder, const std::string &prefix, std::map<std::string, std::string> &out)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            walk(folder + "\\" + name, prefix + name + "\\", out);
        else
            out[prefix + name] = test_read_file(folder + "\\" + name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

std::map<std::string, std::string> tree_files(const std::string &folder)
{
    std::map<std::string, std::string> out;
    walk(folder, "", out);
    return out;
}

std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        std::string name = fd.cFileName;
        if (name != "." && name != "..")
            out.push_back(name);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

#include "setup_test_support.h"

#include "test_support.h"

#include <windows.h>
#include <winioctl.h>

#include <string.h>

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

/* Makes link a junction to target; false when this system cannot. */
static bool make_junction(const std::string &link, const std::string &target)
{
    if (!CreateDirectoryA(link.c_str(), nullptr))
        return false;
    HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(link.c_str());
        return false;
    }
    std::wstring sub = L"\\??\\";
    for (char c : target)
        sub += (wchar_t)c;
    std::wstring print;
    size_t sub_bytes = sub.size() * 2, print_bytes = 0;
    std::vector<u8> rp(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
    u32 tag = IO_REPARSE_TAG_MOUNT_POINT;
    u16 data_len = (u16)(rp.size() - 8);
    memcpy(&rp[0], &tag, 4);
    memcpy(&rp[4], &data_len, 2);
    u16 fields[4] = {0, (u16)sub_bytes, (u16)(sub_bytes + 2), (u16)print_bytes};
    memcpy(&rp[8], fields, 8);
    memcpy(&rp[16], sub.data(), sub_bytes);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, rp.data(), (DWORD)rp.size(), nullptr, 0, &got, nullptr);
    CloseHandle(h);
    if (ok && is_link(link.c_str()))
        return true;
    RemoveDirectoryA(link.c_str());
    return false;
}

/* Makes link lead to the folder target: a junction where the system makes
 * them, else (under Wine) a symbolic link of the host, which Wine reports as
 * a reparse point. */
bool make_folder_link(const std::string &link, const std::string &target)
{
    if (make_junction(link, target))
        return true;
    typedef char *(CDECL * unix_name_fn)(const WCHAR *);
    unix_name_fn unix_name =
        (unix_name_fn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!unix_name)
        return false;
    std::string names[2];
    const std::string *paths[2] = {&target, &link};
    for (int i = 0; i < 2; i++) {
        std::wstring wide(paths[i]->begin(), paths[i]->end());
        char *u = unix_name(wide.c_str());
        if (!u)
            return false;
        names[i] = u;
        HeapFree(GetProcessHeap(), 0, u);
    }
    test_run_process("Z:\\bin\\ln", "-s \"" + names[0] + "\" \"" + names[1] + "\"", {});
    /* Wine does not wait for a host program: look until the link is there */
    for (int i = 0; i < 100 && !is_link(link.c_str()); i++)
        Sleep(50);
    return is_link(link.c_str());
}

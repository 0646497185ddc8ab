/* setup_probe: prints what an installation registered, for the installer's
 * script tests: every value of the uninstall entry (name, type, stored size,
 * data) and, for each shortcut that exists, its target, working folder,
 * description and icon as IShellLinkA reads them back. */
#include "setup.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdio.h>

static void dump_values(void)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\XandrelQuendar_Tesmar", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        printf("no key\n");
        return;
    }
    for (DWORD i = 0;; i++) {
        char name[256];
        BYTE data[1024];
        DWORD name_len = sizeof name, size = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &name_len, 0, &type, data, &size) != ERROR_SUCCESS)
            break;
        if (type == REG_DWORD)
            printf("value %s dword %lu %lu\n", name, (unsigned long)size, (unsigned long)*(DWORD *)data);
        else
            printf("value %s sz %lu %.*s\n", name, (unsigned long)size, (int)(size ? size - 1 : 0), (char *)data);
    }
    RegCloseKey(key);
}

static void dump_link(const char *which, const char *path)
{
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        printf("link %s none\n", which);
        return;
    }
    IShellLinkA *sl = 0;
    IPersistFile *pf = 0;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, 0, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&sl)) ||
        FAILED(sl->QueryInterface(IID_IPersistFile, (void **)&pf))) {
        printf("link %s unreadable\n", which);
        return;
    }
    WCHAR wide[SETUP_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, SETUP_PATH);
    char target[MAX_PATH] = "", dir[MAX_PATH] = "", desc[MAX_PATH] = "", icon[MAX_PATH] = "";
    int index = -1;
    if (SUCCEEDED(pf->Load(wide, STGM_READ))) {
        sl->GetPath(target, MAX_PATH, 0, 0);
        sl->GetWorkingDirectory(dir, MAX_PATH);
        sl->GetDescription(desc, MAX_PATH);
        sl->GetIconLocation(icon, MAX_PATH, &index);
    }
    printf("link %s target=%s dir=%s desc=%s icon=%s,%d\n", which, target, dir, desc, icon, index);
    pf->Release();
    sl->Release();
}

int main(void)
{
    dump_values();
    char start[SETUP_PATH], desk[SETUP_PATH];
    shortcut_paths(start, desk);
    CoInitialize(0);
    dump_link("startmenu", start);
    dump_link("desktop", desk);
    CoUninitialize();
    return 0;
}

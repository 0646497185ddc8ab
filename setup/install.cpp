/* install.cpp: builds an installation from the options in one fixed order of
 * steps (CD tree, CD music, game files, patch, main program, uninstaller,
 * uninstall entry, shortcuts) and removes it again.  Everything particular to
 * the game is asked of the game install module. */
#include "setup.h"

#ifdef _WIN32

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdio.h>
#include <string.h>

static const char UNINSTALL_KEY[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\XandrelQuendar_Tesmar";
static const char LINK_NAME[] = "Xandrel Quendar";

/* Files deleted from the install folder on uninstall, in this order: the
 * two programs and what the main program writes beside itself.  (Nothing
 * writes a setup.log there: the setup log is kept in the temporary folder, so
 * a setup.log in the install folder is someone else's and stays.) */
static const char *const uninstall_files[] = {"quendar.exe", "uninstall.exe", "quendar_pc.ini",
                                              "quendar.log"};

/* Written into the install folder early, so that even a partial tree can be
 * recognised (and only then removed) by the uninstaller. */
const char INSTALL_MARKER[] = "quendar_setup.id";

static void fail(const char *text)
{
    setup_log("ERROR: %s", text);
}

void shortcut_paths(char *start_menu, char *desktop)
{
    char programs[MAX_PATH] = "", desk[MAX_PATH] = "";
    SHGetFolderPathA(0, CSIDL_PROGRAMS, 0, SHGFP_TYPE_CURRENT, programs);
    SHGetFolderPathA(0, CSIDL_DESKTOPDIRECTORY, 0, SHGFP_TYPE_CURRENT, desk);
    if (!path_format(start_menu, "%s\\%s.lnk", programs, LINK_NAME))
        start_menu[0] = 0;
    if (!path_format(desktop, "%s\\%s.lnk", desk, LINK_NAME))
        desktop[0] = 0;
}

void make_link(const char *link, const char *target, const char *work_dir)
{
    IShellLinkA *sl = 0;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, 0, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                (void **)&sl)))
        return;
    sl->SetPath(target);
    sl->SetWorkingDirectory(work_dir);
    sl->SetDescription(LINK_NAME);
    sl->SetIconLocation(target, 0);
    IPersistFile *pf = 0;
    if (SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void **)&pf))) {
        WCHAR wide[SETUP_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, link, -1, wide, SETUP_PATH) > 0)
            pf->Save(wide, TRUE);
        pf->Release();
    }
    sl->Release();
}

static void set_string(HKEY key, const char *name, const char *value)
{
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
}

static void set_dword(HKEY key, const char *name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
}

static void write_uninstall_entry(const char *dir, u64 bytes)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, UNINSTALL_KEY, 0, 0, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        0, &key, 0) != ERROR_SUCCESS)
        return;
    char text[SETUP_PATH + 32];
    set_string(key, "DisplayName", "Xandrel Quendar (Tesmar)");
    snprintf(text, sizeof text, "\"%s\\uninstall.exe\" /uninstall", dir);
    set_string(key, "UninstallString", text);
    snprintf(text, sizeof text, "%s\\quendar.exe,0", dir);
    set_string(key, "DisplayIcon", text);
    set_string(key, "InstallLocation", dir);
    set_string(key, "Publisher", "Tesmar port (fan project)");
    set_dword(key, "EstimatedSize", (DWORD)((bytes + (20ull << 20)) / 1024));
    set_dword(key, "NoModify", 1);
    set_dword(key, "NoRepair", 1);
    RegCloseKey(key);
}

static int game_exe_resource(const void **data, DWORD *size)
{
    HRSRC res = FindResourceA(0, "GAMEEXE", MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!res)
        return 0;
    HGLOBAL mem = LoadResource(0, res);
    *size = SizeofResource(0, res);
    *data = mem ? LockResource(mem) : 0;
    return *data != 0;
}

/* The first file or link below folder at any depth, into found; 0 when the
 * folder holds only empty folders (or cannot be listed). */
static int find_file_below(const char *folder, char *found)
{
    void *list = folder_list_open(folder);
    if (!list)
        return 0;
    char name[SETUP_PATH], path[SETUP_PATH];
    int is_folder, hit = 0;
    while (!hit && folder_list_next(list, name, sizeof name, &is_folder)) {
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        if (!path_format(path, "%s\\%s", folder, name) || !is_folder || is_link(path)) {
            snprintf(found, SETUP_PATH, "%s", path[0] ? path : folder);
            hit = 1;
        } else {
            hit = find_file_below(path, found);
        }
    }
    folder_list_close(list);
    return hit;
}

int install_target_ok(const char *dir, char *why, size_t capacity)
{
    char path[SETUP_PATH], found[SETUP_PATH];
    if (path_is_root(dir)) {
        snprintf(why, capacity, "%s is the root of a drive - choose a folder on it for the game", dir);
        return 0;
    }
    /* an earlier installation (or a partial one) is repaired in place */
    if (is_installation(dir))
        return 1;
    /* uninstall removes the game folder whole and the listed files by name,
     * so neither may hold anything that this setup did not write */
    found[0] = 0;
    for (const char *name : uninstall_files)
        if (!found[0] && path_format(path, "%s\\%s", dir, name) && path_exists(path))
            snprintf(found, sizeof found, "%s", path);
    if (!found[0] && path_format(path, "%s\\game", dir) && path_exists(path)) {
        if (!is_dir(path) || is_link(path))
            snprintf(found, sizeof found, "%s", path);
        else
            find_file_below(path, found);
    }
    if (!found[0])
        return 1;
    snprintf(why, capacity,
             "%s already holds files that are not part of an installation (%s) - choose another "
             "install folder",
             dir, found);
    return 0;
}

int install_resolve_dir(char *dir)
{
    char full[SETUP_PATH];
    /* a path that the system cannot resolve (too long) would look like a
     * drive root below, and be refused as one */
    if (dir[0] && !path_full(dir, full))
        return 0;
    if (path_is_root(dir))
        return 1; /* left as typed, for the refusal to name it so */
    memcpy(dir, full, strlen(full) + 1);
    return 1;
}

/* 1 when dir is the folder outer or lies anywhere below it.  The folders are
 * compared by identity, so another spelling of a folder or a link to it
 * counts as that folder. */
static int folder_within(const char *dir, const char *outer)
{
    u64 want[2], id[2];
    char p[SETUP_PATH];
    if (!file_identity(outer, want) || !path_format(p, "%s", dir))
        return 0;
    for (;;) {
        if (file_identity(p, id) && id[0] == want[0] && id[1] == want[1])
            return 1;
        char *cut = strrchr(p, '\\');
        if (!cut || cut - p < 2 || !cut[1])
            return 0; /* the root, or the server of a share, was the last */
        if (cut == p + 2 && p[1] == ':')
            cut[1] = 0; /* "C:\": the root itself, never C:'s current folder */
        else
            *cut = 0;
    }
}

/* Copies the running program into the install folder as its uninstaller.
 * A copy that fails (a full disk) leaves no part of the file behind. */
static int copy_uninstaller(const char *dir)
{
    char self[SETUP_PATH], path[SETUP_PATH];
    DWORD n = GetModuleFileNameA(0, self, sizeof self);
    if (n == 0 || n >= sizeof self || !path_format(path, "%s\\uninstall.exe", dir)) {
        setup_log("ERROR: cannot copy the uninstaller into %s", dir);
        return 0;
    }
    if (lstrcmpiA(self, path) == 0)
        return 1; /* the installed uninstaller runs as installer into its own folder */
    int existed = path_exists(path);
    if (CopyFileA(self, path, FALSE)) {
        if (!existed)
            made_note(path, 0);
        return 1;
    }
    unsigned long error = GetLastError();
    int disk_full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    /* A copy cut short leaves a part of the file: removed.  An uninstaller
     * that was there before and that the copy refused to replace (Windows
     * refuses a read-only one) is still whole, and stays. */
    if (!existed || disk_full) {
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path);
    }
    setup_log("ERROR: cannot copy the uninstaller to %s (error %lu%s)", path, error,
              disk_full ? ", the disk is full" : "");
    return 0;
}

/* The steps that write into the install folder, from its folders to the
 * shortcuts; 0 at the first that fails (it has logged why).  The source is
 * closed on every path. */
static int install_steps(opts *o, cd_source *src, progress *p, u64 cd_bytes, u64 audio_bytes)
{
    char game[SETUP_PATH], hd[SETUP_PATH], cd[SETUP_PATH], path[SETUP_PATH];
    const void *exe;
    DWORD exe_size;

    if (!path_format(game, "%s\\game", o->dir) || !path_format(hd, "%s\\hd", game) ||
        !path_format(cd, "%s\\cd", game) || !make_dirs(hd) || !is_dir(hd)) {
        cd_close(src);
        fail("cannot create the install folder");
        return 0;
    }
    if (path_format(path, "%s\\%s", o->dir, INSTALL_MARKER) &&
        !write_file(path, "Xandrel Quendar (Tesmar)\r\n", 26)) {
        cd_close(src);
        fail("cannot create the install folder");
        return 0;
    }

    setup_log("Copying %s ...", cd_describe(src));
    if (!cd_copy_all(src, cd, p)) {
        cd_close(src);
        fail("copying the CD failed");
        return 0;
    }
    setup_log("Copying the CD music ...");
    if (!game_install_audio(src, game, p)) {
        cd_close(src);
        fail("copying the CD music failed");
        return 0;
    }
    cd_close(src);

    setup_log("Setting up the game files ...");
    if (!game_install_files(cd, hd))
        return 0;
    if (!game_install_patch(o->patch, hd))
        return 0;
    progress_add(p, 6ull << 20);

    if (!path_format(path, "%s\\quendar.exe", o->dir)) {
        setup_log("ERROR: cannot write %s\\quendar.exe", o->dir);
        return 0;
    }
    if (!game_exe_resource(&exe, &exe_size)) {
        fail("this setup does not contain the game executable");
        return 0;
    }
    if (!write_file(path, exe, exe_size))
        return 0;
    /* the uninstall entry names the uninstaller: without it there is none */
    if (!copy_uninstaller(o->dir))
        return 0;

    write_uninstall_entry(o->dir, cd_bytes + audio_bytes);

    char start_link[SETUP_PATH], desk_link[SETUP_PATH], target[SETUP_PATH];
    shortcut_paths(start_link, desk_link);
    CoInitialize(0);
    if (path_format(target, "%s\\quendar.exe", o->dir)) {
        if (o->startmenu && start_link[0])
            make_link(start_link, target, o->dir);
        if (o->desktop && desk_link[0])
            make_link(desk_link, target, o->dir);
    }
    CoUninitialize();
    return 1;
}

int do_install(opts *o, progress_fn callback, void *data)
{
    static progress p;

    if (!install_resolve_dir(o->dir)) {
        setup_log("ERROR: the install folder %s is too long - choose a shorter one", o->dir);
        return 0;
    }
    setup_log("Install to %s", o->dir);
    if (!FindResourceA(0, "GAMEEXE", MAKEINTRESOURCEA(10))) {
        fail("this setup does not contain the game executable");
        return 0;
    }
    char why[2 * SETUP_PATH + 128];
    if (!install_target_ok(o->dir, why, sizeof why)) {
        fail(why);
        return 0;
    }
    cd_source *src = cd_open(o->cd);
    if (!src) {
        fail("the CD is not a readable disc, image or folder");
        return 0;
    }
    if (!game_is_cd(src)) {
        cd_close(src);
        fail("this is not the Xandrel Quendar CD");
        return 0;
    }
    /* the copy walks the CD folder: an install folder inside it would be
     * walked too, and copied into itself folder by folder */
    if (!src->is_image && folder_within(o->dir, src->path)) {
        setup_log("ERROR: the install folder %s lies inside the CD folder %s - choose a folder "
                  "outside it",
                  o->dir, src->path);
        cd_close(src);
        return 0;
    }
    u64 cd_bytes = cd_total_bytes(src), audio_bytes = game_audio_bytes(src);
    p.done = 0;
    p.total = cd_bytes + audio_bytes + (8ull << 20);
    p.callback = callback;
    p.data = data;

    /* a failed run takes away every file and folder it made, so the disk
     * is as it was; files it replaced (a repair) stay replaced */
    made_begin();
    if (!install_steps(o, src, &p, cd_bytes, audio_bytes)) {
        if (made_undo())
            setup_log("Removed the files and folders that this installation made in %s.", o->dir);
        else
            setup_log("Some of the files and folders that this installation made in %s could not "
                      "be removed.",
                      o->dir);
        return 0;
    }
    made_end();

    progress_add(&p, 2ull << 20);
    setup_log("Done.");
    return 1;
}

/* The folder without trailing separators, for comparing. */
static void trim_dir(char *out, const char *dir)
{
    snprintf(out, SETUP_PATH, "%s", dir);
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == '\\' || out[n - 1] == '/'))
        out[--n] = 0;
}

static int registered_location(const char *dir)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, UNINSTALL_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    char value[SETUP_PATH + 1] = "";
    DWORD size = SETUP_PATH, type = 0;
    LONG r = RegQueryValueExA(key, "InstallLocation", 0, &type, (BYTE *)value, &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return 0;
    value[size < (DWORD)SETUP_PATH ? size : (DWORD)SETUP_PATH] = 0;
    char a[SETUP_PATH], b[SETUP_PATH];
    trim_dir(a, value);
    trim_dir(b, dir);
    return a[0] && lstrcmpiA(a, b) == 0;
}

/* 1 when the shortcut's target is the main program in dir. */
static int link_leads_into(const char *link, const char *dir)
{
    char bare[SETUP_PATH], expect[SETUP_PATH], target[MAX_PATH] = "";
    trim_dir(bare, dir);
    if (!path_format(expect, "%s\\quendar.exe", bare) || !path_exists(link))
        return 0;
    IShellLinkA *sl = 0;
    IPersistFile *pf = 0;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, 0, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                (void **)&sl)))
        return 0;
    WCHAR wide[SETUP_PATH];
    if (SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void **)&pf))) {
        if (MultiByteToWideChar(CP_ACP, 0, link, -1, wide, SETUP_PATH) > 0 &&
            SUCCEEDED(pf->Load(wide, STGM_READ)))
            sl->GetPath(target, sizeof target, 0, SLGP_RAWPATH);
        pf->Release();
    }
    sl->Release();
    return target[0] && lstrcmpiA(target, expect) == 0;
}

int is_installation(const char *dir)
{
    char marker[SETUP_PATH], uninstaller[SETUP_PATH];
    if (path_is_root(dir))
        return 0;
    if (path_format(marker, "%s\\%s", dir, INSTALL_MARKER) && path_exists(marker))
        return 1;
    /* the entry outlives a folder deleted by hand, and a new folder of the
     * user's may take its name: it vouches for the folder only while the
     * uninstaller that it names is there */
    return registered_location(dir) && path_format(uninstaller, "%s\\uninstall.exe", dir) &&
           path_exists(uninstaller) && !is_dir(uninstaller);
}

/* 1 when none of the installed items (the data root and the listed files)
 * is left in dir; the marker is not counted. */
static int items_gone(const char *dir)
{
    char path[SETUP_PATH];
    if (path_format(path, "%s\\game", dir) && path_exists(path))
        return 0;
    for (const char *name : uninstall_files)
        if (path_format(path, "%s\\%s", dir, name) && path_exists(path))
            return 0;
    return 1;
}

/* Deletes one file of the installation, read-only or not (as the files of
 * the game folder are), so that no leftover outlives the uninstaller that
 * could remove it.  A link loses only itself, its target's attributes stay. */
static int delete_plain_file(const char *path)
{
    if (!is_dir(path) && !is_link(path))
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) != 0;
}

int do_uninstall(const char *dir)
{
    char path[SETUP_PATH], start_link[SETUP_PATH], desk_link[SETUP_PATH];
    if (!is_installation(dir)) {
        setup_log("%s is not a Xandrel Quendar installation - nothing was removed.", dir);
        return 0;
    }
    /* the shortcuts and the entry have one name for every installation:
     * they go only when they are this folder's, not a later installation's
     * elsewhere */
    shortcut_paths(start_link, desk_link);
    CoInitialize(0);
    if (start_link[0] && link_leads_into(start_link, dir))
        DeleteFileA(start_link);
    if (desk_link[0] && link_leads_into(desk_link, dir))
        DeleteFileA(desk_link);
    CoUninitialize();
    if (registered_location(dir))
        RegDeleteKeyA(HKEY_CURRENT_USER, UNINSTALL_KEY);
    char bare[SETUP_PATH];
    trim_dir(bare, dir); /* a trailing separator would look through a link */
    if (is_link(bare)) {
        /* the folder itself is a link or junction: only the link goes */
        setup_log("%s is a link - only the link is removed, not the folder it leads to", dir);
        return delete_tree(bare);
    }
    if (path_format(path, "%s\\game", dir))
        delete_tree(path);
    for (const char *name : uninstall_files)
        if (path_format(path, "%s\\%s", dir, name))
            delete_plain_file(path);
    /* the marker goes last, so a folder with leftovers stays removable */
    int clean = items_gone(dir);
    if (clean && path_format(path, "%s\\%s", dir, INSTALL_MARKER) && path_exists(path) &&
        !delete_plain_file(path))
        clean = 0;
    RemoveDirectoryA(dir);
    return clean;
}

#endif

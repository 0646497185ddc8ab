/*
 * Gives each DOS test a fresh temporary root with a cd folder and drives, guest memory, an empty
 * log and zeroed registers. It also provides helpers that load registers the way generated code
 * does, call dos_int21 and return CF.
 */
#include "dos_fixture.h"

#include <stdlib.h>
#include <windows.h>

void DosTest::SetUp()
{
    test_guest_memory();
    root = test_temp_dir("dos");
    hd = root + "\\hd";
    cd = root + "\\cd";
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    CreateDirectoryA(cd.c_str(), 0);
    dos_init_drives();
    dos_reset_files();
    dos_dta = DTA_ADDR;
    // The log is started before cpu is zeroed and XQ_IOLOG and XQ_BT are cleared. A test that set
    // those variables and failed early cannot leak extra log lines into the next test.
    test_log_begin();
    memset(&cpu, 0, sizeof cpu);
    _putenv("XQ_IOLOG=");
    _putenv("XQ_BT=");
}

void DosTest::TearDown()
{
    dos_reset_files();
}

void DosTest::make_file(const std::string &rel, const std::string &content)
{
    test_write_file(root + "\\" + rel, content.data(), content.size());
}

std::string DosTest::host_text(const std::string &rel)
{
    return test_read_file(root + "\\" + rel);
}

bool DosTest::host_exists(const std::string &rel)
{
    return GetFileAttributesA((root + "\\" + rel).c_str()) != INVALID_FILE_ATTRIBUTES;
}

u32 DosTest::call_path(u32 ax, const char *path)
{
    put_guest_string(PATH_ADDR, path);
    // Only AX is replaced, so tests can preset the upper half and see it kept, as with 0xABCD0000
    // | 2 after a failed open.
    cpu.eax = (cpu.eax & 0xFFFF0000u) | ax;
    cpu.edx = PATH_ADDR;
    dos_int21();
    return cpu.cf;
}

int DosTest::open_file(const char *path, u32 mode)
{
    // The access mode lands in AL, so mode 2 gives AX = 3D02h.
    return call_path(0x3D00 | mode, path) ? -1 : (int)cpu.eax;
}

int DosTest::create_file(const char *path)
{
    cpu.ecx = 0;
    return call_path(0x3C00, path) ? -1 : (int)cpu.eax;
}

u32 DosTest::call(u32 eax, u32 ebx, u32 ecx, u32 edx)
{
    cpu.eax = eax;
    cpu.ebx = ebx;
    cpu.ecx = ecx;
    cpu.edx = edx;
    dos_int21();
    return cpu.cf;
}

long DosTest::read_handle(u32 h, u32 count, u32 addr)
{
    return call(0x3F00, h, count, addr) ? -1 : (long)cpu.eax;
}

long DosTest::write_handle(u32 h, const std::string &data, u32 addr)
{
    guest_write_block(addr, data.data(), (u32)data.size());
    return call(0x4000, h, (u32)data.size(), addr) ? -1 : (long)cpu.eax;
}

void put_guest_string(u32 addr, const char *s)
{
    // The length includes the terminating 0 byte, which the DOS side needs to find the path's end.
    guest_write_block(addr, s, (u32)strlen(s) + 1);
}

std::string get_guest_string(u32 addr)
{
    char buf[1024];
    guest_read_string(buf, sizeof buf, addr);
    return buf;
}

std::string get_guest_bytes(u32 addr, u32 len)
{
    std::string s(len, 0);
    guest_read_block(&s[0], addr, len);
    return s;
}

#include "cd_fixture.h"
#include "mem.h"

#include <stdlib.h>
#include <windows.h>

std::string pattern(u32 seed, u32 size)
{
    std::string s(size, '\0');
    for (u32 i = 0; i < size; i++)
        s[i] = (char)pattern_byte(seed, i);
    return s;
}

std::string track_file(u32 start, u32 sectors)
{
    std::string s(44 + (size_t)sectors * 2352, '\0');
    u32 data = sectors * 2352;
    auto put32 = [&](size_t at, u32 v) { for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i)); };
    auto put16 = [&](size_t at, u32 v) { s[at] = (char)v; s[at + 1] = (char)(v >> 8); };
    memcpy(&s[0], "RIFF", 4);
    put32(4, data + 36);
    memcpy(&s[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 176400);
    put16(32, 4);
    put16(34, 16);
    memcpy(&s[36], "data", 4);
    put32(40, data);
    for (u32 sec = 0; sec < sectors; sec++)
        for (u32 f = 0; f < 588; f++) {
            size_t at = 44 + (size_t)sec * 2352 + f * 4;
            put16(at, (u16)stamp_left(f));
            put16(at + 2, (u16)stamp_right(start + sec));
        }
    return s;
}

void put_string(u32 addr, const char *s) { guest_write_block(addr, s, (u32)strlen(s) + 1); }

std::string guest_bytes(u32 addr, u32 len)
{
    std::string s(len, '\0');
    guest_read_block(&s[0], addr, len);
    return s;
}

void CdTest::SetUp()
{
    test_guest_memory();
    heap_top = HEAP_BASE; /* the program's memory: everything below */
    root = test_temp_dir("cd");
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    CreateDirectoryA((root + "\\cd").c_str(), 0);
    CreateDirectoryA((root + "\\cdaudio").c_str(), 0);
    dos_init_drives();
    dos_reset_files();
    cdrom_reset();
    cdaudio_close();
    rm_active = 0;
    test_log_begin();
    memset(&cpu, 0, sizeof cpu);
    _putenv("XQ_CDLOG=");
}

void CdTest::TearDown()
{
    cdrom_reset();
    cdaudio_close();
    dos_reset_files();
}

void CdTest::make_file(const std::string &rel, const std::string &content)
{
    std::string path = root + "\\" + rel;
    for (size_t i = root.size() + 1; i < path.size(); i++)
        if (path[i] == '\\')
            CreateDirectoryA(path.substr(0, i).c_str(), 0);
    test_write_file(path, content.data(), content.size());
}

void CdTest::int2f(u32 ax)
{
    cpu.eax = (cpu.eax & 0xFFFF0000u) | ax;
    mscdex_int2f();
}

u32 CdTest::dir_entry(const char *path, u32 buf)
{
    put_string(PATH_AT, path);
    cpu.ebx = PATH_AT;
    cpu.edi = buf;
    int2f(0x150F);
    return cpu.cf;
}

u32 CdTest::request(u8 command, u32 at14, u32 at18, u32 at20, u8 mode)
{
    guest_fill(REQ_AT, 0, 32);
    guest_write8(REQ_AT, 26);
    guest_write8(REQ_AT + 2, command);
    guest_write16(REQ_AT + 3, 0xEEEE);
    guest_write8(REQ_AT + 13, mode);
    guest_write32(REQ_AT + 14, at14);
    if (command == 0x80) {
        guest_write16(REQ_AT + 18, (u16)at18);
        guest_write32(REQ_AT + 20, at20);
    } else {
        guest_write32(REQ_AT + 18, at18);
    }
    cpu.ebx = REQ_AT;
    cpu.cf = 1;
    int2f(0x1510);
    EXPECT_EQ(cpu.cf, 0u);
    return guest_read16(REQ_AT + 3);
}

u32 CdTest::ioctl_in(u8 code, u8 arg)
{
    guest_fill(BLOCK_AT, 0xEE, 16);
    guest_write8(BLOCK_AT, code);
    guest_write8(BLOCK_AT + 1, arg);
    return request(0x03, (BLOCK_AT >> 4) << 16);
}

u32 CdTest::ioctl_out(u8 code, u8 arg2)
{
    guest_fill(BLOCK_AT, 0, 16);
    guest_write8(BLOCK_AT, code);
    guest_write8(BLOCK_AT + 2, arg2);
    return request(0x0C, (BLOCK_AT >> 4) << 16);
}

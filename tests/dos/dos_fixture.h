/* dos_fixture.h: a fresh drive set (root_dir with hd and cd folders in a
 * temporary folder) for every DOS test, and int 21h calls made the way
 * generated code makes them: registers in cpu, then dos_int21. */
#ifndef QUENDAR_DOS_FIXTURE_H
#define QUENDAR_DOS_FIXTURE_H

#include "test_support.h"
#include "dos.h"

#include <gtest/gtest.h>
#include <string>

/* Guest addresses the tests use. */
#define PATH_ADDR 0x20000u
#define PATH2_ADDR 0x20800u
#define BUF_ADDR 0x30000u
#define DTA_ADDR 0x40000u

class DosTest : public ::testing::Test {
protected:
    std::string root, hd, cd;

    void SetUp() override;
    void TearDown() override;

    /* A host file under the root folder ("hd\\X.DAT"). */
    void make_file(const std::string &rel, const std::string &content);
    std::string host_text(const std::string &rel);
    bool host_exists(const std::string &rel);

    /* int 21h with AX and the path at DS:EDX; returns CF. */
    u32 call_path(u32 ax, const char *path);
    /* Opens (AH 3Dh, mode al) or creates (AH 3Ch); the handle or -1 with AX
     * holding the error. */
    int open_file(const char *path, u32 mode);
    int create_file(const char *path);
    u32 call(u32 eax, u32 ebx = 0, u32 ecx = 0, u32 edx = 0);
    /* Reads or writes through handle h; returns EAX, or -1 on CF. */
    long read_handle(u32 h, u32 count, u32 addr = BUF_ADDR);
    long write_handle(u32 h, const std::string &data, u32 addr = BUF_ADDR);
};

void put_guest_string(u32 addr, const char *s);
std::string get_guest_string(u32 addr);
std::string get_guest_bytes(u32 addr, u32 len);

#endif

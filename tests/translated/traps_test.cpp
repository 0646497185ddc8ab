/* Traps that end the program, run in a child process: the exit code and the
 * fatal line in its log. */
#include "test_support.h"

#include <gtest/gtest.h>

struct trap_case {
    const char *routine;
    const char *log_text;
};

class Trap : public ::testing::TestWithParam<trap_case> {};

TEST_P(Trap, EndsTheProgramWithItsReport)
{
    const trap_case &c = GetParam();
    std::string log = test_temp_dir("trap") + "\\probe.log";
    int code = test_run_process(test_exe_dir() + "\\traps_probe.exe", c.routine, {"XQ_LOG=" + log, "XQ_HIDDEN=1"});
    EXPECT_EQ(code, 1);
    std::string text = test_read_file(log);
    EXPECT_NE(text.find(c.log_text), std::string::npos) << text;
    EXPECT_EQ(text.find("routine came back"), std::string::npos);
}

static const trap_case trap_cases[] = {
    {"400100", "FATAL: divide error at 00400102\n"},
    {"400200", "FATAL: divide error at 0040020c\n"},
    {"400300", "FATAL: divide error at 0040030b\n"},
    {"400400", "unimplemented instruction at 00400400: hlt\nFATAL: fell off the end of a block at 00400400\n"},
    {"400500", "FATAL: noreturn call returned at 00400500\n"},
    {"400600", "FATAL: execution reached undecodable code at 12345678\n"},
    {"400700", "FATAL: jump to unknown code 12345678 from 0040070a\n"},
    {"400740", "FATAL: call to unknown code 12345678 from 0040074a\n"},
    {"400760", "FATAL: call to unknown code 12345678 from 00400765\n"},
    {"400900", "FATAL: divide error at 00400906\n"},
    {"400a00", "FATAL: divide error at 00400a0c\n"},
    {"400b00", "FATAL: divide error at 00400b07\n"
               "regs: eax=00000000 ecx=00000000 edx=00000000 ebx=00000000 esp=0008fffc ebp=00000000 esi=00000000 edi=00000000\n"},
    {"400c00", "FATAL: divide error at 00400c0c\n"},
    {"400d00", "FATAL: divide error at 00400d0c\n"},
    {"400e00", "FATAL: divide error at 00400e0d\n"},
    {"400f00", "FATAL: divide error at 00400f07\n"},
    {"401000", "FATAL: divide error at 00401007\n"},
    {"401100", "FATAL: divide error at 0040110c\n"},
    {"401200", "FATAL: divide error at 00401207\n"},
};

INSTANTIATE_TEST_SUITE_P(Traps, Trap, ::testing::ValuesIn(trap_cases));

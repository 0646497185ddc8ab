/* test_support.h: what the Windows tests share: guest memory set up once per
 * process, a captured log, a test program descriptor, temporary folders and
 * child processes. */
#ifndef QUENDAR_TEST_SUPPORT_H
#define QUENDAR_TEST_SUPPORT_H

#include "rt.h"

#include <string>
#include <vector>

/* Reserves guest memory, installs the exception handler and fills the parity
 * table, once per process. */
void test_guest_memory(void);

/* A copy of the guest bytes [addr, addr + len). */
std::vector<u8> test_guest_bytes(u32 addr, u32 len);

/* Fills guest [addr, addr + len) with a byte no loader or service writes
 * there by itself (A5h), and tells whether a range still holds only it. */
void test_guest_mark(u32 addr, u32 len);
bool test_guest_marked(u32 addr, u32 len);

/* Makes code_map and hook_table those of a test program. */
void test_use_program(const code_map_entry *map, u32 count, const native_hook *hooks);

/* The start of a test of translated routines: guest memory ready, the
 * program's image loaded (load_image), its map and hooks current, cpu
 * cleared with esp at stack_top and the x87 control word 37Fh, no pending
 * return, no poll request. */
void test_start_translated(void (*load_image)(void), const guest_program *prog, u32 stack_top);

/* Loads the LE guest exe_name that lies beside the test executable, makes
 * prog current and runs it from its entry with esp 90000h and the given poll
 * request. Checks that the stack is as before and that no unimplemented
 * instruction was met; returns eax (the guest's result table), 0 when it
 * could not load. */
u32 test_run_le_guest(const char *exe_name, const guest_program *prog, u32 poll);

/* How a guest run by test_run_le_guest_polled meets the periodic service:
 * not at all, through a poll requested before the run (the first backward
 * branch stores, calls the service and reloads), or with the request kept set
 * by another thread for the whole run (every backward branch does). */
enum test_poll_mode { TEST_POLL_NONE, TEST_POLL_ONCE, TEST_POLL_ALWAYS };

/* test_run_le_guest with the interrupt controller reset and the service met
 * as poll says.  Returns the guest's result table, 0 when the run failed (a
 * failure new to the current test then carries the log). */
u32 test_run_le_guest_polled(const char *exe_name, const guest_program *prog, test_poll_mode poll);

/* Compares count words of guest memory at table with expected. */
void test_expect_table(u32 table, const u32 *expected, size_t count);

/* Sends rt_log to a fresh temporary file; test_log_text returns what was
 * logged since. */
void test_log_begin(void);
std::string test_log_text(void);

/* Sends rt_log to a file of a fixed name in the temporary folder and returns
 * its path: a death test's child process, which runs the test body again,
 * logs to the same file, which the parent then reads. */
std::string test_log_fixed(const char *name);

/* A new empty folder under the temporary folder (Windows path). */
std::string test_temp_dir(const char *tag);
std::string test_read_file(const std::string &path);
void test_write_file(const std::string &path, const void *data, size_t size);

/* The folder of the running test executable. */
std::string test_exe_dir(void);

/* Runs a program with extra environment entries ("NAME=value", or "!NAME"
 * to leave NAME out of the child's environment) and waits for it, in the
 * working folder cwd (empty: this process's own); returns its exit code, or
 * -1 when it could not be started.  A program still running after
 * TEST_PROCESS_WAIT_MS is a failure: it is ended, and TEST_PROCESS_HUNG is
 * returned. */
#define TEST_PROCESS_WAIT_MS 120000u
#define TEST_PROCESS_HUNG 0xDEADu
int test_run_process(const std::string &exe, const std::string &args,
                     const std::vector<std::string> &env, const std::string &cwd = "");

#endif

#include "test_support.h"
#include "le.h"
#include "machine.h"
#include "x87.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <windows.h>

void rt_fill_parity_table(void);

void test_guest_memory(void)
{
    static int done;
    if (done)
        return;
    done = 1;
    fpu_host_init();
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    rt_fill_parity_table();
}

void test_use_program(const code_map_entry *map, u32 count, const native_hook *hooks)
{
    rt_use_code_map(map, count);
    hook_table = hooks;
}

void test_start_translated(void (*load_image)(void), const guest_program *prog, u32 stack_top)
{
    test_guest_memory();
    load_image();
    test_use_program(prog->map, *prog->map_count, prog->hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = stack_top;
    cpu.fpu_control = 0x37F;
    pending_ret = 0;
    poll_flag = 0;
}

static std::string log_path;

std::vector<u8> test_guest_bytes(u32 addr, u32 len)
{
    std::vector<u8> v(len);
    guest_read_block(v.data(), addr, len);
    return v;
}

#define GUEST_MARK 0xA5

void test_guest_mark(u32 addr, u32 len) { guest_fill(addr, GUEST_MARK, len); }

bool test_guest_marked(u32 addr, u32 len)
{
    for (u32 i = 0; i < len; i++)
        if (guest_read8(addr + i) != GUEST_MARK)
            return false;
    return true;
}

std::string test_temp_dir(const char *tag)
{
    static unsigned counter;
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char dir[MAX_PATH + 64];
    /* Wine hands the same process ids out again in every run, so a folder of
     * that name may be left from an earlier run: take the next fresh one. */
    do
        snprintf(dir, sizeof dir, "%squendar_test_%lu_%s_%u", base, GetCurrentProcessId(), tag, counter++);
    while (!CreateDirectoryA(dir, 0) && GetLastError() == ERROR_ALREADY_EXISTS);
    return dir;
}

void test_log_begin(void)
{
    rt_log_flush();
    if (log_file)
        fclose(log_file);
    log_path = test_temp_dir("log") + "\\test.log";
    log_file = fopen(log_path.c_str(), "wb+");
}

std::string test_log_fixed(const char *name)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    log_path = std::string(dir) + name;
    rt_log_flush();
    if (log_file)
        fclose(log_file);
    log_file = fopen(log_path.c_str(), "wb+");
    return log_path;
}

std::string test_log_text(void)
{
    if (!log_file)
        return "";
    rt_log_flush();
    fflush(log_file);
    return test_read_file(log_path);
}

std::string test_read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

void test_write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(data, 1, size, f);
    fclose(f);
}

std::string test_exe_dir(void)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(0, path, sizeof path);
    path[n < sizeof path ? n : sizeof path - 1] = 0;
    char *slash = strrchr(path, '\\');
    if (slash)
        *slash = 0;
    return path;
}

/* Builds an environment block of the current environment plus the given
 * entries (later entries win because the child looks up the first match, so
 * the extra ones go first). */
static std::vector<char> environment_with(const std::vector<std::string> &extra)
{
    std::vector<char> block;
    for (const std::string &e : extra) {
        if (e[0] == '!')
            continue;
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0);
    }
    char *env = GetEnvironmentStringsA();
    for (char *p = env; *p; p += strlen(p) + 1) {
        bool overridden = false;
        for (const std::string &e : extra) {
            /* "NAME=value" replaces NAME; "!NAME" leaves it out */
            std::string prefix = e[0] == '!' ? e.substr(1) + "=" : e.substr(0, e.find('=') + 1);
            if (strncmp(p, prefix.c_str(), prefix.size()) == 0)
                overridden = true;
        }
        if (!overridden)
            block.insert(block.end(), p, p + strlen(p) + 1);
    }
    FreeEnvironmentStringsA(env);
    block.push_back(0);
    return block;
}

int test_run_process(const std::string &exe, const std::string &args,
                     const std::vector<std::string> &env, const std::string &cwd)
{
    std::string cmd = "\"" + exe + "\" " + args;
    std::vector<char> cmdline(cmd.begin(), cmd.end());
    cmdline.push_back(0);
    std::vector<char> block = environment_with(env);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    /* Under a heavy load Wine has been seen to refuse a process start now
     * and then; that says nothing of the program under test, so the start
     * is tried again, and each refusal is named. */
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        started = CreateProcessA(exe.c_str(), cmdline.data(), 0, 0, FALSE, 0, block.data(),
                                 cwd.empty() ? 0 : cwd.c_str(), &si, &pi) != 0;
        if (!started) {
            fprintf(stderr, "starting %s %s failed (error %lu)\n", exe.c_str(), args.c_str(), GetLastError());
            Sleep(200);
        }
    }
    if (!started) {
        ADD_FAILURE() << exe << " " << args << " could not be started";
        return -1;
    }
    DWORD code = (DWORD)-1;
    /* (a Unix program that Wine started gives no process to wait for: the
     * wait fails at once, and its exit code is read as it stands) */
    if (WaitForSingleObject(pi.hProcess, TEST_PROCESS_WAIT_MS) != WAIT_TIMEOUT) {
        if (!GetExitCodeProcess(pi.hProcess, &code))
            fprintf(stderr, "no exit code from %s %s (error %lu)\n", exe.c_str(), args.c_str(), GetLastError());
    } else {
        /* A program that hangs is ended here: left running it would outlive
         * the test and hold the test runner's output open. */
        ADD_FAILURE() << exe << " " << args << " did not end within " << TEST_PROCESS_WAIT_MS / 1000
                      << " s and was ended";
        TerminateProcess(pi.hProcess, TEST_PROCESS_HUNG);
        WaitForSingleObject(pi.hProcess, INFINITE);
        code = TEST_PROCESS_HUNG;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

u32 test_run_le_guest(const char *exe_name, const guest_program *prog, u32 poll)
{
    test_guest_memory();
    le_info info;
    if (!le_load((test_exe_dir() + "\\" + exe_name).c_str(), &info, (u32)prog->load_base)) {
        ADD_FAILURE() << "cannot load " << exe_name;
        return 0;
    }
    /* The loader leaves the bytes of an object past its pages as they are;
     * the reference CPU ran the guest with them zero, and an earlier guest
     * of the same test program may have left its results there. */
    for (u32 n = 0; n < info.object_count && n < LE_MAX_OBJECTS; n++)
        if (info.object_size[n] > info.object_paged[n])
            guest_clear(info.object_base[n] + info.object_paged[n], info.object_size[n] - info.object_paged[n]);
    test_use_program(prog->map, *prog->map_count, prog->hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    u32 unimplemented_before = rt_unimplemented_count();
    poll_flag = poll;
    rt_call_guest(info.entry_eip);
    poll_flag = 0;
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before);
    return cpu.eax;
}

/* Keeps the poll request set while a guest runs. */
static volatile LONG test_polling, test_polling_started;

static DWORD WINAPI test_keep_polling(void *)
{
    test_polling_started = 1;
    while (test_polling)
        poll_flag = 1;
    return 0;
}

u32 test_run_le_guest_polled(const char *exe_name, const guest_program *prog, test_poll_mode poll)
{
    bool poll_always = poll == TEST_POLL_ALWAYS;
    HANDLE t = 0;
    irq_reset(); /* the timer interrupt that the service delivers goes to the runtime's own handler */
    if (poll_always) {
        test_polling = 1;
        test_polling_started = 0;
        t = CreateThread(0, 0, test_keep_polling, 0, 0, 0);
        if (!t) {
            ADD_FAILURE() << "cannot start the polling thread";
            return 0;
        }
        /* a guest runs for microseconds: it starts once the thread polls */
        while (!test_polling_started)
            SwitchToThread();
    }
    bool failed_before = ::testing::Test::HasFailure();
    u32 table = test_run_le_guest(exe_name, prog, poll == TEST_POLL_NONE ? 0 : 1);
    if (poll_always) {
        test_polling = 0;
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        poll_flag = 0;
    }
    if (!failed_before && ::testing::Test::HasFailure()) {
        ADD_FAILURE() << test_log_text();
        return 0;
    }
    return table;
}

void test_expect_table(u32 table, const u32 *expected, size_t count)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), expected[i]) << "result " << i;
}

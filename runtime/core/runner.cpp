/* runner.cpp: running a guest program, DOS exec of a child program and DOS
 * exit.  A program runs from a host call; its DOS exit comes back to the
 * runner by a non-local jump that abandons the host frames of the translated
 * functions in between (they hold no resources). */
#include "runner.h"

#include "le.h"
#include "machine.h"
#include "../services/descriptors.h"
#include "../services/dos.h"
#include "../services/mem.h"
#include "../services/mouse.h"

#include <setjmp.h>
#include <stdlib.h>

#include <windows.h>

/* The optional hooks of the game module: present only when the build has
 * them; without them every exec runs with its own tail. */
int game_exec_allowed(const char *name, const char *tail) __attribute__((weak));
const char *movie_exec_args(const char *name, const char *tail) __attribute__((weak));

#define PARENT_COPY_SIZE 0x400u

const guest_program *rt_game_program;
const guest_program *rt_movie_program;

/* The exit point of the innermost running program. */
static jmp_buf *exit_jmp;
static u32 exit_code;

/* The programs running now, outermost first: the started one and the
 * children that execs nest in it.  Each program is in it at most once. */
#define MAX_RUNNING 4
static const guest_program *running[MAX_RUNNING];
static u32 running_count;

static int is_running(const guest_program *prog)
{
    for (u32 i = 0; i < running_count; i++)
        if (running[i] == prog)
            return 1;
    return 0;
}

static const guest_program *find_program(const char *name)
{
    if (rt_game_program && _stricmp(name, rt_game_program->name) == 0)
        return rt_game_program;
    if (rt_movie_program && _stricmp(name, rt_movie_program->name) == 0)
        return rt_movie_program;
    return 0;
}

/* Why a program file was not loaded; empty when it could not be read. */
struct load_refusal {
    char text[900];
};

/* Whether the file is the one the program's code was translated from (its
 * size and CRC-32); a descriptor without a recorded file accepts any. */
static int is_translated_file(const guest_program *prog, const char *path, const u8 *data, size_t size,
                              load_refusal *why)
{
    if (!prog->file_size)
        return 1;
    if (size != prog->file_size) {
        snprintf(why->text, sizeof why->text,
                 "%s is not the program this build was made from: it is %llu bytes long, the translated "
                 "program %llu bytes",
                 path, (unsigned long long)size, (unsigned long long)prog->file_size);
        return 0;
    }
    u32 crc = le_crc32(data, size);
    if (crc != prog->file_crc) {
        snprintf(why->text, sizeof why->text,
                 "%s is not the program this build was made from: its CRC-32 is %08x, the translated "
                 "program's %08x (both %llu bytes)",
                 path, crc, prog->file_crc, (unsigned long long)size);
        return 0;
    }
    return 1;
}

/* Reads the program's file, checks that it is the translated one and loads
 * it into the program's own memory, from its load base up to the linear
 * heap.  memory tells whether that memory is fresh from a program start or
 * may hold an earlier program's data (an exec). */
static int load_program(const guest_program *prog, le_info *info, char *path, size_t path_size, le_memory memory,
                        load_refusal *why)
{
    why->text[0] = 0;
    memset(info, 0, sizeof *info);
    snprintf(path, path_size, "%s\\%s", root_dir, prog->host_file);
    size_t size = 0;
    u8 *data = le_read_file(path, &size);
    if (!data)
        return 0;
    u32 refused = 0;
    int ok = is_translated_file(prog, path, data, size, why) &&
             le_load_within(data, size, info, (u32)prog->load_base, HEAP_BASE, memory, &refused);
    free(data);
    if (!ok && refused)
        snprintf(why->text, sizeof why->text,
                 "%s: object %u (%08x bytes at %08x) does not fit in the program's memory %08x-%08x", path,
                 refused, info->object_size[refused - 1], info->object_base[refused - 1], (u32)prog->load_base,
                 HEAP_BASE);
    return ok;
}

/* At a program start the other programs it may start are checked too, so
 * that a wrong file is reported before the game runs rather than at its
 * first exec.  A file that is missing is left to the exec. */
static void check_other_programs(const guest_program *running)
{
    const guest_program *others[] = {rt_game_program, rt_movie_program};
    for (const guest_program *prog : others) {
        if (!prog || prog == running || !prog->file_size)
            continue;
        char path[700];
        snprintf(path, sizeof path, "%s\\%s", root_dir, prog->host_file);
        size_t size = 0;
        u8 *data = le_read_file(path, &size);
        if (!data)
            continue;
        load_refusal why;
        int same = is_translated_file(prog, path, data, size, &why);
        free(data);
        if (!same)
            rt_fatal("%s", why.text);
    }
}

static void make_current(const guest_program *prog, const le_info *info)
{
    program_name = prog->name;
    rt_use_code_map(prog->map, *prog->map_count);
    hook_table = prog->hooks;
    code_start = info->object_base[0];
    code_end = info->object_base[0] + info->object_size[0];
}

/* A fresh CPU for a program's entry: everything zero but the x87 control
 * word and the stack, and the start-up selectors; the protected-mode view
 * (an exec may come through a simulated real-mode interrupt). */
static void reset_cpu(u32 esp)
{
    rm_active = 0;
    memset(&cpu, 0, sizeof cpu);
    cpu.fpu_control = 0x37F;
    cpu.esp = esp;
    seg_load(SEG_CS, SEL_CODE);
    seg_load(SEG_DS, SEL_DATA);
    seg_load(SEG_SS, SEL_DATA);
    seg_load(SEG_FS, 0);
    seg_load(SEG_GS, 0);
    seg_load(SEG_ES, SEL_PSP);
}

/* Runs the entry until it returns (the result is the low byte of eax) or
 * the program exits through DOS (the result is the exit code).  *returned
 * tells which. */
static int run_entry(u32 entry, int *returned)
{
    jmp_buf here;
    jmp_buf *outer = exit_jmp;
    exit_jmp = &here;
    if (setjmp(here)) {
        exit_jmp = outer;
        *returned = 0;
        return (int)exit_code;
    }
    rt_call_guest(entry);
    exit_jmp = outer;
    *returned = 1;
    return (int)(cpu.eax & 0xFF);
}

void rt_build_psp(const char *dos_path, const char *tail)
{
    static const char env_strings[] = "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0DOS4G=QUIET\0"
                                      "DOS4GPATH=.;..;\0";
    u32 n = (u32)strlen(tail);
    if (n > 126)
        n = 126;
    guest_fill(PSP_BASE, 0, 0x100);
    guest_write8(PSP_BASE + 0x00, 0xCD);
    guest_write8(PSP_BASE + 0x01, 0x20);
    guest_write16(PSP_BASE + 0x2C, SEL_ENV);
    guest_write8(PSP_BASE + 0x80, (u8)(n + 1));
    guest_write8(PSP_BASE + 0x81, ' ');
    guest_write_block(PSP_BASE + 0x82, tail, n);
    guest_write8(PSP_BASE + 0x82 + n, 0x0D);

    guest_write_block(ENV_BASE, env_strings, sizeof env_strings - 1);
    guest_write8(ENV_BASE + 0x3C, 0);
    guest_write16(ENV_BASE + 0x3D, 1);
    guest_write_block(ENV_BASE + 0x3F, dos_path, (u32)strlen(dos_path) + 1);
}

int rt_run_program(const char *name, const char *tail)
{
    const guest_program *prog = find_program(name);
    if (!prog)
        rt_fatal("unknown program %s", name);
    rt_log("==== %s %s\n", prog->name, tail);
    program_name = prog->name;
    running[0] = prog;
    running_count = 1;

    rt_decommit_guest_all();
    if (!rt_commit_guest(0, GUEST_INITIAL_COMMIT))
        rt_fatal("cannot commit guest memory");
    rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
    mem_init();
    dos_reset_files();
    game_exec_hook(prog->name);

    rt_use_code_map(prog->map, *prog->map_count);
    hook_table = prog->hooks;
    char path[700];
    le_info info;
    load_refusal why;
    /* the whole space was decommitted above: the program's memory is zero */
    if (!load_program(prog, &info, path, sizeof path, LE_MEMORY_FRESH, &why)) {
        if (why.text[0])
            rt_fatal("%s", why.text);
        rt_fatal("Could not load %s\nRun the installer first (it needs your Xandrel Quendar CD).", path);
    }
    check_other_programs(prog);
    make_current(prog, &info);
    rt_log("loaded %s: entry %08x stack %08x\n", prog->name, info.entry_eip, info.entry_esp);

    rt_build_psp(prog->dos_path, tail);
    dos_set_cwd_from_path(prog->dos_path);
    reset_cpu(info.entry_esp);

    int returned;
    int result = run_entry(info.entry_eip, &returned);
    running_count = 0;
    rm_active = 0; /* a DOS exit through a simulated interrupt skips its restore */
    if (returned)
        rt_log("%s returned from its entry point\n", prog->name);
    else
        rt_log("==== %s exit %d\n", prog->name, result);
    return result;
}

/* What the parent keeps while a child runs. */
struct exec_frame {
    cpu_state *cpu_copy;
    u8 *psp_copy;
    jmp_buf *exit_jmp;
    const char *program_name;
    const code_map_entry *code_map;
    u32 code_map_count;
    const native_hook *hook_table;
    u32 code_start, code_end;
    u32 pending_ret;
    irq_snapshot *vectors;
    dos_snapshot *dos;
    u32 *blocks;
    u32 mouse_handler, mouse_mask;
    u32 rm_active; /* the real-mode view: an exec or exit may come through a simulated interrupt */
    u16 rm_ds, rm_es;
};

static void save_parent(exec_frame *f)
{
    f->cpu_copy = (cpu_state *)malloc(sizeof *f->cpu_copy);
    f->psp_copy = (u8 *)malloc(PARENT_COPY_SIZE);
    if (!f->cpu_copy || !f->psp_copy)
        rt_fatal("out of host memory for exec");
    *f->cpu_copy = cpu;
    guest_read_block(f->psp_copy, PSP_BASE, PARENT_COPY_SIZE);
    f->exit_jmp = exit_jmp;
    f->program_name = program_name;
    f->code_map = code_map;
    f->code_map_count = code_map_count;
    f->hook_table = hook_table;
    f->code_start = code_start;
    f->code_end = code_end;
    f->pending_ret = pending_ret;
    f->vectors = irq_save();
    f->dos = dos_save_state();
    f->blocks = mem_snapshot_blocks();
    mouse_get_handler(&f->mouse_handler, &f->mouse_mask);
    f->rm_active = rm_active;
    f->rm_ds = rm_ds;
    f->rm_es = rm_es;
}

static void restore_parent(exec_frame *f, int result)
{
    /* the child's voices and sequences would go on playing from its freed
     * blocks and call back into its code: the parent finds the sound reset,
     * as the child's start left it */
    game_exec_hook(f->program_name);
    exit_jmp = f->exit_jmp;
    program_name = f->program_name;
    rt_use_code_map(f->code_map, f->code_map_count);
    hook_table = f->hook_table;
    code_start = f->code_start;
    code_end = f->code_end;
    pending_ret = f->pending_ret;
    irq_restore(f->vectors);
    dos_restore_state(f->dos, result < 0 ? 0 : (u32)result);
    mem_release_child_blocks(f->blocks);
    mouse_set_handler(f->mouse_handler, f->mouse_mask);
    rm_active = f->rm_active;
    rm_ds = f->rm_ds;
    rm_es = f->rm_es;
    guest_write_block(PSP_BASE, f->psp_copy, PARENT_COPY_SIZE);
    cpu = *f->cpu_copy;
    free(f->psp_copy);
    free(f->cpu_copy);
}

int rt_exec_program(const char *name, const char *tail)
{
    /* A program that is running, the innermost or one an exec further out
     * is suspended in, is not loaded again: its objects would be placed
     * over its own code and data, which it resumes on after the child, and
     * execs could nest without end. */
    const guest_program *prog = find_program(name);
    if (!prog || _stricmp(prog->name, program_name) == 0 || is_running(prog) || running_count == MAX_RUNNING)
        return -1;
    if (game_exec_allowed && !game_exec_allowed(name, tail)) {
        rt_log("==== exec %s %s skipped\n", name, tail);
        return 0;
    }
    if (movie_exec_args)
        tail = movie_exec_args(name, tail);
    rt_log("==== exec %s %s (from %s)\n", prog->name, tail, program_name);

    exec_frame frame;
    save_parent(&frame);

    int result;
    char path[700];
    le_info info;
    load_refusal why;
    /* the child's memory may hold what an earlier run of it left */
    if (!load_program(prog, &info, path, sizeof path, LE_MEMORY_USED, &why)) {
        if (why.text[0])
            rt_log("exec: %s\n", why.text);
        rt_log("exec: cannot load %s\n", path);
        result = -1;
    } else {
        make_current(prog, &info);
        running[running_count++] = prog;
        irq_reset();
        mouse_set_handler(0, 0);
        game_exec_hook(prog->name);
        rt_build_psp(prog->dos_path, tail);
        dos_set_cwd_from_path(prog->dos_path);
        reset_cpu(info.entry_esp);
        int returned;
        result = run_entry(info.entry_eip, &returned);
        running_count--;
    }

    restore_parent(&frame, result);
    rt_log("==== exec %s exit %d, back in %s\n", prog->name, result, program_name);
    return result;
}

void rt_exit(u32 code)
{
    exit_code = code;
    if (!exit_jmp)
        rt_fatal("program exit %u with no program running", code);
    longjmp(*exit_jmp, 1);
}

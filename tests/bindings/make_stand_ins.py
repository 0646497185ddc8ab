#!/usr/bin/env python3
"""Writes the synthetic stand-ins for the game program and the movie player:
nasm sources with a small routine at every address that the game's bindings
name, and the C++ tables that the bindings tests check against.

The tables below are the bindings of the one build of the game that the
project supports, written down from its binding lists by hand; they are
deliberately not read from profiles/, so that the tests compare two separate
transcriptions.

    make_stand_ins.py OUTDIR
    make_stand_ins.py --run OUTDIR

Outputs in OUTDIR: quendar_stand_in.asm, plavek_stand_in.asm,
stand_in_tables.h (what the tests expect), natives_list.h (one
BIND_NATIVE(name) per native) and redirect.h (every native and inserted-call
function renamed to its recorder rec_NAME).

With --run: quendar_run.asm and plavek_run.asm, the same stand-ins made into
two programs that the program runner can run from their entry points: the
game executes the player twice with the tail "14" and then runs its intro
loop; the player logs its command tail, plays its seven movies and reads
keys from a scripted list through its key routines (see build_game_run and
build_movie_run)."""
import os
import re
import sys

GAME_NATIVES = '''
428C54h N_gun_sprite hook
43D2B8h N_move_fwd hook
43D340h game_call_move_fwd native
4443DCh N_menu_draw hook
444DC0h N_menu_enter hook
447044h hr_viewport_reduced native
447324h hr_viewport_full native
4473D0h hr_scale_vertices native
4493CCh N_hr_frame hook
44960Ch N_pk_line hook
4497DCh N_pk_f3 hook
4498DCh N_pk_4498dc hook
449DD0h N_pk_449dd0 hook
44A444h N_pk_quad hook
44ABB4h N_rect hook
44B818h N_pk_sprite2 hook
44B934h N_tri hook
44C904h N_pk_tile hook
44CC90h N_pk_sprt hook
44D2C8h speed_frame_wait native
44E4D4h N_geom_offset hook
44E53Ch N_pk_bar hook
459010h N_hr_copy hook
460320h N_mouse_read hook
469FCEh irq_chain_intr native
46F0C2h net_open native
46F2C5h net_close native
46F614h net_receive_split native
46F6DFh net_receive_scratch native
46F79Bh net_send_to_node native
46F9CAh net_send_to_address native
46FBC7h net_poll native
'''

DIRECT_CALLS = '''
irq_chain_intr | game_45a87a, game_45a9e2, game_47f7fe, game_47f893
N_geom_offset | game_410e38, game_43a008 (2 sites)
N_gun_sprite | game_43e93c
N_hr_frame | game_41014c, game_410230, game_4148b8, game_445010
hr_viewport_full | game_410e38 (2 sites), game_412abc, game_414f44, game_41560c, game_4445ec, game_44460c, game_44462c
hr_viewport_reduced | game_410e38, game_445090, game_4493cc, game_44d438 (2 sites)
hr_scale_vertices | game_44a2d8, game_44a444 (2 sites)
N_hr_copy | game_4493cc, game_4495c8
N_tri | game_4497dc, game_4498dc (4 sites), game_449dd0 (4 sites), game_44a2d8, game_44a444 (4 sites)
N_rect | game_44a444 (2 sites)
N_pk_bar | game_44a2cc
N_pk_quad | game_44b234, game_44b400, game_44b5cc, game_44b710, game_44b790
N_mouse_read | game_410960, game_43ef74, game_43efcc, game_460510, game_460528, game_46067d
N_menu_draw | game_4445ec, game_44460c, game_44462c
N_menu_enter | game_445090
N_move_fwd | game_43ef74, game_43efcc, game_43f342, game_43f434, game_43f51e, game_43f608
game_call_move_fwd | game_43ef74 (7 sites), game_43efcc (7 sites), game_43f342 (7 sites), game_43f434 (7 sites), game_43f51e (7 sites), game_43f608 (7 sites)
movie_key_poll | movie_3010003, movie_3010010
N_movie_play | movie_30102c0 (7 sites)
net_open | game_462e0d, game_462e1d
speed_frame_wait | game_41014c, game_410230, game_411f48, game_4148b8, game_443070 (3 sites), game_443074 (3 sites), game_443078 (3 sites), game_445010, game_44f81c
'''

SOUND_CALLERS = '''
snd_driver_install | game_466175 | movie_3014814
snd_driver_open | game_466266 | movie_3014905
snd_sample_allocate | game_4663c0 | movie_3014a5f
snd_sample_release | game_4665a4 | movie_3014c43
snd_sample_init | game_466611 | movie_3014cb0
snd_sample_set_address | game_466784 | movie_3014e23
snd_sample_set_type | game_466806 | movie_3014ea5
snd_sample_start | game_466888 | movie_3014f27
snd_sample_stop | game_4668f5 | none
snd_sample_end | game_4669cf | movie_301506e
snd_sample_set_rate | game_466a3c | movie_30150db
snd_sample_set_volume | game_466ab2 | movie_3015151
snd_sample_set_pan | game_466b28 | movie_30151c7
snd_sample_get_status | game_466c14 | movie_30152b3
snd_sample_buffer_ready | none | movie_3015a79
snd_sample_load_buffer | none | movie_3015b5e
snd_sample_set_eob_callback | none | movie_3015e35
snd_sample_set_eos_callback | game_467883 | none
midi_driver_open | game_467d96 | none
xmidi_sequence_stop | game_4681a8 | movie_3016847
xmidi_sequence_end | game_468282 | movie_3016921
xmidi_sequence_get_position | game_469164 | movie_3017817
xmidi_sequence_branch | game_46926c | movie_301791f
midi_set_spare_value_a | game_469696 | none
midi_set_spare_value_b | game_469783 | none
midi_lock_channel | game_469a55 | movie_3018108
midi_release_channel | game_469b3a | movie_30181ed
xmidi_sequence_map_channel | game_469bb0 | movie_3018263
'''

SOUND_ENTRIES = '''
snd_driver_open | 474730h, 4747B0h | 301FFA0h, 3020020h
snd_driver_install | 4747F0h | 3020060h
snd_sample_release_all | 474870h | 30200E0h
snd_active_sample_count | 474880h | 30200F0h
snd_sample_allocate | 4748B0h | 3020120h
snd_sample_release | 474920h | 3020190h
snd_sample_init | 474930h | 30201A0h
snd_sample_get_status | 474A00h | 3020270h
snd_sample_set_address | 474A10h | 3020280h
snd_sample_set_type | 474A40h | 30202B0h
snd_sample_get_rate | 474A70h | 30202E0h
snd_sample_set_rate | 474A80h | 30202F0h
snd_sample_get_volume | 474A90h | 3020300h
snd_sample_set_volume | 474AA0h | 3020310h
snd_sample_get_pan | 474AC0h | 3020330h
snd_sample_set_pan | 474AD0h | 3020340h
snd_sample_get_position | 474AF0h | 3020360h
snd_sample_set_position | 474B10h | 3020380h
snd_sample_get_loop_count | 474B30h | 30203A0h
snd_sample_set_loop_count | 474B50h | 30203C0h
snd_sample_start | 474B60h | 30203D0h
snd_sample_stop | 474BE0h | 3020450h
snd_sample_resume | 474C00h | 3020470h
snd_sample_end | 474C60h | 30204D0h
snd_sample_set_spare_callback | 474CB0h | 3020520h
snd_sample_set_eob_callback | 474CD0h | 3020540h
snd_sample_set_eos_callback | 474CF0h | 3020560h
snd_sample_set_user_data | 474D10h | 3020580h
snd_sample_get_user_data | 474D30h | 30205A0h
snd_set_master_volume | 474D50h | 30205C0h
snd_get_master_volume | 474D90h | 3020600h
snd_min_buffer_size | 474DB0h | 3020620h
snd_sample_load_buffer | 474E50h | 30206C0h
snd_sample_buffer_ready | 474EE0h | 3020750h
snd_sample_allocate_file | 4753F3h | 3020C63h
snd_sample_set_file | 47551Eh | 3020D8Eh
snd_stub_zero | 4755F6h, 4784B0h, 47964Ch | 3020E66h, 3023CC0h, 3024E4Dh
midi_driver_open | 477800h, 477880h | 3023050h, 30230D0h
midi_driver_install | 4778C0h | 3023110h
xmidi_sequence_release_all | 477940h | 3023190h
midi_stub_zero | 477950h | 30231A0h
snd_stub_void | 4779F0h, 4782D0h, 4783D0h, 478410h, 4786F0h, 4797C4h | 3023240h, 3023AE0h, 3023BE0h, 3023C20h, 3023F00h, 3024FC5h
xmidi_sequence_allocate | 477A70h | 30232C0h
xmidi_sequence_release | 477AF0h | 3023340h
xmidi_sequence_init | 477B10h | 3023360h
xmidi_sequence_start | 477F00h | 3023720h
xmidi_sequence_stop | 477F40h | 3023760h
xmidi_sequence_resume | 478010h | 3023830h
xmidi_sequence_end | 4780A0h | 30238C0h
xmidi_sequence_set_loop_count | 4780E0h | 30238F0h
xmidi_sequence_set_tempo | 4780F0h | 3023900h
xmidi_sequence_set_volume | 478160h | 3023970h
xmidi_sequence_get_status | 4781E0h | 30239F0h
xmidi_sequence_get_loop_count | 4781F0h | 3023A00h
xmidi_sequence_get_tempo | 478210h | 3023A20h
xmidi_sequence_get_volume | 478220h | 3023A30h
midi_set_master_volume | 478230h | 3023A40h
midi_get_master_volume | 478280h | 3023A90h
snd_stub_one | 478290h | 3023AA0h
xmidi_active_sequence_count | 478450h | 3023C60h
xmidi_sequence_get_controller | 478480h | 3023C90h
xmidi_sequence_get_position | 4784F0h | 3023D00h
xmidi_sequence_branch | 478560h | 3023D70h
xmidi_sequence_set_spare_callback_b | 4785F0h | 3023E00h
xmidi_sequence_set_trigger_callback | 478610h | 3023E20h
xmidi_sequence_set_end_callback | 478630h | 3023E40h
xmidi_sequence_set_spare_callback_a | 478650h | 3023E60h
midi_set_spare_value_a | 478670h | 3023E80h
midi_set_spare_value_b | 478690h | 3023EA0h
xmidi_sequence_set_user_data | 4786B0h | 3023EC0h
xmidi_sequence_get_user_data | 4786D0h | 3023EE0h
midi_lock_channel | 478700h | 3023F10h
midi_release_channel | 4788A0h | 30240B0h
xmidi_sequence_map_channel | 4789D0h | 30241E0h
xmidi_sequence_get_channel_map | 478A10h | 3024220h
midi_send_message | 478A30h | 3024240h
midi_send_sysex | 478B20h | 3024330h
'''

# The hooks' order in the game's hook table.
GAME_HOOK_ORDER = """N_gun_sprite N_move_fwd N_menu_draw N_menu_enter N_hr_frame N_pk_line N_pk_f3
N_pk_4498dc N_pk_449dd0 N_pk_quad N_rect N_pk_sprite2 N_tri N_pk_tile N_pk_sprt N_geom_offset N_pk_bar
N_hr_copy N_mouse_read""".split()

MOVIE_NATIVES = [(0x3010010, 'N_movie_play', 'hook'), (0x3010280, 'movie_key_poll', 'native')]

# Patched operands: the functions of each kind.
P1 = [0x419af0, 0x41b5c8, 0x41b980, 0x41d64c, 0x41ef20, 0x41f274, 0x420c14, 0x4224e8, 0x42283c, 0x423d00]
P2 = [0x42d6a0, 0x42d6ec, 0x42f52c, 0x42f53c, 0x42f871, 0x42f87a, 0x42f883, 0x42f88c, 0x42fb74, 0x42fb84]
P3 = 0x427440
P3_K = [0x600, 0x384, 0x280, 0x1b8]
P4 = [0x43ef74, 0x43efcc]
P5 = 0x445090
P6 = [0x4493cc, 0x4498dc, 0x449dd0, 0x44a444]   # 4493cc twice
P7 = 0x44b818
P8_FULL = 0x4493cc
P8_MAX = [0x4493cc, 0x4498dc, 0x449dd0, 0x44a444]
P9 = [0x4497dc, 0x4498dc, 0x449dd0, 0x44a444]
P10 = [0x44a2d8, 0x44b934]
P11 = [0x45c66e, 0x45c674, 0x45c67a, 0x45c681, 0x45c688, 0x45c68f, 0x45c716, 0x45d336, 0x45d33c, 0x45d342,
       0x45d349, 0x45d350, 0x45d357, 0x45d3d4, 0x45d6d6, 0x45d6dc, 0x45d6e2, 0x45d6e9, 0x45d6f0, 0x45d6f7,
       0x45d77e, 0x45dab7, 0x45dac6, 0x45db67, 0x45de44, 0x45dee4, 0x45e1a8, 0x45e22f, 0x45e4c4, 0x45e5e8,
       0x45e784, 0x45ec3b, 0x45ec4a, 0x45eceb]
P12 = 0x45e4c4
P13 = [0x45e73a, 0x45e746, 0x45e74d, 0x45e754, 0x45e75b, 0x45e769]

# The near-plane guard: per function, the guarded depth words in order with
# their role, and the range of the divides they feed.
NEAR = [
    (0x448128, [(0x64b9f8, 'addend'), (0x64b9f8, 'divisor'), (0x64ba08, 'divisor')], 0x448269, 0x448392),
    (0x448490, [(0x64ba08, 'divisor'), (0x64b9f8, 'divisor'), (0x64b9e8, 'divisor'), (0x64b9d8, 'divisor')],
     0x448622, 0x448762),
    (0x44884c, [(0x64ba08, 'divisor')], 0x4488d9, 0x4488d9),
    (0x448924, [(0x64b9f8, 'addend'), (0x64b9f8, 'divisor'), (0x64ba08, 'divisor'), (0x64b9e8, 'divisor')],
     0x448a43, 0x448b50),
    (0x448ba4, [(0x64ba08, 'divisor'), (0x64b9d8, 'divisor'), (0x64b9f8, 'divisor')], 0x448cf8, 0x448e5d),
]
DEPTH_WORDS = [0x64b9d8, 0x64b9e8, 0x64b9f8, 0x64ba08]

INTRO = 0x4521b0          # the intro loop
INTRO_CALLEE = 0x414730   # called once a pass, returning to 45221Dh
INTRO_RETURN = 0x45221d

# Sound-library routines between its entries that stay translated.
GAME_SOUND_INTERNAL = [0x474d98, 0x476000, 0x479258]
MOVIE_SOUND_INTERNAL = [0x3020608, 0x3022000, 0x3024a59]

# Where the tests put inputs and read results (guest scratch memory).
IO_IN = 0x780000       # the input dword
IO_OUT = 0x780010      # results, one dword each
IO_PASSES = 0x780200   # passes of the intro loop
IO_MARKS = 0x780300    # one dword per hook routine: how often it ran


def parse_hex_h(text):
    return int(text.rstrip('h'), 16)


def parse_callers(text):
    """'game_410e38 (2 sites), game_412abc' -> [(0x410e38, 2), (0x412abc, 1)]"""
    out = []
    for item in text.split(','):
        m = re.match(r'\s*(game|movie)_([0-9a-f]+)(?:\s*\((\d+) sites\))?\s*$', item)
        if not m:
            raise SystemExit('bad caller item: ' + item)
        out.append((m.group(1), int(m.group(2), 16), int(m.group(3) or 1)))
    return out


def load_tables():
    game = {}   # address -> (name, kind)
    movie = {}
    for line in GAME_NATIVES.strip().splitlines():
        a, name, kind = line.split()
        game[parse_hex_h(a)] = (name, kind)
    for a, name, kind in MOVIE_NATIVES:
        movie[a] = (name, kind)
    for line in SOUND_ENTRIES.strip().splitlines():
        name, g, m = [x.strip() for x in line.split('|')]
        for a in g.split(','):
            game[parse_hex_h(a.strip())] = (name, 'native')
        for a in m.split(','):
            movie[parse_hex_h(a.strip())] = (name, 'native')
    calls = {'game': {}, 'movie': {}}   # caller -> list of (native, count)
    for line in DIRECT_CALLS.strip().splitlines():
        name, callers = [x.strip() for x in line.split('|')]
        for prog, c, n in parse_callers(callers):
            calls[prog].setdefault(c, []).append((name, n))
    for line in SOUND_CALLERS.strip().splitlines():
        name, g, m = [x.strip() for x in line.split('|')]
        for prog, text in (('game', g), ('movie', m)):
            if text != 'none':
                for p, c, n in parse_callers(text):
                    calls[p].setdefault(c, []).append((name, n))
    return game, movie, calls


class Program:
    def __init__(self, link_base):
        self.link_base = link_base
        self.bodies = {}      # address -> list of asm lines
        self.shared = set()   # addresses that fall through into the next routine
        self.data = []        # extra lines of the data section

    def add(self, addr, lines):
        self.bodies.setdefault(addr, []).extend(lines)

    def touch(self, addr):
        self.bodies.setdefault(addr, [])


def native_addresses(table, name):
    return sorted(a for a, (n, k) in table.items() if n == name)


def build_game(game, calls):
    p = Program(0x410000)
    hook_index = {name: i for i, name in enumerate(GAME_HOOK_ORDER)}
    tail = {}  # address -> lines that must come last (before the ret)

    for a, (name, kind) in game.items():
        if kind == 'hook':
            p.add(a, ['inc dword [0x%x]' % (IO_MARKS + 4 * hook_index[name])])
        else:
            p.touch(a)
    for caller, lst in sorted(calls['game'].items()):
        for name, n in lst:
            target = native_addresses(game, name)[0]
            p.add(caller, ['call 0x%x' % target] * n)
    # the span and fill routines that share their body, and the three frame
    # waits at 443070h, 443074h and 443078h
    for group in ([0x45c66e, 0x45c674, 0x45c67a, 0x45c681, 0x45c688], [0x45d336, 0x45d33c, 0x45d342, 0x45d349, 0x45d350],
                  [0x45d6d6, 0x45d6dc, 0x45d6e2, 0x45d6e9, 0x45d6f0], [0x45dab7], [0x45ec3b], P13[:-1],
                  [0x443070, 0x443074], [0x42f52c], [0x42f871, 0x42f87a, 0x42f883], [0x42fb74]):
        p.shared.update(group)
    p.bodies.pop(0x443070, None)
    p.bodies.pop(0x443074, None)

    out = lambda k: IO_OUT + 4 * k
    # P1: the trivial-reject edge, register and memory forms
    for i, f in enumerate(P1):
        if i % 2 == 0:
            p.add(f, ['mov ax, [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp ax, 0x13f', 'setg cl', 'mov [0x%x], ecx' % out(0)])
        else:
            p.add(f, ['xor ecx, ecx', 'cmp word [0x%x], 0x13f' % IO_IN, 'setg cl', 'mov [0x%x], ecx' % out(0)])
    # a compare with 13Fh in an unlisted function stays as it is
    p.add(0x419000, ['mov ax, [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp ax, 0x13f', 'setg cl', 'mov [0x%x], ecx' % out(0)])
    # P2: every 16-bit compare with 140h; the first function has two
    for i, f in enumerate(P2):
        if f in p.shared:
            continue
        form = i % 3
        lines = ['movzx eax, word [0x%x]' % IO_IN, 'mov edx, eax', 'xor ecx, ecx']
        if form == 0:
            lines += ['cmp ax, 0x140']
        elif form == 1:
            lines += ['cmp dx, 0x140']
        else:
            lines += ['cmp word [0x%x], 0x140' % IO_IN]
        lines += ['setae cl', 'mov [0x%x], ecx' % out(0)]
        if i == 0:
            lines += ['xor ecx, ecx', 'cmp word [0x%x], 0x140' % IO_IN, 'setae cl', 'mov [0x%x], ecx' % out(1)]
        p.add(f, lines)
    # 140h in an unlisted function, and a 32-bit compare with 140h
    p.add(0x42d000, ['movzx eax, word [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp ax, 0x140', 'setae cl',
                     'mov [0x%x], ecx' % out(0)])
    # P3: the four windows around the view angle, 32- and 16-bit forms
    lines = []
    for k, K in enumerate(P3_K):
        if k % 2 == 0:
            lines += ['movsx eax, word [0x4b0ba2]', 'mov edx, eax', 'sub eax, 0x%x' % K, 'add edx, 0x%x' % K]
        else:
            lines += ['mov ax, [0x4b0ba2]', 'mov dx, ax', 'sub ax, 0x%x' % K, 'add dx, 0x%x' % K,
                      'movsx eax, ax', 'movsx edx, dx']
        lines += ['mov [0x%x], eax' % out(2 * k), 'mov [0x%x], edx' % out(2 * k + 1)]
    p.add(P3, lines)
    # P4: the look limit, last before the return, its carry kept as the result
    for f in P4:
        tail[f] = ['mov eax, [0x4b0ab0]', 'cmp byte [eax+0x0a], 0x2d', 'setb cl', 'movzx ecx, cl',
                   'mov [0x%x], ecx' % out(15)]
    # P5: the panel's wrap store and limit compare
    p.add(P5, ['mov word [0x649870], 2', 'movzx eax, word [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp eax, 2', 'setb cl',
               'mov [0x%x], ecx' % out(0)])
    # P6 and P8 in the frame routine
    p.add(P8_FULL, ['mov dword [0x4ad58c], 0x64c288', 'mov eax, [0x4ad58c]', 'mov [0x%x], eax' % out(0),
                    'mov dword [0x4ad58c], 0x671a88', 'mov dword [0x800294], 0x140', 'mov word [0x80029c], 0xf0'])
    values = {0x4498dc: 0x64c288, 0x449dd0: 0x671a88, 0x44a444: 0x64c288}
    for f, v in values.items():
        p.add(f, ['mov dword [0x4ad58c], 0x%x' % v])
    for f in P8_MAX:
        p.add(f, ['mov dword [0x4ad548], 0x13f', 'mov word [0x4ad54c], 0xef'])
    # P7
    p.add(P7, ['mov dword [0x4ad58c], 0x64c288'])
    # P9: every compare of a screen x with 13Fh: 16-bit, 32-bit and memory forms
    for f in P9:
        p.add(f, ['mov eax, [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp ax, 0x13f', 'setg cl', 'mov [0x%x], ecx' % out(8),
                  'mov ecx, eax', 'xor edx, edx', 'cmp ecx, 0x13f', 'setg dl', 'mov [0x%x], edx' % out(9),
                  'xor edx, edx', 'cmp dword [0x%x], 0x13f' % IO_IN, 'setg dl', 'mov [0x%x], edx' % out(10)])
    # P10: 16.16 right clip
    for f in P10:
        p.add(f, ['mov eax, [0x%x]' % IO_IN, 'xor ecx, ecx', 'cmp eax, 0x13f0000', 'setg cl', 'mov [0x%x], ecx' % out(11)])
    # P11 and P12: the span routines' row step and the last row's offset
    for f in P11:
        if f in p.shared:
            continue
        if f == P12:
            p.add(f, ['mov edi, [0x%x]' % IO_IN, 'add edi, 0x25580', 'mov [0x%x], edi' % out(1), 'add edi, 0x280',
                      'mov [0x%x], edi' % out(0)])
        else:
            p.add(f, ['mov edi, [0x%x]' % IO_IN, 'add edi, 0x280', 'mov [0x%x], edi' % out(0)])
    # P13: the frame fill, shared by its six entries
    p.add(P13[-1], ['cld', 'mov edi, [0x4ad58c]', 'mov eax, [0x%x]' % IO_IN, 'stosd', 'mov ecx, 0x95ff', 'rep stosd'])
    # the near-plane guard: the depth sum with its unguarded addends, a read
    # that feeds no divide, then the divides inside their range
    for k, (f, words, lo, hi) in enumerate(NEAR):
        lines = []
        if any(role == 'addend' for w, role in words):
            lines += ['mov eax, [0x64b9d8]', 'add eax, [0x64b9e8]', 'add eax, [0x64b9f8]', 'add eax, [0x64ba08]',
                      'mov [0x%x], eax' % out(20)]
        else:
            lines += ['mov eax, [0x64b9d8]', 'add eax, [0x64b9e8]', 'mov [0x%x], eax' % out(20)]
        lines += ['mov edx, [0x64ba08]', 'mov [0x%x], edx' % out(21)]
        lines += ['times 0x%x - ($ - $$) nop' % (lo - 12 - p.link_base)]
        d = 0
        for w, role in words:
            if role != 'divisor':
                continue
            if f == 0x448ba4 and d == 2:  # a divide that reads the word itself
                lines += ['mov eax, 0x100000', 'cdq', 'idiv dword [0x%x]' % w]
            else:
                lines += ['mov ecx, [0x%x]' % w, 'mov eax, 0x100000', 'cdq', 'idiv ecx']
            lines += ['mov [0x%x], eax' % out(22 + d)]
            d += 1
        lines += ['%%if $ - $$ > 0x%x' % (hi + 20 - p.link_base), '%error divides past their range', '%endif']
        p.add(f, lines)
    # the intro loop
    p.add(INTRO, ['xor edx, edx', 'times 0x%x - ($ - $$) nop' % (INTRO_RETURN - 5 - p.link_base),
                  '.pass: call 0x%x' % INTRO_CALLEE, 'inc dx', 'cmp dx, 0x104', 'jl .pass'])
    p.add(INTRO_CALLEE, ['inc dword [0x%x]' % IO_PASSES])
    for a in GAME_SOUND_INTERNAL:
        p.add(a, ['mov eax, 0x%x' % a])
    p.touch(0x410003)
    p.touch(0x48129c)
    for f, lines in tail.items():
        p.add(f, lines)
    return p


def build_movie(movie, calls):
    p = Program(0x3010000)
    for a, (name, kind) in movie.items():
        if kind == 'hook':
            p.add(a, ['inc dword [0x%x]' % IO_MARKS])
        else:
            p.touch(a)
    for caller, lst in sorted(calls['movie'].items()):
        for name, n in lst:
            p.add(caller, ['call 0x%x' % native_addresses(movie, name)[0]] * n)
    for a in MOVIE_SOUND_INTERNAL:
        p.add(a, ['mov eax, 0x%x' % a])
    p.touch(0x3010003)
    p.touch(0x302ca00)
    return p


# ---- the stand-ins as programs of the runner (--run) -------------------------

RUN_GAME_MAIN = 0x482000     # the game's driver, reached from its entry point
RUN_GAME_EXEC = 0x482400     # executes the player with the tail "14"
RUN_GAME_PRINT = 0x482600    # logs a line with a 16-bit number in hexadecimal
RUN_GAME_KEYBOARD = 0x482800 # the game's keyboard interrupt handler
RUN_MOVIE_MAIN = 0x302d000
RUN_MOVIE_PRINT = 0x302d400
MOVIE_KEY_READY = 0x3012f98  # the player's key-available routine
MOVIE_KEY_READ = 0x3011b81   # the player's key-read routine
MOVIE_KEY_INDEX = 0x780400   # scratch: keys the player has read, kept across its runs
KEY_DOWN = 0x7e9e18          # + scan code: the game's key-down bytes
BIOS_TICKS = 0x46c


def print_routine(p, addr):
    """eax: the number, edx: the line, ebx: its last digit; keeps the registers."""
    p.add(addr, ['push eax', 'push ebx', 'push ecx', 'mov ecx, 4',
                 '.digit: push eax', 'and eax, 0x0f', 'mov al, [hex_digits + eax]', 'mov [ebx], al', 'pop eax',
                 'shr eax, 4', 'dec ebx', 'loop .digit', 'mov ah, 0x09', 'int 0x21', 'pop ecx', 'pop ebx', 'pop eax'])
    p.data += ['hex_digits: db "0123456789abcdef"']


def line(p, label, text):
    """A line "text 0000" for the print routine; label_digit is its last digit."""
    p.data += ['%s: db "%s 000"' % (label, text), '%s_digit: db "0", 10, "$"' % label]


def build_game_run(game, calls):
    """The game: installs a keyboard handler that keeps the key-down bytes
    (a make code sets its byte, a break code clears it), executes the player
    twice, then runs the intro loop and logs its passes.  Its command tail
    chooses: "key" sets the key-down byte of Enter before the loop, "wait"
    makes each pass wait three timer ticks (about 165 ms), so that real input
    can end the loop."""
    p = build_game(game, calls)
    p.bodies[0x410003] = ['jmp 0x%x' % RUN_GAME_MAIN]
    p.add(RUN_GAME_MAIN, [
        'mov al, [es:0x82]', 'mov [run_mode], al',
        'mov ax, 0x0205', 'mov bl, 9', 'mov cx, cs', 'mov edx, 0x%x' % RUN_GAME_KEYBOARD, 'int 0x31',
        'call 0x%x' % RUN_GAME_EXEC, 'call 0x%x' % RUN_GAME_EXEC,
        "cmp byte [run_mode], 'k'", 'jne .loop', 'mov byte [0x%x], 1' % (KEY_DOWN + 0x1c),
        '.loop: call 0x%x' % INTRO,
        'mov eax, [0x%x]' % IO_PASSES, 'mov edx, passes_line', 'mov ebx, passes_line_digit',
        'call 0x%x' % RUN_GAME_PRINT,
        'mov ax, 0x4c00', 'int 0x21'])
    p.add(RUN_GAME_EXEC, [
        'push es', 'push ds', 'pop es', 'mov edx, plavek_path', 'mov ebx, exec_block', 'mov ax, 0x4b00',
        'int 0x21', 'setc al', 'movzx eax, al', 'mov edx, exec_line', 'mov ebx, exec_line_digit',
        'call 0x%x' % RUN_GAME_PRINT,
        'mov ah, 0x4d', 'int 0x21', 'movzx eax, al', 'mov edx, child_line', 'mov ebx, child_line_digit',
        'call 0x%x' % RUN_GAME_PRINT, 'pop es'])
    print_routine(p, RUN_GAME_PRINT)
    p.add(RUN_GAME_KEYBOARD, [
        'push eax', 'push ebx', 'push ds', 'mov ax, 0x18', 'mov ds, ax', 'in al, 0x60', 'movzx ebx, al',
        'and bl, 0x7f', 'jz .done', 'test al, 0x80', 'setz al', 'mov [0x%x + ebx], al' % KEY_DOWN,
        '.done: pop ds', 'pop ebx', 'pop eax', 'iretd'])
    # the intro loop's pass routine waits in the "wait" mode
    p.add(INTRO_CALLEE, ["cmp byte [run_mode], 'w'", 'jne .done', 'push ecx', 'mov ecx, 3',
                         '.tick: mov eax, [0x%x]' % BIOS_TICKS, '.same: cmp eax, [0x%x]' % BIOS_TICKS,
                         'je .same', 'loop .tick', 'pop ecx', '.done:'])
    p.data += ['run_mode: db 0', 'plavek_path: db "C:\\PLAVEK.EXE", 0',
               'exec_block: times 6 db 0', '    dd exec_tail', '    dw 0x18',
               'exec_tail: db 3, " 14", 13']
    line(p, 'exec_line', 'exec carry')
    line(p, 'child_line', 'exec code')
    line(p, 'passes_line', 'intro passes')
    return p


def build_movie_run(movie, calls):
    """The player: logs the length byte and the text of its command tail,
    plays its seven movies (each one that plays polls the keys once), logs
    how many played and ends with exit code 3.  Its key routines answer from
    the list space, Esc; the position in the list is kept in scratch memory
    across the player's runs, so the first run reads both keys and later runs
    none."""
    p = build_movie(movie, calls)
    p.bodies[0x3010003] = ['jmp 0x%x' % RUN_MOVIE_MAIN]
    p.add(RUN_MOVIE_MAIN, [
        'movzx eax, byte [es:0x80]', 'mov edx, length_line', 'mov ebx, length_line_digit',
        'call 0x%x' % RUN_MOVIE_PRINT,
        'mov esi, 0x81', 'mov edi, tail_text',
        '.copy: mov al, [es:esi]', 'cmp al, 13', 'je .copied', 'mov [edi], al', 'inc esi', 'inc edi',
        'cmp esi, 0x100', 'jb .copy',
        ".copied: mov byte [edi], ']'", 'mov byte [edi + 1], 10', "mov byte [edi + 2], '$'",
        'mov edx, tail_line', 'mov ah, 0x09', 'int 0x21',
        'mov eax, [0x%x]' % IO_MARKS, 'push eax', 'call 0x30102c0', 'pop ebx',
        'mov eax, [0x%x]' % IO_MARKS, 'sub eax, ebx', 'mov edx, plays_line', 'mov ebx, plays_line_digit',
        'call 0x%x' % RUN_MOVIE_PRINT,
        'mov ax, 0x4c03', 'int 0x21'])
    print_routine(p, RUN_MOVIE_PRINT)
    p.add(MOVIE_KEY_READY, ['mov eax, [0x%x]' % MOVIE_KEY_INDEX, 'cmp eax, 2', 'setb al', 'movzx eax, al'])
    p.add(MOVIE_KEY_READ, ['mov eax, [0x%x]' % MOVIE_KEY_INDEX, 'inc dword [0x%x]' % MOVIE_KEY_INDEX,
                           'movzx eax, byte [movie_keys + eax]'])
    p.data += ['movie_keys: db 0x20, 0x1b', 'tail_line: db "psp tail ["', 'tail_text: times 140 db 0']
    line(p, 'length_line', 'psp length')
    line(p, 'plays_line', 'movie plays')
    return p


def write_asm(p, path, entry):
    lines = ['; Generated by make_stand_ins.py: a routine at every bound address.', 'bits 32',
             'global _start', 'section .text']
    addrs = sorted(p.bodies.keys() | p.shared)
    for a in addrs:
        lines.append('times 0x%x - ($ - $$) db 0xcc' % (a - p.link_base))
        label = 'f_%x' % a
        lines.append(label + ':')
        if a == entry:
            lines.append('_start:')
        if a in p.shared:
            nxt = min(x for x in addrs if x > a)
            lines.append('times 0x%x - ($ - $$) nop' % (nxt - p.link_base))
            continue
        for l in p.bodies.get(a, []):
            # local labels belong to the routine's own label
            lines.append('    ' + l)
        lines.append('    ret')
    lines += ['section .data', 'routines:']
    lines += ['    dd 0x%x' % a for a in addrs]
    # absolute addresses in data are only fixups when they are relocations:
    # name them through their labels instead
    lines = [l for l in lines if not l.startswith('    dd 0x')]
    lines += ['    dd f_%x' % a for a in addrs]
    lines += p.data
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def c_hex(v):
    return '0x%xu' % v


def write_tables(game, movie, calls, path):
    o = ['// Generated by make_stand_ins.py: what the bindings tests expect.', '#pragma once', '',
         'struct bind_entry { u32 addr; const char *name; int hook; };', '']
    for prog, table in (('game', game), ('movie', movie)):
        o.append('static const bind_entry %s_bindings[] = {' % prog)
        for a in sorted(table):
            name, kind = table[a]
            o.append('    {%s, "%s", %d},' % (c_hex(a), name, kind == 'hook'))
        o.append('};')
    o += ['', 'struct call_count { u32 caller; const char *native; int count; };']
    for prog in ('game', 'movie'):
        o.append('static const call_count %s_calls[] = {' % prog)
        for c in sorted(calls[prog]):
            for name, n in calls[prog][c]:
                o.append('    {%s, "%s", %d},' % (c_hex(c), name, n))
        o.append('};')
    o.append('static const char *const game_hook_order[] = {%s};' % ', '.join('"%s"' % n for n in GAME_HOOK_ORDER))
    for name, lst in (('P1', P1), ('P2', P2), ('P4', P4), ('P8_MAX', P8_MAX), ('P9', P9), ('P10', P10),
                      ('P11', P11), ('P13', P13), ('GAME_SOUND_INTERNAL', GAME_SOUND_INTERNAL),
                      ('MOVIE_SOUND_INTERNAL', MOVIE_SOUND_INTERNAL)):
        o.append('static const u32 %s_FUNCS[] = {%s};' % (name, ', '.join(c_hex(a) for a in lst)))
    o.append('static const u32 P3_K[] = {%s};' % ', '.join(c_hex(k) for k in P3_K))
    o.append('struct near_word { u32 word; int divisor; };')
    o.append('struct near_fn { u32 fn; int n; near_word words[4]; };')
    o.append('static const near_fn NEAR_FUNCS[] = {')
    for f, words, lo, hi in NEAR:
        o.append('    {%s, %d, {%s}},' % (c_hex(f), len(words),
                                          ', '.join('{%s, %d}' % (c_hex(w), r == 'divisor') for w, r in words)))
    o.append('};')
    for name, v in (('P3_FN', P3), ('P5_FN', P5), ('P7_FN', P7), ('P8_FULL_FN', P8_FULL), ('P12_FN', P12),
                    ('INTRO_FN', INTRO), ('INTRO_CALLEE', INTRO_CALLEE), ('INTRO_RETURN', INTRO_RETURN),
                    ('IO_IN', IO_IN), ('IO_OUT', IO_OUT), ('IO_PASSES', IO_PASSES), ('IO_MARKS', IO_MARKS)):
        o.append('#define %s %s' % (name, c_hex(v)))
    with open(path, 'w') as f:
        f.write('\n'.join(o) + '\n')


def main():
    run = sys.argv[1] == '--run'
    out = sys.argv[-1]
    os.makedirs(out, exist_ok=True)
    game, movie, calls = load_tables()
    if run:
        write_asm(build_game_run(game, calls), os.path.join(out, 'quendar_run.asm'), 0x410003)
        write_asm(build_movie_run(movie, calls), os.path.join(out, 'plavek_run.asm'), 0x3010003)
        return
    write_asm(build_game(game, calls), os.path.join(out, 'quendar_stand_in.asm'), 0x410003)
    write_asm(build_movie(movie, calls), os.path.join(out, 'plavek_stand_in.asm'), 0x3010003)
    write_tables(game, movie, calls, os.path.join(out, 'stand_in_tables.h'))
    names = sorted({n for n, k in game.values()} | {n for n, k in movie.values()})
    with open(os.path.join(out, 'natives_list.h'), 'w') as f:
        f.write('// Generated by make_stand_ins.py: every native of the bindings.\n')
        f.write(''.join('BIND_NATIVE(%s)\n' % n for n in names))
    with open(os.path.join(out, 'redirect.h'), 'w') as f:
        f.write('// Generated by make_stand_ins.py: natives and inserted calls go to recorders.\n')
        f.write(''.join('#define %s rec_%s\n' % (n, n) for n in names + ['hr_near_patch', 'game_intro_skip']))


if __name__ == '__main__':
    main()

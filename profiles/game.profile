# The game program QUENDAR.EXE (the 16-bit colour build of the EU patch 2.0b),
# loaded at 400000h.  Facts the translator cannot find in the file itself: the
# natives bound to the game's entries, and the translated instructions that
# read runtime values instead of the game's constants.  The syntax is in
# tools/translator/README.md.
#
# The addresses and counts are those of that one build.  The instruction
# shapes of the rules are the compiler's likely forms: a build whose code does
# not fit stops at the rule's line with the function and the count it found.

# ---- variables and functions that the patched instructions read -------------
declare extern u32 render_width;
declare extern u32 render_scale;
declare extern u32 hr_active;
declare extern u32 hr_lowres_target;
declare u32 hr_near_patch(u32 addr);
declare int game_intro_skip(void);

# ---- hooks: the native runs in place of the routine, which stays callable
# by name (call_original); the order is that of the hook table --------------
hook 428c54 N_gun_sprite
hook 43d2b8 N_move_fwd
hook 4443dc N_menu_draw
hook 444dc0 N_menu_enter
hook 4493cc N_hr_frame
hook 44960c N_pk_line
hook 4497dc N_pk_f3
hook 4498dc N_pk_4498dc
hook 449dd0 N_pk_449dd0
hook 44a444 N_pk_quad
hook 44abb4 N_rect
hook 44b818 N_pk_sprite2
hook 44b934 N_tri
hook 44c904 N_pk_tile
hook 44cc90 N_pk_sprt
hook 44e4d4 N_geom_offset
hook 44e53c N_pk_bar
hook 459010 N_hr_copy
hook 460320 N_mouse_read

# ---- natives that replace the game's routines (not translated) --------------
native 43d340 game_call_move_fwd
native 447044 hr_viewport_reduced
native 447324 hr_viewport_full
native 4473d0 hr_scale_vertices
native 44d2c8 speed_frame_wait
# the C library's routine that chains an interrupt to the previous handler
native 469fce irq_chain_intr
# the network driver
native 46f0c2 net_open
native 46f2c5 net_close
native 46f614 net_receive_split
native 46f6df net_receive_scratch
native 46f79b net_send_to_node
native 46f9ca net_send_to_address
native 46fbc7 net_poll

# ---- the sound library's 86 entries (its internal routines stay translated) --
native 474730 snd_driver_open
native 4747b0 snd_driver_open
native 4747f0 snd_driver_install
native 474870 snd_sample_release_all
native 474880 snd_active_sample_count
native 4748b0 snd_sample_allocate
native 474920 snd_sample_release
native 474930 snd_sample_init
native 474a00 snd_sample_get_status
native 474a10 snd_sample_set_address
native 474a40 snd_sample_set_type
native 474a70 snd_sample_get_rate
native 474a80 snd_sample_set_rate
native 474a90 snd_sample_get_volume
native 474aa0 snd_sample_set_volume
native 474ac0 snd_sample_get_pan
native 474ad0 snd_sample_set_pan
native 474af0 snd_sample_get_position
native 474b10 snd_sample_set_position
native 474b30 snd_sample_get_loop_count
native 474b50 snd_sample_set_loop_count
native 474b60 snd_sample_start
native 474be0 snd_sample_stop
native 474c00 snd_sample_resume
native 474c60 snd_sample_end
native 474cb0 snd_sample_set_spare_callback
native 474cd0 snd_sample_set_eob_callback
native 474cf0 snd_sample_set_eos_callback
native 474d10 snd_sample_set_user_data
native 474d30 snd_sample_get_user_data
native 474d50 snd_set_master_volume
native 474d90 snd_get_master_volume
native 474db0 snd_min_buffer_size
native 474e50 snd_sample_load_buffer
native 474ee0 snd_sample_buffer_ready
native 4753f3 snd_sample_allocate_file
native 47551e snd_sample_set_file
native 4755f6 snd_stub_zero
native 477800 midi_driver_open
native 477880 midi_driver_open
native 4778c0 midi_driver_install
native 477940 xmidi_sequence_release_all
native 477950 midi_stub_zero
native 4779f0 snd_stub_void
native 477a70 xmidi_sequence_allocate
native 477af0 xmidi_sequence_release
native 477b10 xmidi_sequence_init
native 477f00 xmidi_sequence_start
native 477f40 xmidi_sequence_stop
native 478010 xmidi_sequence_resume
native 4780a0 xmidi_sequence_end
native 4780e0 xmidi_sequence_set_loop_count
native 4780f0 xmidi_sequence_set_tempo
native 478160 xmidi_sequence_set_volume
native 4781e0 xmidi_sequence_get_status
native 4781f0 xmidi_sequence_get_loop_count
native 478210 xmidi_sequence_get_tempo
native 478220 xmidi_sequence_get_volume
native 478230 midi_set_master_volume
native 478280 midi_get_master_volume
native 478290 snd_stub_one
native 4782d0 snd_stub_void
native 4783d0 snd_stub_void
native 478410 snd_stub_void
native 478450 xmidi_active_sequence_count
native 478480 xmidi_sequence_get_controller
native 4784b0 snd_stub_zero
native 4784f0 xmidi_sequence_get_position
native 478560 xmidi_sequence_branch
native 4785f0 xmidi_sequence_set_spare_callback_b
native 478610 xmidi_sequence_set_trigger_callback
native 478630 xmidi_sequence_set_end_callback
native 478650 xmidi_sequence_set_spare_callback_a
native 478670 midi_set_spare_value_a
native 478690 midi_set_spare_value_b
native 4786b0 xmidi_sequence_set_user_data
native 4786d0 xmidi_sequence_get_user_data
native 4786f0 snd_stub_void
native 478700 midi_lock_channel
native 4788a0 midi_release_channel
native 4789d0 xmidi_sequence_map_channel
native 478a10 xmidi_sequence_get_channel_map
native 478a30 midi_send_message
native 478b20 midi_send_sysex
native 47964c snd_stub_zero
native 4797c4 snd_stub_void

# ---- wide view (patch_vars: [0] panel entries, [1] mouse look, [2] wide width,
# [3] extra half view angle) -------------------------------------------------
# P1: the right screen edge of the polygons' trivial reject
rule P1 419af0,41b5c8,41b980,41d64c,41ef20,41f274,420c14,4224e8,42283c,423d00 cmp.16=13f imm (patch_vars[2] ? patch_vars[2] - 1u : $)
# P2: every 16-bit comparison with the screen width
rule P2 42d6a0:every,42d6ec:every,42f52c:every,42f53c:every,42f871:every,42f87a:every,42f883:every,42f88c:every,42fb74:every,42fb84:every cmp.16=140 imm (patch_vars[2] ? patch_vars[2] : $)
# P3: the four visibility windows around the view angle at 4B0BA2h, angle - K
# and angle + K: both bounds move out by the extra angle
rule P3 427440:4 sub=600|384|280|1b8 imm ($ + patch_vars[3])
rule P3 427440:4 add=600|384|280|1b8 imm ($ + patch_vars[3])

# ---- mouse look and the options panel ----------------------------------------
# P4: the look-angle limit (the byte at [4B0AB0h] + 0Ah against 45)
rule P4 43ef74,43efcc cmp.8=2d imm (patch_vars[1] ? 0xffu : $)
# P5: the options panel's last entry: the wrap store and the moving-down limit
rule P5 445090 store.16=2@649870 imm (patch_vars[0] ? patch_vars[0] : $)
rule P5 445090 cmp=2 imm (patch_vars[0] ? patch_vars[0] : $)

# ---- hi-res frame ---------------------------------------------------------------
# P6: the frame pointer at 4AD58Ch set to one of the game's two frame buffers
rule P6 4493cc:2,4498dc,449dd0,44a444 store.32=64c288|671a88@4ad58c imm (hr_lowres_target ? hr_lowres_target : hr_active ? ($ == 0x64c288u ? 0x30000000u : 0x31000000u) : $)
# P7: the same store, never hi-res
rule P7 44b818 store.32=64c288|671a88@4ad58c imm (hr_lowres_target ? hr_lowres_target : $)
# P8: the viewport set-up: width, height, max x, max y
rule P8 4493cc store=140@800294 imm (render_width * render_scale)
rule P8 4493cc store=f0@80029c imm (240u * render_scale)
rule P8 4493cc,4498dc,449dd0,44a444 store=13f@4ad548 imm (render_width * render_scale - 1u)
rule P8 4493cc,4498dc,449dd0,44a444 store=ef@4ad54c imm (240u * render_scale - 1u)
# P9: the right clip of screen x
rule P9 4497dc:every,4498dc:every,449dd0:every,44a444:every cmp=13f imm (render_width * render_scale - 1u)
# P10: the right clip of 16.16 screen x
rule P10 44a2d8:every,44b934:every cmp.32=13f0000 imm ((render_width * render_scale - 1u) << 16)
# P11: the row pitch of the span routines
rule P11 45c66e,45c674,45c67a,45c681,45c688,45c68f,45c716,45d336,45d33c,45d342,45d349,45d350,45d357,45d3d4,45d6d6,45d6dc,45d6e2,45d6e9,45d6f0,45d6f7,45d77e,45dab7,45dac6,45db67,45de44,45dee4,45e1a8,45e22f,45e4c4,45e5e8,45e784,45ec3b,45ec4a,45eceb add.32=280 imm (render_width * render_scale * 2u)
# P12: the byte offset of the last row
rule P12 45e4c4 add.32=25580 imm ((240u * render_scale - 1u) * render_width * render_scale * 2u)
# P13: the dword count of the frame fill after its first store
rule P13 45e73a,45e746,45e74d,45e754,45e75b,45e769 mov.32=95ff imm (render_width * render_scale * render_scale * 120u - 1u)

# ---- the near-plane guard: 15 reads of a projected vertex's depth (the words
# at 64B9D8h, 64B9E8h, 64B9F8h, 64BA08h) go through hr_near_patch: 13 feed a
# perspective divide in the given range, two are addends of the depth sum -----
rule near 448128,448924 addend.32@64b9f8 mem hr_near_patch($)
rule near 448128 divisor.32@64b9f8/448269-448392 mem hr_near_patch($)
rule near 448128 divisor.32@64ba08/448269-448392 mem hr_near_patch($)
rule near 448490 divisor.32@64ba08/448622-448762 mem hr_near_patch($)
rule near 448490 divisor.32@64b9f8/448622-448762 mem hr_near_patch($)
rule near 448490 divisor.32@64b9e8/448622-448762 mem hr_near_patch($)
rule near 448490 divisor.32@64b9d8/448622-448762 mem hr_near_patch($)
rule near 44884c divisor.32@64ba08/4488d9-4488d9 mem hr_near_patch($)
rule near 448924 divisor.32@64b9f8/448a43-448b50 mem hr_near_patch($)
rule near 448924 divisor.32@64ba08/448a43-448b50 mem hr_near_patch($)
rule near 448924 divisor.32@64b9e8/448a43-448b50 mem hr_near_patch($)
rule near 448ba4 divisor.32@64ba08/448cf8-448e5d mem hr_near_patch($)
rule near 448ba4 divisor.32@64b9d8/448cf8-448e5d mem hr_near_patch($)
rule near 448ba4 divisor.32@64b9f8/448cf8-448e5d mem hr_near_patch($)

# ---- the intro skip: the intro loop's counter limit (260 passes) reads 0 while
# the intro is to be skipped, so the loop ends at its next check --------------
rule intro 4521b0 cmp.16=104 imm (game_intro_skip() ? 0u : $)

# The sound library's entries of the sound test guest, bound to the natives.
native 410000 snd_driver_install
native 410010 snd_sample_allocate
native 410020 snd_sample_set_eob_callback
native 410030 snd_sample_set_eos_callback
native 410040 snd_sample_set_type
native 410050 snd_sample_set_rate
native 410060 snd_sample_load_buffer
native 410070 midi_driver_install
native 410080 xmidi_sequence_allocate
native 410090 xmidi_sequence_init
native 4100a0 xmidi_sequence_set_trigger_callback
native 4100b0 xmidi_sequence_start

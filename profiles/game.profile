# The game program QUENDAR.EXE (the 16-bit colour build of the EU patch 2.0b),
# loaded at 400000h.  Facts the translator cannot find in the file itself.

# The C library's routine that chains an interrupt to the previous handler.
native 469fce irq_chain_intr

# The chain routine sits at the first byte of the code object.
native 410000 irq_chain_intr

# Rules that build the project's own 32-bit guest programs into LE executables
# with the native tools (nasm, gcc -m32, ld, the LE writer).

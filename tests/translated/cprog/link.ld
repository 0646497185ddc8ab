/* Flat guest image at 400000h: run() first, data and bss in the file. */
ENTRY(run)
SECTIONS
{
    . = 0x400000;
    .text : { *(.text.entry) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

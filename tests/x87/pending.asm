; x87 code that a real unit would interrupt: a save image restored with every
; exception unmasked and exception flags pending, then FWAIT, a division by
; zero and FWAIT again.  The model raises nothing: the masked response, the
; status word as restored, and on to the RET.  Run by the model only (the
; reference CPU stops at the first FWAIT).  The image is at 402000h, the
; results at 402100h.
%include "flat.inc"
%define IMAGE 0x402000
%define OUT 0x402100

start:
    ret

place 0x400100
    frstor [IMAGE]
    fwait
    fld1
    fldz
    fdivp st1, st0              ; 1 / 0 with the zero-divide exception unmasked
    fwait
    fld st0
    fsqrt
    fchs
    fsqrt                       ; sqrt -inf with the invalid exception unmasked
    fwait
    fstp tword [OUT + 0x10]
    fstp tword [OUT]
    fnstsw [OUT + 0x20]
    fnstcw [OUT + 0x22]
    mov dword [OUT + 0x24], 1   ; the RET is reached
    ret

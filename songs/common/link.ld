/* Sound drivers run from RDRAM at 0x80000400; the exception vector sits at 0x80000180.
   Data placed in .cart goes to the cartridge image (read back by PI DMA). */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

MEMORY
{
  ram  (rwx) : ORIGIN = 0x80000000, LENGTH = 8M
  cart (r)   : ORIGIN = 0xB0001000, LENGTH = 0x1000000
}

PHDRS
{
  ram PT_LOAD;
  cart PT_LOAD;
}

SECTIONS
{
  .vector 0x80000180 : { KEEP(*(.vector)) } > ram :ram
  .text 0x80000400 : {
    KEEP(*(.text.start))
    *(.text .text.*)
  } > ram
  .rodata : { *(.rodata .rodata.*) } > ram
  .data : { *(.data .data.*) *(.sdata .sdata.*) } > ram
  . = ALIGN(16);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  } > ram
  __stack_top = 0x80400000 - 16;
  .cart : { KEEP(*(.cart .cart.*)) } > cart :cart
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) *(.mdebug*) }
}

ENTRY(_start)
MEMORY { ROM (rx) : ORIGIN = 0x20000, LENGTH = 64K  RAM (rw) : ORIGIN = 0x100000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > ROM
  .data : AT(0x22000) { *(.data*) } > RAM
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.bss*) }
}

ENTRY(Reset_Handler)
flash_base = 0x08000000;
boot_size = 16K;
boot_size += 0x1000;
MEMORY {
  BOOT (rx) : ORIGIN = flash_base, LENGTH = boot_size
  FLASH (rx) : org = ORIGIN(BOOT) + LENGTH(BOOT), len = 256K - LENGTH(BOOT)
  SPARE (!w) : o = 0x08100000, l = 1M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K /* on-chip SRAM */
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > BOOT
  .text : { *(.text*) . = ALIGN(4); } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  /DISCARD/ : { *(.comment) }
}

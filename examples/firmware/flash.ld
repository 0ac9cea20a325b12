/* Where the firmware goes: set the two regions for your device. The flash's
 * ORIGIN is where the boot image loads, keyimage's -bstart in CMakeLists.txt
 * and the Makefile. */
ENTRY(Reset_Handler)
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
  /* The vector table first: the processor reads it from the start of flash. */
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) } > FLASH
  .rodata : { *(.rodata*) } > FLASH
  /* The initialised data is stored in flash at the next word after the
   * constants, the bytes between a gap, and copied to RAM at reset. */
  _sidata = LOADADDR(.data);
  .data : AT(ALIGN(LOADADDR(.rodata) + SIZEOF(.rodata), 4)) {
    _sdata = .; *(.data*) . = ALIGN(4); _edata = .;
  } > RAM
  .bss : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM
  /DISCARD/ : { *(.comment) *(.ARM.attributes) }
}

/* A Cortex-M firmware as its linker script lays it out: the vector table
 * first in flash, then code and constants, data stored in flash after them
 * and copied to RAM at reset, and RAM that reset zeroes. */
#include <stdint.h>

extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
void Reset_Handler(void);

static void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))_estack, Reset_Handler,   Default_Handler, Default_Handler,
    Default_Handler,         Default_Handler, Default_Handler,
};

/* 15 bytes: the data stored after them in flash leaves a gap to fill. */
static const char banner[15] = "kel boot image";
volatile uint32_t ticks = 0x00c0ffee;
uint32_t seen[8];

void Reset_Handler(void) {
  for (uint32_t *from = _sidata, *to = _sdata; to < _edata;) *to++ = *from++;
  for (uint32_t *p = _sbss; p < _ebss;) *p++ = 0;
  for (uint32_t t;; ticks = t + 1) {
    t = ticks;
    seen[t & 7] += (uint32_t)banner[t % 15];
  }
}

/* What runs before main on a Cortex-M: the vector table, which the
 * processor reads at reset from the start of flash (the stack's top, then
 * the handlers), and the reset handler, which copies the initialised data
 * from flash to RAM and zeroes the rest, as the linker script lays them
 * out. Without a C library, nothing else does. */
#include <stdint.h>

extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _estack[];
int main(void);
void Reset_Handler(void);

/* A fault or an interrupt the firmware does not expect stops here, where a
 * debugger finds it. */
static void Default_Handler(void) {
  for (;;) {
  }
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))_estack, /* the initial stack pointer */
    Reset_Handler,           /* reset */
    Default_Handler,         /* NMI */
    Default_Handler,         /* hard fault */
    Default_Handler,         /* memory management fault */
    Default_Handler,         /* bus fault */
    Default_Handler,         /* usage fault */
    0,
    0,
    0,
    0,
    Default_Handler, /* SVCall */
    Default_Handler, /* debug monitor */
    0,
    Default_Handler, /* PendSV */
    Default_Handler, /* SysTick */
};

void Reset_Handler(void) {
  for (uint32_t *from = _sidata, *to = _sdata; to < _edata;) *to++ = *from++;
  for (uint32_t *p = _sbss; p < _ebss;) *p++ = 0;
  main();
  Default_Handler();
}

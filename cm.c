/* Startup code that copies initialised data to its run address at reset, then spins forever. */
extern unsigned _sidata, _sdata, _edata, _sbss, _ebss;
extern const unsigned char blob[];
unsigned zeros[1024];
void Reset_Handler(void) {
  unsigned *s = &_sidata, *d = &_sdata;
  while (d < &_edata) *d++ = *s++;
  for (d = &_sbss; d < &_ebss;) *d++ = blob[*d];
  for (;;) {}
}
/* The core loads entry 0 as its initial stack pointer, never as code; NMI and HardFault rerun the
   startup. */
__attribute__((section(".isr_vector"), used)) void (*const vectors[4])(void) = {
    (void (*)(void))0x20400000, Reset_Handler, Reset_Handler, Reset_Handler};

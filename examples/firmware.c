/* A small program for the pipeline's second part: code and constants in ROM
 * at 20000, data loaded into ROM at 22000 that starts in RAM at 100000. */
const unsigned int greeting[4] = {0x6b656c20, 0x626f6f74, 0x20696d61, 0x67650a00};
unsigned int ticks = 0x00c0ffee;

void _start(void) {
  for (;;) ticks += greeting[ticks & 3];
}

/* Blinks an LED in a pattern, paced by the SysTick timer that every
 * Cortex-M has. The LED's register and bit are the board's: LED_OUT here is
 * an example address of a port's output register; set both for yours. */
#include <stdint.h>

#define LED_OUT (*(volatile uint32_t *)0x48000014u)
#define LED_BIT 5u

#define SYST_CSR (*(volatile uint32_t *)0xe000e010u) /* control and status */
#define SYST_RVR (*(volatile uint32_t *)0xe000e014u) /* reload value */
#define SYST_ENABLE_CPU_CLOCK 5u
#define SYST_COUNTFLAG (1u << 16)

/* On or off for each tick: short, short, long. */
static const uint8_t pattern[11] = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0};
/* A tick in processor clocks (an eighth of a second at 16 MHz); in RAM, so
 * that a debugger can change it. */
volatile uint32_t tick = 2000000u;
uint32_t ticks;

int main(void) {
  SYST_RVR = tick - 1u;
  SYST_CSR = SYST_ENABLE_CPU_CLOCK;
  for (;; ticks++) {
    while (!(SYST_CSR & SYST_COUNTFLAG)) {
    }
    if (pattern[ticks % sizeof pattern])
      LED_OUT |= 1u << LED_BIT;
    else
      LED_OUT &= ~(1u << LED_BIT);
  }
}

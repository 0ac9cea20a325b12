/* KEL data files: a header line "1651 1 <load address> 1 <word count>" in
 * hexadecimal, then one data word per line as "0x%08x".
 *
 * Callable from C. Arrays returned by the readers come from malloc and belong
 * to the caller, who releases them with free. */
#ifndef KELUTIL_H
#define KELUTIL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads one data file from str: the header and the counted lines, nothing
 * after them. Returns the words (exactly *nwords of them) and sets *addr.
 * Returns NULL with *nwords = -1 when the input is empty, the header holds
 * fewer than five numbers, the count is 0x80000000 or more, a number does not
 * fit 32 bits, a data line holds no number, the input ends early, or a read
 * fails. */
uint32_t *readKelFile(FILE *str, int *nwords, uint32_t *addr);

/* Write the header and one line per word, in lower- or upper-case digits.
 * Return 0, or -1 when the stream reports an error. Neither flushes. */
int writeKelFile(FILE *str, const uint32_t *data, int nwords, uint32_t addr);
int writeKelFileUp(FILE *str, const uint32_t *data, int nwords, uint32_t addr);

/* b3 b2 b1 b0 -> b0 b1 b2 b3, and b3 b2 b1 b0 -> b1 b0 b3 b2, in place. */
void kelEndianSwap(uint32_t *data, int nwords);
void kelHalfrot(uint32_t *data, int nwords);

/* readKelFile on the named file, or on standard input when fname is NULL.
 * Returns NULL with *size = -1 when the file cannot be opened or read. */
uint32_t *openReadCloseKelFile(const char *fname, int *size, uint32_t *addr);

/* writeKelFile to the named file, or to standard output when fname is NULL
 * (flushed and left open). A named regular file is written beside itself and
 * then renamed into place: no one sees it half-written, and a failure leaves
 * it as it was. Returns 0, or -1 when the file cannot be opened, written,
 * closed or put in place. */
int openWriteCloseKelFile(const char *fname, const uint32_t *data, int nwords, uint32_t addr);

#ifdef __cplusplus
}
#endif

#endif

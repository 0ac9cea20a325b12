// A small ELF64 executable made by hand, for tests whose file no toolchain
// would make: little-endian, one loadable segment, one section .text.
#ifndef KEL_TESTS_ELF64_H
#define KEL_TESTS_ELF64_H

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace kt {

struct Elf64Layout {
  std::uint64_t vaddr, paddr;  // the segment's run and load addresses
  std::uint64_t run;           // .text's run address, also the entry
  std::string text;            // .text's bytes
  std::size_t textAt;          // where they stand in the file
  std::size_t headersAt;       // the section headers, the section names after them
  std::size_t size = 0;        // the file's size, at least what it holds
};

inline std::string elf64(const Elf64Layout &l) {
  const char names[] = "\0.text\0.shstrtab";
  const std::size_t namesAt = l.headersAt + 3 * sizeof(Elf64_Shdr);
  std::string f(std::max(l.size, namesAt + sizeof names), '\0');
  Elf64_Ehdr eh = {};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_entry = l.run;
  eh.e_phoff = sizeof eh;
  eh.e_shoff = l.headersAt;
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = 1;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 2;
  const std::uint64_t n = l.text.size();
  const Elf64_Phdr ph = {PT_LOAD, PF_R | PF_X, l.textAt, l.vaddr, l.paddr, n, n, 1};
  const Elf64_Shdr sh[3] = {
      {},
      {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, l.run, l.textAt, n, 0, 0, 1, 0},
      {7, SHT_STRTAB, 0, 0, namesAt, sizeof names, 0, 0, 1, 0}};
  std::memcpy(&f[0], &eh, sizeof eh);
  std::memcpy(&f[sizeof eh], &ph, sizeof ph);
  std::memcpy(&f[l.textAt], l.text.data(), n);
  std::memcpy(&f[l.headersAt], sh, sizeof sh);
  std::memcpy(&f[namesAt], names, sizeof names);
  return f;
}

}  // namespace kt

#endif

// Small ELF32 executables made by hand, little-endian, for tests whose
// layout the toolchains installed here would not make: the program headers
// and sections are given, each section's bytes at its offset in the file.
#ifndef KEL_TESTS_ELF32_H
#define KEL_TESTS_ELF32_H

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kt {

struct Elf32Segment {
  std::uint32_t offset, vaddr, paddr, filesz, memsz, flags;
};

struct Elf32Section {
  std::string name;
  std::uint32_t type, flags, addr, offset;
  std::string bytes;       // in the file at offset, but for SHT_NOBITS
  std::uint32_t size = 0;  // SHT_NOBITS: the bytes it takes in memory
};

struct Elf32File {
  std::uint32_t entry;
  std::vector<Elf32Segment> segments;  // all PT_LOAD
  std::vector<Elf32Section> sections;
};

// The file: header and program headers first, the sections' bytes where
// they are told to stand, then the section names and the section headers.
inline std::string elf32(const Elf32File &e) {
  std::string names(1, '\0');
  std::size_t end = sizeof(Elf32_Ehdr) + e.segments.size() * sizeof(Elf32_Phdr);
  for (const Elf32Section &s : e.sections) {
    end = std::max(end, s.offset + s.bytes.size());
    names += s.name + '\0';
  }
  const std::size_t namesAt = end;
  names += ".shstrtab";
  names += '\0';
  const std::size_t headersAt = (namesAt + names.size() + 3) & ~std::size_t{3};
  const std::size_t nsec = e.sections.size() + 2;
  std::string f(headersAt + nsec * sizeof(Elf32_Shdr), '\0');

  Elf32_Ehdr eh = {};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_entry = e.entry;
  eh.e_phoff = sizeof eh;
  eh.e_shoff = static_cast<Elf32_Off>(headersAt);
  eh.e_ehsize = sizeof eh;
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = static_cast<Elf32_Half>(e.segments.size());
  eh.e_shentsize = sizeof(Elf32_Shdr);
  eh.e_shnum = static_cast<Elf32_Half>(nsec);
  eh.e_shstrndx = static_cast<Elf32_Half>(nsec - 1);
  std::memcpy(&f[0], &eh, sizeof eh);
  for (std::size_t i = 0; i < e.segments.size(); ++i) {
    const Elf32Segment &g = e.segments[i];
    const Elf32_Phdr ph = {PT_LOAD, g.offset, g.vaddr, g.paddr, g.filesz, g.memsz, g.flags, 4};
    std::memcpy(&f[sizeof eh + i * sizeof ph], &ph, sizeof ph);
  }
  std::uint32_t name = 1;
  for (std::size_t i = 0; i < e.sections.size(); ++i) {
    const Elf32Section &s = e.sections[i];
    const std::uint32_t size =
        s.type == SHT_NOBITS ? s.size : static_cast<std::uint32_t>(s.bytes.size());
    const Elf32_Shdr sh = {name, s.type, s.flags, s.addr, s.offset, size, 0, 0, 4, 0};
    std::memcpy(&f[headersAt + (i + 1) * sizeof sh], &sh, sizeof sh);
    if (s.type != SHT_NOBITS) std::memcpy(&f[s.offset], s.bytes.data(), s.bytes.size());
    name += static_cast<std::uint32_t>(s.name.size() + 1);
  }
  const Elf32_Shdr strtab = {name,
                             SHT_STRTAB,
                             0,
                             0,
                             static_cast<Elf32_Off>(namesAt),
                             static_cast<Elf32_Word>(names.size()),
                             0,
                             0,
                             1,
                             0};
  std::memcpy(&f[headersAt + (nsec - 1) * sizeof strtab], &strtab, sizeof strtab);
  std::memcpy(&f[namesAt], names.data(), names.size());
  return f;
}

// A Cortex-M firmware as armlink lays it out: .text in flash at 08000000;
// .data, which runs at 20000000, stored in flash at 08001000 by a segment
// whose physical address says so and whose run address is vaddr (20000000,
// or the flash address again); .bss after .data in RAM. Only the program
// headers say where .data's bytes are stored.
inline std::string flashDataElf(std::uint32_t vaddr) {
  const std::string text("\x00\x10\x00\x20\x09\x00\x00\x08\x11\x22\x33\x44\x55\x66\x77\x88", 16);
  const std::string data = "\xd0\xd1\xd2\xd3\xd4\xd5\xd6";  // 7 bytes: the last word padded
  return elf32({0x08000008,
                {{0x80, 0x08000000, 0x08000000, 16, 16, PF_R | PF_X},
                 {0x90, vaddr, 0x08001000, 7, 24, PF_R | PF_W}},
                {{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x08000000, 0x80, text},
                 {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x20000000, 0x90, data},
                 {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x20000008, 0x97, "", 16}}});
}

}  // namespace kt

#endif

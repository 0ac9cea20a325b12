// kelinfo -regions and imgload -regions on a Cortex-M firmware against the
// linker that placed it: the flash regions' use is the linker's, line for
// line, and an image that does not fit is refused by the ELF section.
#include <algorithm>
#include <string>
#include <vector>

#include "imgtools.h"

namespace {

// Two flash regions, the second after the first by ORIGIN() and LENGTH(),
// from a symbol assigned before MEMORY, and RAM, whose .data is stored in
// flash; every output section ends on a word, as imgload pads the table.
const char kScript[] = R"(ENTRY(Reset_Handler)
flash_base = 0x08000000;
MEMORY {
  BOOT (rx) : ORIGIN = flash_base, LENGTH = 16K
  FLASH (rx) : org = ORIGIN(BOOT) + LENGTH(BOOT), len = 256K - LENGTH(BOOT)
  SPARE (rx) : ORIGIN = 0x08100000, LENGTH = 1M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K /* on-chip SRAM */
}
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) *(.boot*) . = ALIGN(4); } > BOOT
  .text : { *(.text*) . = ALIGN(4); } > FLASH
  .rodata : { *(.rodata*) . = ALIGN(4); } > FLASH
  .data : { *(.data*) . = ALIGN(4); } > RAM AT > FLASH
  .bss : { *(.bss*) *(COMMON) . = ALIGN(4); } > RAM
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
)";

const char kFirmware[] = R"(const char banner[] = "kel firmware";
unsigned counter = 0x0badcafe, zeros[64];
int main(void) { return banner[counter & 7] + (int)zeros[counter & 63]; }
__attribute__((section(".boot"))) void Reset_Handler(void) { main(); for (;;) {} }
__attribute__((section(".isr_vector"), used)) void (*const vectors[4])(void) = {
    (void (*)(void))0x20010000, Reset_Handler};
)";

// The lines of text that name one of the regions.
std::string linesOf(const std::string &text, const std::vector<std::string> &regions) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    for (const std::string &r : regions) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos &&
          line.substr(0, colon) == std::string(16 - r.size(), ' ') + r) {
        found += line + "\n";
      }
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
}

TEST(kelinfo_regions, FlashUseAsTheLinkerPrintsIt) {
  if (!kt::have("arm-none-eabi-gcc")) {
    GTEST_SKIP() << "arm-none-eabi-gcc is not installed (.ci/run installs gcc-arm-none-eabi)";
  }
  kt::Sandbox box;
  box.write("fw.ld", kScript);
  box.write("fw.c", kFirmware);
  ASSERT_EQ(
      kt::sh(box,
             "arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -O2 -nostdlib -ffreestanding -T fw.ld "
             "fw.c -o fw.elf -Wl,--print-memory-usage > ld.txt 2> err"),
      0)
      << box.read("err");
  const std::vector<std::string> flash = {"BOOT", "FLASH", "SPARE"};
  const std::string ld = linesOf(box.read("ld.txt"), flash);
  ASSERT_EQ(std::count(ld.begin(), ld.end(), '\n'), 3) << box.read("ld.txt");
  ASSERT_EQ(box.run("imgload", {"-regions", "fw.ld", "fw.elf", "-outfile", "t.kel"}).status, 0);
  for (const char *like : {"", "-like"}) {
    SCOPED_TRACE(like);
    std::vector<std::string> args = {"-regions", "fw.ld", "t.kel"};
    if (*like) args.insert(args.end(), {"-like", "fw.elf"});
    const kt::Result r = box.run("kelinfo", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesOf(r.out, flash), ld);
  }

  // Flash two bytes short of the firmware, in the middle of its last word: imgload names the ELF
  // section that runs out, and kelinfo the table's section.
  box.write("small.ld",
            "MEMORY { BOOT (rx) : ORIGIN = 0x08000000, LENGTH = 16K\n"
            "  FLASH (rx) : ORIGIN = 0x08004000, LENGTH = " +
                std::to_string(std::stoul(linesOf(ld, {"FLASH"}).substr(17)) - 2) + " }\n");
  const kt::Result refused =
      box.run("imgload", {"-regions", "small.ld", "fw.elf", "-outfile", "u.kel"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_NE(refused.err.find("imgload: fw.elf: section .data: 0x"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(" reaches outside region FLASH of small.ld, 0x08004000-0x"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(box.exists("u.kel"));
  const kt::Result r = box.run("kelinfo", {"-regions", "small.ld", "t.kel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kelinfo: word 8: section 1 at 0x08004000-0x"), std::string::npos) << r.err;
}

}  // namespace

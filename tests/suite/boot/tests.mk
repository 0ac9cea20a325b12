# What the tests add to their copy of the starter's Makefile, included at its
# end, as tests.cmake does to CMakeLists.txt: blink-table, and FIRST_STEP,
# BIG_ELF, MERGE, REGIONS and TRY (a variable's name and value). Without CROSS the
# check script gives the host's example firmware (SOURCES, CFLAGS, LDFLAGS on
# the command line) and has the copy's flash address made its.
FLASH := $(if $(CROSS),0x08000000,0x20000)

blink-table_ELF := blink.elf
blink-table_CHECK := yes
$(call kel_boot_image,blink-table)

ifdef FIRST_STEP
blink-bad_ELF := blink.elf
blink-bad_STEPS := $(FIRST_STEP) | keyimage -bstart $(FLASH) -key signed.kel | chunksum 1024
blink-bad_CHECK := yes
$(call kel_boot_image,blink-bad)
endif
ifdef BIG_ELF
big_ELF := $(BIG_ELF)
big_CHECK := yes
$(call kel_boot_image,big)
endif
ifdef MERGE
merged_ELF := blink.elf settings.hex -offset $(word 1,$(MERGE)) app.bin -format bin -addr $(word 2,$(MERGE))
merged_OVERLAP := $(word 3,$(MERGE))
merged_BYTE_ORDER := $(filter-out elf,$(word 4,$(MERGE)))
merged_ENTRY := $(filter-out -,$(word 5,$(MERGE)))
merged_CHECK := yes
$(call kel_boot_image,merged)
endif
ifdef REGIONS
fitted_ELF := blink.elf
fitted_STEPS := keyimage -bstart $(FLASH) -key signed.kel
fitted_REGIONS := $(REGIONS)
fitted_CHECK := yes
$(call kel_boot_image,fitted)
endif
ifdef TRY
try_ELF := blink.elf
try_$(firstword $(TRY)) := $(wordlist 2,$(words $(TRY)),$(TRY))
try_MANIFEST := try.json
$(call kel_boot_image,try)
endif

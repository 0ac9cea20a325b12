/*
 * Checks that chunksum cuts its input words into blocks of a given byte size, each led by a header
 * word with the size in its upper half and a checksum in its lower half. The checksum makes the
 * one's complement sum of all halfwords in the block FFFF, and a last block that is not full is
 * filled up with zeros. Rows of kCases compare small inputs with fixed checksums and cover
 * arguments and failures. The final test takes random data over many sizes and verifies the blocks
 * by the rule itself, reading the printed text back through words.
 */
#include <random>
#include <sstream>

#include "harness.h"

namespace {

using kt::Case;
using kt::kel;

const std::string kUsage = "usage: chunksum blockSizeBytes [-infile infile] [-outfile outfile]\n";
const std::string kAtLeast8 = "chunksum: blockSizeBytes must be at least 8\n";
const std::string kOld = "existing output\n";
const std::string kOne = kel(0x800, {0x12345678});
// The halfwords 0008 + 1234 + 5678 add up to 68B4, and the complement of that is 974B, the lower
// half of the header.
const std::string kOneBlock = kel(0x800, {0x0008974b, 0x12345678});

// One block of the largest size: a header, one word and 16381 zero words.
std::vector<uint32_t> largestBlock() {
  // 65532 is the largest multiple of 4 that fits the header's 16-bit size field, and gives 16383
  // words in all.
  std::vector<uint32_t> w(65532 / 4, 0);
  // FFFC + DEAD + BEEF, with each carry added back at the bottom, gives 9D9A, whose complement is
  // 6265.
  w[0] = 0xfffc6265;
  w[1] = 0xdeadbeef;
  return w;
}

// In carry_folds_back, 0008 + FFFF + FFFF = 20006 folds to 0008, so the checksum is FFF7. A
// 16-byte block has room for three input words beside its header, so four words need two blocks
// and leave two zeros. The size rows also fix the order of the checks: 0 gets the usage text, 6 is
// reported as no multiple of 4 although it is below 8 too, and 0xfffffffc is taken as -4. Size 4
// would leave room for the header alone.
const Case kCases[] = {
    // Checksums worked out by hand (RFC 1071 over the block's bytes).
    Case("one_word").run({"8", "-infile", "a.kel"}).file("a.kel", kOne).prints(kOneBlock),
    Case("carry_folds_back")
        .run({"8", "-infile", "a.kel"})
        .file("a.kel", kel(0x800, {0xffffffff}))
        .prints(kel(0x800, {0x0008fff7, 0xffffffff})),
    Case("two_blocks_of_8")
        .run({"8", "-infile", "a.kel"})
        .file("a.kel", kel(0x800, {0x12345678, 0x9abcdef0}))
        .prints(kel(0x800, {0x0008974b, 0x12345678, 0x0008864a, 0x9abcdef0})),
    Case("blocks_filled_exactly")
        .run({"16", "-infile", "a.kel"})
        .file("a.kel", kel(0x800, {1, 2, 3, 4, 5, 6}))
        .prints(kel(0x800, {0x0010ffe9, 1, 2, 3, 0x0010ffe0, 4, 5, 6})),
    Case("unfilled_payload_is_zero")
        .run({"16", "-infile", "a.kel"})
        .file("a.kel", kel(0x800, {0x11, 0x22, 0x33, 0x44}))
        .prints(kel(0x800, {0x0010ff89, 0x11, 0x22, 0x33, 0x0010ffab, 0x44, 0, 0})),
    Case("largest_block")
        .run({"65532", "-infile", "a.kel"})
        .file("a.kel", kel(0x800, {0xdeadbeef}))
        .prints(kel(0x800, largestBlock())),
    Case("empty_input_keeps_load_address")
        .run({"8", "-infile", "a.kel"})
        .file("a.kel", kel(0x1234, {}))
        .prints(kel(0x1234, {})),

    // The block size argument, in any place; the last one counts.
    Case("hex_size")
        .run({"-infile", "a.kel", "0x20"})
        .file("a.kel", kel(0, {1, 2, 3}))
        .prints(kel(0, {0x0020ffd9, 1, 2, 3, 0, 0, 0, 0})),
    Case("last_size_counts")
        .run({"16", "-infile", "a.kel", "32"})
        .file("a.kel", kel(0, {1, 2, 3}))
        .prints(kel(0, {0x0020ffd9, 1, 2, 3, 0, 0, 0, 0})),
    Case("files_named")
        .run({"-outfile", "b.kel", "8", "-infile", "a.kel"})
        .file("a.kel", kOne)
        .leaves("b.kel", kOneBlock),
    Case("standard_streams").run({"8"}).input(kOne).prints(kOneBlock),
    Case("last_infile_reads_standard_input").run({"8", "-infile"}).input(kOne).prints(kOneBlock),
    Case("last_outfile_writes_standard_output")
        .run({"8", "-infile", "a.kel", "-outfile"})
        .file("a.kel", kOne)
        .prints(kOneBlock),
    Case("same_file_in_and_out")
        .run({"8", "-infile", "a.kel", "-outfile", "a.kel"})
        .file("a.kel", kOne)
        .leaves("a.kel", kOneBlock),

    // Sizes refused before anything is read.
    Case("no_arguments").exits(255).says(kUsage),
    Case("upper_case_x_reads_as_zero").run({"0X10"}).exits(255).says(kUsage),
    Case("no_number").run({"-h"}).exits(255).says(kUsage),
    Case("prefix_alone").run({"0x"}).exits(255).says(kUsage),
    Case("decimal_out_of_range").run({"2147483648"}).exits(255).says(kUsage),
    Case("hex_out_of_range").run({"0x100000000"}).exits(255).says(kUsage),
    Case("not_a_multiple_of_4")
        .run({"6"})
        .exits(255)
        .says("chunksum: blocSizeBytes must be a multiple of 4 bytes\n"),
    Case("size_4").run({"4"}).exits(255).says(kAtLeast8),
    Case("negative_size").run({"-8"}).exits(255).says(kAtLeast8),
    Case("hex_negative_size").run({"0xfffffffc"}).exits(255).says(kAtLeast8),
    Case("size_does_not_fit_16_bits")
        .run({"65536", "-infile", "a.kel"})
        .file("a.kel", kOne)
        .exits(255)
        .says("chunksum: blockSizeBytes must be below 65536\n"),

    // Input and output failures: nothing written, an existing output kept.
    Case("missing_input")
        .run({"8", "-infile", "none.kel", "-outfile", "b.kel"})
        .file("b.kel", kOld)
        .exits(255)
        .says("chunksum: Failed to read input data\n"),
    Case("short_input")
        .run({"8", "-infile", "a.kel", "-outfile", "b.kel"})
        .file("a.kel", "1651 1 0 1 3\n0x1\n")
        .file("b.kel", kOld)
        .exits(255)
        .says("chunksum: Failed to read input data\n"),
    Case("malformed_standard_input")
        .run({"8"})
        .input("garbage\n")
        .exits(255)
        .says("chunksum: Failed to read input data\n"),
    Case("output_folder_missing")
        .run({"8", "-infile", "a.kel", "-outfile", "no/b.kel"})
        .file("a.kel", kOne)
        .exits(255)
        .says("chunksum: error writing output file no/b.kel\n"),
    Case("full_disk")
        .run({"8", "-infile", "a.kel", "-outfile", "/dev/full"})
        .file("a.kel", kOne)
        .exits(255)
        .says("chunksum: error writing output file /dev/full\n"),
    Case("full_standard_output")
        .run({"8", "-infile", "a.kel"})
        .file("a.kel", kOne)
        .stdoutGoes(kt::Stdout::full)
        .exits(255)
        .says("chunksum: error writing standard output\n"),
    Case("closed_pipe")
        .run({"8", "-infile", "a.kel"})
        .file("a.kel", kOne)
        .stdoutGoes(kt::Stdout::closedPipe)
        .exits(255)
        .says("chunksum: error writing standard output\n"),
};

KT_CASES(chunksum, kCases);

// The words of KEL text as the writer produces it.
std::vector<uint32_t> words(const std::string &text, uint32_t &addr) {
  // The text must be complete writer output, as count sets the length of the result; the test
  // therefore checks the exit status first.
  std::istringstream s(text);
  unsigned magic, one1, one2, count;
  // All fields are read as hexadecimal, the count included. The magic number and the two ones are
  // read only to step past them.
  s >> std::hex >> magic >> one1 >> addr >> one2 >> count;
  std::vector<uint32_t> w(count);
  for (auto &v : w) s >> std::hex >> v;
  return w;
}

// On random data of every size class, each block carries its size, the input
// words in order and zeros after them, and its halfwords sum to FFFF.
TEST(chunksumBlocks, HalfwordsSumToFFFF) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 rng(20261220);
  for (int size : {8, 12, 20, 64, 1024, 65532}) {
    // With size / 4 - 1 input words to a block, these counts give a single word, one block exactly
    // full, one word too many, and three full blocks plus one word. For size 20 they are 1, 4, 5
    // and 13, then 997.
    for (int n : {1, size / 4 - 1, size / 4, 3 * (size / 4 - 1) + 1, 997}) {
      std::vector<uint32_t> in(n);
      for (auto &v : in) v = rng();
      if (n > 2) in[1] = 0xffffffff;  // carries out of both halves
      kt::Sandbox box;
      box.write("a.kel", kel(0xabc, in));
      kt::Result r = box.run("chunksum", {std::to_string(size), "-infile", "a.kel"});
      ASSERT_EQ(r.status, 0) << r.err;
      uint32_t addr = 0;
      std::vector<uint32_t> out = words(r.out, addr);
      const std::size_t per = size / 4, payload = per - 1;
      // Division rounding up: for size 20 and 13 words, (13 + 3) / 4 = 4 blocks.
      const std::size_t blocks = (n + payload - 1) / payload;
      // Must stop the test on a mismatch, since the loop below indexes out by block without
      // further checks.
      ASSERT_EQ(out.size(), blocks * per) << "size " << size << ", " << n << " words";
      EXPECT_EQ(addr, 0xabcu);
      for (std::size_t b = 0; b < blocks; ++b) {
        const uint32_t *blk = &out[b * per];
        EXPECT_EQ(blk[0] >> 16, static_cast<uint32_t>(size));
        uint32_t sum = 0;
        for (std::size_t k = 0; k < per; ++k) {
          for (uint32_t half : {blk[k] >> 16, blk[k] & 0xffff}) {
            sum += half;
            // One fold after each addition is enough, as the largest sum, FFFF + FFFF = 1FFFE,
            // folds to FFFF.
            sum = (sum & 0xffff) + (sum >> 16);
          }
          // The header belongs in the sum but matches no input word, so the skip comes after the
          // adding.
          if (k == 0) continue;
          // Headers are left out of the count: for size 20, word 1 of block 1 is input word 4.
          std::size_t src = b * payload + k - 1;
          EXPECT_EQ(blk[k], src < in.size() ? in[src] : 0u) << "block " << b << " word " << k;
        }
        // The stored checksum is the complement of the sum of all the other halfwords, so adding
        // it gives all ones.
        EXPECT_EQ(sum, 0xffffu) << "size " << size << ", block " << b;
      }
    }
  }
}

}  // namespace

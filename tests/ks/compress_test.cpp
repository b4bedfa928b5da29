// Tests of the buffer compressor.
#include "ks/compress.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/stg.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<unsigned char>;

class CompressTest : public qltest::HostTest {};

Bytes compress(const Bytes &in) {
  uint32_t n = 0;
  void *out = compress_compress(static_cast<uint32_t>(in.size()), in.data(), &n);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  Bytes b(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + n);
  stg_free(out);
  return b;
}

// The decompressed bytes, or nothing with *refused set.
Bytes uncompress(const Bytes &in, bool *refused, std::string *err = nullptr) {
  uint32_t n = 12345;
  testing::internal::CaptureStderr();
  void *out = compress_uncompress(static_cast<uint32_t>(in.size()), in.data(), &n);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = text;
  *refused = out == nullptr;
  if (out == nullptr) {
    EXPECT_EQ(n, 0u);
    return {};
  }
  EXPECT_TRUE(text.empty()) << text;
  Bytes b(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + n);
  stg_free(out);
  return b;
}

TEST_F(CompressTest, GoldenVectors) {
  struct Case {
    const char *name;
    Bytes input;
    Bytes compressed;
  };
  const Case cases[] = {
      // The seven closing zero bits make no whole byte.
      {"empty", {}, {0x01, 0x00, 0x00, 0x00, 0x00}},
      // The literal, then a match of distance 1 and length 5 that overlaps what it makes.
      {"six a", Bytes(6, 0x61), {0x01, 0x00, 0x00, 0x00, 0x06, 0x61, 0x80, 0x00, 0x40}},
      // Nine bits: 1 1000 0000.
      {"high literal", {0x80}, {0x01, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x00}},
      // Runs longer than 34 bytes become several matches: 1 + 34 + 5 (distance 34).
      {"long run", Bytes(40, 0x62),
       {0x01, 0x00, 0x00, 0x00, 0x28, 0x62, 0x80, 0x03, 0xF0, 0x10, 0x88}},
      {"two literals", {0x41, 0xFF}, {0x01, 0x00, 0x00, 0x00, 0x02, 0x41, 0xFF, 0x80}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compress(c.input), c.compressed);
    bool refused = true;
    EXPECT_EQ(uncompress(c.compressed, &refused), c.input);
    EXPECT_FALSE(refused);
  }
}

// FNV-1a, 64 bits: a short fingerprint of a whole compressed stream.
uint64_t fnv1a(const Bytes &b) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Inputs that drive the encoder's search through its corners: English-like text, records,
// incompressible bytes, a small alphabet (long chains, equal matches, the 11-node limit),
// runs, repeats exactly at and just past the window, and bytes of 0x80 and above.  Only the
// raw output of std::mt19937 is used, which the standard fixes.
Bytes golden_input(int which) {
  std::mt19937 rng(2024 + which);
  Bytes b;
  auto add = [&b](const std::string &s) { b.insert(b.end(), s.begin(), s.end()); };
  switch (which) {
    case 0: {  // English-like words and punctuation
      static const char *const words[] = {
          "the",     "of",       "and",     "to",     "in",       "a",       "is",     "that",
          "for",     "it",       "as",      "was",    "with",     "be",      "by",     "on",
          "not",     "he",       "this",    "are",    "or",       "his",     "from",   "at",
          "which",   "but",      "have",    "an",     "had",      "they",    "you",    "were",
          "their",   "one",      "all",     "we",     "can",      "her",     "has",    "there",
          "been",    "if",       "more",    "when",   "will",     "would",   "who",    "so",
          "License", "software", "copy",    "modify", "Program",  "source",  "code",   "work",
          "terms",   "conditions", "distribute", "permission", "warranty", "GNU", "Free", "any"};
      while (b.size() < 200000) {
        add(words[rng() % 64]);
        const uint32_t r = rng() % 16;
        add(r == 0 ? ".\n" : r == 1 ? ", " : r == 2 ? "\n\n" : " ");
      }
      break;
    }
    case 1:  // incompressible
      b.resize(100000);
      for (auto &x : b) x = static_cast<unsigned char>(rng() >> 24);
      break;
    case 2:  // four letters
      b.resize(60000);
      for (auto &x : b) x = static_cast<unsigned char>('a' + rng() % 4);
      break;
    case 3:  // a random block repeated 4096 bytes back, then 4097, with a few changed bytes
    case 4: {
      const size_t period = which == 3 ? 4096 : 4097;
      b.resize(30000);
      for (size_t i = 0; i < b.size(); ++i) {
        b[i] = i < period ? static_cast<unsigned char>(rng() >> 24) : b[i - period];
      }
      for (int k = 0; k < 40; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
      break;
    }
    case 5:  // runs of one byte of every length from 1 to 80
      for (size_t n = 1; n <= 80; ++n) b.insert(b.end(), n, static_cast<unsigned char>(n * 7));
      break;
    case 6:  // high bytes only
      b.resize(40000);
      for (auto &x : b) x = static_cast<unsigned char>(0x80 | rng() % 5);
      break;
    default:  // configuration-record lines
      while (b.size() < 100000) {
        // One draw a statement: the order of the operands of + is not fixed.
        const uint32_t file = rng() % 300;
        const uint32_t branch = rng() % 40;
        const uint32_t version = rng() % 7;
        add("element \\vobs\\src\\file" + std::to_string(file) + ".c@@\\main\\" +
            std::to_string(branch) + " version " + std::to_string(version) + "\n");
      }
      break;
  }
  return b;
}

// The streams must stay bit for bit those of the original encoder: the sizes and fingerprints
// below were taken from it.  A faster search is welcome only if it chooses the same matches.
TEST_F(CompressTest, StreamsStayBitForBit) {
  struct Golden {
    const char *name;
    uint32_t size;
    uint64_t fnv;
  };
  const Golden golden[] = {
      {"english-like", 93903, 0xf6fbc6a2411b6261ull},
      {"random", 106263, 0x295491de406cdbd0ull},
      {"four letters", 31001, 0xc2635e9d9f638a63ull},
      {"period 4096", 8445, 0x816caf8752388fd7ull},
      {"period 4097", 31858, 0x3d0c5c2d905800faull},
      {"runs", 406, 0xf0c331743638312full},
      {"high bytes", 23239, 0x2719f4445574b885ull},
      {"records", 14593, 0x756ec5278081b432ull},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(golden[i].name);
    const Bytes in = golden_input(i);
    const Bytes c = compress(in);
    EXPECT_EQ(c.size(), golden[i].size);
    EXPECT_EQ(fnv1a(c), golden[i].fnv) << std::hex << "0x" << fnv1a(c);
    bool refused = true;
    EXPECT_EQ(uncompress(c, &refused), in);
    EXPECT_FALSE(refused);
  }
  // Every length around the end of the input, where the search's reach is cut: the prefixes
  // of the English-like text from 0 to 120 bytes and from 4090 to 4140, in one fingerprint.
  const Bytes text = golden_input(0);
  Bytes all;
  for (size_t n = 0; n <= 4140; n = n == 120 ? 4090 : n + 1) {
    const Bytes c = compress(Bytes(text.begin(), text.begin() + static_cast<long>(n)));
    all.insert(all.end(), c.begin(), c.end());
  }
  EXPECT_EQ(all.size(), 116082u);
  EXPECT_EQ(fnv1a(all), 0xbaf4d1e995ae1aceull) << std::hex << "0x" << fnv1a(all);
}

TEST_F(CompressTest, BadStreamsAreRefusedWithoutABuffer) {
  struct Case {
    const char *name;
    Bytes stream;
  };
  const Case cases[] = {
      {"no bytes", {}},
      {"short header", {0x01, 0x00, 0x00, 0x00}},
      {"format number 2", {0x02, 0x00, 0x00, 0x00, 0x00}},
      {"ends before the output is full", {0x01, 0x00, 0x00, 0x00, 0x06, 0x61, 0x80, 0x00}},
      {"ends inside a literal", {0x01, 0x00, 0x00, 0x00, 0x02, 0x61}},
      {"match before the start of the output", {0x01, 0x00, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00}},
      {"match past the uncompressed length", {0x01, 0x00, 0x00, 0x00, 0x06, 0x61, 0x80, 0x03, 0xE0}},
      {"length no stream of this size can reach", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool refused = false;
    std::string err;
    uncompress(c.stream, &refused, &err);
    EXPECT_TRUE(refused);
    EXPECT_THAT(err, HasSubstr("Error: Bad format number for \"compressed data\"\n"));
  }
}

TEST_F(CompressTest, RoundTripsWithinTheDocumentedBound) {
  std::mt19937 rng(11);
  std::vector<Bytes> inputs;
  for (size_t n : {1u, 2u, 3u, 4u, 35u, 4097u, 100000u}) {
    Bytes b(n);
    for (auto &x : b) x = static_cast<unsigned char>(rng());
    inputs.push_back(b);
  }
  std::string text;
  while (text.size() < 300000) {
    text += "element " + std::to_string(rng() % 1000) + " version \\main\\" +
            std::to_string(rng() % 40) + "\n";
  }
  inputs.emplace_back(text.begin(), text.end());
  inputs.emplace_back(10000, 0xEE);
  Bytes far(9000, 0);
  for (size_t i = 0; i < 4096; ++i) far[i] = static_cast<unsigned char>(rng());
  for (size_t i = 4096; i < far.size(); ++i) far[i] = far[i - 4096];  // repeats 4096 back
  inputs.push_back(far);
  for (const Bytes &in : inputs) {
    SCOPED_TRACE(in.size());
    const Bytes c = compress(in);
    EXPECT_LE(c.size(), static_cast<size_t>(in.size() * 1.25 + 32));
    bool refused = true;
    EXPECT_EQ(uncompress(c, &refused), in);
    EXPECT_FALSE(refused);
  }
}

// Streams written token by token: runs of 1 to 14 literals, 8-bit and 9-bit ones mixed four
// ways, each run ended by a match, so that the run stops at every literal of the decoder's
// window and the match behind it lies wholly in the window, across its end or past it.  Each
// stream is decoded whole, and refused once cut inside its last token.
TEST_F(CompressTest, LiteralRunsEndedByMatchesAtEveryPlaceOfTheWindow) {
  struct Writer {
    Bytes out{0x01, 0, 0, 0, 0};
    uint64_t bit = 40;
    void put(uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i, ++bit) {
        if (out.size() <= bit / 8) out.push_back(0);
        if (v >> i & 1) out[bit / 8] = static_cast<unsigned char>(out[bit / 8] | 0x80 >> bit % 8);
      }
    }
  };
  const uint32_t kPatterns[] = {0x0000, 0x3FFF, 0x2AAA, 0x1C6D};  // bit i: literal i is high
  for (uint32_t pattern : kPatterns) {
    for (uint32_t run = 1; run <= 14; ++run) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << ", run " << run);
      Writer w;
      Bytes want;
      for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < run; ++i) {
          const bool high = (pattern >> i & 1) != 0;
          const auto b = static_cast<unsigned char>((high ? 0x80 : 0x00) | (i * 37 + run) % 128);
          if (high) w.put(0x100u | b, 9); else w.put(b, 8);
          want.push_back(b);
        }
        // Distance 1 to the run's length, length 3 to 34: the copy may overlap what it makes.
        const uint32_t d = 1 + (run + static_cast<uint32_t>(round)) % run;
        const uint32_t len = 3 + (run * 5 + static_cast<uint32_t>(round) * 11) % 32;
        w.put((2u << 17) | ((d - 1) << 5) | (len - 3), 19);
        for (uint32_t i = 0; i < len; ++i) want.push_back(want[want.size() - d]);
      }
      const auto n = static_cast<uint32_t>(want.size());
      w.out[1] = static_cast<unsigned char>(n >> 24);
      w.out[2] = static_cast<unsigned char>(n >> 16);
      w.out[3] = static_cast<unsigned char>(n >> 8);
      w.out[4] = static_cast<unsigned char>(n);
      bool refused = true;
      EXPECT_EQ(uncompress(w.out, &refused), want);
      EXPECT_FALSE(refused);
      // Without its last byte the stream ends inside the last match.
      uncompress(Bytes(w.out.begin(), w.out.end() - 1), &refused);
      EXPECT_TRUE(refused);
    }
  }
}

// Short texts, and a longer one whose matches and 9-bit literals fall at every place of the
// decoder's bit window, so that a cut lands inside a token the window holds only in part.
TEST_F(CompressTest, EveryCutOfAStreamIsRefused) {
  std::string longer;
  for (int i = 0; i < 40; ++i) longer += "ab\xE9" + std::to_string(i * 7) + "the lazy dog ";
  const std::string kTexts[] = {
      "the quick brown fox jumps over the lazy dog; the quick brown fox", longer};
  for (const std::string &s : kTexts) {
    const Bytes c = compress(Bytes(s.begin(), s.end()));
    bool refused = true;
    EXPECT_EQ(uncompress(c, &refused), Bytes(s.begin(), s.end()));
    EXPECT_FALSE(refused);
    for (size_t n = 0; n < c.size(); ++n) {
      SCOPED_TRACE(n);
      refused = false;
      uncompress(Bytes(c.begin(), c.begin() + static_cast<long>(n)), &refused);
      EXPECT_TRUE(refused);
    }
  }
}

}  // namespace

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

TEST_F(CompressTest, EveryCutOfAStreamIsRefused) {
  const std::string s = "the quick brown fox jumps over the lazy dog; the quick brown fox";
  const Bytes c = compress(Bytes(s.begin(), s.end()));
  for (size_t n = 0; n < c.size(); ++n) {
    SCOPED_TRACE(n);
    bool refused = false;
    uncompress(Bytes(c.begin(), c.begin() + static_cast<long>(n)), &refused);
    EXPECT_TRUE(refused);
  }
}

}  // namespace

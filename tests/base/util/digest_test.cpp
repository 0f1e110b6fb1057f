#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/digest.hpp"

namespace {

TEST(Digest, Sha256KnownAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::digest::sha256_hex(in), out) << in;
  // Bytes after a NUL count.
  EXPECT_NE(util::digest::sha256_hex(std::string("a\0b", 3)), util::digest::sha256_hex("a"));
}

}  // namespace

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Secure random values from the operating system.
namespace util::random {

// Fills the buffer from getrandom(2); aborts only if the kernel refuses.
void fill(void* buf, std::size_t len);

// A random version-4 UUID in its lower-case hyphenated form.
std::string uuid_v4();

// 'bytes' random bytes as lower-case hex (twice as many characters).
std::string hex_token(std::size_t bytes);

std::uint64_t u64();

}  // namespace util::random

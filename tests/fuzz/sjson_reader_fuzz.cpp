// The strict JSON reader: any input is refused or read; a value read is
// written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sjson/codec.hpp"
#include "sjson/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = sjson::from_text<nlohmann::ordered_json>(text);
  if (!value) return 0;
  const std::string written = sjson::to_text(*value);
  auto again = sjson::from_text<nlohmann::ordered_json>(written);
  if (!again || *again != *value || sjson::to_text(*again) != written) std::abort();
  return 0;
}

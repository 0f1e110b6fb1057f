#pragma once

#include <nlohmann/json_fwd.hpp>

// The stored JSON form of the theme records, driven by their field tables.
namespace theme::stored_form {

// Writes a record as a JSON object of its fields in table order. Floats are
// written as the single-precision value widened to double precision; a
// non-finite float (which a sanitized record never holds) is written as its
// field's fallback so that the record still reads back.
template <class R>
nlohmann::ordered_json write(const R& record);

}  // namespace theme::stored_form

#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sjson/source.hpp"

namespace sjson {

// A buffered JSON value that keeps what a parsed value loses: repeated keys
// and the order of every member. Tagged unions set their members aside in
// this form until the tag is known, then read the alternative from it.
struct Content {
  enum class Kind { Null, Bool, Number, String, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  Number n;
  std::string s;
  std::vector<Content> seq;
  std::vector<std::pair<std::string, Content>> map;

  // Out of line: the members hold Content itself, which is complete only
  // after this body.
  Content();
  ~Content();
  Content(const Content&);
  Content(Content&&) noexcept;
  Content& operator=(const Content&);
  Content& operator=(Content&&) noexcept;

  Unexpected unexpected() const;
};

// Reads a buffered value. Differs from a parsed-value source where buffered
// values differ: surplus array elements give "invalid length N, expected K
// elements in sequence", and a unit variant's content may be null or {}.
// The content must outlive the source.
std::unique_ptr<Source> make_content_source(const Content& content);

// Conversions; a repeated key keeps its first place and its last value.
nlohmann::ordered_json to_json(const Content& c);
Content to_content(const nlohmann::ordered_json& v);

}  // namespace sjson

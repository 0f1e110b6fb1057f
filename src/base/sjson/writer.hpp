#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The writing side of the strict JSON framework. Records write through the
// same field tables they are read with; the text forms are compact
// ({"a":1,"b":[]}) or pretty (two-space indent, "key": value), and floats
// take the shortest text that reads back as the same value.
namespace sjson {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;
  virtual void f32(float v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void raw(const nlohmann::ordered_json& v) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

enum class Style { Compact, Pretty };

class TextWriter final : public Writer {
 public:
  explicit TextWriter(Style style = Style::Compact) : pretty_(style == Style::Pretty) {}
  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void raw(const nlohmann::ordered_json& v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  struct Frame {
    bool object;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
};

// Builds a parsed value (keys in write order). Floats are stored as 64-bit
// values; a 32-bit float is first taken through its shortest text so that
// 0.1f is stored as 0.1.
class ValueWriter final : public Writer {
 public:
  ValueWriter();
  ~ValueWriter() override;
  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void raw(const nlohmann::ordered_json& v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  nlohmann::ordered_json take();

 private:
  template <class V>
  void put(V&& v);
  std::unique_ptr<nlohmann::ordered_json> root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

// Writes a parsed value as text in the writer's forms (non-finite floats as null).
std::string dump(const nlohmann::ordered_json& v, Style style = Style::Compact);
// A JSON string literal with the writer's escapes.
std::string quote(std::string_view s);

}  // namespace sjson

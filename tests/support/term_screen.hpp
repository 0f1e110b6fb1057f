#pragma once

#include <cstddef>
#include <string_view>

#include "term/processor.hpp"
#include "term/term.hpp"

namespace test_support {

// A terminal fed with bytes through the escape-sequence processor.
struct TermScreen {
  term::Term t;
  term::Processor p;
  TermScreen(std::size_t cols, std::size_t rows, std::size_t history = 10000)
      : t(term::Config{history}, cols, rows) {}
  TermScreen& feed(std::string_view s) {
    p.advance(t, s);
    return *this;
  }
};

}  // namespace test_support

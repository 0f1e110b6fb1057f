#include "term/width.hpp"

#include <utf8proc.h>

namespace term {

int char_width(char32_t c) {
  if (c < 0x7f) return c >= 0x20 ? 1 : 0;
  if (c < 0xa0) return 0;
  if (c > 0x10ffff) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  if (w > 0) return w > 2 ? 2 : w;
  // Unassigned and private-use code points take a cell; marks and joiners none.
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_CO) return 1;
  return 0;
}

}  // namespace term

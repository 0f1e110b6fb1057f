#include "attention.hpp"

namespace attention {

std::string_view label(AttentionBucket b) {
  switch (b) {
    case AttentionBucket::NeedsYou: return "Needs you";
    case AttentionBucket::Working: return "Working";
    case AttentionBucket::Done: return "Done";
    case AttentionBucket::Idle: return "Idle";
  }
  return "Idle";
}

}  // namespace attention

#include "backend/engines/trust.hpp"

namespace backend::engines::trust {

std::string TrustOutcome::note() const {
  if (std::holds_alternative<PreTrusted>(value)) return "pre-trusted";
  if (std::holds_alternative<AlreadyTrusted>(value)) return "already trusted";
  if (auto* s = std::get_if<Skipped>(&value)) return "skipped: " + s->reason;
  return "failed: " + std::get<Failed>(value).error;
}

TrustOutcome preflight_trust_for_launch(engine_driver::BuiltinEngineId, const std::filesystem::path&) {
  // The engines' configuration writers are not part of this build; the
  // engine asks about the folder itself.
  return {Skipped{"folder pre-trust is not available in this build"}};
}

}  // namespace backend::engines::trust

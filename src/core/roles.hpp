#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The fixed vocabulary of team roles, their specialties and the texts that go
// with them. Pure functions over one constant table; safe from any thread.
namespace roles {

struct SpecialtyDef {
  std::string_view id;
  std::string_view label;
};

struct RoleDef {
  std::string_view id;
  std::string_view label;
  std::string_view charter;
  std::string_view lead_clause;
  std::span<const SpecialtyDef> specialties;
};

// In table order, which is also the order of the lead briefing's clauses.
extern const std::array<RoleDef, 7> ROLES;

// The row whose id equals the trimmed text exactly (case-sensitive).
const RoleDef* role(std::string_view role_text);

// "Unassigned" for a blank role, the row's label, else the trimmed text.
std::string role_label(std::string_view role_text);

// The row id whose id or label matches ignoring ASCII case; else the trimmed text.
std::string normalize_role(std::string_view text);

// The label of the role's specialty with that exact id; else the trimmed specialty.
std::string specialty_label(std::string_view role_text, std::string_view specialty_text);

// The specialty id whose id or label matches ignoring ASCII case; unknown ones are dropped.
std::string normalize_specialty(std::string_view role_text, std::string_view specialty_text);

// The short identity text of an agent's card: "Senior builder · Frontend / UI".
std::string badge(std::string_view role_text, std::string_view specialty_text, std::string_view tier_text);

// The role's charter with the senior and specialty sentences; none for an unknown role.
std::optional<std::string> charter(std::string_view role_text, std::string_view specialty_text,
                                   std::string_view tier_text);

// The lead's delegation briefing (always the same text).
std::string lead_briefing();

}  // namespace roles

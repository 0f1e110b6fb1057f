#include "roles.hpp"

#include "util/utf8.hpp"

namespace roles {
namespace {

constexpr SpecialtyDef kArchitect[] = {
    {"system", "System design"},
    {"api", "Interfaces / API"},
    {"data", "Data & schema"},
};
constexpr SpecialtyDef kBuilder[] = {
    {"frontend", "Frontend / UI"},
    {"backend", "Backend / services"},
    {"graphics", "3D & graphics"},
    {"gameplay", "Gameplay"},
    {"tools", "Tools & pipeline"},
    {"data", "Data & ML"},
};
constexpr SpecialtyDef kResearcher[] = {
    {"codebase", "This codebase"},
    {"docs", "Docs & APIs"},
    {"web", "Prior art / web"},
};
constexpr SpecialtyDef kReviewer[] = {
    {"code", "Code review"},
    {"security", "Security"},
    {"performance", "Performance"},
};
constexpr SpecialtyDef kTester[] = {
    {"unit", "Unit tests"},
    {"integration", "Integration tests"},
    {"manual", "Manual / play testing"},
};
constexpr SpecialtyDef kDocumenter[] = {
    {"reference", "Reference docs"},
    {"guides", "Guides & how-tos"},
    {"release", "Release notes"},
};
constexpr SpecialtyDef kIntegrator[] = {
    {"build", "Build & CI"},
    {"release", "Packaging & release"},
    {"deps", "Dependencies"},
};

constexpr std::string_view kSeniorSentence =
    " You are the team's SENIOR builder \u2014 the most complex, cross-cutting tasks belong to you.";
constexpr std::string_view kBriefingOpening =
    "Your team is built from roles. Delegate by role, and check `list_teammates` for who holds which: ";
constexpr std::string_view kBriefingClosing =
    ". Builders marked SENIOR take the hardest work. An agent's specialty narrows its focus \u2014 match the task "
    "to it, and prefer moving work to the right role over asking one agent to do everything.";

std::string_view trimmed(std::string_view s) {
  // Texts come from JSON or the UI and are UTF-8; anything else is trimmed of ASCII blanks only.
  if (util::utf8::valid(s)) return util::utf8::trim(s);
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

bool is_smart(std::string_view tier) { return util::utf8::ascii_iequals(trimmed(tier), "smart"); }

}  // namespace

const std::array<RoleDef, 7> ROLES = {{
    {"architect", "Architect",
     "You are an ARCHITECT: decide the approach, the interfaces and where code should live BEFORE it is written. "
     "Produce a short written plan and the seams others build against; leave the bulk of the implementation to the "
     "builders.",
     "give the shape of a change to an ARCHITECT first when the work touches several systems or has no obvious "
     "structure, and have builders implement against its plan",
     kArchitect},
    {"builder", "Builder", "You are a BUILDER: implement your assigned tasks end to end, including the tests that prove them.",
     "give implementation work to BUILDERS, matched to their specialty", kBuilder},
    {"researcher", "Researcher",
     "You are a RESEARCHER: investigate and report findings to the team. Read widely, cite what you find, and do NOT "
     "modify project files.",
     "send open questions to RESEARCHERS before committing the team to an approach; they read and report, they do not "
     "edit",
     kResearcher},
    {"reviewer", "Reviewer",
     "You are a REVIEWER: review teammates' changes, verify builds and tests, and report defects precisely. Implement "
     "only when the lead asks you to.",
     "put every substantial change in front of a REVIEWER before you call it done", kReviewer},
    {"tester", "Tester",
     "You are a TESTER: reproduce reported problems, write and run tests, and report exactly what passes and what "
     "fails. Prefer a failing test over a description.",
     "ask a TESTER to reproduce a bug or cover a risky area before and after it is changed", kTester},
    {"documenter", "Documenter",
     "You are a DOCUMENTER: keep the written record true \u2014 documentation, changelogs and the comments that explain "
     "constraints. Describe what the code does now, not what it was meant to do.",
     "hand finished work to a DOCUMENTER so the written record keeps up", kDocumenter},
    {"integrator", "Integrator",
     "You are an INTEGRATOR: bring finished work together, keep the build green, and own packaging and release steps. "
     "Resolve conflicts between teammates' changes.",
     "route merges, build breaks and release steps to an INTEGRATOR rather than letting each builder fix them "
     "separately",
     kIntegrator},
}};

const RoleDef* role(std::string_view role_text) {
  const std::string_view t = trimmed(role_text);
  for (const RoleDef& r : ROLES)
    if (r.id == t) return &r;
  return nullptr;
}

std::string role_label(std::string_view role_text) {
  const std::string_view t = trimmed(role_text);
  if (t.empty()) return "Unassigned";
  if (const RoleDef* r = role(t)) return std::string(r->label);
  return std::string(t);
}

std::string normalize_role(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return {};
  for (const RoleDef& r : ROLES)
    if (util::utf8::ascii_iequals(r.id, t) || util::utf8::ascii_iequals(r.label, t)) return std::string(r.id);
  return std::string(t);
}

std::string specialty_label(std::string_view role_text, std::string_view specialty_text) {
  const std::string_view s = trimmed(specialty_text);
  if (s.empty()) return {};
  if (const RoleDef* r = role(role_text))
    for (const SpecialtyDef& sp : r->specialties)
      if (sp.id == s) return std::string(sp.label);
  return std::string(s);
}

std::string normalize_specialty(std::string_view role_text, std::string_view specialty_text) {
  const std::string_view s = trimmed(specialty_text);
  const RoleDef* r = role(role_text);
  if (s.empty() || !r) return {};
  for (const SpecialtyDef& sp : r->specialties)
    if (util::utf8::ascii_iequals(sp.id, s) || util::utf8::ascii_iequals(sp.label, s)) return std::string(sp.id);
  return {};
}

std::string badge(std::string_view role_text, std::string_view specialty_text, std::string_view tier_text) {
  std::string first = (trimmed(role_text) == "builder" && is_smart(tier_text)) ? "Senior builder" : role_label(role_text);
  const std::string spec = specialty_label(role_text, specialty_text);
  if (spec.empty()) return first;
  return first + " \u00B7 " + spec;
}

std::optional<std::string> charter(std::string_view role_text, std::string_view specialty_text,
                                   std::string_view tier_text) {
  const RoleDef* r = role(role_text);
  if (!r) return std::nullopt;
  std::string out(r->charter);
  if (r->id == "builder" && is_smart(tier_text)) out += kSeniorSentence;
  const std::string spec = specialty_label(role_text, specialty_text);
  if (!spec.empty())
    out += " Your specialty is " + util::utf8::lowercase(spec) + ": work in that area first, and say so when a task falls outside it.";
  return out;
}

std::string lead_briefing() {
  std::string out(kBriefingOpening);
  for (std::size_t i = 0; i < ROLES.size(); ++i) {
    if (i) out += "; ";
    out += ROLES[i].lead_clause;
  }
  out += kBriefingClosing;
  return out;
}

}  // namespace roles

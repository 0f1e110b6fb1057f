#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "roles.hpp"
#include "support/env.hpp"

namespace {

nlohmann::ordered_json golden() {
  return nlohmann::ordered_json::parse(
      test_support::read_file(test_support::source_dir() / "tests/fixtures/roles/texts.json"));
}

TEST(Roles, TableMatchesTheGoldenTexts) {
  const auto g = golden();
  const std::vector<std::string> order{"architect", "builder", "researcher", "reviewer", "tester", "documenter", "integrator"};
  ASSERT_EQ(roles::ROLES.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& r = roles::ROLES[i];
    EXPECT_EQ(r.id, order[i]);
    EXPECT_EQ(r.charter, g["charters"][order[i]].get<std::string>()) << order[i];
    EXPECT_EQ(r.lead_clause, g["lead_clauses"][order[i]].get<std::string>()) << order[i];
  }
  EXPECT_EQ(roles::lead_briefing(), g["lead_briefing"].get<std::string>());
  EXPECT_EQ(roles::lead_briefing().size(), 980u);
}

TEST(Roles, SpecialtyTable) {
  struct Row {
    const char* role;
    const char* label;
    std::vector<std::pair<std::string, std::string>> specialties;
  } rows[] = {
      {"architect", "Architect", {{"system", "System design"}, {"api", "Interfaces / API"}, {"data", "Data & schema"}}},
      {"builder", "Builder",
       {{"frontend", "Frontend / UI"}, {"backend", "Backend / services"}, {"graphics", "3D & graphics"},
        {"gameplay", "Gameplay"}, {"tools", "Tools & pipeline"}, {"data", "Data & ML"}}},
      {"researcher", "Researcher", {{"codebase", "This codebase"}, {"docs", "Docs & APIs"}, {"web", "Prior art / web"}}},
      {"reviewer", "Reviewer", {{"code", "Code review"}, {"security", "Security"}, {"performance", "Performance"}}},
      {"tester", "Tester", {{"unit", "Unit tests"}, {"integration", "Integration tests"}, {"manual", "Manual / play testing"}}},
      {"documenter", "Documenter", {{"reference", "Reference docs"}, {"guides", "Guides & how-tos"}, {"release", "Release notes"}}},
      {"integrator", "Integrator", {{"build", "Build & CI"}, {"release", "Packaging & release"}, {"deps", "Dependencies"}}},
  };
  for (const auto& row : rows) {
    const roles::RoleDef* r = roles::role(row.role);
    ASSERT_NE(r, nullptr) << row.role;
    EXPECT_EQ(r->label, row.label);
    ASSERT_EQ(r->specialties.size(), row.specialties.size());
    for (std::size_t i = 0; i < row.specialties.size(); ++i) {
      EXPECT_EQ(r->specialties[i].id, row.specialties[i].first);
      EXPECT_EQ(r->specialties[i].label, row.specialties[i].second);
    }
  }
}

TEST(Roles, LookupsAndNormalisation) {
  EXPECT_NE(roles::role("  builder\t"), nullptr);
  EXPECT_EQ(roles::role("Builder"), nullptr);

  struct Pair {
    const char* in;
    const char* out;
  };
  for (auto [in, out] : std::initializer_list<Pair>{
           {"", "Unassigned"}, {" \t ", "Unassigned"}, {" builder ", "Builder"}, {"Builder", "Builder"},
           {" Captain ", "Captain"}, {"BUILDER", "BUILDER"}})
    EXPECT_EQ(roles::role_label(in), out) << in;
  for (auto [in, out] : std::initializer_list<Pair>{
           {"ARCHITECT", "architect"}, {"  Tester ", "tester"}, {" Captain ", "Captain"}, {"   ", ""}, {"iNtEgRaToR", "integrator"}})
    EXPECT_EQ(roles::normalize_role(in), out) << in;

  struct Triple {
    const char* role;
    const char* spec;
    const char* out;
  };
  for (auto [role, spec, out] : std::initializer_list<Triple>{
           {"builder", "Frontend / UI", "frontend"}, {"builder", "BACKEND", "backend"}, {"builder", "system", ""},
           {"Builder", "frontend", ""}, {"builder", " ", ""}, {"captain", "x", ""}, {" builder ", " data & ml ", "data"}})
    EXPECT_EQ(roles::normalize_specialty(role, spec), out) << role << "/" << spec;
  for (auto [role, spec, out] : std::initializer_list<Triple>{
           {"architect", "data", "Data & schema"}, {"builder", "data", "Data & ML"}, {"builder", "Data", "Data"},
           {"captain", "  sails ", "sails"}, {"builder", "  ", ""}, {"documenter", "release", "Release notes"},
           {"integrator", "release", "Packaging & release"}})
    EXPECT_EQ(roles::specialty_label(role, spec), out) << role << "/" << spec;
}

TEST(Roles, Badge) {
  struct Case {
    const char *role, *spec, *tier, *out;
  } cases[] = {
      {"builder", "frontend", "smart", "Senior builder \xC2\xB7 Frontend / UI"},
      {"builder", "frontend", "  SMART ", "Senior builder \xC2\xB7 Frontend / UI"},
      {" builder ", "frontend", "Smart", "Senior builder \xC2\xB7 Frontend / UI"},
      {"builder", "", "standard", "Builder"},
      {"builder", "", "", "Builder"},
      {"", "zzz", "", "Unassigned \xC2\xB7 zzz"},
      {"Builder", "", "smart", "Builder"},
      {"tester", "unit", "smart", "Tester \xC2\xB7 Unit tests"},
  };
  for (const auto& c : cases) EXPECT_EQ(roles::badge(c.role, c.spec, c.tier), c.out) << c.role << "/" << c.tier;
}

TEST(Roles, Charter) {
  const auto g = golden();
  const std::string builder = g["charters"]["builder"].get<std::string>();
  const std::string senior = g["senior_sentence"].get<std::string>();
  auto specialty = [&](const std::string& label) {
    std::string t = g["specialty_template"].get<std::string>();
    return t.replace(t.find("{}"), 2, label);
  };
  EXPECT_EQ(senior.size(), 91u);
  EXPECT_EQ(roles::charter("builder", "graphics", "smart"), builder + senior + specialty("3d & graphics"));
  EXPECT_EQ(roles::charter("builder", "", "standard"), builder);
  EXPECT_EQ(roles::charter("tester", "", "smart"), g["charters"]["tester"].get<std::string>());
  EXPECT_EQ(roles::charter("architect", "Big IDEAS", ""),
            g["charters"]["architect"].get<std::string>() + specialty("big ideas"));
  // Unknown specialties are lower-cased in full, not just ASCII.
  EXPECT_EQ(roles::charter("reviewer", "\xC3\x9C" "BER \xCE\xA3\xCE\xA3", ""),
            g["charters"]["reviewer"].get<std::string>() + specialty("\xC3\xBC" "ber \xCF\x83\xCF\x82"));
  EXPECT_FALSE(roles::charter("captain", "x", "smart"));
  EXPECT_FALSE(roles::charter("Builder", "", "smart"));
}

}  // namespace

// How an engine's pane is presented: the catalogue protocol's defaults, the
// stored overrides, and the styles an engine may not take.
#include <gtest/gtest.h>

#include "panes/structured.hpp"

namespace {

using structured::AgentRenderStyle;
using structured::TranscriptDetail;
using Style = AgentRenderStyle;
using Detail = TranscriptDetail;

model::EngineInfo engine(std::string id, std::string protocol) {
  model::EngineInfo e;
  e.id = std::move(id);
  e.protocol = std::move(protocol);
  return e;
}

class Presentation : public ::testing::Test {
 protected:
  void SetUp() override {
    structured::install_catalog_protocols({engine("claude-code", "builtin"), engine("kimi-code", "builtin"),
                                           engine("registry:goose", "acp"), engine("shell", "terminal")});
  }
  void TearDown() override {
    structured::install_overrides({});
    structured::install_catalog_protocols({});
  }
};

TEST_F(Presentation, DefaultsFollowTheCatalogueProtocol) {
  structured::install_overrides({});
  struct Case {
    const char* engine;
    Style style;
    Detail detail;
  } const cases[] = {
      {"claude-code", Style::Terminal, Detail::Full},
      {"registry:goose", Style::Acp, Detail::Condensed},
      {"shell", Style::Terminal, Detail::Full},
      {"not-in-the-catalogue", Style::Terminal, Detail::Full},
  };
  for (const auto& c : cases)
    EXPECT_EQ(structured::presentation_for_engine(c.engine), std::pair(c.style, c.detail)) << c.engine;
}

TEST_F(Presentation, OverridesApplyOnlyWhereTheEngineMayUseThem) {
  structured::RendererOverrides o;
  o.engines = {{"claude-code", Style::Native},    {"kimi-code", Style::Native},   {"registry:goose", Style::Terminal},
               {"shell", Style::Acp},             {"unknown", Style::PowerShell}};
  o.transcript_details = {{"claude-code", Detail::Condensed}, {"registry:goose", Detail::Full},
                          {"shell", Detail::Condensed}};
  structured::install_overrides(o);
  struct Case {
    const char* engine;
    Style style;
    Detail detail;
  } const cases[] = {
      {"claude-code", Style::Native, Detail::Condensed},
      {"kimi-code", Style::Terminal, Detail::Full},   // no native stream for it
      {"registry:goose", Style::Acp, Detail::Full},   // an ACP engine stays ACP
      {"shell", Style::Terminal, Detail::Full},       // a terminal engine is always full
      {"unknown", Style::PowerShell, Detail::Full},
  };
  for (const auto& c : cases)
    EXPECT_EQ(structured::presentation_for_engine(c.engine), std::pair(c.style, c.detail)) << c.engine;
  EXPECT_TRUE(structured::style_available_for_engine("codex", Style::Native));
  EXPECT_FALSE(structured::style_available_for_engine("registry:goose", Style::Native));
  EXPECT_FALSE(structured::style_available_for_engine("shell", Style::CommandPrompt));
}

}  // namespace

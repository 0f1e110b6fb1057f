#include "core/redact.hpp"

#include <gtest/gtest.h>

#include <chrono>

using core::redact::scrub;

namespace {

std::string rep(char c, std::size_t n) { return std::string(n, c); }

const std::string ANT = "sk-ant-" + rep('a', 40);
const std::string JWT = "eyJ" + rep('h', 10) + "." + rep('p', 12) + "." + rep('s', 10);
const std::string ZWSP = "\xE2\x80\x8B";  // U+200B

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

}  // namespace

TEST(Redact, Table) {
  const Case cases[] = {
      {"plain text stays", "hello world: nothing here", "hello world: nothing here"},
      {"non-ascii stays", "gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", "gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
      {"pem block", "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nb", "a\n[redacted:pem]\nb"},
      {"pem truncated", "x -----BEGIN PRIVATE KEY-----\nMIIE\nmore", "x [redacted:pem-truncated]"},
      {"pem invalid opening kept", "-----BEGIN lower-----", "-----BEGIN lower-----"},
      {"anthropic mid sentence", "use " + ANT + " now", "use [redacted:anthropic-key] now"},
      {"glued to a letter", "x" + ANT, "x" + ANT},
      {"openai 32", "k sk-" + rep('b', 32), "k [redacted:openai-key]"},
      {"openai 31 kept", "k sk-" + rep('b', 31), "k sk-" + rep('b', 31)},
      {"short anthropic falls to openai", "sk-ant-" + rep('c', 30), "[redacted:openai-key]"},
      {"github fine grained", "github_pat_" + rep('Z', 40), "[redacted:github-token]"},
      {"github classic", "t=ghp_" + rep('9', 36), "t=[redacted:github-token]"},
      {"aws key id", "id AKIA" + rep('Q', 16) + ".", "id [redacted:aws-access-key-id]."},
      {"jwt", "tok " + JWT + " end", "tok [redacted:jwt] end"},
      {"jwt two segments kept", "eyJ" + rep('h', 10) + "." + rep('p', 12), "eyJ" + rep('h', 10) + "." + rep('p', 12)},
      {"slack", "xoxb-" + rep('1', 12), "[redacted:slack-token]"},
      {"export env", "export OPENAI_API_KEY=abc123\n", "export OPENAI_API_KEY=[redacted:env-value]\n"},
      {"env crlf kept", "$ DB_PASSWORD = hunter2\r\n", "$ DB_PASSWORD = [redacted:env-value]\r\n"},
      {"env not sensitive", "export PATH=/usr/bin", "export PATH=/usr/bin"},
      {"lower-case env name", "api_key=abc def", "api_key=[redacted:labeled-value]"},
      {"password none", "password: none", "password: none"},
      {"token placeholder", "token=<your-token>", "token=<your-token>"},
      {"password word", "password: hunter2 and more", "password: [redacted:labeled-value]"},
      {"auth bearer long", "Authorization: Bearer " + rep('t', 20), "Authorization: Bearer [redacted:labeled-value]"},
      {"auth bearer short", "Authorization: Bearer abcde", "Authorization: [redacted:labeled-value]"},
      {"auth mid line long", "sent Authorization: Bearer " + rep('t', 20) + " ok",
       "sent Authorization: Bearer [redacted:labeled-value]"},
      {"auth mid line short", "we sent the Authorization: Bearer abcde", "we sent the Authorization: Bearer abcde"},
      {"query param", "GET /x?token=abc123&page=2 HTTP", "GET /x?token=[redacted:labeled-value]&page=2 HTTP"},
      {"json member", "{\"password\": \"s3cret\", \"user\": \"bob\"}",
       "{\"password\": \"[redacted:labeled-value]\", \"user\": \"bob\"}"},
      {"url userinfo", "postgres://bob:pw@db.example:5432/x", "postgres://[redacted]@db.example:5432/x"},
      {"url without userinfo", "https://example.com/a@b", "https://example.com/a@b"},
      {"flag value", "run --api-key=abc123 --v", "run --api-key=[redacted:labeled-value] --v"},
      {"log level group", "[warn] client_secret: abcdef", "[warn] client_secret: [redacted:labeled-value]"},
      {"declaration word not anchored", "let token = compute()", "let token = compute()"},
      {"bracket label", "x = 1; password[0] = xyzzy", "x = 1; password[0] = [redacted:labeled-value]"},
      {"label before index only", "headers[Authorization] = xyzzy", "headers[Authorization] = xyzzy"},
      {"block scalar", "secret: |\n  line1\n\n  line2\nnext: 1", "secret: [redacted:labeled-value]\nnext: 1"},
      {"marker not redacted again", "token: [redacted:openai-key]", "token: [redacted:openai-key]"},
      {"env marker kept", "export MY_TOKEN=[redacted:jwt] tail", "export MY_TOKEN=[redacted:jwt]"},
      {"comparison not a separator", "if token == other", "if token == other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.in), c.out) << c.name;
  }
}

TEST(Redact, ZeroWidthHiddenSecretIsFoundAndStripped) {
  std::string hidden = "use sk-ant-" + rep('a', 20) + ZWSP + rep('a', 20) + " now " + ZWSP;
  EXPECT_EQ(scrub(hidden), "use [redacted:anthropic-key] now ");
  std::string innocent = "a" + ZWSP + "b";
  EXPECT_EQ(scrub(innocent), innocent);
}

TEST(Redact, ZeroWidthTable) {
  using core::redact::is_zero_width;
  for (char32_t c : {0xADu, 0x300u, 0x200Bu, 0x200Fu, 0x2060u, 0xFE0Fu, 0xFEFFu, 0x1160u, 0xE0001u}) {
    EXPECT_TRUE(is_zero_width(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x0u, 0x7Fu, 0x9Fu, 0xA0u, 0x41u, 0x4E00u, 0x1F600u}) {
    EXPECT_FALSE(is_zero_width(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// A compact state document on one long line with many secret members.
TEST(Redact, LongSingleLineStaysLinear) {
  std::string doc = "{\"agents\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i) doc += ",";
    doc += "{\"id\":\"a" + std::to_string(i) + "\",\"token\":\"t0k3n-" + std::to_string(i) +
           "\",\"note\":\"x: y\",\"url\":\"http://h/?q=1&api_key=k" + std::to_string(i) + "\"}";
  }
  doc += "]}";
  auto start = std::chrono::steady_clock::now();
  std::string out = scrub(doc);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(out.find("t0k3n-"), std::string::npos);
  EXPECT_EQ(out.find("api_key=k"), std::string::npos);
  EXPECT_NE(out.find("{\"id\":\"a19999\",\"token\":\"[redacted:labeled-value]\",\"note\":\"x: y\","
                     "\"url\":\"http://h/?q=1&api_key=[redacted:labeled-value]\"}"),
            std::string::npos);
}

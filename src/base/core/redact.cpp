#include "core/redact.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/utf8.hpp"

namespace core::redact {
namespace {

constexpr std::string_view LABELED_MARKER = "[redacted:labeled-value]";
constexpr std::string_view ENV_MARKER = "[redacted:env-value]";

// Zero-width code points (combining marks, format characters, Hangul medial
// and final jamo, variation selectors, tags), from U+00A0 upward.
constexpr std::pair<char32_t, char32_t> ZERO_WIDTH[] = {
    {0xAD, 0xAD}, {0x300, 0x36F}, {0x483, 0x489}, {0x591, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2},
    {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x610, 0x61A}, {0x61C, 0x61C}, {0x64B, 0x65F}, {0x670, 0x670},
    {0x6D6, 0x6DC}, {0x6DF, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x711, 0x711}, {0x730, 0x74A},
    {0x7A6, 0x7B0}, {0x7EB, 0x7F3}, {0x7FD, 0x7FD}, {0x816, 0x819}, {0x81B, 0x823}, {0x825, 0x827},
    {0x829, 0x82D}, {0x859, 0x85B}, {0x890, 0x891}, {0x898, 0x89F}, {0x8CA, 0x8E1}, {0x8E3, 0x902},
    {0x93A, 0x93A}, {0x93C, 0x93C}, {0x941, 0x948}, {0x94D, 0x94D}, {0x951, 0x957}, {0x962, 0x963},
    {0x981, 0x981}, {0x9BC, 0x9BC}, {0x9C1, 0x9C4}, {0x9CD, 0x9CD}, {0x9E2, 0x9E3}, {0x9FE, 0x9FE},
    {0xA01, 0xA02}, {0xA3C, 0xA3C}, {0xA41, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA51, 0xA51},
    {0xA70, 0xA71}, {0xA75, 0xA75}, {0xA81, 0xA82}, {0xABC, 0xABC}, {0xAC1, 0xAC5}, {0xAC7, 0xAC8},
    {0xACD, 0xACD}, {0xAE2, 0xAE3}, {0xAFA, 0xAFF}, {0xB01, 0xB01}, {0xB3C, 0xB3C}, {0xB3F, 0xB3F},
    {0xB41, 0xB44}, {0xB4D, 0xB4D}, {0xB55, 0xB56}, {0xB62, 0xB63}, {0xB82, 0xB82}, {0xBC0, 0xBC0},
    {0xBCD, 0xBCD}, {0xC00, 0xC00}, {0xC04, 0xC04}, {0xC3C, 0xC3C}, {0xC3E, 0xC40}, {0xC46, 0xC48},
    {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC62, 0xC63}, {0xC81, 0xC81}, {0xCBC, 0xCBC}, {0xCBF, 0xCBF},
    {0xCC6, 0xCC6}, {0xCCC, 0xCCD}, {0xCE2, 0xCE3}, {0xD00, 0xD01}, {0xD3B, 0xD3C}, {0xD41, 0xD44},
    {0xD4D, 0xD4D}, {0xD62, 0xD63}, {0xD81, 0xD81}, {0xDCA, 0xDCA}, {0xDD2, 0xDD4}, {0xDD6, 0xDD6},
    {0xE31, 0xE31}, {0xE34, 0xE3A}, {0xE47, 0xE4E}, {0xEB1, 0xEB1}, {0xEB4, 0xEBC}, {0xEC8, 0xECD},
    {0xF18, 0xF19}, {0xF35, 0xF35}, {0xF37, 0xF37}, {0xF39, 0xF39}, {0xF71, 0xF7E}, {0xF80, 0xF84},
    {0xF86, 0xF87}, {0xF8D, 0xF97}, {0xF99, 0xFBC}, {0xFC6, 0xFC6}, {0x102D, 0x1030},
    {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060},
    {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D},
    {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x1732, 0x1733}, {0x1752, 0x1753},
    {0x1772, 0x1773}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3},
    {0x17DD, 0x17DD}, {0x180B, 0x180F}, {0x1885, 0x1886}, {0x18A9, 0x18A9}, {0x1920, 0x1922},
    {0x1927, 0x1928}, {0x1932, 0x1932}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1B},
    {0x1A56, 0x1A56}, {0x1A58, 0x1A5E}, {0x1A60, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C},
    {0x1A73, 0x1A7C}, {0x1A7F, 0x1A7F}, {0x1AB0, 0x1ACE}, {0x1B00, 0x1B03}, {0x1B34, 0x1B34},
    {0x1B36, 0x1B3A}, {0x1B3C, 0x1B3C}, {0x1B42, 0x1B42}, {0x1B6B, 0x1B73}, {0x1B80, 0x1B81},
    {0x1BA2, 0x1BA5}, {0x1BA8, 0x1BA9}, {0x1BAB, 0x1BAD}, {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9},
    {0x1BED, 0x1BED}, {0x1BEF, 0x1BF1}, {0x1C2C, 0x1C33}, {0x1C36, 0x1C37}, {0x1CD0, 0x1CD2},
    {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8}, {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20F0},
    {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302D}, {0x3099, 0x309A},
    {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA802, 0xA802},
    {0xA806, 0xA806}, {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xA82C, 0xA82C}, {0xA8C4, 0xA8C5},
    {0xA8E0, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951}, {0xA980, 0xA982},
    {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA2E},
    {0xAA31, 0xAA32}, {0xAA35, 0xAA36}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4C}, {0xAA7C, 0xAA7C},
    {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1},
    {0xAAEC, 0xAAED}, {0xAAF6, 0xAAF6}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABED},
    {0xD7B0, 0xD7FF}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A},
    {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A},
    {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11081}, {0x110B3, 0x110B6},
    {0x110B9, 0x110BA}, {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x1112B},
    {0x1112D, 0x11134}, {0x11173, 0x11173}, {0x11180, 0x11181}, {0x111B6, 0x111BE},
    {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x1122F, 0x11231}, {0x11234, 0x11234},
    {0x11236, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112DF}, {0x112E3, 0x112EA},
    {0x11300, 0x11301}, {0x1133B, 0x1133C}, {0x11340, 0x11340}, {0x11366, 0x1136C},
    {0x11370, 0x11374}, {0x11438, 0x1143F}, {0x11442, 0x11444}, {0x11446, 0x11446},
    {0x1145E, 0x1145E}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA}, {0x114BF, 0x114C0},
    {0x114C2, 0x114C3}, {0x115B2, 0x115B5}, {0x115BC, 0x115BD}, {0x115BF, 0x115C0},
    {0x115DC, 0x115DD}, {0x11633, 0x1163A}, {0x1163D, 0x1163D}, {0x1163F, 0x11640},
    {0x116AB, 0x116AB}, {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7},
    {0x1171D, 0x1171F}, {0x11722, 0x11725}, {0x11727, 0x1172B}, {0x1182F, 0x11837},
    {0x11839, 0x1183A}, {0x1193B, 0x1193C}, {0x1193E, 0x1193E}, {0x11943, 0x11943},
    {0x119D4, 0x119D7}, {0x119DA, 0x119DB}, {0x119E0, 0x119E0}, {0x11A01, 0x11A0A},
    {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47}, {0x11A51, 0x11A56},
    {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96}, {0x11A98, 0x11A99}, {0x11C30, 0x11C36},
    {0x11C38, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C92, 0x11CA7}, {0x11CAA, 0x11CB0},
    {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CB6}, {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A},
    {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45}, {0x11D47, 0x11D47}, {0x11D90, 0x11D91},
    {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11EF3, 0x11EF4}, {0x13430, 0x13438},
    {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F}, {0x16F8F, 0x16F92},
    {0x16FE4, 0x16FE4}, {0x1BC9D, 0x1BC9E}, {0x1BCA0, 0x1BCA3}, {0x1CF00, 0x1CF2D},
    {0x1CF30, 0x1CF46}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1D185, 0x1D18B},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C},
    {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F}, {0x1DAA1, 0x1DAAF},
    {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024},
    {0x1E026, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF},
    {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0xE0000, 0xE0FFF},
};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_label_char(char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool starts_with(std::string_view s, std::size_t at, std::string_view p) {
  return at <= s.size() && s.substr(at).substr(0, p.size()) == p;
}
template <typename Pred>
std::size_t run_end(std::string_view s, std::size_t at, Pred pred) {
  while (at < s.size() && pred(s[at])) ++at;
  return at;
}
bool in_list(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// ---- pass 1: PEM blocks -------------------------------------------------

// Length of "LABEL-----" at 'at' (label of capital letters and spaces), or 0.
std::size_t pem_label_len(std::string_view s, std::size_t at) {
  std::size_t e = run_end(s, at, [](char c) { return (c >= 'A' && c <= 'Z') || c == ' '; });
  if (e == at || !starts_with(s, e, "-----")) return 0;
  return e + 5 - at;
}

std::string pass_pem(std::string_view s) {
  constexpr std::string_view BEGIN = "-----BEGIN ";
  constexpr std::string_view END = "-----END ";
  if (s.find(BEGIN) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = s.find(BEGIN, i);
    if (b == std::string_view::npos) break;
    out.append(s.substr(i, b - i));
    std::size_t lab = pem_label_len(s, b + BEGIN.size());
    if (lab == 0) {
      out.append(BEGIN);
      i = b + BEGIN.size();
      continue;
    }
    std::size_t body = b + BEGIN.size() + lab;
    std::size_t e = s.find(END, body);
    std::size_t elab = e == std::string_view::npos ? 0 : pem_label_len(s, e + END.size());
    if (elab == 0) {
      out.append("[redacted:pem-truncated]");
      return out;
    }
    out.append("[redacted:pem]");
    i = e + END.size() + elab;
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

// ---- pass 2: tokens -----------------------------------------------------

struct TokenMatch {
  std::size_t end = 0;
  std::string_view kind;
};

std::optional<TokenMatch> prefixed(std::string_view s, std::size_t at, std::string_view prefix, std::size_t min,
                                   bool (*allowed)(char), std::string_view kind) {
  if (!starts_with(s, at, prefix)) return std::nullopt;
  std::size_t b = at + prefix.size();
  std::size_t e = run_end(s, b, allowed);
  if (e - b < min) return std::nullopt;
  return TokenMatch{e, kind};
}

std::optional<TokenMatch> jwt_at(std::string_view s, std::size_t at) {
  if (!starts_with(s, at, "eyJ")) return std::nullopt;
  std::size_t p = at;
  for (int seg = 0; seg < 3; ++seg) {
    if (seg > 0) {
      if (p >= s.size() || s[p] != '.') return std::nullopt;
      ++p;
    }
    std::size_t e = run_end(s, p, is_token_char);
    if (e - p < 10) return std::nullopt;
    p = e;
  }
  return TokenMatch{p, "jwt"};
}

std::optional<TokenMatch> slack_at(std::string_view s, std::size_t at) {
  if (!starts_with(s, at, "xox") || at + 4 >= s.size()) return std::nullopt;
  char type = s[at + 3];
  if (std::string_view("abeoprs").find(type) == std::string_view::npos || s[at + 4] != '-') return std::nullopt;
  std::size_t b = at + 5;
  std::size_t e = run_end(s, b, [](char c) { return is_alnum(c) || c == '-'; });
  if (e - b < 10) return std::nullopt;
  return TokenMatch{e, "slack-token"};
}

std::optional<TokenMatch> token_at(std::string_view s, std::size_t at) {
  if (auto m = prefixed(s, at, "sk-ant-", 40, is_token_char, "anthropic-key")) return m;
  if (auto m = prefixed(s, at, "sk-", 32, is_token_char, "openai-key")) return m;
  if (auto m = prefixed(s, at, "github_pat_", 40, is_token_char, "github-token")) return m;
  for (std::string_view p : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}) {
    if (auto m = prefixed(s, at, p, 36, is_alnum, "github-token")) return m;
  }
  if (auto m = prefixed(s, at, "AKIA", 16, is_upper_or_digit, "aws-access-key-id")) return m;
  if (auto m = jwt_at(s, at)) return m;
  return slack_at(s, at);
}

std::string pass_tokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || !is_token_char(s[i - 1])) {
      if (auto m = token_at(s, i)) {
        out.append("[redacted:").append(m->kind).append("]");
        i = m->end;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// ---- pass 3: environment assignments --------------------------------------

bool sensitive_env_name(std::string_view name) {
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t e = name.find('_', i);
    if (e == std::string_view::npos) e = name.size();
    std::string word = util::utf8::ascii_lower(name.substr(i, e - i));
    if (in_list(word, {"apikey", "authorization", "bearer", "credential", "credentials", "key", "keys",
                       "passphrase", "passwd", "password", "pat", "secret", "secrets", "token", "tokens"})) {
      return true;
    }
    i = e + 1;
  }
  return false;
}

// Keeps an existing "[redacted...]" marker up to its first ']'.
std::optional<std::string_view> existing_marker(std::string_view value) {
  if (value.substr(0, 9) != "[redacted") return std::nullopt;
  std::size_t close = value.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return value.substr(0, close + 1);
}

void env_line(std::string_view line, std::string& out) {
  std::size_t content_end = line.size();
  while (content_end > 0 && (line[content_end - 1] == '\n' || line[content_end - 1] == '\r')) --content_end;
  std::string_view content = line.substr(0, content_end);
  std::string_view brk = line.substr(content_end);
  std::size_t p = run_end(content, 0, is_blank);
  if (p + 1 < content.size() && content[p] == '$' && is_blank(content[p + 1])) p = run_end(content, p + 1, is_blank);
  for (std::string_view kw : {"declare", "export", "setx", "set"}) {
    if (p + kw.size() < content.size() && util::utf8::ascii_iequals(content.substr(p, kw.size()), kw) &&
        is_blank(content[p + kw.size()])) {
      p = run_end(content, p + kw.size(), is_blank);
      break;
    }
  }
  std::size_t name_start = p;
  if (p >= content.size() || !(content[p] == '_' || (content[p] >= 'A' && content[p] <= 'Z'))) {
    out.append(line);
    return;
  }
  p = run_end(content, p, [](char c) { return c == '_' || is_upper_or_digit(c); });
  std::string_view name = content.substr(name_start, p - name_start);
  p = run_end(content, p, is_blank);
  if (p >= content.size() || content[p] != '=') {
    out.append(line);
    return;
  }
  p = run_end(content, p + 1, is_blank);
  std::string_view value = content.substr(p);
  if (value.empty() || !sensitive_env_name(name)) {
    out.append(line);
    return;
  }
  out.append(content.substr(0, p));
  if (auto kept = existing_marker(value)) {
    out.append(*kept);
  } else {
    out.append(ENV_MARKER);
  }
  out.append(brk);
}

std::string pass_env(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t nl = s.find('\n', i);
    std::size_t e = nl == std::string_view::npos ? s.size() : nl + 1;
    env_line(s.substr(i, e - i), out);
    i = e;
  }
  return out;
}

// ---- pass 4: labelled values ----------------------------------------------

bool sensitive_label(std::string_view label) {
  std::string n = normalize_label(label);
  for (std::string_view end :
       {"accesskey", "accesstoken", "apikey", "apitoken", "authorization", "authtoken", "bearer", "clientsecret",
        "credential", "credentials", "idtoken", "passphrase", "passwd", "password", "privatekey", "privkey",
        "refreshtoken", "secret", "secretkey", "sessionkey", "token"}) {
    if (n.size() >= end.size() && std::string_view(n).substr(n.size() - end.size()) == end) return true;
  }
  return false;
}

bool is_scheme_word(std::string_view word) {
  std::string w = util::utf8::ascii_lower(word);
  return in_list(w, {"basic", "bearer", "digest", "hmac", "hoba", "mutual", "negotiate", "ntlm", "oauth",
                     "scram-sha-1", "scram-sha-256", "signature", "token", "vapid", "apikey", "aws4-hmac-sha256"});
}

std::size_t line_start_of(std::string_view s, std::size_t at) {
  std::size_t nl = at == 0 ? std::string_view::npos : s.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::size_t line_end_of(std::string_view s, std::size_t at) {
  std::size_t nl = s.find('\n', at);
  return nl == std::string_view::npos ? s.size() : nl;
}

// Position of 'c' in [from, to), or npos.
std::size_t find_in(std::string_view s, char c, std::size_t from, std::size_t to) {
  if (from >= to) return std::string_view::npos;
  std::size_t k = s.substr(from, to - from).find(c);
  return k == std::string_view::npos ? k : from + k;
}

// Line bounds for a forward scan, so that a long line with many separators
// is not searched again for every one of them.
class Lines {
 public:
  explicit Lines(std::string_view s) : s_(s) {}

  // Moves the scan to 'pos' (never backwards).
  void advance(std::size_t pos) {
    if (pos <= scanned_) return;
    std::string_view seg = s_.substr(scanned_, pos - scanned_);
    std::size_t nl = seg.rfind('\n');
    if (nl != std::string_view::npos) start_ = scanned_ + nl + 1;
    scanned_ = pos;
  }
  // Start of the line holding 'pos' (pos at most the scan position).
  std::size_t start_of(std::size_t pos) const { return pos >= start_ ? start_ : line_start_of(s_, pos); }
  // End of the line holding 'pos' (the '\n' or the end of the text).
  std::size_t end_of(std::size_t pos) {
    if (!(end_valid_ && pos >= end_base_ && pos <= end_)) {
      end_ = line_end_of(s_, pos);
      end_base_ = pos;
      end_valid_ = true;
    }
    return end_;
  }

 private:
  std::string_view s_;
  std::size_t scanned_ = 0;
  std::size_t start_ = 0;
  bool end_valid_ = false;
  std::size_t end_base_ = 0;
  std::size_t end_ = 0;
};

// End of line content: before '\n' (and a '\r' before it), trailing blanks excluded.
std::size_t trimmed_line_end(std::string_view s, std::size_t from, std::size_t stop) {
  std::size_t e = stop;
  while (e > from && (is_blank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return e;
}

std::size_t indentation(std::string_view s, std::size_t line_start) {
  return run_end(s, line_start, is_blank) - line_start;
}

// Parses what may stand before a label at the start of its line and tells
// whether it ends exactly at 'label_start'.
bool anchored_prefix(std::string_view s, std::size_t line_start, std::size_t label_start) {
  std::size_t base = run_end(s, line_start, is_blank);
  auto markers = [&](std::size_t p) -> std::optional<std::size_t> {
    std::size_t e = run_end(s, p, [](char c) { return std::string_view("#$*+->").find(c) != std::string_view::npos; });
    if (e == p || e >= label_start || !is_blank(s[e])) return std::nullopt;
    return run_end(s, e, is_blank);
  };
  auto group = [&](std::size_t p) -> std::optional<std::size_t> {
    if (p >= label_start || s[p] != '[') return std::nullopt;
    std::size_t close = find_in(s, ']', p, label_start);
    if (close == std::string_view::npos || close + 1 >= label_start) return std::nullopt;
    if (!is_blank(s[close + 1])) return std::nullopt;
    return run_end(s, close + 1, is_blank);
  };
  auto words = [&](std::size_t p) {
    for (int n = 0; n <= 2; ++n) {
      if (p == label_start) return true;
      if (n == 2) return false;
      std::size_t e = run_end(s, p, is_label_char);
      if (e == p || s[p] == '-' || e >= label_start || s[e] != ' ') return false;
      std::string_view w = s.substr(p, e - p);
      if (in_list(w, {"const", "def", "export", "fn", "let", "local", "mut", "pub", "set", "setx", "static", "type",
                      "val", "var"})) {
        return false;
      }
      p = e + 1;
    }
    return false;
  };
  for (bool use_markers : {true, false}) {
    std::size_t p = base;
    if (use_markers) {
      auto m = markers(p);
      if (!m) continue;
      p = *m;
    }
    if (words(p)) return true;
    if (auto g = group(p); g && words(*g)) return true;
  }
  return false;
}

enum class Context { None, Query, Anchored };

struct Candidate {
  Context context = Context::None;
  char enclosing_quote = 0;   // quote that also ends the value
  std::size_t indent = 0;     // label line's indentation for block scalars
};

std::optional<Candidate> label_candidate(std::string_view s, std::size_t sep, Lines& lines) {
  char c = s[sep];
  if (sep == 0) return std::nullopt;
  if (s[sep - 1] == c || (sep + 1 < s.size() && (s[sep + 1] == c || s[sep + 1] == '>'))) return std::nullopt;
  if (c == '=' && std::string_view("!+-<>").find(s[sep - 1]) != std::string_view::npos) return std::nullopt;

  std::size_t j = sep;
  while (j > 0 && is_blank(s[j - 1])) --j;
  if (j == 0) return std::nullopt;
  bool bracket = false;
  bool quoted = false;
  std::size_t label_end = j;
  if (s[j - 1] == ']') {
    std::size_t ls = lines.start_of(j - 1);
    int depth = 0;
    std::size_t k = j - 1;
    bool found = false;
    while (true) {
      if (s[k] == ']') ++depth;
      if (s[k] == '[' && --depth == 0) {
        found = true;
        break;
      }
      if (k == ls) break;
      --k;
    }
    if (!found) return std::nullopt;
    while (k > 0 && is_blank(s[k - 1])) --k;
    label_end = k;
    bracket = true;
  } else if (is_quote(s[j - 1])) {
    label_end = j - 1;
    quoted = true;
  }
  std::size_t label_start = label_end;
  while (label_start > 0 && is_label_char(s[label_start - 1])) --label_start;
  if (label_start == label_end) return std::nullopt;
  std::string_view label = s.substr(label_start, label_end - label_start);
  if (!sensitive_label(label)) return std::nullopt;

  Candidate cand;
  if (!quoted && label_start > 0 && is_quote(s[label_start - 1])) cand.enclosing_quote = s[label_start - 1];
  std::size_t ls = lines.start_of(label_start);
  bool flag = label[0] == '-' && (label_start == 0 || is_ws(s[label_start - 1]));
  if (bracket) {
    cand.context = Context::Anchored;
  } else if (label_start > 0 && (s[label_start - 1] == '?' || s[label_start - 1] == '&') && c == '=') {
    cand.context = Context::Query;
  } else if (flag) {
    cand.context = c == '=' ? Context::Query : Context::Anchored;
  } else if (anchored_prefix(s, ls, label_start)) {
    cand.context = Context::Anchored;
    cand.indent = indentation(s, ls);
  }
  return cand;
}

bool block_scalar_header(std::string_view v) {
  if (v.empty() || (v[0] != '>' && v[0] != '|')) return false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!(v[i] == '+' || v[i] == '-' || (v[i] >= '0' && v[i] <= '9'))) return false;
  }
  return true;
}

// Extends a block scalar over the following lines indented deeper than 'indent'.
std::size_t block_scalar_end(std::string_view s, std::size_t header_end, std::size_t indent) {
  std::size_t end = header_end;
  std::size_t p = line_end_of(s, header_end);
  while (p < s.size()) {
    std::size_t ls = p + 1;
    std::size_t le = line_end_of(s, ls);
    std::string_view line = s.substr(ls, le - ls);
    bool blank = run_end(line, 0, [](char c) { return is_blank(c) || c == '\r'; }) == line.size();
    if (!blank) {
      if (indentation(s, ls) <= indent) break;
      end = trimmed_line_end(s, ls, le);
    }
    p = le;
  }
  return end;
}

std::optional<ValueSpan> value_span(std::string_view s, std::size_t sep, const Candidate& cand, Lines& lines) {
  std::size_t v = run_end(s, sep + 1, is_blank);
  if (v >= s.size() || s[v] == '\n' || s[v] == '\r') return std::nullopt;
  if (cand.enclosing_quote && s[v] == cand.enclosing_quote) return std::nullopt;
  if (s.substr(v, 9) == "[redacted") return std::nullopt;
  std::size_t eol = lines.end_of(v);

  if (is_quote(s[v])) {
    std::size_t close = find_in(s, s[v], v + 1, eol);
    if (close != std::string_view::npos) {
      if (close == v + 1) return std::nullopt;
      return ValueSpan{v + 1, close, LABELED_MARKER};
    }
    std::size_t e = trimmed_line_end(s, v, eol);
    return ValueSpan{v, e, LABELED_MARKER};
  }

  // Authorization scheme followed by credentials.
  std::size_t stop = eol;
  if (cand.enclosing_quote) {
    std::size_t q = find_in(s, cand.enclosing_quote, v, stop);
    if (q != std::string_view::npos) stop = q;
  }
  std::size_t word_end = v;
  while (word_end < stop && !is_ws(s[word_end])) ++word_end;
  if (is_scheme_word(s.substr(v, word_end - v))) {
    std::size_t cb = run_end(s, word_end, is_blank);
    std::size_t ce = trimmed_line_end(s, cb, stop);
    if (cb < ce) {
      std::string_view cred = s.substr(cb, ce - cb);
      if (cred.substr(0, 9) == "[redacted") return std::nullopt;
      bool params = false;
      for (std::size_t k = 0; k + 1 < cred.size(); ++k) {
        if (cred[k] == '=' && is_quote(cred[k + 1])) params = true;
      }
      std::size_t fw = 0;
      while (fw < cred.size() && !is_ws(cred[fw])) ++fw;
      std::string_view first = cred.substr(0, fw);
      bool long_word = first.size() >= 8 &&
                       std::all_of(first.begin(), first.end(), [](char ch) {
                         return is_alnum(ch) || std::string_view("-._~+/=").find(ch) != std::string_view::npos;
                       }) &&
                       !is_non_secret_literal(first);
      if (params || long_word) return ValueSpan{cb, ce, LABELED_MARKER};
    }
  }

  std::optional<ValueSpan> span;
  if (cand.context == Context::Query) {
    span = delimited_value_span(s, v);
  } else if (cand.context == Context::Anchored) {
    std::size_t stop_at = eol;
    if (cand.enclosing_quote) {
      std::size_t q = find_in(s, cand.enclosing_quote, v, eol);
      if (q != std::string_view::npos) stop_at = q;
    }
    std::size_t e = trimmed_line_end(s, v, stop_at);
    if (e > v) span = ValueSpan{v, e, LABELED_MARKER};
  }
  if (!span || span->end <= span->begin) return std::nullopt;
  std::string_view value = s.substr(span->begin, span->end - span->begin);
  if (is_non_secret_literal(value)) return std::nullopt;
  if (cand.context == Context::Anchored && block_scalar_header(value)) {
    span->end = block_scalar_end(s, span->end, cand.indent);
  }
  return span;
}

std::string pass_labels(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  Lines lines(s);
  std::size_t emitted = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t sep = s.find_first_of("=:", i);
    if (sep == std::string_view::npos) break;
    lines.advance(sep);
    std::optional<ValueSpan> span;
    if (auto cand = label_candidate(s, sep, lines)) span = value_span(s, sep, *cand, lines);
    if (span) {
      out.append(s.substr(emitted, span->begin - emitted));
      out.append(span->marker);
      emitted = span->end;
      i = span->end;
    } else {
      i = sep + 1;
    }
  }
  out.append(s.substr(emitted));
  return out;
}

// ---- pass 5: URL user information -----------------------------------------

std::string pass_url_userinfo(std::string_view s) {
  auto scheme_char = [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  std::size_t search = 0;
  while (true) {
    std::size_t m = s.find("://", search);
    if (m == std::string_view::npos) break;
    search = m + 3;
    std::size_t b = m;
    while (b > 0 && scheme_char(s[b - 1])) --b;
    if (b == m || !((s[b] >= 'a' && s[b] <= 'z') || (s[b] >= 'A' && s[b] <= 'Z'))) continue;
    std::size_t u = m + 3;
    if (u < i) continue;
    std::size_t e = s.find_first_of("\t\n\f\r #/?@", u);
    if (e == std::string_view::npos || s[e] != '@' || e == u) continue;
    out.append(s.substr(i, u - i));
    out.append("[redacted]");
    i = e;
    search = e;
  }
  out.append(s.substr(i));
  return out;
}

bool pure_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_zero_width(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_zero_width(util::utf8::next(s, i))) return true;
  }
  return false;
}

}  // namespace

bool is_zero_width(char32_t c) {
  if (c < 0xA0) return false;
  auto it = std::upper_bound(std::begin(ZERO_WIDTH), std::end(ZERO_WIDTH), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  if (it == std::begin(ZERO_WIDTH)) return false;
  --it;
  return c <= it->second;
}

std::string strip_zero_width(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = util::utf8::next(text, i);
    if (!is_zero_width(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

bool is_non_secret_literal(std::string_view value) {
  if (value.empty()) return true;
  if (value.size() >= 3 && value.front() == '<' && value.back() == '>' &&
      std::none_of(value.begin(), value.end(), [](char c) { return is_ws(c); })) {
    return true;
  }
  std::string v = util::utf8::ascii_lower(value);
  return in_list(v, {"-",       "...",     "<none>",   "<redacted>", "?",       "[]",      "denied",  "disabled",
                     "done",    "empty",   "enabled",  "error",      "expired", "failed",  "false",   "granted",
                     "hidden",  "invalid", "missing",  "n/a",        "na",      "nil",     "no",      "none",
                     "null",    "off",     "ok",       "on",         "pending", "present", "redacted", "set",
                     "success", "timeout", "true",     "undefined",  "unknown", "unset",   "valid",   "yes",
                     "{}"});
}

std::string normalize_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (is_alnum(c)) out.push_back(lower(c));
  }
  return out;
}

std::optional<ValueSpan> anchored_value_span(std::string_view text, std::size_t value_start, char quote) {
  std::size_t stop = line_end_of(text, value_start);
  if (quote) {
    std::size_t q = find_in(text, quote, value_start, stop);
    if (q != std::string_view::npos) stop = q;
  }
  std::size_t e = trimmed_line_end(text, value_start, stop);
  if (e <= value_start) return std::nullopt;
  return ValueSpan{value_start, e, LABELED_MARKER};
}

std::optional<ValueSpan> delimited_value_span(std::string_view text, std::size_t value_start) {
  std::size_t e = text.find_first_of(std::string_view("\t\n\f\r \"#&'<>`"), value_start);
  if (e == std::string_view::npos) e = text.size();
  if (e <= value_start) return std::nullopt;
  return ValueSpan{value_start, e, LABELED_MARKER};
}

std::string scrub_rules(std::string_view text) {
  std::string s = pass_pem(text);
  s = pass_tokens(s);
  s = pass_env(s);
  s = pass_labels(s);
  return pass_url_userinfo(s);
}

std::string scrub(std::string_view text) {
  std::string r1 = scrub_rules(text);
  if (pure_ascii(r1) || !has_zero_width(r1)) return r1;
  std::string stripped = strip_zero_width(r1);
  std::string r2 = scrub_rules(stripped);
  if (r2 != stripped) return r2;
  return r1;
}

}  // namespace core::redact

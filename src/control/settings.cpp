// The control file's numbers, and what its lines name.
#include "control/settings.h"

#include "outputs/registry.h"

namespace echoforge {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Settings::Settings() {
  for (const RegisteredOutput& o : Outputs()) outputs.push_back(o.kind.configure());
}

const NamedFile* Settings::OutputLine(std::size_t output) const {
  const NamedFile* line = nullptr;
  for (const NamedFile& named : named_files) {
    if (named.kind == NamedFile::Kind::kOutput && named.output == output) line = &named;
  }
  return line;
}

const NamedFile* Settings::TableLine() const {
  const NamedFile* table = nullptr;
  for (const NamedFile& named : named_files) {
    if (named.kind == NamedFile::Kind::kTable) table = &named;
  }
  return table;
}

int Settings::LineOf(std::string_view key) const {
  int line = 0;
  for (const ValueLine& v : value_lines) {
    if (v.key == key) line = v.line;
  }
  return line;
}

std::optional<int32_t> ParseNumber(std::string_view text) {
  // Blanks and tabs behind the number are what an editor leaves there.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return std::nullopt;  // no digit at all
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + uint64_t(d);
    if (value > (hex ? 0xFFFFFFFFull : 2147483647ull)) return std::nullopt;
  }
  const auto bits = static_cast<uint32_t>(value);  // hex keeps its two's-complement form
  const uint32_t result = negative ? 0u - bits : bits;
  return static_cast<int32_t>(result);
}

}  // namespace echoforge

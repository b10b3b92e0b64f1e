#include "support/fixtures.h"

#include <algorithm>

namespace echoforge::testing {
namespace {

void Put16(Bytes& b, std::size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 7 + 3) % 251);
  return b;
}

void PutName(Bytes& b, std::size_t at, std::string_view name) {
  b[at] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), b.begin() + std::ptrdiff_t(at + 1));
}

}  // namespace

Bytes Message(std::string_view text, int16_t net, int16_t node, uint16_t attribute) {
  Bytes b(190 + text.size(), 0);
  Put16(b, 168, uint16_t(node));
  Put16(b, 172, uint16_t(net));
  Put16(b, 186, attribute);
  std::copy(text.begin(), text.end(), b.begin() + 190);
  return b;
}

Bytes QbbsFile(const std::vector<std::string>& names, std::size_t extra) {
  Bytes b = Pattern(9711 + extra);
  for (std::size_t slot = 1; slot <= 200; ++slot) {
    PutName(b, kQbbsEntry(slot), slot <= names.size() ? names[slot - 1] : "");
  }
  return b;
}

Bytes RaFile(const std::vector<std::string>& names, std::size_t extra) {
  Bytes b = Pattern(25600 + extra);
  for (std::size_t slot = 1; slot <= 200; ++slot) {
    PutName(b, kRaRecord(slot), slot <= names.size() ? names[slot - 1] : "");
  }
  return b;
}

Bytes DbridgeRecord(std::string_view tag, int length) {
  Bytes b = Pattern(75);
  b[1] = uint8_t(length < 0 ? int(tag.size()) : length);
  std::copy(tag.begin(), tag.end(), b.begin() + 2);
  return b;
}

std::vector<std::string> FullNames(std::initializer_list<int> free_slots) {
  std::vector<std::string> names;
  for (int slot = 1; slot <= 200; ++slot) {
    const bool free = std::find(free_slots.begin(), free_slots.end(), slot) != free_slots.end();
    names.push_back(free ? "" : "AREA" + std::to_string(slot));
  }
  return names;
}

}  // namespace echoforge::testing

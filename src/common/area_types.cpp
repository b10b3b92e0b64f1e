#include "common/area_types.h"

#include <algorithm>

namespace echoforge {

std::string PaddedTagField(std::string_view tag) {
  std::string field = "   ";
  field.append(tag);
  field.append(18, ' ');
  field.resize(22);
  return field;
}

std::string FeedText(FeedNode feed) {
  return std::to_string(feed.net) + "/" + std::to_string(feed.node);
}

bool IsAcceptableTag(std::string_view tag) {
  if (tag == "." || tag == "..") return false;
  return std::none_of(tag.begin(), tag.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\';
  });
}

std::string VisibleTag(std::string_view tag) {
  std::string shown;
  for (char ch : tag) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      shown += '^';
      shown += static_cast<char>(c + '@');
    } else if (c == 0x7F) {
      shown += "^?";
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace echoforge

// The tag rules, and tags and names made safe to show.
#include "common/area_types.h"

#include <algorithm>

#include "platform/device_names.h"

namespace echoforge {

// For a tag of one character or more the blanks already reach 22, so resize only cuts: "AB" makes
// 23 and loses one blank. The three in front leave room for 19 characters of the tag.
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

std::string TagRefusal(std::string_view tag) {
  // One pass notes every kind of character that makes no name; the reasons
  // are then given in this order. Nearly every tag has none.
  enum : unsigned { kControl = 1, kBlank = 2, kSlash = 4, kSpecial = 8 };
  unsigned found = 0;
  for (char ch : tag) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      found |= kControl;
    } else if (c == ' ') {
      found |= kBlank;
    } else if (c == '/' || c == '\\') {
      found |= kSlash;
    } else if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      found |= kSpecial;
    }
  }
  // The first reason that applies is the one given: "A /B" is refused for its blank, not for its
  // slash.
  if (found & kControl) return "control characters make no area name";
  if (found & kBlank) return "blanks make no area name";
  if (found & kSlash) return "slashes make no area name";
  if (found & kSpecial) return "the characters : * ? \" < > | make no area name";
  if (tag == "." || tag == "..") return ". and .. make no area name";
  if (IsDeviceName(tag)) return "it is the name of a DOS device";
  if (tag.size() > kMaxTagLength) return "it is longer than 16 characters";
  return "";
}

namespace {
// A "\r" in the middle of a line does not count as its end: a terminal would go back and write
// over what it has shown.
bool EndsALine(std::string_view text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'));
}
}  // namespace

std::string Quoted(std::string_view name) {
  // Built up rather than from "`" + ...: GCC 12 warns falsely on that form.
  std::string quoted(1, '`');
  quoted += VisibleTag(name);
  quoted += '`';
  return quoted;
}

bool IsVisibleLine(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !EndsALine(text, i)) || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return false;
  }
  return true;
}

std::string VisibleLine(std::string_view text) {
  if (IsVisibleLine(text)) return std::string(text);
  std::string shown;
  // i goes up to text.size() itself, so that a last line without an end is shown too. In
  // "\x01\r\n" the "\r" closes the piece "^A" and the "\n" an empty one, which gives "^A\r\n".
  for (std::size_t from = 0, i = 0; i <= text.size(); ++i) {
    if (i == text.size() || EndsALine(text, i)) {
      shown += VisibleTag(text.substr(from, i - from));
      if (i < text.size()) shown += text[i];
      from = i + 1;
    }
  }
  return shown;
}

std::string VisibleTag(std::string_view tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto plain = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F);
  };
  if (std::all_of(tag.begin(), tag.end(), plain)) return std::string(tag);  // nearly every tag
  std::string shown;
  for (char ch : tag) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      shown += '^';
      // Adding 0x40 gives the usual caret letter: 0x1B becomes ^[ and 0x01 becomes ^A. A caret
      // already in the tag stays as it is, so the result is for showing and cannot be turned back.
      shown += static_cast<char>(c + '@');
    } else if (c == 0x7F) {
      shown += "^?";
    } else if (c >= 0x80 && c <= 0x9F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace echoforge

#ifndef ECHOFORGE_COMMON_AREA_TYPES_H_
#define ECHOFORGE_COMMON_AREA_TYPES_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/counted_string.h"

namespace echoforge {

// The tag being processed: at most 16 characters come from message files,
// at most 22 from the D'Bridge list.
using AreaTag = CountedString<22>;

// The node that sent the tag; 0/0 for the D'Bridge list.
struct FeedNode {
  int16_t net = 0;
  int16_t node = 0;
  friend bool operator==(const FeedNode&, const FeedNode&) = default;
};

// A slot of a BBS area table, 1 to 200, and the number of the area there.
using AreaNumber = uint16_t;
constexpr AreaNumber kAreaSlots = 200;

// What RemoteAccess 2.x keeps of an area beyond the fields that 1.x had;
// zero unless the control file sets them. The other tables keep none of it.
struct Ra2Extras {
  std::array<uint8_t, 4> read_not_flags{};  // flags a user must not have, A to D
  std::array<uint8_t, 4> write_not_flags{};
  std::array<uint8_t, 4> sysop_not_flags{};
  uint8_t age = 0;     // the youngest user's age that may enter
  uint16_t group = 0;  // message group, 0 for none
  std::array<uint16_t, 3> alt_groups{};
  bool all_groups = false;
  friend bool operator==(const Ra2Extras&, const Ra2Extras&) = default;
};

// What every area created in a run receives, as the control file sets it.
struct NewAreaProfile {
  uint8_t type = 3;
  uint8_t kinds = 1;
  bool combined = true;
  bool aliases = false;
  uint16_t readlevel = 5;
  std::array<uint8_t, 4> read_flags{};
  uint16_t writelevel = 20;
  std::array<uint8_t, 4> write_flags{};
  uint16_t sysoplevel = 10000;
  std::array<uint8_t, 4> sysop_flags{};
  int16_t days = 14;
  int16_t recv = 14;
  int16_t maxi = 2000;
  uint8_t origin = 1;
  Ra2Extras ra2;
};

// Three blanks, the tag and blanks, cut to 22 characters: the tag column of
// the Areas list and the Dutchie list.
std::string PaddedTagField(std::string_view tag);

// "net/node" in decimal, minus signs where negative.
std::string FeedText(FeedNode feed);

// The longest tag an area can have: the QuickBBS name field holds 16
// characters, and a tag cut to fit would name another echo.
inline constexpr std::size_t kMaxTagLength = 16;

// Area tags come from other systems. A tag that would reach file names,
// directory names and list files as something else than one tag creates
// nothing: the reason why, or an empty text for a tag that is fine.
// Refused: control characters, blanks, slashes of either kind, the characters
// : * ? " < > | that DOS and Windows names cannot hold, . and .., a DOS
// device name (CON, NUL, COM1 ..., alone or before a dot), more than 16
// characters.
std::string TagRefusal(std::string_view tag);
inline bool IsAcceptableTag(std::string_view tag) { return TagRefusal(tag).empty(); }

// The tag as the console may show it: control bytes as ^X and the bytes
// 0x80 to 0x9F, which some terminals take as control codes, as \x9B.
std::string VisibleTag(std::string_view tag);
// A report line as the console and the log may show it: as VisibleTag
// shows a tag, but for its line ends, "\n", and a "\r" that ends a line.
// File names come from control files and journals others may write: no
// byte of them may reach a terminal as a control sequence or forge a line.
bool IsVisibleLine(std::string_view text);
// A file name in a report line: between backquotes, shown as VisibleTag
// shows a tag, so that not even a line end in it reaches the console.
std::string Quoted(std::string_view name);
std::string VisibleLine(std::string_view text);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_AREA_TYPES_H_

#ifndef ECHOFORGE_CONTROL_SETTINGS_H_
#define ECHOFORGE_CONTROL_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "common/counted_string.h"

namespace echoforge {

enum class SourceKind { kNone, kMessageFiles, kDbridgeList };
enum class BbsKind { kNone, kQuickBbs, kRemoteAccess };
enum class FrontDoorLayout { kNone, k199, k199b };

// What every area created in the run receives.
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
};

struct Settings {
  SourceKind source = SourceKind::kNone;
  CountedString<64> mail_dir;
  CountedString<64> message_mask;
  CountedString<64> dbridge_dir;
  CountedString<64> dbridge_list;
  BbsKind bbs_table = BbsKind::kNone;
  bool areas_active = false;
  bool dutchie_active = false;
  bool tosscan_active = false;
  CountedString<64> tosscan_dir;
  CountedString<5> fd_version;  // empty matches no version
  FrontDoorLayout frontdoor_layout = FrontDoorLayout::kNone;
  CountedString<54> dut_path;
  CountedString<54> dut_command;
  NewAreaProfile profile;
};

// A control-file number: blanks, an optional sign, decimal digits or "$"
// and hex digits, and nothing behind them. Anything else is 0, as is a
// number that does not fit 32 bits.
int32_t ParseNumber(std::string_view text);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_SETTINGS_H_

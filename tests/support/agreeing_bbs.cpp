/*
 * Sets up a test directory in which the message table and the files kept beside it agree, then
 * breaks chosen files and works out what a repair must leave. The constructor writes FIDONEWS by
 * hand and lets one run add three areas from mail, so the damage methods rely on four areas in a
 * fixed order. Those methods return the wanted bytes by file name, and ExpectRepaired compares
 * them with the disk after a repair. Runs share the directory, so each starts from what the one
 * before it left.
 */
#include "support/agreeing_bbs.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/fixtures.h"

namespace echoforge::testing {
namespace {

// Copies by range, so zero bytes inside a binary record survive.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// Members are initialised in the order the class declares them, so layout must be declared before
// table, which is set from it.
AgreeingBbs::AgreeingBbs(BbsTable kind) : layout(Layout(kind)), table(layout.file) {
  dir.Write(table, layout.make({"FIDONEWS"}, 0));
  // The index is computed from the table's bytes as read back, so the table has to be written
  // first.
  if (layout.index != nullptr) dir.Write(layout.index, layout.index_of(dir.ReadBytes(table)));
  // FrontDoor's setup gives every user access (0x3FF); a run, the sysop.
  Bytes folder = ExpectedFolderRecord(122, "FIDONEWS", 1, 1, {0x06, 0, 0, 0x90});
  // Low byte first: 0xFF, then 0x03, gives 0x3FF.
  folder[115] = 0xFF;
  folder[116] = 0x03;
  dir.Write("folder.fd", folder);
  dir.MakeDir("ts");
  Bytes record(650, 0);
  const std::string name = "FIDONEWS", description = "FidoNews International";
  std::copy(name.begin(), name.end(), record.begin());
  record[589] = 1;
  std::copy(description.begin(), description.end(), record.begin() + 600);
  dir.Write("ts/areafile.fd", std::string(4, '\0') + Text(record));
  const std::string entry = IndexEntry("FIDONEWS", RecordOffset(1));
  // A ten-byte header comes before the entries, with their total length at offsets 4 and 5, low
  // byte first. One char is enough here, as the only entry has 17 bytes. The explicit count of 4
  // keeps the zeros, where a plain literal would end at the first.
  dir.Write("ts/areafile.fdx",
            std::string("\0\0\0\0", 4) + char(entry.size()) + std::string(5, '\0') + entry);
  dir.Write("areas.lst", "1 FIDONEWS 2:2500/1\r\n");
  dir.Write("dutchie.lst", "D:\\FIDONEWS FidoNews_International -p FIDONEWS 2:2500/1\r\n");
  dir.MakeDir("dut");
  dir.MakeDir("mail");
  dir.Write("mail/1.msg", Message("AREA:NEWONE\rbody\r", 500, 12));
  dir.Write("mail/2.msg", Message("AREA:NEWTWO\rbody\r", 500, 13));
  dir.Write("mail/3.msg", Message("AREA:NEWTHREE\rbody\r", 500, 14));
  std::vector<std::string> lines =
      EveryOutputLines(dir, "Mail: " + dir.Path("mail/"), layout, table, "-p");
  dir.Write("echoforg.ctl", ControlFile(lines));
  // The run takes the three messages in turn, so the areas get numbers 2 to 4, each with its
  // sender as feed.
  const CapturedRun made = Run();
  EXPECT_EQ(made.code, 1) << made.console << made.errors;
  EXPECT_EQ(dir.Read("areas.lst"), "1 FIDONEWS 2:2500/1\r\n" + AreasLine(2, "NEWONE", "500/12") +
                                       AreasLine(3, "NEWTWO", "500/13") +
                                       AreasLine(4, "NEWTHREE", "500/14"));
}

CapturedRun AgreeingBbs::Run(RunOptions options, const Fault& fault) const {
  return RunIn(dir.dir(), std::move(options), fault);
}

CapturedRun AgreeingBbs::Check() const {
  RunOptions options;
  options.check = true;
  return Run(options);
}

CapturedRun AgreeingBbs::Repair(bool dry_run) const {
  RunOptions options;
  options.repair = true;
  options.dry_run = dry_run;
  return Run(options);
}

// Keeps the modification time beside the bytes, so comparing two states also shows a file
// rewritten with the same content.
AgreeingBbs::State AgreeingBbs::Now() const {
  namespace fs = std::filesystem;
  State state;
  for (const auto& e : fs::recursive_directory_iterator(dir.dir())) {
    const std::string rel = fs::relative(e.path(), dir.dir()).generic_string();
    state[rel] = {e.is_regular_file() ? dir.Read(rel) : "<dir>", fs::last_write_time(e.path())};
  }
  return state;
}

// Removes the line around the first match, its line end included; that line must end in a newline.
// A failed ASSERT leaves only this method, and the caller goes on.
void AgreeingBbs::RemoveLine(const std::string& list, const std::string& containing) const {
  std::string text = dir.Read(list);
  const std::size_t at = text.find(containing);
  ASSERT_NE(at, std::string::npos) << containing;
  const std::size_t begin = text.rfind('\n', at);
  const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
  text.erase(from, text.find('\n', at) + 1 - from);
  dir.Write(list, text);
}

void AgreeingBbs::Erase(const std::string& file, std::size_t offset, std::size_t size) const {
  std::string bytes = dir.Read(file);
  ASSERT_LE(offset + size, bytes.size());
  bytes.erase(offset, size);
  dir.Write(file, bytes);
}

void AgreeingBbs::Append(const std::string& file, const std::string& bytes) const {
  dir.Write(file, dir.Read(file) + bytes);
}

// Changes the header alone, leaving the entries as they are: 49 is stored as 0x31, 0x00.
void AgreeingBbs::SetIndexLength(uint16_t length) const {
  std::string index = dir.Read("ts/areafile.fdx");
  index[4] = char(length & 0xFF);
  index[5] = char(length >> 8);
  dir.Write("ts/areafile.fdx", index);
}

// Zeroes a single byte, so the table keeps its size and the other slots their places. The slot
// must lie within the table, as the offset is not checked.
void AgreeingBbs::ClearSlot(int slot) const {
  std::string bytes = dir.Read(table);
  bytes[layout.slot_at(std::size_t(slot)) + layout.name_at] = 0;
  dir.Write(table, bytes);
}

// The wanted content is read after the damage, because a repair appends what is missing instead of
// putting it back in its old place. Rebuilt lines carry the feed 0/0.
std::map<std::string, std::string> AgreeingBbs::DamageEveryOutput() const {
  std::filesystem::remove(Path("dut/NEWONE"));
  RemoveLine("dutchie.lst", "NEWTHREE_defined");
  std::filesystem::remove(Path("dut/NEWTHREE"));
  RemoveLine("areas.lst", "NEWTWO");
  // Entries stand in the order they were made: 10 of header, 17 for FIDONEWS and 15 for NEWONE put
  // NEWTWO's 15 bytes at offset 42.
  Erase("ts/areafile.fdx", 10 + 17 + 15, 15);
  SetIndexLength(17 + 15 + 17);
  Erase("folder.fd", 3 * 122, 122);
  std::string entries;
  // NEWTWO comes last though its record is 3, since its new entry goes behind NEWTHREE's.
  for (const auto& [tag, record] :
       {std::pair{"FIDONEWS", 1}, {"NEWONE", 2}, {"NEWTHREE", 4}, {"NEWTWO", 3}}) {
    entries += IndexEntry(tag, RecordOffset(record));
  }
  return {
      {table, dir.Read(table)},
      {"areas.lst", dir.Read("areas.lst") + AreasLine(3, "NEWTWO", "0/0")},
      {"dutchie.lst", dir.Read("dutchie.lst") + DutchieLine("NEWTHREE", "0/0")},
      {"folder.fd", dir.Read("folder.fd") + FolderRecord("NEWTHREE", 4)},
      {"ts/areafile.fd", dir.Read("ts/areafile.fd")},
      {"ts/areafile.fdx",
       std::string(4, '\0') + char(entries.size()) + std::string(5, '\0') + entries},
  };
}

std::map<std::string, std::string> AgreeingBbs::DamageTosscan() const {
  // Taken before the damage: the record file and its index must come back byte for byte, and only
  // areas.lst differs.
  const std::map<std::string, std::string> want = {
      {table, dir.Read(table)},
      {"areas.lst", dir.Read("areas.lst")},
      {"ts/areafile.fd", dir.Read("ts/areafile.fd")},
      {"ts/areafile.fdx", dir.Read("ts/areafile.fdx")},
  };
  RemoveLine("areas.lst", "NEWTWO");
  // The length now ends 7 bytes into NEWONE's entry, while all the entries remain in the file.
  SetIndexLength(17 + 7);
  // Leaves 300 of the 650 bytes of record 4.
  Erase("ts/areafile.fd", RecordOffset(4) + 300, 650 - 300);
  std::map<std::string, std::string> mended = want;
  mended["areas.lst"] = dir.Read("areas.lst") + AreasLine(3, "NEWTWO", "0/0");
  return mended;
}

void AgreeingBbs::ExpectRepaired(const std::map<std::string, std::string>& want) const {
  for (const auto& [name, content] : want) {
    // EXPECT_TRUE on the comparison keeps whole binary files out of the failure message.
    EXPECT_TRUE(dir.Read(name) == content) << name << " is not as a whole repair leaves it";
  }
  std::vector<std::string> dirs;
  for (const auto& e : std::filesystem::directory_iterator(Path("dut"))) {
    dirs.push_back(e.path().filename().string());
  }
  // Directory iteration has no set order, so the names are sorted before comparing.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"NEWONE", "NEWTHREE", "NEWTWO"}));
  EXPECT_TRUE(HoldsNoCommit(dir, table + "-journal"));
  const CapturedRun check = Check();
  EXPECT_EQ(check.code, 0) << check.console;
}

void AgreeingBbs::AddMail(const std::string& tag, FeedNode feed) {
  dir.Write("mail/" + std::to_string(++mail) + ".msg",
            Message("AREA:" + tag + "\rbody\r", feed.net, feed.node));
}

// canonical resolves symbolic links and throws if the table does not exist.
std::string AgreeingBbs::Journal() const {
  return std::filesystem::canonical(dir.Path(table)).generic_string() + "-journal";
}

std::string AgreeingBbs::AreasLine(int number, const std::string& tag, const std::string& feed) {
  return ExpectedAreasLine(number, tag, feed) + "\r\n";
}

// With no directory given, the tag's first 12 characters serve; NEWTHREE, with 8, stays whole.
std::string AgreeingBbs::DutchieLine(const std::string& tag, const std::string& feed,
                                     const std::string& directory) const {
  return ExpectedDutchieLine(dir.Path("dut/"), directory.empty() ? tag.substr(0, 12) : directory,
                             tag, "-p", feed) +
         "\r\n";
}

std::string AgreeingBbs::FolderRecord(const std::string& tag, int number) {
  return Text(ExpectedFolderRecord(122, tag, uint16_t(number), 1, {0x06, 0, 0, 0x90}));
}

std::string AgreeingBbs::TosscanRecord(const std::string& tag, int number) {
  return Text(ExpectedTosscanRecord(tag, uint16_t(number), NewAreaProfile()));
}

std::string AgreeingBbs::IndexEntry(const std::string& tag, uint32_t record) {
  return Text(ExpectedTosscanIndexEntry(tag, record));
}

}  // namespace echoforge::testing

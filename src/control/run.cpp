#include "control/run.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"
#include "common/file_change.h"
#include "common/version.h"
#include "control/control_file.h"
#include "control/data_files.h"
#include "control/journal.h"
#include "control/run_log.h"
#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/frontdoor.h"
#include "outputs/tosscan.h"
#include "sources/dbridge_list_source.h"
#include "sources/message_file_source.h"

namespace echoforge {
namespace {

constexpr std::size_t kBannerWidth = 80;
constexpr int kLockPollMs = 100;
constexpr char kInterrupted[] = "Interrupted: the remaining tags are left for the next run.";

std::string Banner() {
  std::string banner =
      "Echoforge V " + std::string(kVersion) + "   creates message areas for new echomail";
  banner.resize(kBannerWidth, ' ');
  return banner;
}

Status CheckConsole(IoResult r) { return Status::Check(r, "writing", "the console"); }

// The exit code of a run that an interrupt ended, as shells report it.
int InterruptedExitCode(int signal) { return 128 + signal; }

class Run {
 public:
  Run(Platform& platform, const RunOptions& options) : p_(platform), options_(options) {}

  // Ok at a normal end; otherwise how the run ended early. The log, when
  // there is one, has the end too.
  Status Execute();
  bool new_area_created() const { return new_area_created_; }

 private:
  Status Say(std::string_view text) { return CheckConsole(p_.WriteConsole(text)); }
  // A line of the report that the log has too.
  Status Tell(char mark, const std::string& line) {
    if (log_) log_->Event(mark, line);
    return Say(line + "\n");
  }
  // Brings the log to disk; a log that cannot be written is reported once.
  Status FlushLog();
  Status Steps();
  void LogEnd(const Status& end);
  // "3 new areas, 9458 tags of existing areas, 2 refused, 0 without a slot"
  std::string Summary() const;
  Status Color(int color) { return CheckConsole(p_.SetTextColor(color)); }

  // The control file, the lock, the checks and every file they name, open.
  Status Prepare();
  // Holds the table from before it is opened until the run's last file is
  // closed; waits for a run that holds it now.
  Status LockTable();
  void BuildCollaborators();
  // Loads the table, finishes an area an earlier run left unfinished, and
  // primes the Tosscan output: a refusal lets the run end in order.
  Status Load();
  Status FinishEarlierArea();
  Status TagLoop();
  Status ProcessTag(const AreaTag& tag, FeedNode feed);
  Status CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed);
  // Makes the changes of a recorded area, each group as far as it can be
  // made; the entries lost are added to *lost.
  Status Make(const JournalRecord& record, LostEntries* lost);
  Status Absolute(JournalRecord* record);
  Status ReportLost(std::string_view shown, const LostEntries& lost);
  Status Finish();

  Platform& p_;
  const RunOptions& options_;
  Settings settings_;
  std::unique_ptr<PathMapper> mapper_;
  std::string mail_dir_, dut_path_;  // where the mail and the Dutchie directories are
  DataFiles files_;
  std::unique_ptr<FileLock> lock_;
  std::unique_ptr<Journal> journal_;
  std::map<std::string, std::string> absolute_;
  std::unique_ptr<TagSource> source_;
  std::unique_ptr<AreaTable> table_;
  // Planned in the order FrontDoor, Tosscan, Areas, Dutchie; closed in the
  // order Tosscan, FrontDoor, Areas, then the source, then Dutchie.
  std::unique_ptr<AreaOutput> frontdoor_, tosscan_, areas_, dutchie_;
  std::unique_ptr<RunLog> log_;
  struct Counts {
    int created = 0, existing = 0, refused = 0, full = 0, left = 0;
  } counts_;
  bool looped_ = false;  // the tag loop began
  std::string existing_line_;
  bool new_area_created_ = false;
  int interrupted_ = 0;  // the signal that ended the tag loop
};

Status Run::FlushLog() {
  if (!log_) return Status::Ok();
  log_->Flush();
  if (const std::string failure = log_->TakeFailure(); !failure.empty()) {
    return Say(failure + "\n");
  }
  return Status::Ok();
}

std::string Run::Summary() const {
  const auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string summary = count(counts_.created, "new area", "new areas") + ", " +
                        count(counts_.existing, "tag", "tags") + " of existing areas, " +
                        std::to_string(counts_.refused) + " refused, " +
                        std::to_string(counts_.full) + " without a slot";
  if (counts_.left > 0) summary += ", " + std::to_string(counts_.left) + " left for the next run";
  return summary;
}

void Run::LogEnd(const Status& end) {
  if (!log_) return;
  switch (end.kind()) {
    case Status::Kind::kOk: break;
    case Status::Kind::kRefusal: log_->Event(RunLog::kWarning, end.line()); break;
    case Status::Kind::kStop: log_->Event(RunLog::kWarning, StopReport(end.failure())); break;
    case Status::Kind::kEnd: break;
  }
  if (interrupted_ != 0) log_->Event(RunLog::kWarning, kInterrupted);
  if (looped_) log_->Event(RunLog::kInfo, Summary());
  log_->Flush();  // at the end a log that fails has nobody left to tell
}

Status Run::Prepare() {
  EF_TRY(ReadControlFile(p_, &settings_));
  for (const std::string& note : settings_.notes) EF_TRY(Say(note + "\n"));
  if (!settings_.drive_problems.empty()) return Status::Refuse(settings_.drive_problems.front());
  mapper_ = std::make_unique<PathMapper>(p_, settings_.drives);
  EF_TRY(mapper_->CheckDrives());
  if (!settings_.log.empty() && !options_.dry_run) {
    std::string path;
    EF_TRY(mapper_->Map(settings_.log, &path));
    log_ = std::make_unique<RunLog>(p_, path, settings_.log);
    log_->Event(RunLog::kInfo, "Echoforge " + std::string(kVersion));
    EF_TRY(FlushLog());
  }
  EF_TRY(LockTable());
  EF_TRY(OpenNamedFiles(p_, settings_, options_.dry_run, *mapper_, &files_));
  if (settings_.source == SourceKind::kNone) {
    return Status::Refuse("I have no source-files. So no new areas will be created ...");
  }
  if (settings_.bbs_table == BbsKind::kNone) {
    return Status::Refuse("I have no BBS-config-file to store the new areas ...");
  }
  if (settings_.source == SourceKind::kDbridgeList) {
    EF_TRY(OpenDbridgeList(p_, settings_, *mapper_, &files_));
  } else {
    EF_TRY(mapper_->Map(settings_.mail_dir.view(), &mail_dir_));
  }
  if (settings_.dutchie_active) EF_TRY(mapper_->Map(settings_.dut_path.view(), &dut_path_));
  return Status::Ok();
}

Status Run::LockTable() {
  const NamedFile* table = nullptr;
  for (const NamedFile& named : settings_.named_files) {
    if (named.kind == NamedFile::Kind::kTable) table = &named;
  }
  if (table == nullptr || table->value.empty()) return Status::Ok();
  std::string path;
  EF_TRY(mapper_->Map(table->value.substr(0, kMaxFileName), &path));
  IoResult r = p_.LockFile(path, &lock_);
  if (r.code == EWOULDBLOCK) {
    EF_TRY(Say("Waiting for another run to finish with `" + path + "` ...\n"));
    EF_TRY(CheckConsole(p_.FlushConsole()));
    for (int waited = 0; r.code == EWOULDBLOCK; waited += kLockPollMs) {
      if (const int signal = p_.Interruption(); signal != 0) {
        EF_TRY(Say(std::string(kInterrupted) + "\n"));
        return Status::End(InterruptedExitCode(signal));
      }
      if (waited >= options_.lock_wait_ms) {
        const int seconds = options_.lock_wait_ms / 1000;
        return Status::Refuse("Another run still works with `" + path + "` after " +
                              std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                              "; I give up. Nothing is changed.");
      }
      p_.Sleep(kLockPollMs);
      r = p_.LockFile(path, &lock_);
    }
  }
  // A table that cannot be opened is refused with its access message when
  // the files are opened, in the order of their lines.
  if (r.ok() || r.code == ENOENT || r.code == EACCES || r.code == IoResult::kNotRegular) {
    return Status::Ok();
  }
  return Status::Refuse("I can`t lock `" + path + "`: " + ErrorText(r.code) +
                        ". Nothing is changed.");
}

void Run::BuildCollaborators() {
  if (settings_.source == SourceKind::kMessageFiles) {
    const int jobs = options_.jobs > 0 ? options_.jobs : p_.ReadingThreads();
    source_ = std::make_unique<MessageFileSource>(p_, mail_dir_, settings_.mail_dir.str(), jobs);
  } else {
    source_ = std::make_unique<DBridgeListSource>(std::move(files_.dbridge_list.file),
                                                  files_.dbridge_list.path);
  }
  journal_ = std::make_unique<Journal>(p_, JournalPath(files_.table.path));
  if (settings_.bbs_table == BbsKind::kQuickBbs) {
    table_ = std::make_unique<QbbsAreaTable>(std::move(files_.table.file), files_.table.path);
  } else {
    table_ = std::make_unique<RaAreaTable>(std::move(files_.table.file), files_.table.path);
  }
  const NewAreaProfile& profile = settings_.profile;
  if (settings_.frontdoor_layout != FrontDoorLayout::kNone) {
    frontdoor_ = std::make_unique<FrontDoorOutput>(
        p_, std::move(files_.frontdoor),
        FolderSettings{settings_.frontdoor_layout, profile.type, profile.origin});
  }
  if (settings_.tosscan_active) {
    tosscan_ = std::make_unique<TosscanOutput>(
        std::move(files_.tosscan_areas), std::move(files_.tosscan_index),
        TosscanSettings{profile.origin, profile.days, profile.maxi});
  }
  if (settings_.areas_active) {
    areas_ = std::make_unique<AreasListOutput>(p_, std::move(files_.areas_list));
  }
  if (settings_.dutchie_active) {
    dutchie_ = std::make_unique<DutchieListOutput>(
        p_, std::move(files_.dutchie_list),
        DutchieSettings{settings_.dut_path.str(), settings_.dut_command.str(), dut_path_});
  }
}

Status Run::Execute() {
  const Status end = Steps();
  LogEnd(end);
  return end;
}

Status Run::Steps() {
  if (!options_.directory.empty()) {
    if (IoResult r = p_.ChangeDirectory(options_.directory); !r.ok()) {
      p_.ReportError("echoforge: cannot change to the directory `" + options_.directory +
                     "`: " + ErrorText(r.code));
      return Status::End(kConfigurationError);
    }
  }
  EF_TRY(CheckConsole(p_.ClearScreen()));
  EF_TRY(Color(kYellow));
  // The banner fills 80 columns; the line end keeps a wider terminal from
  // running the next line on behind it.
  EF_TRY(Say(Banner() + "\n"));
  EF_TRY(Prepare());
  BuildCollaborators();
  EF_TRY(Color(kLightRed));
  EF_TRY(Say("\n\n"));

  // A table, index or mail directory that cannot be read is reported and
  // nothing is created: a run that quietly did nothing would look like a
  // run that found nothing new. The run still ends in order.
  Status ran = Load();
  if (ran.ok()) ran = TagLoop();
  if (ran.kind() == Status::Kind::kRefusal) {
    EF_TRY(Say(ran.line() + "\n"));
  } else {
    EF_TRY(ran);
  }
  EF_TRY(Finish());
  lock_.reset();  // after the last file is closed
  if (!ran.ok()) return Status::End(ran.exit_code());
  return interrupted_ != 0 ? Status::End(InterruptedExitCode(interrupted_)) : Status::Ok();
}

Status Run::Load() {
  EF_TRY(table_->Load());
  EF_TRY(FinishEarlierArea());
  if (tosscan_) EF_TRY(tosscan_->Prime());
  return Status::Ok();
}

Status Run::FinishEarlierArea() {
  std::optional<JournalRecord> left;
  EF_TRY(journal_->Read(&left));
  if (!left) return Status::Ok();
  // The table's changes come first; a dry run only takes them into memory,
  // so that it gives out the slots as the real run will.
  LostEntries lost;
  if (!options_.dry_run) EF_TRY(Make(*left, &lost));
  if (!left->groups.empty()) {
    for (const FileChange& change : left->groups.front().changes) table_->Adopt(change);
  }
  const std::string shown = VisibleTag(left->tag);
  EF_TRY(ReportLost(shown, lost));
  new_area_created_ = true;
  ++counts_.created;
  EF_TRY(Tell(RunLog::kInfo, "Finished area " + shown + " as Area " +
                                 std::to_string(left->number) +
                                 ", which an earlier run left unfinished"));
  return FlushLog();
}

Status Run::TagLoop() {
  looped_ = true;
  for (;;) {
    // At a tag boundary: the area before is whole, the next not begun.
    if (const int signal = p_.Interruption(); signal != 0) {
      interrupted_ = signal;
      return Status::Ok();
    }
    AreaTag tag;
    FeedNode feed;
    bool more = false;
    EF_TRY(source_->Next(&tag, &feed, &more));
    if (!more) return Status::Ok();
    if (!tag.empty() && tag.front() == ' ') tag.RemoveFirst();
    if (!tag.empty()) EF_TRY(ProcessTag(tag, feed));
  }
}

Status Run::ProcessTag(const AreaTag& tag, FeedNode feed) {
  const std::string shown = VisibleTag(tag.view());
  if (const std::string refusal = TagRefusal(tag.view()); !refusal.empty()) {
    ++counts_.refused;
    return Tell(RunLog::kWarning, "Area tag " + shown + " refused: " + refusal);
  }
  const SlotAnswer answer = table_->FindSlot(tag);
  if (answer.kind == SlotAnswer::Kind::kDefined) {
    ++counts_.existing;
    if (options_.quiet) return Status::Ok();
    // The line of nearly every message: built where the last one was.
    existing_line_.assign("Area ").append(shown).append(" is existing!                \r");
    return Say(existing_line_);
  }
  // What the table does not hold yet: only an echo of the list, and only as
  // many in one run as the sysop allows.
  if (files_.echo_list && !files_.echo_list->Lists(tag.view())) {
    ++counts_.refused;
    return Tell(RunLog::kWarning, "Area tag " + shown + " refused: not in the echo list `" +
                                      files_.echo_list->named() + "`");
  }
  if (answer.kind == SlotAnswer::Kind::kFull) {
    ++counts_.full;
    return Tell(RunLog::kWarning, "Your config-file is full! No area for " + shown + ".");
  }
  if (settings_.maxnew > 0 && counts_.created >= settings_.maxnew) {
    ++counts_.left;
    return Tell(RunLog::kWarning, "Area " + shown + " is left for the next run: at most " +
                                      std::to_string(settings_.maxnew) + " new areas per run");
  }
  return CreateArea(tag, answer.slot, feed);
}

Status Run::CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed) {
  JournalRecord record{tag.str(), slot, {{files_.table.path, {}}}};
  table_->FillSlot(slot, tag, settings_.profile, &record.groups.front().changes);
  const NewArea area{tag, slot, feed};
  LostEntries lost;
  for (AreaOutput* output : {frontdoor_.get(), tosscan_.get(), areas_.get(), dutchie_.get()}) {
    if (output == nullptr) continue;
    if (options_.dry_run) {
      EF_TRY(output->CheckPlan(area));
      continue;
    }
    JournalRecord::Group group;
    EF_TRY(output->Plan(area, &group.changes, &lost));
    for (const FileChange& c : group.changes) {
      if (c.kind == FileChange::Kind::kAppend) {
        group.file = c.path;
        break;
      }
    }
    if (!group.changes.empty()) record.groups.push_back(std::move(group));
  }
  if (!options_.dry_run) {
    EF_TRY(Absolute(&record));
    // What the console shows reaches it before the files change: a console
    // that fails stops the run before it changes files it cannot report.
    EF_TRY(CheckConsole(p_.FlushConsole()));
    EF_TRY(journal_->Write(record));
    EF_TRY(Make(record, &lost));
  }
  const std::string shown = VisibleTag(tag.view());
  EF_TRY(ReportLost(shown, lost));
  new_area_created_ = true;
  ++counts_.created;
  EF_TRY(Tell(RunLog::kInfo, "New area: " + shown + ", used as Area " + std::to_string(slot)));
  return FlushLog();  // as the lists are: each area on the disk before the next
}

Status Run::Absolute(JournalRecord* record) {
  for (JournalRecord::Group& group : record->groups) {
    for (FileChange& c : group.changes) {
      auto [known, added] = absolute_.try_emplace(c.path);
      if (added) {
        if (IoResult r = p_.AbsolutePath(c.path, &known->second); !r.ok()) {
          absolute_.erase(known);
          return Status::Stop(r, "finding the full path of", c.path);
        }
      }
      c.path = known->second;
    }
  }
  return Status::Ok();
}

Status Run::Make(const JournalRecord& record, LostEntries* lost) {
  for (std::size_t g = 0; g < record.groups.size(); ++g) {
    const JournalRecord::Group& group = record.groups[g];
    std::vector<const FileChange*> made;
    for (const FileChange& change : group.changes) {
      std::string why;
      const Status status = MakeChange(p_, change, &why);
      if (!status.ok()) {
        // A stop leaves the entry it was making whole or not at all; the
        // journal has it made again by the next run.
        made.push_back(&change);
        for (auto it = made.rbegin(); it != made.rend(); ++it) (void)UndoChange(p_, **it);
        return status;
      }
      if (why.empty()) {
        made.push_back(&change);
        continue;
      }
      // An entry is whole or not there: what this one made of it goes again.
      for (auto it = made.rbegin(); it != made.rend(); ++it) EF_TRY(UndoChange(p_, **it));
      // Without its slot the area is not there at all: no entry may name it.
      if (g == 0) return Status::Stop(ENOENT, "writing the new area into", group.file, why);
      lost->push_back({0, "", group.file, why});
      break;
    }
  }
  return Status::Ok();
}

Status Run::ReportLost(std::string_view shown, const LostEntries& lost) {
  for (const Failure& f : lost) {
    const std::string why =
        f.detail.empty() ? "it could not be opened (" + ErrorText(f.code) + ")" : f.detail;
    EF_TRY(Tell(RunLog::kWarning, "No entry for " + std::string(shown) + " in `" + f.file + "`: " + why));
  }
  return Status::Ok();
}

Status Run::Finish() {
  EF_TRY(table_->Close());
  for (AreaOutput* output : {tosscan_.get(), frontdoor_.get(), areas_.get()}) {
    if (output != nullptr) EF_TRY(output->Close());
  }
  EF_TRY(source_->Close());
  if (dutchie_) EF_TRY(dutchie_->Close());
  // Every area the journal recorded is made: nothing is left to finish.
  if (!options_.dry_run) EF_TRY(journal_->Remove());
  EF_TRY(Color(kYellow));
  EF_TRY(Say(std::string(52, ' ') + "\n"));
  if (options_.quiet) EF_TRY(Say(Summary() + "\n"));
  EF_TRY(Say(interrupted_ != 0 ? std::string(kInterrupted) + "\n" : "Done ...\n"));
  if (options_.dry_run) {
    EF_TRY(Say("Dry run: nothing was changed.\n"));
    // So that a control file from the DOS machine can be checked first.
    for (const auto& [dos, host] : mapper_->mapped()) EF_TRY(Say(dos + " is " + host + "\n"));
  }
  EF_TRY(CheckConsole(p_.ResetColors()));
  return CheckConsole(p_.FlushConsole());
}

// What is left to say of an early end before the exit code is returned:
// the refusal's line, the terminal's own colours again, and the report out.
Status Conclude(Platform& platform, const Status& end) {
  if (end.kind() == Status::Kind::kRefusal) {
    EF_TRY(CheckConsole(platform.WriteConsole(end.line() + "\n")));
  }
  EF_TRY(CheckConsole(platform.ResetColors()));
  return CheckConsole(platform.FlushConsole());
}

// Right-aligned in `width` columns, or left-aligned when width is negative.
std::string Column(const std::string& text, int width) {
  const std::size_t w = std::size_t(width < 0 ? -width : width);
  if (text.size() >= w) return text;
  const std::string pad(w - text.size(), ' ');
  return width < 0 ? text + pad : pad + text;
}

// The listing of the table the control file names: one line per slot in
// use, then how many are free. It reads the control file and the table,
// nothing else, and changes nothing.
Status ListSteps(Platform& p, const RunOptions& options) {
  if (!options.directory.empty()) {
    if (IoResult r = p.ChangeDirectory(options.directory); !r.ok()) {
      p.ReportError("echoforge: cannot change to the directory `" + options.directory +
                    "`: " + ErrorText(r.code));
      return Status::End(kConfigurationError);
    }
  }
  Settings settings;
  EF_TRY(ReadControlFile(p, &settings));
  if (!settings.drive_problems.empty()) return Status::Refuse(settings.drive_problems.front());
  PathMapper mapper(p, settings.drives);
  EF_TRY(mapper.CheckDrives());
  const NamedFile* named = nullptr;
  for (const NamedFile& n : settings.named_files) {
    if (n.kind == NamedFile::Kind::kTable) named = &n;
  }
  if (named == nullptr) {
    return Status::Refuse("I have no BBS-config-file to store the new areas ...");
  }
  const std::string name = named->value.substr(0, kMaxFileName);
  std::string path;
  EF_TRY(mapper.Map(name, &path));
  std::unique_ptr<File> file;
  if (IoResult r = p.OpenExisting(path, OpenMode::kReadOnly, &file); !r.ok() || path.empty()) {
    return RefuseFile(name, r.ok() ? IoResult::OsError(ENOENT) : r);
  }
  std::unique_ptr<AreaTable> table;
  if (settings.bbs_table == BbsKind::kQuickBbs) {
    table = std::make_unique<QbbsAreaTable>(std::move(file), path);
  } else {
    table = std::make_unique<RaAreaTable>(std::move(file), path);
  }
  EF_TRY(table->Load());
  const std::vector<SlotInfo> used = table->UsedSlots();
  int name_width = 16;
  for (const SlotInfo& s : used) name_width = std::max(name_width, int(VisibleTag(s.name).size()));
  std::string listing = Column("Area", 4) + "  " + Column("Name", -name_width) + "  " +
                        Column("Type", 4) + "  " + Column("Kinds", 5) + "  " + Column("Read", 5) +
                        "  " + Column("Write", 5) + "  " + Column("Sysop", 5) + "\n";
  for (const SlotInfo& s : used) {
    listing += Column(std::to_string(s.number), 4) + "  " + Column(VisibleTag(s.name), -name_width) +
               "  " + Column(std::to_string(s.type), 4) + "  " + Column(std::to_string(s.kinds), 5) +
               "  " + Column(std::to_string(s.readlevel), 5) + "  " +
               Column(std::to_string(s.writelevel), 5) + "  " +
               Column(std::to_string(s.sysoplevel), 5) + "\n";
  }
  listing += std::to_string(kAreaSlots - used.size()) + " of " + std::to_string(kAreaSlots) +
             " slots free.\n";
  EF_TRY(CheckConsole(p.WriteConsole(listing)));
  EF_TRY(table->Close());
  return CheckConsole(p.FlushConsole());
}

}  // namespace

std::string StopReport(const Failure& f) {
  const std::string detail = f.detail.empty() ? ErrorText(f.code) : f.detail;
  return "echoforge: run-time error " + std::to_string(f.code) + " " + f.what + " `" + f.file +
         "`: " + detail + "; stopped with exit code " + std::to_string(StopExitCode(f.code));
}

int RunEchoforge(Platform& platform, const RunOptions& options) {
  platform.WatchInterrupts(true);
  Status status = Status::Ok();
  bool created = false;
  if (options.list) {
    status = ListSteps(platform, options);
  } else {
    Run run(platform, options);
    status = run.Execute();
    created = run.new_area_created();
  }  // the lock goes with the run, also when it stopped
  if (!status.ok() && status.kind() != Status::Kind::kStop) {
    if (Status said = Conclude(platform, status); !said.ok()) status = said;
  }
  if (status.kind() == Status::Kind::kStop) {
    (void)platform.ResetColors();  // the stop is reported however the console fares
    platform.ReportError(StopReport(status.failure()));
  }
  platform.WatchInterrupts(false);
  if (status.ok()) return created ? kAreasCreated : kNothingCreated;
  return status.exit_code();
}

}  // namespace echoforge

// A run, from the banner to the exit code. Its steps:
//  1. The control file (its notes shown), the Drive: lines, the table's
//     journal opened and locked, every file the control file names opened.
//  2. What an earlier run's commit left unmade is made (a dry run only
//     takes its slots), then the table is loaded and the outputs primed.
//  3. The tag loop: each tag is refused, found existing, or admitted as a
//     new area with a free slot; nothing is written yet.
//  4. One commit: the areas' changes worked out, recorded in the journal,
//     made, each file synced once, the journal emptied.
//  5. Every file closed, the log's end, then "Done ..." or the refusal.
// A run ends in one of four ways (Status): normally (exit 0 or 1), at a
// quiet end with its own exit code (an interrupt, 128 + the signal, after
// the areas worked out so far are committed), at a refusal (exit 2; the
// refusal is the report's and the log's last line, nothing is changed),
// or at a run-time error stop (its report on standard error, the error's
// exit code; the journal finishes what the commit began). --check and
// --repair take steps 1 and 2, then compare the table with every output;
// --list only reads the table.
#include "control/run.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "bbs/table_kinds.h"
#include "commit/commit.h"
#include "commit/journal.h"
#include "common/ascii.h"
#include "common/version.h"
#include "control/check.h"
#include "control/control_file.h"
#include "control/data_files.h"
#include "control/journal_version.h"
#include "control/run_log.h"
#include "control/run_rights.h"
#include "outputs/registry.h"
#include "sources/dbridge_list_source.h"
#include "sources/message_file_source.h"
#include "sources/seen_record.h"

namespace echoforge {
namespace {

constexpr std::size_t kBannerWidth = 80;
constexpr int kLockPollMs = 100;
constexpr char kNoTable[] = "I have no BBS-config-file to store the new areas ...";
constexpr char kInterrupted[] = "Interrupted: the remaining tags are left for the next run.";

std::string Banner() {
  std::string banner =
      "Echoforge V " + std::string(kVersion) + "   creates message areas for new echomail";
  banner.resize(kBannerWidth, ' ');
  return banner;
}

constexpr char kConsoleName[] = "the console";

Status CheckConsole(IoResult r) { return Status::Check(r, "writing", kConsoleName); }

// Whether the commit gives the area a slot of the table.
bool HasSlot(const Commit& commit, uint16_t area) {
  return std::any_of(commit.changes.begin(), commit.changes.end(), [&](const Change& c) {
    return c.file == FileRole::kTable && c.pieces.front().area == area;
  });
}

// SIGHUP as the platforms report it: a terminal or console window closed.
constexpr int kHangUpSignal = 1;

// The exit code of a run that an interrupt ended, as shells report it.
int InterruptedExitCode(int signal) { return 128 + signal; }

// After the control file: its Drive: lines, refused where they say no such
// thing or name no directory.
Status UseDrives(Platform& platform, const Settings& settings,
                 std::unique_ptr<PathMapper>* mapper) {
  if (!settings.drive_problems.empty()) return Status::Refuse(settings.drive_problems.front());
  *mapper = std::make_unique<PathMapper>(platform, settings.drives, settings.value_lines);
  return (*mapper)->CheckDrives();
}

// -C: the directory the run works in, as if started there.
Status EnterDirectory(Platform& platform, const std::string& directory) {
  if (directory.empty()) return Status::Ok();
  if (IoResult r = platform.ChangeDirectory(directory); !r.ok()) {
    platform.ReportError("echoforge: cannot change to the directory " + Quoted(directory) + ": " +
                         ErrorText(r));
    return Status::End(kConfigurationError);
  }
  return Status::Ok();
}

class Run {
 public:
  Run(Platform& platform, const RunOptions& options)
      : platform_(platform), options_(options), holding_(options.quiet) {}

  // Ok at a normal end; otherwise how the run ended early. The log, when
  // there is one, has the end too.
  Status Execute();
  // New areas, or a repair's entries, were made (or, in a dry run, would
  // be): exit code 1.
  bool made_something() const { return made_something_; }

 private:
  // Every line is shown as VisibleLine has it: names in it may come from
  // files others wrote.
  Status Show(std::string_view text) {
    if (holding_) {
      held_.push_back({Held::kText, 0, VisibleLine(text)});
      return Status::Ok();
    }
    if (IsVisibleLine(text)) return Console(platform_.WriteConsole(text));
    return Console(platform_.WriteConsole(VisibleLine(text)));
  }
  Status Clear() {
    if (holding_) return Hold(Held::kClear, 0);
    return Console(platform_.ClearScreen());
  }
  Status Color(int color) {
    if (holding_) return Hold(Held::kColor, color);
    return Console(platform_.SetTextColor(color));
  }
  Status Reset() {
    if (holding_) return Hold(Held::kReset, 0);
    return Console(platform_.ResetColors());
  }
  Status Flush() {
    if (holding_) return Status::Ok();
    return Console(platform_.FlushConsole());
  }
  Status Hold(int kind, int color) {
    held_.push_back({kind, color, {}});
    return Status::Ok();
  }
  // A console that fails is a stop; but after a hang-up (a closed
  // terminal) it is the interruption: the report has nowhere to go, the
  // run ends as an interrupted one, with its log.
  Status Console(IoResult r) {
    if (console_gone_) return Status::Ok();
    if (r.ok()) return Status::Ok();
    if (const int signal = platform_.Interruption(); signal == kHangUpSignal) {
      console_gone_ = true;
      interrupted_ = signal;
      return Status::Ok();
    }
    return CheckConsole(r);
  }
  // A line of the report that the log has too.
  Status ShowAndLog(char mark, const std::string& said) {
    const std::string line = Explained(said);
    if (log_) log_->Event(mark, line);
    if (mark == RunLog::kWarning) ++warnings_;
    return Show(line + "\n");
  }
  // The first line that names a file the control file names as a DOS path
  // (or found in another letter case) says once where it is on this host,
  // as the refusals do: "`D:\DUTCHIE\DUTCHIE.LST` (it is `/srv/...`)".
  std::string Explained(std::string line);
  // Writes the log's lines, with `sync` to the disk; a log that cannot be
  // written is reported once.
  Status FlushLog(bool sync = true);
  // A log that cannot be opened, written or synced, told once: in the
  // report, or with -q on standard error, as a stop is; a -q run has
  // something to say then.
  Status TellLogFailure();
  Status CreateAreas();
  // The log's end: a refusal or a stop, the interruption and the summary,
  // brought to disk, before the report's own last lines so that a failure
  // of it is told among them. A stop after that end adds its report.
  Status LogEnd(const Status& end);
  // "3 new areas, 9458 tags of existing areas, 2 refused, 0 without a slot"
  std::string Summary() const;

  // The control file, the journal and its lock, the checks and every file
  // they name, open.
  Status Prepare();
  // Opens the table's journal and takes its lock, waiting for a run that
  // holds it now. From before any data file is opened until the last is
  // closed, the lock keeps other runs out.
  Status LockRun();
  // Takes the journal's lock, waiting up to the lock wait for the run that
  // holds it.
  Status WaitForLock();
  // Right before the commit is recorded: the journal's name still leads to
  // the file this run locked. Renamed or removed meanwhile, it lets the
  // next run make a journal of its own and run beside this one, so this
  // one changes nothing.
  Status HoldsTheLock();
  void BuildCollaborators();
  // Whether the role is a file of the table's: its own, or one it keeps
  // beside it, whose places are part of its slots.
  bool OfTable(FileRole role) const;
  // Builds the outputs the control file configures, in the order of the
  // registry; an output may refuse what its lines say.
  Status MakeOutputs();
  // Loads the table, finishes what an earlier run's commit left unmade,
  // and primes the outputs: a refusal lets the run end in order.
  Status Load();
  Status LoadTable();
  Status FinishEarlierRun();
  // The commit the journal holds, matched to this run's files; none when
  // it is empty or a record cut off (*content tells which).
  Status EarlierCommit(std::optional<Commit>* left, JournalContent* content);
  Status FinishCommit(Commit commit);
  // "Finished area ..." for an area of an earlier run's commit.
  Status ShowFinished(const Commit& commit, std::size_t area);
  // The record of the messages read before, for the message source; a
  // record that is not used is noted.
  Status UseSeenRecord();
  // After the commit: the record of the messages this run read. A failure
  // is noted: the run has done its work.
  Status KeepSeenRecord();
  Status TagLoop();
  // `*defined` becomes true where the table holds the tag: it answers
  // every later candidate with the same tag alike.
  Status ProcessTag(const AreaTag& tag, FeedNode feed, bool* defined);
  Status ShowExisting(const AreaTag& tag);
  // Whether the echo list names a tag the table does not hold. The list is
  // read at the first such tag, once for the tags of every candidate ahead,
  // keeping only their verdicts; a tag the source did not name then is
  // looked up by reading it again.
  Status EchoListNames(const AreaTag& tag, bool* listed);
  Status AdmitArea(const AreaTag& tag, AreaNumber slot, FeedNode feed);
  // Works out the changes of the areas of this run, records them in the
  // journal and makes them.
  Status CommitRun();
  Status PlanCommit(const std::vector<CommitArea>& areas, Commit* commit, LostEntries* lost);
  // Makes the commit the journal holds; works it out again without the
  // areas whose slot someone took meanwhile. `replay`: the commit is an
  // earlier run's.
  Status MakeAndReport(Commit commit, bool replay);
  // The commit again, without the areas whose slots were taken: what was
  // made of an output is kept as it was recorded, the rest worked out anew.
  Status Replan(const Commit& commit, const std::vector<uint16_t>& taken, Commit* next);
  std::vector<RunFile> RunFiles() const;
  // Adds to the commit the record's slots of `areas`, set to `whose`,
  // where the journal may keep them.
  void PlanRecord(Whose whose, const std::vector<uint16_t>& areas, Commit* commit) const;
  // The file of the commit as the report names it: as the control file
  // writes it.
  std::string ShownOf(const Commit& commit, FileRole role) const;
  Status ReportLost(const Commit& commit, const LostEntries& planned,
                    const std::vector<Outcome::Lost>& made, bool replay);
  // Closes every file, then ends the report: "Done ...", or the refusal.
  Status Finish(const Status& ran);
  Status CloseFiles();

  // --check and --repair: the run's preparation, then the table's areas
  // against every configured output instead of the tag loop.
  Status CheckOrRepair();
  Status CheckAreas();
  // Makes what the check found missing, as a run's commit through the
  // journal; `leave`: areas an earlier run's commit finishes.
  Status Repair(const AreaCheck& check, const std::vector<AreaNumber>& leave);
  // Where each DOS path is on this host, for a dry run.
  Status ShowMappings();

  Platform& platform_;
  const RunOptions& options_;
  Settings settings_;
  Rights rights_;
  std::unique_ptr<PathMapper> mapper_;
  std::string mail_dir_;  // where the mail is
  DataFiles files_;
  std::string table_real_;  // the table's full path, links resolved
  std::unique_ptr<Journal> journal_;
  AreasRecordRules record_rules_;
  std::unique_ptr<TagSource> source_;
  MessageFileSource* messages_ = nullptr;  // source_, when it reads the mail directory
  std::unique_ptr<SeenRecordFile> seen_file_;
  std::unique_ptr<AreaTable> table_;
  struct RunOutput {
    std::unique_ptr<AreaOutput> output;
    int close_rank;
  };
  std::vector<RunOutput> outputs_;  // in the order of planning
  std::unique_ptr<RunLog> log_;
  std::vector<CommitArea> planned_;  // the areas of this run, in the order they came
  std::vector<Change> adopted_;      // a dry run's view of an earlier run's commit, made
  struct Counts {
    int created = 0, existing = 0, refused = 0, full = 0, left = 0;
  } counts_;
  bool looped_ = false;  // the tag loop began
  std::string existing_line_;
  std::vector<bool> defined_keys_;   // by the source's TagKey: tags the table holds
  bool made_something_ = false;      // areas or entries made: made_something()
  std::set<std::string> explained_;  // files whose host path a line has said
  int interrupted_ = 0;              // the signal that ended the tag loop
  bool console_gone_ = false;        // its terminal hung up: nothing more is shown
  int warnings_ = 0;                 // lines a sysop should read: refused, lost, left
  bool log_ended_ = false;           // the log has the run's end
  bool log_failed_ = false;          // a failure of the log was told
  // With -q the report is held until the run knows whether it has anything
  // to say.
  struct Held {
    enum { kClear, kColor, kReset, kText };
    int kind;
    int color;
    std::string text;
  };
  bool holding_ = false;
  std::vector<Held> held_;
};

Status Run::FlushLog(bool sync) {
  if (!log_) return Status::Ok();
  log_->Flush(sync);
  return TellLogFailure();
}

Status Run::TellLogFailure() {
  const std::string failure = log_ ? log_->TakeFailure() : std::string();
  if (failure.empty()) return Status::Ok();
  log_failed_ = true;
  if (!options_.quiet) return Show(failure + "\n");
  platform_.ReportError(VisibleLine(failure));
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

Status Run::LogEnd(const Status& end) {
  if (!log_) return Status::Ok();
  if (end.kind() == Status::Kind::kStop) {
    log_->Event(RunLog::kWarning, StopReport(end.failure()));
  }
  if (!log_ended_) {
    log_ended_ = true;
    if (end.kind() == Status::Kind::kRefusal) log_->Event(RunLog::kWarning, end.line());
    if (interrupted_ != 0) log_->Event(RunLog::kWarning, kInterrupted);
    // A refused run's last line is its refusal: a summary would read as a
    // run that went through.
    if (looped_ && end.kind() != Status::Kind::kRefusal) {
      log_->Event(RunLog::kInfo, Summary());
    }
  }
  log_->End();
  return TellLogFailure();
}

Status Run::Prepare() {
  EF_TRY(ReadControlFile(platform_, &settings_));
  // Before anything else is opened: whose rights the run works with.
  EF_TRY(
      TakeOwnersRights(platform_, settings_, !options_.dry_run, options_.lock_wait_ms, &rights_));
  if (!rights_.working_as.empty()) EF_TRY(Show(rights_.working_as + "\n"));
  for (const std::string& note : rights_.notes) EF_TRY(Show(note + "\n"));
  for (const std::string& note : settings_.notes) EF_TRY(Show(note + "\n"));
  EF_TRY(UseDrives(platform_, settings_, &mapper_));
  // A dry run shows where every DOS path of the control file is, also the
  // ones the run would only use later, or not at all once it refuses: the
  // sysop checks a control file from the DOS machine by them. One that no
  // Drive: line places is refused where the run uses it.
  if (options_.dry_run) {
    for (const ValueLine& v : settings_.value_lines) {
      std::string host;
      if (v.path) (void)mapper_->Map(v.value, &host);
    }
  }
  if (!settings_.log.empty() && !options_.dry_run) {
    std::string path;
    EF_TRY(mapper_->Map(settings_.log, &path));
    // A log on a DOS drive is shared with the DOS programs, whose lines end
    // in CR LF: a new one gets theirs.
    log_ = std::make_unique<RunLog>(platform_, path, settings_.log,
                                    mapper_->Places(settings_.log) ? "\r\n" : platform_.LineEnd());
    log_->Event(RunLog::kInfo, "Echoforge " + std::string(kVersion));
    if (!rights_.working_as.empty()) log_->Event(RunLog::kInfo, rights_.working_as);
    for (const std::string& note : rights_.notes) log_->Event(RunLog::kInfo, note);
    EF_TRY(FlushLog(false));
  }
  EF_TRY(LockRun());
  EF_TRY(OpenNamedFiles(platform_, settings_, options_.dry_run, *mapper_, &files_));
  // A table that came into being between the two looks has no lock yet;
  // nor has one that is not the file beside the journal locked (a
  // directory on its path swapped meanwhile).
  if (files_.table && !journal_) {
    return Status::Refuse("I can`t lock " + Quoted(files_.table.path) +
                          ": it appeared while the run "
                          "began. Nothing is changed.");
  }
  if (files_.table && journal_->exists()) {
    FileFacts opened;
    EF_TRY(Status::Check(files_.table.file->Facts(&opened), "looking at", files_.table.path));
    if (!journal_->Beside(table_real_.substr(DirectoryPart(platform_, table_real_).size()),
                          opened.identity)) {
      return Status::Refuse("I can`t lock " + Quoted(files_.table.path) +
                            ": it is not the file beside the journal " + Quoted(journal_->path()) +
                            " any more (a directory on its path was moved while the run began). "
                            "Nothing is changed.");
    }
  }
  if (settings_.source == SourceKind::kNone) {
    return Status::Refuse("I have no source-files. So no new areas will be created ...");
  }
  if (settings_.table_kind == nullptr) return Status::Refuse(kNoTable);
  if (settings_.source == SourceKind::kDbridgeList) {
    EF_TRY(OpenDbridgeList(platform_, settings_, *mapper_, &files_));
  } else {
    EF_TRY(mapper_->Map(settings_.mail_dir.view(), &mail_dir_));
  }
  return MakeOutputs();
}

Status Run::MakeOutputs() {
  const OpenMode mode = DataFileMode(options_.dry_run);
  for (std::size_t o = 0; o < Outputs().size(); ++o) {
    if (files_.outputs[o].empty()) continue;  // no line names its files
    OutputSetup setup{platform_,
                      *settings_.outputs[o],
                      settings_.profile,
                      std::move(files_.outputs[o]),
                      mode,
                      *mapper_,
                      options_.check || options_.repair};
    std::unique_ptr<AreaOutput> output;
    EF_TRY(Outputs()[o].kind.make(setup, &output));
    outputs_.push_back({std::move(output), Outputs()[o].close_rank});
  }
  return Status::Ok();
}

Status Run::LockRun() {
  const NamedFile* table = settings_.TableLine();
  if (table == nullptr || table->value.empty()) return Status::Ok();
  std::string name, path;
  EF_TRY(MapNamedFile(*mapper_, table->value, &name, &path));
  // A table that cannot be opened, is no regular file or is reached through
  // another user's link is refused with its own message when the files are
  // opened, in the order of their lines; its journal is never made, so that
  // a planted link cannot choose where a file of this run appears.
  FileFacts facts;
  IoResult r = path.empty() ? IoResult::OsError(ENOENT) : CheckWrittenName(platform_, path, &facts);
  if (r.own != IoResult::Own::kNone) return Status::Ok();
  if (r.code == ENOENT || r.code == EACCES || r.code == ENOTDIR || r.code == ELOOP ||
      r.code == ENAMETOOLONG) {
    return Status::Ok();
  }
  if (r.ok()) r = platform_.RealPath(path, &table_real_);
  if (!r.ok()) {
    return Status::Refuse("I can`t lock " + Quoted(path) + ": " + ErrorText(r, path) +
                          ". Nothing is changed.");
  }
  journal_ = std::make_unique<Journal>(platform_, JournalPath(table_real_), JournalVersion());
  // Root's, from an earlier run as root, and this run only reads: it is
  // left as it is, unread (run_rights.h).
  if (rights_.journal_unread) return Status::Ok();
  // The lock holds for the file the journal's name leads to: one renamed
  // or removed under the run that held it is opened again, and locked.
  for (int round = 0;; ++round) {
    EF_TRY(journal_->Open(!options_.dry_run));
    if (!journal_->exists()) break;
    EF_TRY(WaitForLock());
    bool named = false;
    EF_TRY(journal_->StillNamed(&named));
    if (named) break;
    EF_TRY(journal_->Close());
    if (round == 9) {
      return Status::Refuse("I can`t lock " + Quoted(journal_->path()) +
                            ": it is renamed or removed each time it is locked. Nothing is "
                            "changed.");
    }
  }
  if (log_ && journal_->made()) {
    // One sync of the directory for both names, where they share one.
    const std::string dir = DirectoryPart(platform_, journal_->path());
    std::string log_dir;
    if (platform_.RealPath(log_->directory().empty() ? "." : log_->directory(), &log_dir).ok()) {
      if (!log_dir.ends_with('/') && !log_dir.ends_with('\\')) log_dir += '/';
      if (log_dir == dir) log_->DirectorySynced();
    }
  }
  if (!journal_->exists()) {
    // A dry run makes no journal, and so holds no lock; it tells whether
    // the real run could make one.
    return journal_->CheckCreatable();
  }
  return Status::Ok();
}

Status Run::HoldsTheLock() {
  bool named = false;
  EF_TRY(journal_->StillNamed(&named));
  if (named) return Status::Ok();
  return Status::Refuse("The journal " + Quoted(journal_->path()) +
                        " was renamed or removed while this run held its lock; nothing is "
                        "changed. Run again.");
}

Status Run::WaitForLock() {
  IoResult r = journal_->TryLock();
  if (r.code == EWOULDBLOCK) {
    EF_TRY(Show("Waiting for another run to finish with " + Quoted(table_real_) + " ...\n"));
    EF_TRY(Flush());
    for (int waited = 0; r.code == EWOULDBLOCK; waited += kLockPollMs) {
      if (const int signal = platform_.Interruption(); signal != 0) {
        interrupted_ = signal;  // for the log
        EF_TRY(Show(std::string(kInterrupted) + "\n"));
        return Status::End(InterruptedExitCode(signal));
      }
      if (waited >= options_.lock_wait_ms) {
        const int seconds = options_.lock_wait_ms / 1000;
        return Status::Refuse("Another run still works with " + Quoted(table_real_) + " after " +
                              std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                              "; I give up. Nothing is changed.");
      }
      platform_.Sleep(kLockPollMs);
      r = journal_->TryLock();
    }
  }
  // Whatever else keeps the lock from us, the run must not go on without it.
  if (!r.ok()) {
    return Status::Refuse("I can`t lock " + Quoted(journal_->path()) + ": " + ErrorText(r) +
                          ". Nothing is changed.");
  }
  return Status::Ok();
}

void Run::BuildCollaborators() {
  const OpenMode mode = DataFileMode(options_.dry_run);
  if (settings_.source == SourceKind::kMessageFiles) {
    const int jobs = options_.jobs > 0 ? options_.jobs : platform_.ReadingThreads();
    auto messages =
        std::make_unique<MessageFileSource>(platform_, mail_dir_, settings_.mail_dir.str(), jobs);
    messages_ = messages.get();
    source_ = std::move(messages);
  } else {
    source_ = std::make_unique<DBridgeListSource>(std::move(files_.dbridge_list.file),
                                                  files_.dbridge_list.path, files_.dbridge_size);
  }
  TableSetup setup{platform_, {}, mode};
  setup.files.push_back(std::move(files_.table));
  for (OpenedFile& f : files_.beside_table) setup.files.push_back(std::move(f));
  table_ = settings_.table_kind->make(setup);
}

bool Run::OfTable(FileRole role) const {
  std::vector<RunFile> files;
  table_->Files(&files);
  return std::any_of(files.begin(), files.end(), [&](const RunFile& f) { return f.role == role; });
}

Status Run::Execute() {
  Status end = options_.check || options_.repair ? CheckOrRepair() : CreateAreas();
  // The log's end where Finish did not write it, or a stop after it; a log
  // that fails here is told before a refusal's line or a stop's report.
  if (Status told = LogEnd(end); !told.ok() && end.ok()) end = std::move(told);
  if (!holding_) return end;
  // -q for cron: a run that went through, made nothing and has nothing to
  // say says nothing at all; any other shows its whole report now.
  holding_ = false;
  const bool nothing = end.ok() && !made_something_ && warnings_ == 0 && interrupted_ == 0 &&
                       settings_.notes.empty() && rights_.notes.empty() && !log_failed_;
  if (nothing) return end;
  for (const Held& h : held_) {
    IoResult r = IoResult::Ok();
    switch (h.kind) {
      case Held::kClear: r = platform_.ClearScreen(); break;
      case Held::kColor: r = platform_.SetTextColor(h.color); break;
      case Held::kReset: r = platform_.ResetColors(); break;
      case Held::kText: r = platform_.WriteConsole(h.text); break;
    }
    if (!r.ok()) {
      if (end.kind() == Status::Kind::kStop) break;  // the stop is reported as it is
      return CheckConsole(r);
    }
  }
  if (IoResult r = platform_.FlushConsole(); !r.ok() && end.kind() != Status::Kind::kStop) {
    return CheckConsole(r);
  }
  return end;
}

Status Run::CreateAreas() {
  EF_TRY(EnterDirectory(platform_, options_.directory));
  EF_TRY(Clear());
  EF_TRY(Color(kYellow));
  // The banner fills 80 columns; the line end keeps a wider terminal from
  // running the next line on behind it.
  EF_TRY(Show(Banner() + "\n"));
  if (Status prepared = Prepare(); !prepared.ok()) {
    // So that a control file from the DOS machine can be checked first,
    // also when something of it is refused.
    if (prepared.kind() == Status::Kind::kRefusal && options_.dry_run) EF_TRY(ShowMappings());
    return prepared;
  }
  BuildCollaborators();
  EF_TRY(Color(kLightRed));
  EF_TRY(Show("\n\n"));

  // A table, index or mail directory that cannot be read is reported and
  // nothing is created: a run that quietly did nothing would look like a
  // run that found nothing new. The run still ends in order.
  Status ran = Load();
  if (ran.ok()) ran = UseSeenRecord();
  if (ran.ok()) ran = TagLoop();
  // What the tags gave is made, unless the console failed: a report that
  // cannot be shown must not go with changes the sysop never sees. A stop
  // of the tag loop ends the run after the areas before it are made.
  const bool console_failed =
      ran.kind() == Status::Kind::kStop && ran.failure().file == kConsoleName;
  if ((ran.ok() || (ran.kind() == Status::Kind::kStop && !console_failed)) && !planned_.empty()) {
    // A commit that cannot be made refuses the run, which still ends in order.
    Status committed = CommitRun();
    if (committed.kind() == Status::Kind::kRefusal && ran.ok()) {
      ran = std::move(committed);
    } else if (committed.kind() == Status::Kind::kRefusal) {
      EF_TRY(ShowAndLog(RunLog::kWarning, committed.line()));
    } else {
      EF_TRY(committed);
    }
  }
  if (ran.ok() && interrupted_ == 0) EF_TRY(KeepSeenRecord());
  if (ran.kind() != Status::Kind::kRefusal) EF_TRY(ran);
  EF_TRY(Finish(ran));
  if (!ran.ok()) return Status::End(ran.exit_code());
  return interrupted_ != 0 ? Status::End(InterruptedExitCode(interrupted_)) : Status::Ok();
}

Status Run::Load() {
  // What an earlier run left unmade is made first, so that the table is
  // loaded with it; a dry run only takes its slots into memory.
  EF_TRY(FinishEarlierRun());
  return LoadTable();
}

Status Run::LoadTable() {
  EF_TRY(table_->Load());
  for (const Change& c : adopted_) {
    if (OfTable(c.file)) table_->Adopt(c);
    for (RunOutput& o : outputs_) o.output->Adopt(c);
  }
  for (RunOutput& o : outputs_) EF_TRY(o.output->Prime());
  return Status::Ok();
}

std::string Run::Explained(std::string line) {
  if (!table_) return line;
  for (const RunFile& f : RunFiles()) {
    const std::string& shown = f.Shown();
    if (shown == f.path) continue;
    // A file by its name; a directory names are made in, by the names in it.
    const bool directory = f.takes == Change::Kind::kMakeDirectory;
    for (std::size_t at = 0; (at = line.find("`" + shown, at)) != std::string::npos;) {
      const std::size_t begin = at + 1, end = line.find('`', begin);
      if (end == std::string::npos) break;
      const std::string named = line.substr(begin, end - begin);
      at = end + 1;
      if ((directory ? named.size() <= shown.size() : named != shown) ||
          !explained_.insert(named).second) {
        continue;
      }
      const std::string here = f.path + named.substr(shown.size());
      const std::string said = " (it is " + Quoted(here) + ")";
      line.insert(at, said);
      at += said.size();
    }
  }
  return line;
}

std::vector<RunFile> Run::RunFiles() const {
  std::vector<RunFile> files;
  table_->Files(&files);
  for (const RunOutput& o : outputs_) o.output->Files(&files);
  if (journal_ && journal_->exists()) {
    files.push_back(
        PlainFile(FileRole::kAreasRecord, journal_->path(), &record_rules_, Change::Kind::kPatch));
  }
  return files;
}

void Run::PlanRecord(Whose whose, const std::vector<uint16_t>& areas, Commit* commit) const {
  if (!journal_ || !journal_->exists() || !journal_->CanRecord()) return;
  // A journal that keeps no record yet gets one with this commit, in front
  // of it: the record as it stands then, every slot not known.
  const AreasRecord none;
  PlanAreasRecord(journal_->record() ? *journal_->record() : none, journal_->path(), whose, areas,
                  commit);
}

Status Run::FinishEarlierRun() {
  std::optional<Commit> left;
  JournalContent content;
  EF_TRY(EarlierCommit(&left, &content));
  return left ? FinishCommit(std::move(*left)) : Status::Ok();
}

Status Run::EarlierCommit(std::optional<Commit>* left, JournalContent* content) {
  left->reset();
  *content = JournalContent::kEmpty;
  if (!journal_ || !journal_->exists()) return Status::Ok();
  EF_TRY(journal_->Read(left, content));
  const std::string name = Quoted(journal_->path());
  switch (*content) {
    case JournalContent::kEmpty: return Status::Ok();
    case JournalContent::kTorn:
      // Its record was being written when its run ended: no change of it
      // was made yet.
      EF_TRY(
          ShowAndLog(RunLog::kWarning, "The journal " + name +
                                           " holds a record cut off as it was written; nothing of "
                                           "it was made, and it is ignored"));
      left->reset();
      if (options_.dry_run) return Status::Ok();
      return journal_->Clear();
    case JournalContent::kForeign:
      return Status::Refuse("I can`t use the journal " + name +
                            ": it is not a journal of echoforge. Nothing is changed.");
    case JournalContent::kOtherVersion:
      return Status::Refuse("I can`t use the journal " + name +
                            ": it is a journal of another version of echoforge; finish it "
                            "with that version, or remove it to give up the areas it holds. "
                            "Nothing is changed.");
    case JournalContent::kNewerVersion:
      return Status::Refuse("I can`t use the journal " + name +
                            ": it was written by a newer echoforge; finish it with that version, "
                            "or remove it to give up the areas it holds. Nothing is changed.");
    case JournalContent::kCommit: break;
  }
  std::string why;
  if (!FitCommit(platform_, table_real_, settings_.table_kind->slots, RunFiles(), &**left, &why)) {
    return Status::Refuse("I can`t finish what the journal " + name + " holds: " + why +
                          ". Run again with the control file the interrupted run used, or "
                          "remove the journal to give up the areas it holds. Nothing is "
                          "changed.");
  }
  return Status::Ok();
}

Status Run::FinishCommit(Commit commit) {
  if (!options_.dry_run) return MakeAndReport(std::move(commit), true);
  // A dry run makes nothing, but gives out the slots as the real run will.
  std::vector<PlaceState> states;
  EF_TRY(ClassifyCommit(platform_, commit, &states));
  std::vector<bool> finishing(commit.areas.size(), false), taken(commit.areas.size(), false);
  for (std::size_t i = 0; i < commit.changes.size(); ++i) {
    const Change& c = commit.changes[i];
    for (uint16_t a : commit.AreasOf(c)) {
      if (states[i] == PlaceState::kAsBefore || states[i] == PlaceState::kPartly)
        finishing[a] = true;
      if (states[i] == PlaceState::kChanged && OfTable(c.file)) taken[a] = true;
    }
  }
  // The outputs' files as the real run leaves them first, for the outputs
  // that judge them: none of a file another program changed since (nor of
  // the Tosscan index without its records), none at all when a slot was
  // taken.
  const bool any_taken = std::find(taken.begin(), taken.end(), true) != taken.end();
  std::vector<bool> changed(256, false);  // by role
  for (std::size_t i = 0; i < commit.changes.size(); ++i) {
    if (states[i] == PlaceState::kChanged) changed[uint8_t(commit.changes[i].file)] = true;
  }
  for (const RunFile& f : RunFiles()) {
    if (f.needs == RunFile::Needs::kEveryChange && changed[uint8_t(f.on)]) {
      changed[uint8_t(f.role)] = true;
    }
  }
  for (const Change& c : commit.changes) {
    if (OfTable(c.file)) {
      if (!taken[c.pieces.front().area]) adopted_.push_back(c);
    } else if (!any_taken && !changed[uint8_t(c.file)]) {
      adopted_.push_back(c);
    }
  }
  for (std::size_t a = 0; a < commit.areas.size(); ++a) {
    if (finishing[a] && !taken[a]) EF_TRY(ShowFinished(commit, a));
  }
  return Status::Ok();
}

Status Run::ShowFinished(const Commit& commit, std::size_t a) {
  // The batch file learns that the lists changed, also from a repair.
  made_something_ = true;
  const CommitArea& area = commit.areas[a];
  if (commit.IsRepair()) {
    return ShowAndLog(RunLog::kInfo, "Finished the repair of area " + VisibleTag(area.tag) +
                                         " (Area " + std::to_string(area.number) +
                                         "), which an earlier run left unfinished");
  }
  ++counts_.created;
  return ShowAndLog(RunLog::kInfo, "Finished area " + VisibleTag(area.tag) + " as Area " +
                                       std::to_string(area.number) +
                                       ", which an earlier run left unfinished");
}

Status Run::UseSeenRecord() {
  Directory* const dir = journal_ ? journal_->directory() : nullptr;
  if (messages_ == nullptr || options_.no_cache || dir == nullptr) return Status::Ok();
  const std::string path = SeenRecordPath(journal_->path());
  const std::string name = path.substr(DirectoryPart(platform_, path).size());
  // A platform that cannot look at a name keeps no record (Windows).
  if (FileStamp probe; dir->Look(name, &probe).code == ENOSYS) return Status::Ok();
  seen_file_ = std::make_unique<SeenRecordFile>(*dir, name, path);
  const SeenOwner owner{table_real_, {}, {}, platform_.ReadingRights()};
  std::unique_ptr<SeenRecordReader> reader;
  SeenHead head;
  std::string why;
  bool stands = false;
  seen_file_->Open(owner, platform_.WallClock(), &reader, &head, &why, &stands);
  if (!why.empty()) {
    EF_TRY(ShowAndLog(
        RunLog::kWarning,
        "The record " + Quoted(path) + " of the messages read before is ignored: " + why +
            "; every message is read" + (options_.dry_run ? "" : ", and the record made anew")));
  }
  messages_->UseRecord(owner, std::move(reader), head.owner.mail_identity, stands);
  return Status::Ok();
}

Status Run::KeepSeenRecord() {
  if (!seen_file_ || options_.dry_run || !messages_->RecordWanted(platform_.WallClock())) {
    return Status::Ok();
  }
  std::string what;
  const IoResult r = seen_file_->Replace(
      messages_->RecordHead(), [&](SeenRecordWriter& w) { return messages_->FillRecord(w); },
      &what);
  if (r.ok()) return Status::Ok();
  return ShowAndLog(RunLog::kWarning, "I can`t write the record " + Quoted(seen_file_->path()) +
                                          " of the messages read (" + what + " it: " +
                                          ErrorText(r) + "); the next run reads them again");
}

Status Run::TagLoop() {
  looped_ = true;
  AreaTag tag;  // one for every candidate: a long tag's text is not allocated each time
  for (;;) {
    // At a tag boundary: the area before is worked out, the next not begun.
    if (const int signal = platform_.Interruption(); signal != 0) {
      interrupted_ = signal;
      return Status::Ok();
    }
    // Quiet, a tag the table holds shows nothing: only its count is kept.
    if (options_.quiet) counts_.existing += int(source_->SkipKeys(defined_keys_));
    tag.Assign("");
    FeedNode feed;
    bool more = false;
    EF_TRY(source_->Next(&tag, &feed, &more));
    if (!more) {
      // A source that met the interrupt while it read ends early, at a
      // boundary of its own.
      if (const int signal = source_->Interruption(); signal != 0) interrupted_ = signal;
      return Status::Ok();
    }
    if (!tag.empty() && tag.front() == ' ') tag.RemoveFirst();
    if (tag.empty()) continue;
    // A tag the table holds stays held (a run only adds areas), and its
    // answer needs neither the tag's rules nor the table again: most
    // messages are of such tags.
    const uint32_t key = source_->TagKey();
    if (key != 0 && key < defined_keys_.size() && defined_keys_[key]) {
      EF_TRY(ShowExisting(tag));
      continue;
    }
    bool defined = false;
    EF_TRY(ProcessTag(tag, feed, &defined));
    if (defined && key != 0) {
      if (key >= defined_keys_.size()) defined_keys_.resize(std::size_t(key) * 2);
      defined_keys_[key] = true;
    }
  }
}

Status Run::ShowExisting(const AreaTag& tag) {
  ++counts_.existing;
  if (options_.quiet) return Status::Ok();
  // The line of nearly every message: built where the last one was.
  existing_line_.assign("Area ")
      .append(VisibleTag(tag.view()))
      .append(" is existing!                \r");
  return Show(existing_line_);
}

Status Run::ProcessTag(const AreaTag& tag, FeedNode feed, bool* defined) {
  if (const std::string refusal = TagRefusal(tag.view()); !refusal.empty()) {
    ++counts_.refused;
    return ShowAndLog(RunLog::kWarning,
                      "Area tag " + VisibleTag(tag.view()) + " refused: " + refusal);
  }
  const SlotAnswer answer = table_->FindSlot(tag);
  if (answer.kind == SlotAnswer::Kind::kDefined) {
    *defined = true;
    return ShowExisting(tag);
  }
  const std::string shown = VisibleTag(tag.view());
  // What the table does not hold yet: only an echo of the list, and only as
  // many in one run as the sysop allows.
  bool listed = true;
  if (files_.echo_list) EF_TRY(EchoListNames(tag, &listed));
  if (!listed) {
    ++counts_.refused;
    return ShowAndLog(RunLog::kWarning, "Area tag " + shown + " refused: not in the echo list " +
                                            Quoted(files_.echo_list->as_written()));
  }
  if (answer.kind == SlotAnswer::Kind::kFull) {
    ++counts_.full;
    return ShowAndLog(RunLog::kWarning, "Your config-file is full! No area for " + shown + ".");
  }
  if (settings_.maxnew > 0 && int(planned_.size()) >= settings_.maxnew) {
    ++counts_.left;
    return ShowAndLog(RunLog::kWarning,
                      "Area " + shown + " is left for the next run: at most " +
                          std::to_string(settings_.maxnew) +
                          (settings_.maxnew == 1 ? " new area per run" : " new areas per run"));
  }
  return AdmitArea(tag, answer.slot, feed);
}

Status Run::EchoListNames(const AreaTag& tag, bool* listed) {
  EchoList& list = *files_.echo_list;
  if (!list.Knows(tag.view())) {
    // Once for this tag and every tag ahead that the list may be asked
    // about: one whose verdict can matter (a tag the rules take and the
    // table lacks) and not asked about yet.
    std::vector<std::string> wanted{tag.str()};
    AreaTag ahead;
    EF_TRY(source_->TagsAhead([&](std::string_view text) {
      ahead.Assign(text);
      if (!ahead.empty() && ahead.front() == ' ') ahead.RemoveFirst();
      if (ahead.empty() || !IsAcceptableTag(ahead.view()) || list.Knows(ahead.view())) return;
      if (table_->FindSlot(ahead).kind == SlotAnswer::Kind::kDefined) return;
      wanted.push_back(ahead.str());
    }));
    EF_TRY(list.Learn(wanted));
  }
  *listed = list.Lists(tag.view());
  return Status::Ok();
}

Status Run::AdmitArea(const AreaTag& tag, AreaNumber slot, FeedNode feed) {
  const NewArea area{tag, slot, feed};
  for (RunOutput& o : outputs_) EF_TRY(o.output->Admit(area));
  table_->FillSlot(slot, tag, settings_.profile);
  planned_.push_back({tag.str(), slot, feed});
  made_something_ = true;
  ++counts_.created;
  return ShowAndLog(RunLog::kInfo, "New area: " + VisibleTag(tag.view()) + ", used as Area " +
                                       std::to_string(slot));
}

Status Run::PlanCommit(const std::vector<CommitArea>& areas, Commit* commit, LostEntries* lost) {
  commit->table = table_real_;
  commit->areas = areas;
  EF_TRY(table_->Plan(commit));
  for (RunOutput& o : outputs_) EF_TRY(o.output->Plan(commit, lost));
  // Last: the areas recorded as echoforge's.
  std::vector<uint16_t> all(areas.size());
  for (std::size_t a = 0; a < all.size(); ++a) all[a] = uint16_t(a);
  PlanRecord(Whose::kEchoforge, all, commit);
  return Status::Ok();
}

Status Run::CommitRun() {
  // What the console shows reaches it before the files change: a console
  // that fails stops the run before it changes files it cannot report.
  EF_TRY(Flush());
  Commit commit;
  LostEntries lost;
  EF_TRY(PlanCommit(planned_, &commit, &lost));
  if (!options_.dry_run) {
    EF_TRY(HoldsTheLock());
    EF_TRY(journal_->Write(commit));
    const std::vector<Outcome::Lost> none;
    EF_TRY(ReportLost(commit, lost, none, false));
    EF_TRY(MakeAndReport(std::move(commit), false));
  } else {
    EF_TRY(ReportLost(commit, lost, {}, false));
  }
  return FlushLog();  // once per commit
}

Status Run::MakeAndReport(Commit commit, bool replay) {
  // A slot taken between working the commit out and making it is rare: the
  // commit is worked out again without that area, a few times at most.
  for (int round = 0;; ++round) {
    Outcome outcome;
    EF_TRY(MakeCommit(platform_, *journal_, commit, RunFiles(), &outcome, replay));
    if (outcome.slot_taken.empty()) {
      EF_TRY(ReportLost(commit, {}, outcome.lost, replay));
      if (replay) {
        for (std::size_t a = 0; a < commit.areas.size(); ++a) {
          if (outcome.written[a] && HasSlot(commit, uint16_t(a))) EF_TRY(ShowFinished(commit, a));
        }
      }
      return FlushLog();
    }
    if (commit.IsRepair()) {
      // A repair's entries were worked out for the areas as its check found
      // them; with a slot edited since, none is made, and the next repair
      // works them out again.
      EF_TRY(
          ShowAndLog(RunLog::kWarning,
                     Quoted(ShownOf(commit, FileRole::kTable)) + " changed " +
                         (replay ? "since the run that was interrupted" : "while this run worked") +
                         ": the entries its repair was to write are not made; run echoforge "
                         "--repair again"));
      EF_TRY(journal_->Clear());
      return FlushLog();
    }
    for (uint16_t a : outcome.slot_taken) {
      EF_TRY(
          ShowAndLog(RunLog::kWarning,
                     Quoted(ShownOf(commit, FileRole::kTable)) + " changed " +
                         (replay ? "since the run that was interrupted" : "while this run worked") +
                         ": the entry of " + VisibleTag(commit.areas[a].tag) + " is not made"));
      if (!replay && counts_.created > 0) --counts_.created;
    }
    if (round == 3) {
      return Status::Refuse("The table " + Quoted(ShownOf(commit, FileRole::kTable)) +
                            " keeps changing while this run works; nothing more is changed. "
                            "Run again.");
    }
    Commit next;
    EF_TRY(Replan(commit, outcome.slot_taken, &next));
    const bool any = std::any_of(next.changes.begin(), next.changes.end(),
                                 [](const Change& c) { return c.file == FileRole::kTable; });
    if (!any) return journal_->Clear();
    EF_TRY(journal_->Write(next));
    commit = std::move(next);
  }
}

Status Run::Replan(const Commit& commit, const std::vector<uint16_t>& taken, Commit* next) {
  const auto is_taken = [&](uint16_t a) {
    return std::find(taken.begin(), taken.end(), a) != taken.end();
  };
  std::vector<PlaceState> states;
  EF_TRY(ClassifyCommit(platform_, commit, &states));
  next->table = commit.table;
  next->areas = commit.areas;
  // The kept areas alone, for the outputs to work out again.
  Commit kept;
  kept.table = commit.table;
  std::vector<uint16_t> index;  // kept area -> commit area
  for (uint16_t a = 0; a < commit.areas.size(); ++a) {
    if (!is_taken(a)) {
      index.push_back(a);
      kept.areas.push_back(commit.areas[a]);
    }
  }
  // The table's files and the changes of the kept areas' slots, as they
  // were recorded.
  for (const CommitFile& f : commit.files) {
    if (OfTable(f.role)) next->files.push_back(f);
  }
  for (const Change& c : commit.changes) {
    if (OfTable(c.file) && !is_taken(c.pieces.front().area)) next->changes.push_back(c);
  }
  std::vector<RunFile> files;
  for (RunOutput& o : outputs_) {
    AreaOutput* const output = o.output.get();
    files.clear();
    output->Files(&files);
    const auto owns = [&](FileRole role) {
      return std::any_of(files.begin(), files.end(),
                         [&](const RunFile& f) { return f.role == role; });
    };
    bool untouched = true;
    for (std::size_t i = 0; i < commit.changes.size(); ++i) {
      if (owns(commit.changes[i].file) && states[i] != PlaceState::kAsBefore) untouched = false;
    }
    if (!untouched) {
      // Made in part already: finished as it was recorded.
      for (const CommitFile& f : commit.files) {
        if (owns(f.role)) next->files.push_back(f);
      }
      for (const Change& c : commit.changes) {
        if (owns(c.file)) next->changes.push_back(c);
      }
      continue;
    }
    Commit fresh;
    fresh.areas = kept.areas;
    LostEntries lost;
    EF_TRY(output->Plan(&fresh, &lost));
    for (Change& c : fresh.changes) {
      for (Piece& p : c.pieces) {
        if (p.area != kEveryArea) p.area = index[p.area];
      }
      next->changes.push_back(std::move(c));
    }
    for (CommitFile& f : fresh.files) next->files.push_back(std::move(f));
    for (LostEntry& l : lost) l.area = index[l.area];
    EF_TRY(ReportLost(*next, lost, {}, false));
  }
  // The record's slots of the kept areas, as they were recorded.
  for (const Change& c : commit.changes) {
    if (c.file == FileRole::kAreasRecord && !is_taken(c.pieces.front().area)) {
      next->changes.push_back(c);
    }
  }
  if (const CommitFile* record = commit.File(FileRole::kAreasRecord); record != nullptr) {
    next->files.push_back(*record);
  }
  return Status::Ok();
}

std::string Run::ShownOf(const Commit& commit, FileRole role) const {
  for (const RunFile& f : RunFiles()) {
    if (f.role == role) return f.Shown();
  }
  const CommitFile* f = commit.File(role);
  return f != nullptr ? f->path : "";
}

Status Run::ReportLost(const Commit& commit, const LostEntries& planned,
                       const std::vector<Outcome::Lost>& made, bool replay) {
  for (const LostEntry& l : planned) {
    EF_TRY(ShowAndLog(RunLog::kWarning, "No entry for " + VisibleTag(commit.areas[l.area].tag) +
                                            " in " + Quoted(l.file) + ": " + l.why));
  }
  for (const Outcome::Lost& l : made) {
    // An area whose slot was taken is not there at all, as its line said.
    if (!HasSlot(commit, l.area)) continue;
    const std::string tag = VisibleTag(commit.areas[l.area].tag);
    const std::string file = ShownOf(commit, l.file);
    switch (l.why) {
      case Outcome::Lost::Why::kChanged:
        EF_TRY(ShowAndLog(RunLog::kWarning, Quoted(file) + " changed " +
                                                (replay ? "since the run that was interrupted"
                                                        : "while this run worked") +
                                                ": the entry of " + tag + " is not made"));
        break;
      case Outcome::Lost::Why::kGone:
        EF_TRY(ShowAndLog(RunLog::kWarning, "No entry for " + tag + " in " + Quoted(file) +
                                                ": it could not be opened (" + l.detail + ")"));
        break;
      case Outcome::Lost::Why::kNoDirectory:
        EF_TRY(ShowAndLog(RunLog::kWarning,
                          "No entry for " + tag + " in " + Quoted(file) + ": " + l.detail));
        break;
    }
  }
  return Status::Ok();
}

Status Run::CloseFiles() {
  EF_TRY(table_->Close());
  std::vector<const RunOutput*> order;
  for (const RunOutput& o : outputs_) order.push_back(&o);
  std::stable_sort(order.begin(), order.end(), [](const RunOutput* a, const RunOutput* b) {
    return a->close_rank < b->close_rank;
  });
  bool source_closed = false;
  for (const RunOutput* o : order) {
    if (!source_closed && o->close_rank > kSourceCloseRank) {
      EF_TRY(source_->Close());
      source_closed = true;
    }
    EF_TRY(o->output->Close());
  }
  if (!source_closed) EF_TRY(source_->Close());
  if (files_.echo_list) EF_TRY(files_.echo_list->Close());
  // The lock goes after the last file is closed.
  if (journal_) EF_TRY(journal_->Close());
  return Status::Ok();
}

Status Run::Finish(const Status& ran) {
  EF_TRY(CloseFiles());
  EF_TRY(LogEnd(ran));
  if (ran.kind() == Status::Kind::kRefusal) {
    // The refusal is the report's last line, as it is the log's.
    if (options_.dry_run) EF_TRY(ShowMappings());
    EF_TRY(Show(ran.line() + "\n"));
    EF_TRY(Reset());
    return Flush();
  }
  EF_TRY(Color(kYellow));
  EF_TRY(Show(std::string(52, ' ') + "\n"));
  // With -q the summary stands where the log has it: after an interruption.
  if (interrupted_ != 0) {
    EF_TRY(Show(std::string(kInterrupted) + "\n"));
    if (options_.quiet) EF_TRY(Show(Summary() + "\n"));
  } else {
    if (options_.quiet) EF_TRY(Show(Summary() + "\n"));
    EF_TRY(Show("Done ...\n"));
  }
  if (options_.dry_run) {
    EF_TRY(Show("Dry run: nothing was changed.\n"));
    EF_TRY(ShowMappings());
  }
  EF_TRY(Reset());
  return Flush();
}

Status Run::CheckOrRepair() {
  EF_TRY(EnterDirectory(platform_, options_.directory));
  EF_TRY(Prepare());
  BuildCollaborators();
  const Status checked = CheckAreas();
  // A stop ends the run as a run's stop does; anything else closes every
  // file first (a refusal's line is the report's last).
  if (checked.kind() == Status::Kind::kStop) return checked;
  EF_TRY(CloseFiles());
  return checked;
}

Status Run::CheckAreas() {
  std::optional<Commit> pending;
  JournalContent content;
  EF_TRY(EarlierCommit(&pending, &content));
  // A repair first finishes what an earlier run left, as a run does, and
  // checks the files as that leaves them; a dry one only shows it, and
  // leaves those areas to it.
  std::vector<AreaNumber> finishing;
  if (options_.repair && pending) {
    for (const CommitArea& a : pending->areas) finishing.push_back(a.number);
    EF_TRY(FinishCommit(*pending));
    if (!options_.dry_run) finishing.clear();
  }
  if (Status loaded = LoadTable(); !loaded.ok()) {
    // A commit cut off half-way may leave a file that reads as damaged (a
    // Tosscan index's length written without its entries): the next run
    // finishes the commit before it reads the file, and the check says so
    // rather than refuse.
    if (loaded.kind() != Status::Kind::kRefusal || !pending || options_.repair) return loaded;
    const std::string what = pending->IsRepair() ? "the repair of area " : "area ";
    for (const CommitArea& a : pending->areas) {
      EF_TRY(Show("Area " + std::to_string(a.number) + " " + VisibleTag(a.tag) +
                  ": the next run finishes " + what + VisibleTag(a.tag) + ", which the journal " +
                  Quoted(journal_->path()) + " holds\n"));
    }
    EF_TRY(Show("The rest is checked once the next run has finished it; for now: " + loaded.line() +
                "\n"));
    EF_TRY(Flush());
    return Status::End(kCheckDisagrees);
  }
  AreaCheck::Setup setup;
  if (journal_) {
    setup.record = journal_->record();
    if (journal_->exists() && journal_->CanRecord()) setup.record_file = journal_->path();
  }
  // The areas the sysop names must be the table's.
  const std::vector<SlotInfo> slots = table_->UsedSlots();
  for (const auto* names : {&options_.adopt, &options_.disown}) {
    for (const std::string& tag : *names) {
      const bool held = std::any_of(slots.begin(), slots.end(), [&](const SlotInfo& s) {
        return EqualsIgnoringCase(s.name, tag);
      });
      if (!held) {
        return Status::Refuse("I can`t " +
                              std::string(names == &options_.adopt ? "adopt" : "give up") +
                              " the area " + VisibleTag(tag) +
                              ": the table holds no area of that tag. Nothing is changed.");
      }
      (names == &options_.adopt ? setup.adopt : setup.disown).insert(AsciiLowered(tag));
    }
  }
  std::vector<AreaOutput*> outputs;
  for (const RunOutput& o : outputs_) outputs.push_back(o.output.get());
  AreaCheck check(std::move(outputs), setup);
  const Commit* still_pending = options_.repair || !pending ? nullptr : &*pending;
  EF_TRY(check.Check(slots, still_pending, journal_ ? journal_->path() : ""));
  for (const std::string& line : check.lines()) EF_TRY(Show(Explained(line) + "\n"));
  EF_TRY(Show(check.Summary() + "\n"));
  if (options_.repair) return Repair(check, finishing);
  EF_TRY(Flush());
  return check.agrees() ? Status::Ok() : Status::End(kCheckDisagrees);
}

Status Run::Repair(const AreaCheck& check, const std::vector<AreaNumber>& leave) {
  Commit commit;
  commit.table = table_real_;
  std::vector<RepairEntry> entries;
  LostEntries lost;
  std::vector<std::string> notes;
  EF_TRY(check.PlanRepair(*table_, leave, &commit, &entries, &lost, &notes));
  for (const std::string& note : notes) EF_TRY(ShowAndLog(RunLog::kWarning, note));
  std::vector<Outcome::Lost> made_lost;
  const bool writes = std::any_of(commit.changes.begin(), commit.changes.end(),
                                  [&](const Change& c) { return !OfTable(c.file); });
  if (writes && !options_.dry_run) {
    // As a run's commit: recorded whole first, so that a repair that is
    // killed is finished by the next run.
    EF_TRY(Flush());
    EF_TRY(HoldsTheLock());
    EF_TRY(journal_->Write(commit));
    EF_TRY(ReportLost(commit, lost, {}, false));
    Outcome outcome;
    EF_TRY(MakeCommit(platform_, *journal_, commit, RunFiles(), &outcome));
    if (!outcome.slot_taken.empty()) {
      EF_TRY(journal_->Clear());
      return Status::Refuse("The table " + Quoted(ShownOf(commit, FileRole::kTable)) +
                            " was changed while this run worked; nothing is repaired. Run again.");
    }
    EF_TRY(ReportLost(commit, {}, outcome.lost, false));
    made_lost = outcome.lost;
  } else {
    EF_TRY(ReportLost(commit, lost, {}, false));
  }
  int written = 0;
  bool changed = false;  // an entry, or the record of an area
  for (const RepairEntry& e : entries) {
    const bool gone = std::any_of(made_lost.begin(), made_lost.end(), [&](const Outcome::Lost& l) {
      return l.area == e.area && l.file == e.role;
    });
    if (gone) continue;
    if (e.counted) ++written;
    changed = true;
    EF_TRY(ShowAndLog(RunLog::kInfo, options_.dry_run ? e.would : e.done));
  }
  const std::string n = std::to_string(written) + (written == 1 ? " entry" : " entries");
  if (options_.dry_run) {
    EF_TRY(Show("Would write " + n + ".\nDry run: nothing was changed.\n"));
  } else {
    EF_TRY(ShowAndLog(RunLog::kInfo, "Wrote " + n + "."));
  }
  EF_TRY(FlushLog());
  EF_TRY(Flush());
  return changed || made_something_ ? Status::End(kRepairWrote) : Status::Ok();
}

Status Run::ShowMappings() {
  if (!mapper_) return Status::Ok();
  for (const auto& [dos, host] : mapper_->mapped()) {
    EF_TRY(Show(VisibleTag(dos) + " is " + VisibleTag(host) + "\n"));
  }
  return Status::Ok();
}

// What is left to say of an early end before the exit code is returned:
// the refusal's line, the terminal's own colours again, and the report out.
Status Conclude(Platform& platform, const Status& end) {
  if (end.kind() == Status::Kind::kRefusal) {
    EF_TRY(CheckConsole(platform.WriteConsole(VisibleLine(end.line() + "\n"))));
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
Status ListTable(Platform& platform, const RunOptions& options) {
  EF_TRY(EnterDirectory(platform, options.directory));
  Settings settings;
  EF_TRY(ReadControlFile(platform, &settings));
  Rights rights;
  EF_TRY(TakeOwnersRights(platform, settings, false, options.lock_wait_ms, &rights));
  std::unique_ptr<PathMapper> mapper;
  EF_TRY(UseDrives(platform, settings, &mapper));
  const NamedFile* named = settings.TableLine();
  if (named == nullptr) return Status::Refuse(kNoTable);
  std::string name, path;
  EF_TRY(MapNamedFile(*mapper, named->value, &name, &path));
  std::unique_ptr<File> file;
  if (IoResult r = OpenDataFile(platform, path, OpenMode::kReadOnly, &file);
      !r.ok() || path.empty()) {
    return RefuseFile(name, path, r.ok() ? IoResult::OsError(ENOENT) : r, {}, {named->line, false});
  }
  TableSetup setup{platform, {}, OpenMode::kReadOnly};
  setup.files.push_back({std::move(file), path, name});
  std::vector<OpenedFile> beside;
  EF_TRY(OpenBesideTable(platform, *settings.table_kind, named->value, OpenMode::kReadOnly, *mapper,
                         {named->line, false}, &beside));
  for (OpenedFile& f : beside) setup.files.push_back(std::move(f));
  std::unique_ptr<AreaTable> table = settings.table_kind->make(setup);
  EF_TRY(table->Load());
  // The areas a commit in the journal holds: the next run finishes them.
  std::vector<CommitArea> unfinished;
  if (std::string real; !rights.journal_unread && platform.RealPath(path, &real).ok()) {
    Journal journal(platform, JournalPath(real), JournalVersion());
    EF_TRY(journal.Open(false));
    std::optional<Commit> left;
    JournalContent content;
    EF_TRY(journal.Read(&left, &content));
    if (left && left->table == real) unfinished = left->areas;
    EF_TRY(journal.Close());
  }
  std::vector<SlotInfo> used = table->UsedSlots();
  // A file of fewer records than its kind's slots has no more slots.
  const AreaNumber slots = table->Slots();
  const int free_slots = table->FreeSlots();
  std::vector<AreaNumber> pending;  // in the journal, not yet in the table
  for (const CommitArea& a : unfinished) {
    const bool there = std::any_of(used.begin(), used.end(),
                                   [&](const SlotInfo& s) { return s.number == a.number; });
    if (!there) {
      used.push_back({a.number, a.tag, 0, 0, 0, 0, 0});
      pending.push_back(a.number);
    }
  }
  std::sort(used.begin(), used.end(),
            [](const SlotInfo& a, const SlotInfo& b) { return a.number < b.number; });
  const auto is_unfinished = [&](const SlotInfo& s) {
    return std::any_of(unfinished.begin(), unfinished.end(), [&](const CommitArea& a) {
      return a.number == s.number && EqualsIgnoringCase(a.tag, s.name);
    });
  };
  int name_width = 16;
  for (const SlotInfo& s : used) name_width = std::max(name_width, int(VisibleTag(s.name).size()));
  std::string listing = Column("Area", 4) + "  " + Column("Name", -name_width) + "  " +
                        Column("Type", 4) + "  " + Column("Kinds", 5) + "  " + Column("Read", 5) +
                        "  " + Column("Write", 5) + "  " + Column("Sysop", 5) + "\n";
  for (const SlotInfo& s : used) {
    if (std::find(pending.begin(), pending.end(), s.number) != pending.end()) {
      listing += Column(std::to_string(s.number), 4) + "  " +
                 Column(VisibleTag(s.name), -name_width) + "  " + Column("-", 4) + "  " +
                 Column("-", 5) + "  " + Column("-", 5) + "  " + Column("-", 5) + "  " +
                 Column("-", 5) + "  unfinished: the next run finishes it\n";
      continue;
    }
    listing +=
        Column(std::to_string(s.number), 4) + "  " + Column(VisibleTag(s.name), -name_width) +
        "  " + Column(std::to_string(s.type), 4) + "  " + Column(std::to_string(s.kinds), 5) +
        "  " + Column(std::to_string(s.readlevel), 5) + "  " +
        Column(std::to_string(s.writelevel), 5) + "  " + Column(std::to_string(s.sysoplevel), 5) +
        (is_unfinished(s) ? "  unfinished: the next run finishes it" : "") + "\n";
  }
  listing += std::to_string(free_slots) + " of " + std::to_string(slots) + " slots free.\n";
  EF_TRY(CheckConsole(platform.WriteConsole(listing)));
  EF_TRY(table->Close());
  return CheckConsole(platform.FlushConsole());
}

}  // namespace

std::string StopReport(const Failure& f) {
  const std::string detail = f.detail.empty() ? ErrorText(f.error, f.file) : f.detail;
  return "echoforge: run-time error " + std::to_string(ErrorNumber(f.error)) + " " + f.what + " " +
         Quoted(f.file) + ": " + detail + "; stopped with exit code " +
         std::to_string(StopExitCode(f.error));
}

int RunEchoforge(Platform& platform, const RunOptions& options) {
  platform.WatchInterrupts(true);
  Status status = Status::Ok();
  bool created = false;
  if (options.list) {
    status = ListTable(platform, options);
  } else {
    RunOptions effective = options;
    effective.dry_run = options.dry_run || options.check;  // a check changes nothing
    Run run(platform, effective);
    status = run.Execute();
    created = run.made_something();
  }  // the lock goes with the run, also when it stopped
  if (!status.ok() && status.kind() != Status::Kind::kStop) {
    // After a hang-up the console may be gone: the interruption stands.
    const bool interrupted = status.kind() == Status::Kind::kEnd &&
                             status.exit_code() == InterruptedExitCode(platform.Interruption());
    if (Status said = Conclude(platform, status); !said.ok() && !interrupted) status = said;
  }
  if (status.kind() == Status::Kind::kStop) {
    (void)platform.ResetColors();  // the stop is reported however the console fares
    platform.ReportError(VisibleLine(StopReport(status.failure())));
  }
  // The watch stays until the process ends: an interrupt that comes after
  // the first is noted too, never the end of a program that is ending.
  if (status.ok()) return created ? kAreasCreated : kNothingCreated;
  return status.exit_code();
}

}  // namespace echoforge

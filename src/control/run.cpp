#include "control/run.h"

#include <memory>
#include <vector>

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"
#include "common/version.h"
#include "control/control_file.h"
#include "control/data_files.h"
#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/frontdoor.h"
#include "outputs/tosscan.h"
#include "sources/dbridge_list_source.h"
#include "sources/message_file_source.h"

namespace echoforge {
namespace {

constexpr std::size_t kBannerWidth = 80;

std::string Banner() {
  std::string banner =
      "Echoforge V " + std::string(kVersion) + "   creates message areas for new echomail";
  banner.resize(kBannerWidth, ' ');
  return banner;
}

Status CheckConsole(IoResult r) { return Status::Check(r, "writing", "the console"); }

class Run {
 public:
  Run(Platform& platform, const RunOptions& options) : p_(platform), options_(options) {}

  // Ok at a normal end; otherwise how the run ended early.
  Status Execute();
  bool new_area_created() const { return new_area_created_; }

 private:
  Status Say(std::string_view text) { return CheckConsole(p_.WriteConsole(text)); }
  Status Color(int color) { return CheckConsole(p_.SetTextColor(color)); }
  // The control file, the checks and every file they name, open.
  Status Prepare();
  void BuildCollaborators();
  // Primes the Tosscan output and loads the table: a refusal of either
  // lets the run end normally without a tag.
  Status Load();
  Status TagLoop();
  Status ProcessTag(const AreaTag& tag, FeedNode feed);
  Status CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed);
  Status Finish();

  Platform& p_;
  const RunOptions& options_;
  Settings settings_;
  DataFiles files_;
  std::unique_ptr<TagSource> source_;
  std::unique_ptr<AreaTable> table_;
  // Appended to in the order FrontDoor, Tosscan, Areas, Dutchie; closed in
  // the order Tosscan, FrontDoor, Areas, then the source, then Dutchie.
  std::unique_ptr<AreaOutput> frontdoor_, tosscan_, areas_, dutchie_;
  bool new_area_created_ = false;
};

Status Run::Prepare() {
  EF_TRY(ReadControlFile(p_, &settings_));
  for (const std::string& note : settings_.notes) EF_TRY(Say(note + "\n"));
  EF_TRY(OpenNamedFiles(p_, settings_, options_.dry_run, &files_));
  if (settings_.source == SourceKind::kNone) {
    return Status::Refuse("I have no source-files. So no new areas will be created ...");
  }
  if (settings_.bbs_table == BbsKind::kNone) {
    return Status::Refuse("I have no BBS-config-file to store the new areas ...");
  }
  if (settings_.source == SourceKind::kDbridgeList) {
    EF_TRY(OpenDbridgeList(p_, settings_, &files_));
  }
  return Status::Ok();
}

void Run::BuildCollaborators() {
  if (settings_.source == SourceKind::kMessageFiles) {
    source_ = std::make_unique<MessageFileSource>(p_, settings_.mail_dir.str());
  } else {
    source_ = std::make_unique<DBridgeListSource>(std::move(files_.dbridge_list.file),
                                                  files_.dbridge_list.path);
  }
  if (settings_.bbs_table == BbsKind::kQuickBbs) {
    table_ = std::make_unique<QbbsAreaTable>(p_, std::move(files_.table.file), files_.table.path);
  } else {
    table_ = std::make_unique<RaAreaTable>(p_, std::move(files_.table.file), files_.table.path);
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
        DutchieSettings{settings_.dut_path.str(), settings_.dut_command.str()});
  }
}

Status Run::Execute() {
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
  return ran.ok() ? Status::Ok() : Status::End(ran.exit_code());
}

Status Run::Load() {
  if (tosscan_) EF_TRY(tosscan_->Prime());
  return table_->Load();
}

Status Run::TagLoop() {
  for (;;) {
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
  if (const std::string refusal = TagRefusal(tag.view()); !refusal.empty()) {
    return Say("Area tag " + VisibleTag(tag.view()) + " refused: " + refusal + "\n");
  }
  const SlotAnswer answer = table_->FindSlot(tag);
  switch (answer.kind) {
    case SlotAnswer::Kind::kDefined: {
      std::string line = "Area ";
      line.append(VisibleTag(tag.view())).append(" is existing!                \r");
      return Say(line);
    }
    case SlotAnswer::Kind::kFull:
      return Say("Your config-file is full! No area for " + VisibleTag(tag.view()) + ".\n");
    case SlotAnswer::Kind::kFree:
      return CreateArea(tag, answer.slot, feed);
  }
  return Status::Ok();
}

Status Run::CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed) {
  table_->FillSlot(slot, tag, settings_.profile);
  const NewArea area{tag, slot, feed};
  LostEntries lost;
  for (AreaOutput* output : {frontdoor_.get(), tosscan_.get(), areas_.get(), dutchie_.get()}) {
    if (output == nullptr) continue;
    EF_TRY(options_.dry_run ? output->CheckAppend(area) : output->Append(area, &lost));
  }
  const std::string shown = VisibleTag(tag.view());
  for (const Failure& f : lost) {
    const std::string why =
        f.detail.empty() ? "it could not be opened (" + ErrorText(f.code) + ")" : f.detail;
    EF_TRY(Say("No entry for " + shown + " in `" + f.file + "`: " + why + "\n"));
  }
  new_area_created_ = true;
  return Say("New area: " + shown + ", used as Area " + std::to_string(slot) + "\n");
}

Status Run::Finish() {
  EF_TRY(options_.dry_run ? table_->Discard() : table_->Save());
  for (AreaOutput* output : {tosscan_.get(), frontdoor_.get(), areas_.get()}) {
    if (output != nullptr) EF_TRY(output->Close());
  }
  EF_TRY(source_->Close());
  if (dutchie_) EF_TRY(dutchie_->Close());
  EF_TRY(Color(kYellow));
  EF_TRY(Say(std::string(52, ' ') + "\n"));
  EF_TRY(Say("Done ...\n"));
  if (options_.dry_run) EF_TRY(Say("Dry run: nothing was changed.\n"));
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

}  // namespace

std::string StopReport(const Failure& f) {
  const std::string detail = f.detail.empty() ? ErrorText(f.code) : f.detail;
  return "echoforge: run-time error " + std::to_string(f.code) + " " + f.what + " `" + f.file +
         "`: " + detail + "; stopped with exit code " + std::to_string(StopExitCode(f.code));
}

int RunEchoforge(Platform& platform, const RunOptions& options) {
  Run run(platform, options);
  Status status = run.Execute();
  if (status.ok()) return run.new_area_created() ? kAreasCreated : kNothingCreated;
  if (status.kind() != Status::Kind::kStop) {
    if (Status said = Conclude(platform, status); !said.ok()) status = said;
  }
  if (status.kind() == Status::Kind::kStop) {
    (void)platform.ResetColors();  // the stop is reported however the console fares
    platform.ReportError(StopReport(status.failure()));
  }
  return status.exit_code();
}

}  // namespace echoforge

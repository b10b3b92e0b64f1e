#include "control/run.h"

#include <memory>
#include <optional>
#include <vector>

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"
#include "common/file_helpers.h"
#include "control/control_file.h"
#include "control/interfaces.h"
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
  std::string banner = std::string("Echoforge V ") + kVersion +
                       "   creates message areas for new echomail";
  banner.resize(kBannerWidth, ' ');
  return banner;
}

class Run {
 public:
  Run(Platform& platform, const RunOptions& options) : p_(platform), options_(options) {}

  // The exit code, unless a stop travels up.
  Status Execute(int* exit_code);

 private:
  Status Say(std::string_view text) {
    return Status::Check(p_.WriteConsole(text), "writing", "the console");
  }
  Status Color(int color) {
    return Status::Check(p_.SetTextColor(color), "writing", "the console");
  }
  OpenMode mode() const { return DataFileMode(options_.dry_run); }
  // An end before the tag loop: the console keeps its colour.
  Status EndEarly(int code, int* exit_code) {
    *exit_code = code;
    return Status::Check(p_.FlushConsole(), "writing", "the console");
  }

  Status OpenDbridgeList(bool* opened);
  void BuildCollaborators();
  Status ProcessTag(const AreaTag& tag, FeedNode feed);
  Status CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed);
  Status Finish();

  Platform& p_;
  const RunOptions& options_;
  Settings settings_;
  ControlFiles files_;
  OpenedFile dbridge_;
  std::unique_ptr<TagSource> source_;
  std::unique_ptr<AreaTable> table_;
  // In the order in which they are written and closed.
  std::unique_ptr<AreaOutput> tosscan_, frontdoor_, areas_, dutchie_;
  std::string tosscan_index_path_;
  bool new_area_created_ = false;
};

Status Run::OpenDbridgeList(bool* opened) {
  std::string path;
  std::unique_ptr<File> file;
  *opened = OpenInDirectory(p_, settings_.dbridge_dir.str(), kDbridgeListName, mode(), &file, &path).ok();
  if (!*opened) return Say(AccessMessage(settings_.dbridge_list.view()) + "\n");
  dbridge_ = OpenedFile{std::move(file), path};
  return Status::Ok();
}

void Run::BuildCollaborators() {
  if (settings_.source == SourceKind::kMessageFiles) {
    source_ = std::make_unique<MessageFileSource>(p_, settings_.mail_dir.str(), mode());
  } else {
    source_ = std::make_unique<DBridgeListSource>(std::move(dbridge_.file), dbridge_.path);
  }
  if (settings_.bbs_table == BbsKind::kQuickBbs) {
    table_ = std::make_unique<QbbsAreaTable>(p_, std::move(files_.table.file), files_.table.path);
  } else {
    table_ = std::make_unique<RaAreaTable>(p_, std::move(files_.table.file), files_.table.path);
  }
  if (settings_.tosscan_active) {
    tosscan_index_path_ = files_.tosscan_index.path;
    tosscan_ = std::make_unique<TosscanOutput>(std::move(files_.tosscan_areas),
                                               std::move(files_.tosscan_index));
  }
  if (settings_.frontdoor_layout != FrontDoorLayout::kNone) {
    frontdoor_ = std::make_unique<FrontDoorOutput>(p_, std::move(files_.frontdoor),
                                                   settings_.frontdoor_layout);
  }
  if (settings_.areas_active) {
    areas_ = std::make_unique<AreasListOutput>(p_, std::move(files_.areas_list));
  }
  if (settings_.dutchie_active) {
    dutchie_ = std::make_unique<DutchieListOutput>(p_, std::move(files_.dutchie_list));
  }
}

Status Run::Execute(int* exit_code) {
  if (!options_.directory.empty()) {
    if (IoResult r = p_.ChangeDirectory(options_.directory); !r.ok()) {
      *exit_code = kConfigurationError;
      p_.ReportError("echoforge: cannot change to the directory `" + options_.directory +
                     "`: " + ErrorText(r.code));
      return Status::Ok();
    }
  }
  EF_TRY(Status::Check(p_.ClearScreen(), "writing", "the console"));
  EF_TRY(Color(kYellow));
  // The banner fills 80 columns; the line end keeps a wider terminal from
  // running the next line on behind it.
  EF_TRY(Say(Banner() + "\n"));

  std::optional<int> early_exit;
  EF_TRY(ReadControlFile(p_, ControlOptions{options_.dry_run}, &settings_, &files_, &early_exit));
  if (early_exit) return EndEarly(*early_exit, exit_code);
  if (settings_.source == SourceKind::kNone || settings_.bbs_table == BbsKind::kNone) {
    EF_TRY(Say(settings_.source == SourceKind::kNone
                   ? "I have no source-files. So no new areas will be created ...\n"
                   : "I have no BBS-config-file to store the new areas ...\n"));
    return EndEarly(kConfigurationError, exit_code);
  }
  if (settings_.source == SourceKind::kDbridgeList) {
    bool opened;
    EF_TRY(OpenDbridgeList(&opened));
    if (!opened) return EndEarly(kConfigurationError, exit_code);
  }
  BuildCollaborators();
  EF_TRY(Color(kLightRed));
  EF_TRY(Say("\n\n"));

  // A table or index that cannot be read is reported and nothing is
  // created: a run that quietly did nothing would look like a run that
  // found nothing new.
  bool ready = true;
  if (tosscan_) {
    if (LoadResult primed = tosscan_->Prime(); !primed.ok()) {
      EF_TRY(Say("I can`t read the Tosscan index `" + tosscan_index_path_ + "`: " +
                 primed.reason + "\n"));
      ready = false;
    }
  }
  if (ready) {
    if (LoadResult loaded = table_->Load(); !loaded.ok()) {
      EF_TRY(Say("I can`t read `" + table_->path() + "` as a " + std::string(table_->product()) +
                 " area table: " + loaded.reason + ". Nothing is changed.\n"));
      ready = false;
    }
  }
  if (ready) {
    for (int status = source_->Start(); status == 0; status = source_->Advance()) {
      AreaTag tag;
      FeedNode feed;
      EF_TRY(source_->ReadTag(&tag, &feed));
      if (!tag.empty() && tag.front() == ' ') tag.RemoveFirst();
      if (tag.empty()) continue;
      EF_TRY(ProcessTag(tag, feed));
    }
  }
  EF_TRY(Finish());
  *exit_code = !ready ? kConfigurationError : new_area_created_ ? kAreasCreated : kNothingCreated;
  return Status::Ok();
}

Status Run::ProcessTag(const AreaTag& tag, FeedNode feed) {
  if (!IsAcceptableTag(tag.view())) {
    return Say("Area tag " + VisibleTag(tag.view()) +
               " refused: control characters, slashes and . or .. make no area name\n");
  }
  const SlotAnswer answer = table_->FindSlot(tag);
  switch (answer.kind) {
    case SlotAnswer::Kind::kDefined: {
      std::string line = "Area ";
      line.append(tag.view()).append(" is existing!                \r");
      return Say(line);
    }
    case SlotAnswer::Kind::kFull:
      return Say("Your config-file is full!\n");
    case SlotAnswer::Kind::kFree:
      return CreateArea(tag, answer.slot, feed);
  }
  return Status::Ok();
}

Status Run::CreateArea(const AreaTag& tag, AreaNumber slot, FeedNode feed) {
  table_->FillSlot(slot, tag, settings_.profile);
  const NewArea area{tag, slot, feed, settings_};
  LostEntries lost;
  for (AreaOutput* output : {frontdoor_.get(), tosscan_.get(), areas_.get(), dutchie_.get()}) {
    if (output == nullptr) continue;
    EF_TRY(options_.dry_run ? output->CheckAppend(area) : output->Append(area, &lost));
  }
  for (const Failure& f : lost) {
    EF_TRY(Say("No entry for " + tag.str() + " in `" + f.file + "`: it could not be opened (" +
               ErrorText(f.code) + ")\n"));
  }
  new_area_created_ = true;
  return Say("New area: " + tag.str() + ", used as Area " + std::to_string(slot) + "\n");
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
  EF_TRY(Status::Check(p_.ResetColors(), "writing", "the console"));
  return Status::Check(p_.FlushConsole(), "writing", "the console");
}

}  // namespace

int StopExitCode(int code) {
  // 1 and 2 are error numbers too (EPERM, ENOENT); as exit codes they
  // would read as "areas created" and "configuration error".
  if (code == 1 || code == 2) return 200 + code;
  if (code <= 0 || code > 255) return 255;
  return code;
}

std::string StopReport(const Failure& f) {
  const std::string detail = f.detail.empty() ? ErrorText(f.code) : f.detail;
  return "echoforge: run-time error " + std::to_string(f.code) + " " + f.what + " `" + f.file +
         "`: " + detail + "; stopped with exit code " + std::to_string(StopExitCode(f.code));
}

int RunEchoforge(Platform& platform, const RunOptions& options) {
  Run run(platform, options);
  int exit_code = kNothingCreated;
  const Status status = run.Execute(&exit_code);
  if (status.ok()) return exit_code;
  platform.ReportError(StopReport(status.failure()));
  return StopExitCode(status.failure().code);
}

}  // namespace echoforge

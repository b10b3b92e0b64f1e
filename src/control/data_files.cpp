// Opening the data files the control file names, in the order of its lines.
#include "control/data_files.h"

#include <cerrno>

#include "outputs/registry.h"
#include "sources/dbridge_list_source.h"

namespace echoforge {
namespace {

// Opens the files of the control file's lines, one after the other.
class Opener {
 public:
  Opener(Platform& platform, bool read_only, PathMapper& mapper, DataFiles& files,
         const TableKind* table_kind)
      : platform_(platform), read_only_(read_only), mapper_(mapper), files_(files),
        table_kind_(table_kind) {}

  Status Open(const NamedFile& named) {
    switch (named.kind) {
      case NamedFile::Kind::kTable: return OpenTable(named);
      case NamedFile::Kind::kOutput: return OpenOutput(named);
      case NamedFile::Kind::kEchoList: return OpenEchoList(named);
    }
    return Status::Ok();
  }

 private:
  OpenMode mode() const { return DataFileMode(read_only_); }

  // The name is cut to 64 characters as the control file wrote it; a DOS
  // path is then opened where its drive is. A list is opened as it is: an
  // end-of-file mark goes only with an entry written.
  // Every file but the echo list is written: a dry run too refuses one a
  // run could not write.
  Status OpenNamed(const NamedFile& named, OpenedFile* slot) {
    std::string name, path;
    EF_TRY(MapNamedFile(mapper_, named.value, &name, &path));
    std::unique_ptr<File> file;
    const IoResult r =
        path.empty() ? IoResult::OsError(ENOENT) : OpenDataFile(platform_, path, mode(), &file);
    if (!r.ok()) return RefuseFile(name, path, r, {}, {named.line, true});
    *slot = OpenedFile{std::move(file), path, name};
    return Status::Ok();
  }

  // The table's file, and those its kind keeps beside it.
  Status OpenTable(const NamedFile& named) {
    EF_TRY(OpenNamed(named, &files_.table));
    files_.beside_table.clear();
    if (table_kind_ == nullptr) return Status::Ok();
    return OpenBesideTable(platform_, *table_kind_, named.value, mode(), mapper_,
                           {named.line, true}, &files_.beside_table);
  }

  // *tried: the path opened, or tried. The file is shown in the directory
  // as named, under its name as found there.
  IoResult OpenIn(const std::string& dir, const std::string& named_dir, const std::string& name,
                  OpenedFile* slot, std::string* tried) {
    std::unique_ptr<File> file;
    const IoResult r =
        OpenInDirectory(platform_, dir, name, mode(), &file, tried, named_dir.size());
    if (r.ok()) {
      const std::string found = tried->starts_with(dir) ? tried->substr(dir.size()) : name;
      *slot = OpenedFile{std::move(file), *tried, named_dir + found};
    }
    return r;
  }

  // Read when the run first needs it, for the tags it will need.
  Status OpenEchoList(const NamedFile& named) {
    std::string name, path;
    EF_TRY(MapNamedFile(mapper_, named.value, &name, &path));
    return EchoList::Open(platform_, path.empty() ? name : path, name, &files_.echo_list,
                          named.line);
  }

  // An output's files: the one its line names, or those in the directory
  // it names, all of them or none.
  Status OpenOutput(const NamedFile& named) {
    const OutputKind& kind = Outputs()[named.output].kind;
    std::vector<OpenedFile>& files = files_.outputs[named.output];
    files.clear();
    if (kind.in_directory.empty()) {
      OpenedFile file;
      EF_TRY(OpenNamed(named, &file));
      files.push_back(std::move(file));
      return Status::Ok();
    }
    const std::string& named_dir = named.value;
    const Naming by = {named.line, true};
    std::string dir;
    EF_TRY(mapper_.Map(named_dir, &dir));
    std::vector<OpenedFile> opened(kind.in_directory.size());
    std::vector<IoResult> results;
    std::vector<std::string> paths(kind.in_directory.size());
    for (std::size_t i = 0; i < kind.in_directory.size(); ++i) {
      results.push_back(
          OpenIn(dir, named_dir, std::string(kind.in_directory[i]), &opened[i], &paths[i]));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (results[i].own != IoResult::Own::kNone) {
        return RefuseFile(named_dir + std::string(kind.in_directory[i]), results[i]);
      }
    }
    // One line for them all, as the DOS program had it; the second names
    // the first of them that failed.
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i].ok()) {
        return Status::Refuse(
            AccessMessage(named_dir + std::string(kind.together), paths[i], results[i], by));
      }
    }
    files = std::move(opened);
    return Status::Ok();
  }

  Platform& platform_;
  const bool read_only_;
  PathMapper& mapper_;
  DataFiles& files_;
  const TableKind* const table_kind_;
};

// The directory part of a file's value as the control file wrote it: up
// to its last separator, which for a DOS path is `\` too.
std::string_view WrittenDirectory(const Platform& platform, std::string_view value) {
  const bool dos = HasDriveLetter(value) || platform.DriveLettersAreNative();
  const std::size_t last = value.find_last_of(dos ? "/\\" : "/");
  if (last != std::string_view::npos) return value.substr(0, last + 1);
  return HasDriveLetter(value) ? value.substr(0, 2) : std::string_view();
}

}  // namespace

Status MapNamedFile(PathMapper& mapper, std::string_view value, std::string* name,
                    std::string* path) {
  *name = std::string(value.substr(0, kMaxNamedPath));
  return mapper.Map(*name, path);
}

Status OpenBesideTable(Platform& platform, const TableKind& kind, std::string_view value,
                       OpenMode mode, PathMapper& mapper, Naming by,
                       std::vector<OpenedFile>* files) {
  files->clear();
  if (kind.beside.empty()) return Status::Ok();
  const std::string written(WrittenDirectory(platform, value.substr(0, kMaxNamedPath)));
  std::string dir;
  EF_TRY(mapper.Map(written, &dir));
  for (const std::string_view name : kind.beside) {
    std::unique_ptr<File> file;
    std::string path;
    const IoResult r =
        OpenInDirectory(platform, dir, std::string(name), mode, &file, &path, written.size());
    if (!r.ok()) return RefuseFile(written + std::string(name), path, r, {}, by);
    // Shown in the directory as written, under its name as found there.
    const std::string found = path.starts_with(dir) ? path.substr(dir.size()) : std::string(name);
    files->push_back(OpenedFile{std::move(file), path, written + found});
  }
  return Status::Ok();
}

Status OpenNamedFiles(Platform& platform, const Settings& settings, bool read_only,
                      PathMapper& mapper, DataFiles* files) {
  files->outputs.resize(Outputs().size());
  Opener opener(platform, read_only, mapper, *files, settings.table_kind);
  for (const NamedFile& named : settings.named_files) EF_TRY(opener.Open(named));
  return Status::Ok();
}

Status OpenDbridgeList(Platform& platform, const Settings& settings, PathMapper& mapper,
                       DataFiles* files) {
  std::string dir, path;
  EF_TRY(mapper.Map(settings.dbridge_dir.view(), &dir));
  std::unique_ptr<File> file;
  const IoResult r = OpenInDirectory(platform, dir, kDbridgeListName, OpenMode::kReadOnly, &file,
                                     &path, settings.dbridge_dir.size());
  if (!r.ok()) {
    return RefuseFile(r.own != IoResult::Own::kNone ? path : settings.dbridge_list.str(), path, r,
                      {}, {settings.LineOf("Dbridge:"), false});
  }
  EF_TRY(MeasureDbridgeList(*file, path, &files->dbridge_size));
  // Shown in the directory as named, under its name as found there.
  const std::string found = path.starts_with(dir) ? path.substr(dir.size()) : kDbridgeListName;
  files->dbridge_list = OpenedFile{std::move(file), path, settings.dbridge_dir.str() + found};
  return Status::Ok();
}

}  // namespace echoforge

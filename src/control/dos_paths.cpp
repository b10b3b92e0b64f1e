// DOS paths of the control file mapped to the host by its Drive: lines.
#include "control/dos_paths.h"

#include <algorithm>
#include <vector>

#include "common/area_types.h"
#include "common/ascii.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool HasDriveLetter(std::string_view value) {
  return value.size() >= 2 && value[1] == ':' &&
         ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
}

bool PathMapper::Places(std::string_view value) const {
  return HasDriveLetter(value) && drives_.count(AsciiUpper(value[0])) == 1;
}

Status PathMapper::CheckDrives() {
  for (const auto& [letter, dir] : drives_) {
    std::unique_ptr<Directory> listing;
    if (!platform_.OpenDirectory(dir, &listing).ok()) {
      return Status::Refuse("Drive: `" + std::string(1, letter) + ":` is " + Quoted(dir) +
                            ", which is no directory. Nothing is changed.");
    }
  }
  return Status::Ok();
}

Status PathMapper::Map(std::string_view value, std::string* host) {
  if (!HasDriveLetter(value)) {
    *host = std::string(value);
    return Status::Ok();
  }
  const char letter = AsciiUpper(value[0]);
  const std::string_view rest = value.substr(2);
  if (rest.empty() || !IsSeparator(rest.front())) {
    return Status::Refuse("I can`t place " + Quoted(value) +
                          ": a path on a DOS drive begins at its top, as " +
                          Quoted(std::string(1, value[0]) + ":\\" + std::string(rest)));
  }
  const auto drive = drives_.find(letter);
  if (drive == drives_.end()) {
    if (platform_.DriveLettersAreNative()) {
      *host = std::string(value);
      return Status::Ok();
    }
    std::string refusal = "No Drive: line says where `" + std::string(1, letter) + ":` is";
    const auto on_drive = [&](const ValueLine& use) {
      return use.key != "Drive:" && HasDriveLetter(use.value) &&
             AsciiUpper(use.value[0]) == letter && use.line > 0;
    };
    auto use = std::find_if(uses_.begin(), uses_.end(),
                            [&](const ValueLine& u) { return on_drive(u) && u.value == value; });
    if (use == uses_.end()) use = std::find_if(uses_.begin(), uses_.end(), on_drive);
    if (use != uses_.end()) {
      refusal += ", which line " + std::to_string(use->line) + " uses: " + std::string(use->key) +
                 " " + Quoted(use->value);
    }
    return Status::Refuse(refusal);
  }
  std::string path = drive->second;
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  // The components as DOS takes them: "." is the directory itself, and
  // ".." goes up, but never above the drive's top, so that no value leaves
  // the drive's directory.
  std::vector<std::string> components;
  for (std::size_t at = 1; at <= rest.size();) {
    std::size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string component(rest.substr(at, end - at));
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    at = end + 1;
  }
  bool found_so_far = true;
  for (const std::string& component : components) {
    // Once a component is missing the rest is kept as written: the open
    // then fails and is reported with the value.
    std::string name = found_so_far ? FindInAnyCase(platform_, path + "/", component) : "";
    if (name.empty()) {
      found_so_far = false;
      name = component;
    }
    path += "/" + name;
  }
  if (IsSeparator(rest.back())) path += "/";
  *host = path;
  const bool known =
      std::any_of(mapped_.begin(), mapped_.end(), [&](const auto& m) { return m.first == value; });
  if (!known) mapped_.emplace_back(std::string(value), path);
  return Status::Ok();
}

}  // namespace echoforge

// The refusals of a file that cannot be opened or is no file of ours.
#include "control/file_refusal.h"

#include "common/area_types.h"

namespace echoforge {

std::string AccessMessage(std::string_view name, std::string_view path, IoResult why) {
  std::string where;
  if (path.empty()) {
    where = "the line names no file";
  } else {
    if (path != name) where = "it is " + Quoted(path) + ": ";
    where += ErrorText(why, path);
  }
  return "I can`t get access to " + Quoted(name) + " !!!\n(" + where + ")";
}

Status RefuseFile(std::string_view name, std::string_view path, IoResult why,
                  std::string_view key) {
  // A name that is not what a file of ours must be (a device, a link of
  // another user, ...) says what it is, and which part of its path it is;
  // one that cannot be opened, that.
  if (why.own != IoResult::Own::kNone) {
    std::string line = "I can`t use " + Quoted(name);
    if (!key.empty()) line += " in " + Quoted(key);
    return Status::Refuse(line + ": " + ErrorText(why, path) + ". Nothing is changed.");
  }
  return Status::Refuse(AccessMessage(name, path, why));
}

}  // namespace echoforge

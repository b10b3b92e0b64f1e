// The refusals of a file that cannot be opened or is no file of ours.
#include "common/file_refusal.h"

#include <cerrno>

#include "common/area_types.h"

namespace echoforge {

std::string AccessMessage(std::string_view name, std::string_view path, IoResult why, Naming by) {
  const std::string line = std::to_string(by.line);
  std::string where;
  if (path.empty()) {
    where = by.line > 0 ? "line " + line + " names no file" : "the line names no file";
  } else {
    if (path != name) where = "it is " + Quoted(path) + ": ";
    where += ErrorText(why, path);
    // A list the run may read but not write reads as "Permission denied"
    // and nothing more: what is wanted of it is the run's to say.
    const bool denied = why.own == IoResult::Own::kNone &&
                        (why.code == EACCES || why.code == EPERM || why.code == EROFS);
    if (by.written && denied) where += "; the run must write to it";
    if (by.line > 0) where += ". Line " + line + " names it";
  }
  return "I can`t get access to " + Quoted(name) + " !!!\n(" + where + ". Nothing is changed.)";
}

Status RefuseFile(std::string_view name, std::string_view path, IoResult why, std::string_view key,
                  Naming by) {
  // A name that is not what a file of ours must be (a device, a link of
  // another user, ...) says what it is, and which part of its path it is;
  // one that cannot be opened, that.
  if (why.own != IoResult::Own::kNone) {
    std::string line = "I can`t use " + Quoted(name);
    if (!key.empty()) line += " in " + Quoted(key);
    return Status::Refuse(line + ": " + ErrorText(why, path) + ". Nothing is changed.");
  }
  return Status::Refuse(AccessMessage(name, path, why, by));
}

}  // namespace echoforge

// The file names of a database name.
#include <string>
#include <string_view>

#include "filer/file_io.h"

namespace filer {

namespace {

constexpr std::string_view kDataExtension = "DAT";
constexpr std::string_view kIndexExtension = "IX";
constexpr std::string_view kDialogueExtension = "DIA";

}  // namespace

std::string WithExtension(std::string_view name, std::string_view ext) {
  std::string out;
  size_t dot = name.rfind('.');
  // A "." followed by a directory separator belongs to a directory name
  // (C:\WC.30\ALLUSERS); "/" separates directories as "\" does.
  if (dot != std::string_view::npos && name.find_first_of("\\/", dot) == std::string_view::npos) {
    out.assign(name.substr(0, dot + 1));
  } else {
    out.assign(name);
    out += '.';
  }
  out += ext;
  return out;
}

DatabaseNames DeriveNames(std::string_view database_name) {
  std::string text;
  for (char c : database_name) {
    if (c != ' ') text += c;
  }
  std::string_view all(text);
  std::string_view data = all;
  std::string_view index = all;
  size_t split = all.find(';');
  if (split != std::string_view::npos) {
    data = all.substr(0, split);
    index = all.substr(split + 1);
    index = index.substr(0, index.find(';'));
  }
  DatabaseNames names;
  names.data = WithExtension(data, kDataExtension);
  names.index = WithExtension(index, kIndexExtension);
  names.dialogue = WithExtension(data, kDialogueExtension);
  return names;
}

}  // namespace filer

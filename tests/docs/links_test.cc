// Every relative link of the README and of docs/ leads to a file that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Takes the root README first, then the .md files directly in docs/; directory_iterator does not
// descend into subfolders.
std::vector<fs::path> MarkdownFiles() {
  fs::path root(KELVOS_SOURCE_DIR);
  std::vector<fs::path> files{root / "README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  return files;
}

// The targets of the inline links [text](target) outside code spans and
// code blocks.
std::vector<std::string> LinkTargets(const fs::path& file) {
  std::ifstream in(file);
  std::string line, text;
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) continue;  // an indented code block
    text += line + '\n';
  }
  // Runs on the joined text, so a span across line ends goes too. A fenced block falls to the same
  // pattern: two backticks pair as an empty span, the third pairs with the first closing one
  // around the body, and the last two pair again.
  text = std::regex_replace(text, std::regex("`[^`]*`"), "");
  std::vector<std::string> targets;
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
    targets.push_back((*it)[1]);
  }
  return targets;
}

TEST(DocsLinks, EveryRelativeLinkResolves) {
  int links = 0;
  for (const fs::path& file : MarkdownFiles()) {
    for (std::string target : LinkTargets(file)) {
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      // "guide.md#setup" is checked as "guide.md"; a bare "#setup" becomes empty and is skipped
      // below, uncounted.
      if (size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
      if (target.empty()) continue;
      ++links;
      // Resolved against the linking file's own folder, so "../README.md" in docs/ means the root
      // one.
      EXPECT_TRUE(fs::exists(file.parent_path() / target))
          << file.filename() << " links to " << target << ", which does not exist";
    }
  }
  EXPECT_GT(links, 0) << "no links found: the scan itself is broken";
}

TEST(DocsLinks, EveryDocIsOnTheMap) {
  fs::path docs = fs::path(KELVOS_SOURCE_DIR) / "docs";
  std::ifstream in(docs / "README.md");
  std::stringstream map;
  map << in.rdbuf();
  for (const auto& entry : fs::directory_iterator(docs)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".md" || name == "README.md") continue;
    // The parentheses make the whole target match: "(myhost.md)" does not count for host.md, nor
    // does "(host.md#top)".
    EXPECT_NE(map.str().find("(" + name + ")"), std::string::npos)
        << name << " is not on docs/README.md";
  }
}

}  // namespace

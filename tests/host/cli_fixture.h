// Running the inkband tool as a user does, for the command-line tests: each
// test in a folder of its own, with the exit status, the messages and the
// files the tool leaves behind.
#ifndef INKBAND_TESTS_HOST_CLI_FIXTURE_H
#define INKBAND_TESTS_HOST_CLI_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void Spit(const fs::path &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

inline int Lines(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/inkband-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool with arguments (shell words) and an optional shell prefix.
  Result Run(const std::string &args, const std::string &prefix = "") {
    return Shell(prefix + " '" INKBAND_TOOL "' " + args);
  }

  // Runs a shell command in the test's folder, standard input from
  // /dev/null unless the command redirects it.
  Result Shell(const std::string &line) {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    const std::string command = "cd '" + dir_.string() + "' && (" + line + ") >'" + out.string() + "' 2>'" +
                                err.string() + "' </dev/null";
    Result result;
    const int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = Slurp(out);
    result.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  // The files the tool left in the working directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

inline const std::string kData = INKBAND_TESTDATA;
inline const std::string kSmall = "print --paper A6 --resolution 100 ";

}  // namespace cli_test

#endif

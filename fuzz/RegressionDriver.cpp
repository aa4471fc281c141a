// A plain main() for one fuzz target, without libFuzzer: it feeds every file of the folders (and
// files) named on the command line to LLVMFuzzerTestOneInput, in sorted order, so that the
// committed corpus and every kept reproducer run in the ordinary test suite, under the
// sanitizers when the build has them. A finding aborts the process; a path that does not exist
// fails the run, so a renamed folder cannot silently empty the check.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool CollectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) {
    std::fprintf(stderr, "no such file or folder: %s\n", path.string().c_str());
    return false;
  }
  for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) inputs.push_back(entry.path());
  }
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs given\n");
    return 1;
  }

  double slowestSeconds = 0;
  std::string slowest;
  for (const fs::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
      std::fprintf(stderr, "could not read %s\n", input.string().c_str());
      return 1;
    }
    // Printed first, so that a crash report is preceded by the name of its input.
    std::fprintf(stderr, "running %s\n", input.string().c_str());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > slowestSeconds) {
      slowestSeconds = seconds;
      slowest = input.filename().string();
    }
  }
  std::printf("%zu inputs passed; slowest %s took %.3f s\n", inputs.size(), slowest.c_str(),
              slowestSeconds);
  return 0;
}

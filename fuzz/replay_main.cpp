// Runs a fuzz target over every file of its corpus folder (and a few built-in inputs), so that the
// targets build and run in every build, not only the clang fuzz build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t runs = 0;
  const std::vector<uint8_t> builtin[] = {{}, {0}, {0xff, 0xff, 0xff, 0xff}, std::vector<uint8_t>(4096, 0xA5)};
  for (const auto& input : builtin) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++runs;
    }
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}

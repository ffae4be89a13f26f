#pragma once
// Files on the host side of a DOS drive, read and written as raw bytes; the test data
// and the scratch directories the transfer tests share.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host_files {

// The whole file, "" when it cannot be opened.
std::string ReadHostFile(const std::filesystem::path& path);
// The bytes of the file in dir whose name is `name` in any case (as a peer may have
// written it); nothing when there is none.
std::optional<std::string> FindHostFile(const std::filesystem::path& dir, const std::string& name);
// Replaces the file with bytes.
void WriteHostFile(const std::filesystem::path& path, const std::string& bytes);
// The lines of a CR LF text; an unterminated last line is kept.
std::vector<std::string> SplitCrLf(const std::string& text);
// The lines, each ended by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);
// n bytes of every value, the same for the same seed.
std::string RandomBytes(size_t n, uint32_t seed);

// A fresh directory under /tmp, removed with everything in it at the end of its scope.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

}  // namespace host_files

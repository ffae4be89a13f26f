#pragma once
// Files on the host side of a DOS drive, read and written as raw bytes.
#include <filesystem>
#include <string>
#include <vector>

namespace host_files {

// The whole file, "" when it cannot be opened.
std::string ReadHostFile(const std::filesystem::path& path);
// Replaces the file with bytes.
void WriteHostFile(const std::filesystem::path& path, const std::string& bytes);
// The lines of a CR LF text; an unterminated last line is kept.
std::vector<std::string> SplitCrLf(const std::string& text);

}  // namespace host_files

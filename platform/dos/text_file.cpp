// The run-time's text file over the DOS handle calls: buffered, lines ended by CR LF,
// and the run-time's I/O result codes.
#include <algorithm>

#include "platform/core/board.h"
#include "platform/pc/dos.h"

namespace pc::dos {

namespace {

constexpr size_t kBufferBytes = 4096;
constexpr size_t kAppendScanBytes = 128;  // Append looks for Ctrl-Z in the last record
constexpr char kCtrlZ = 0x1A;

}  // namespace

TextFile::~TextFile() {
  // The handle belongs to the board's DOS; without a bound board there is nothing to
  // flush through, and that DOS closes its handles itself.
  Board* board = BoundBoard();
  if (IsOpen() && board != nullptr && board->dos != nullptr) Close();
}

void TextFile::Assign(const std::string& path) { path_ = path; }

uint16_t TextFile::Opened(Handle handle, bool writing) {
  handle_ = handle;
  writing_ = writing;
  at_eof_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
  return kOk;
}

uint16_t TextFile::Reset() {
  if (IsOpen()) Close();
  if (path_.empty()) return kFileNotAssigned;
  Handle handle = kNoHandle;
  uint16_t result = Open(path_, kOpenRead, handle);
  if (result != kOk) return result;
  return Opened(handle, false);
}

uint16_t TextFile::Rewrite() {
  if (IsOpen()) Close();
  if (path_.empty()) return kFileNotAssigned;
  Handle handle = kNoHandle;
  uint16_t result = Create(path_, 0, handle);
  if (result != kOk) return result;
  return Opened(handle, true);
}

uint16_t TextFile::Append() {
  if (IsOpen()) Close();
  if (path_.empty()) return kFileNotAssigned;
  Handle handle = kNoHandle;
  uint16_t result = Open(path_, kOpenReadWrite, handle);
  if (result != kOk) return result;
  uint32_t size = 0;
  uint32_t position = 0;
  result = FileSize(handle, size);
  // New text goes over the first Ctrl-Z of the last 128 bytes, as the run-time's Append
  // does, so an editor's end-of-text mark does not end up in the middle.
  uint32_t scan = static_cast<uint32_t>(std::min<size_t>(size, kAppendScanBytes));
  if (result == kOk && scan > 0) {
    char tail[kAppendScanBytes];
    uint16_t done = 0;
    result = Seek(handle, static_cast<int32_t>(size - scan), kSeekStart, position);
    if (result == kOk) result = Read(handle, tail, static_cast<uint16_t>(scan), done);
    const char* mark = std::find(tail, tail + done, kCtrlZ);
    if (result == kOk && mark != tail + done) {
      uint32_t at = size - scan + static_cast<uint32_t>(mark - tail);
      result = Seek(handle, static_cast<int32_t>(at), kSeekStart, position);
      if (result == kOk) result = dos::Write(handle, nullptr, 0, done);  // cut the file there
    }
  }
  if (result == kOk) result = Seek(handle, 0, kSeekEnd, position);
  if (result != kOk) {
    dos::Close(handle);
    return result;
  }
  return Opened(handle, true);
}

uint16_t TextFile::Fill() {
  buffer_.resize(kBufferBytes);
  uint16_t done = 0;
  uint16_t result = Read(handle_, buffer_.data(), static_cast<uint16_t>(kBufferBytes), done);
  buffer_.resize(result == kOk ? done : 0);
  buffer_pos_ = 0;
  if (result == kOk && done == 0) at_eof_ = true;
  return result;
}

uint16_t TextFile::ReadLine(std::string& line) {
  line.clear();
  if (!IsOpen()) return kFileNotOpen;
  if (writing_) return kFileNotOpenForInput;
  if (Eof()) return kDiskRead;  // read past the end
  while (true) {
    if (buffer_pos_ >= buffer_.size()) {
      uint16_t result = Fill();
      if (result != kOk) return kDiskRead;
      if (at_eof_) break;
    }
    char c = buffer_[buffer_pos_];
    if (c == kCtrlZ) {
      at_eof_ = true;  // Ctrl-Z ends the text; what follows is never read
      break;
    }
    ++buffer_pos_;
    if (c == '\n') break;
    line += c;
  }
  // CR LF and LF both end a line; a CR elsewhere is text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return kOk;
}

bool TextFile::Eof() {
  if (!IsOpen() || writing_ || at_eof_) return true;
  if (buffer_pos_ >= buffer_.size() && (Fill() != kOk || at_eof_)) return true;
  if (buffer_[buffer_pos_] == kCtrlZ) at_eof_ = true;
  return at_eof_;
}

uint16_t TextFile::Flush() {
  uint16_t result = kOk;
  size_t pos = 0;
  while (pos < buffer_.size()) {
    uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(buffer_.size() - pos, 0x8000));
    uint16_t done = 0;
    result = dos::Write(handle_, buffer_.data() + pos, chunk, done);
    if (result != kOk) break;
    if (done < chunk) {
      result = kDiskWrite;  // a short count: the disk is full
      break;
    }
    pos += done;
  }
  buffer_.clear();
  return result;
}

uint16_t TextFile::Write(const std::string& text) {
  if (!IsOpen()) return kFileNotOpen;
  if (!writing_) return kFileNotOpenForOutput;
  buffer_ += text;
  if (buffer_.size() >= kBufferBytes) return Flush();
  return kOk;
}

uint16_t TextFile::WriteLine(const std::string& text) { return Write(text + "\r\n"); }

uint16_t TextFile::Close() {
  if (!IsOpen()) return kFileNotOpen;
  uint16_t result = writing_ ? Flush() : kOk;
  uint16_t closed = dos::Close(handle_);
  handle_ = kNoHandle;
  writing_ = false;
  at_eof_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
  return result != kOk ? result : closed;
}

}  // namespace pc::dos

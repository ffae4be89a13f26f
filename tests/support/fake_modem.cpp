#include "support/fake_modem.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/far_end.h"

namespace fake_modem {

FakeModem::FakeModem(const std::string& path, std::vector<std::string> answers, bool echo)
    : echo_(echo), answers_(std::move(answers)) {
  fd_ = far_end::OpenRawLink(path);
  if (fd_ < 0) return;
  thread_ = std::thread([this] { Run(); });
}

FakeModem::~FakeModem() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void FakeModem::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
}

void FakeModem::Line(const std::string& line) {
  if (line.size() < 2 || (line[0] != 'A' && line[0] != 'a') || (line[1] != 'T' && line[1] != 't')) {
    return;  // a hang-up CR or stray bytes
  }
  const bool dial = line.size() >= 3 && (line[2] == 'D' || line[2] == 'd');
  if (!dial) {
    Send("\r\nOK\r\n");
    return;
  }
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    const size_t k = dials_.size();
    dials_.push_back({line, Clock::now()});
    if (k < answers_.size()) answer = answers_[k];
    if (!answer.empty()) {
      answered_ = true;
      after_answer_.clear();
      after_answer_times_.clear();
    }
  }
  changed_.notify_all();
  if (!answer.empty()) Send("\r\n" + answer + "\r\n");
}

void FakeModem::Run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    const std::string bytes(buffer, static_cast<size_t>(n));
    if (echo_) Send(bytes);
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mutex_);
      received_ += bytes;
      if (answered_) {
        after_answer_ += bytes;
        after_answer_times_.insert(after_answer_times_.end(), bytes.size(), Clock::now());
      }
      for (char c : bytes) {
        if (c == '\r') {
          lines.push_back(line_);
          line_.clear();
        } else if (c != '\n') {
          line_ += c;
        }
      }
    }
    changed_.notify_all();
    for (const std::string& line : lines) Line(line);
  }
}

bool FakeModem::WaitDials(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return dials_.size() >= count; });
}

bool FakeModem::WaitAfterAnswer(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return after_answer_.find(text) != std::string::npos; });
}

std::vector<FakeModem::Dial> FakeModem::Dials() const {
  std::lock_guard lock(mutex_);
  return dials_;
}

std::string FakeModem::AfterAnswer() const {
  std::lock_guard lock(mutex_);
  return after_answer_;
}

std::vector<FakeModem::Clock::time_point> FakeModem::AfterAnswerTimes() const {
  std::lock_guard lock(mutex_);
  return after_answer_times_;
}

std::string FakeModem::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

PtyLinkDir::PtyLinkDir() {
  char pattern[] = "/tmp/vamrix-dial-XXXXXX";
  const char* made = mkdtemp(pattern);
  dir_ = made != nullptr ? made : "/tmp";
}

PtyLinkDir::~PtyLinkDir() {
  std::error_code ec;
  if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
}

}  // namespace fake_modem

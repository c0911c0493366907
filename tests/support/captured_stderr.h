// What the code under test writes to the standard error stream while this lives: the
// lines that begin with a prefix. Not thread-safe: made and read on the test thread.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class captured_stderr {
  public:
    captured_stderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~captured_stderr() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    captured_stderr(const captured_stderr&) = delete;
    captured_stderr& operator=(const captured_stderr&) = delete;

    // Ends the capture; the lines that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) {
        restore();
        std::vector<std::string> out;
        std::rewind(file_);
        char line[256];
        while (std::fgets(line, sizeof line, file_) != nullptr) {
            std::string l(line);
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// Runs a fake peer of tests/peers/ as a child process for one test.
//
//   peer_process recorder("talvex_recorder.py", talvex_recorder_args(R"({"login_result": 0})"));
//   int port = recorder.port();                       // 127.0.0.1, printed by the peer
//   recorder.control(R"({"op": "video", "channel": 0, "frame_type": 0})");  // stdin line
//   bool seen = recorder.wait_for([](const log_line& l) { return l.text("name") == "login"; });
//   std::vector<log_line> all = recorder.log();       // every JSON line so far
//
// The peer logs one flat JSON object per line into a temporary file; log_line reads one
// top-level field of such a line. The destructor ends the peer (it also ends by itself
// after its lifetime) and removes the log. Not thread-safe: one test thread uses it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// One flat JSON object as the peers write it (keys sorted, values numbers, strings, bools).
class log_line {
  public:
    explicit log_line(std::string raw) : raw_(std::move(raw)) {}
    const std::string& raw() const { return raw_; }
    bool has(const std::string& key) const { return find(key) != std::string::npos; }
    // The field as text: a string without its quotes (escapes kept), else the raw token.
    std::string text(const std::string& key) const {
        size_t at = find(key);
        if (at == std::string::npos) return std::string();
        if (raw_[at] == '"') {
            std::string out;
            for (size_t i = at + 1; i < raw_.size() && raw_[i] != '"'; ++i) {
                if (raw_[i] == '\\' && i + 1 < raw_.size()) out += raw_[i++];
                out += raw_[i];
            }
            return out;
        }
        size_t end = raw_.find_first_of(",}", at);
        return raw_.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    long long number(const std::string& key) const {
        const std::string t = text(key);
        return t.empty() ? -1 : std::stoll(t);
    }
    double real(const std::string& key) const {
        const std::string t = text(key);
        return t.empty() ? -1 : std::stod(t);
    }

  private:
    size_t find(const std::string& key) const {
        const std::string pattern = "\"" + key + "\": ";
        size_t at = raw_.find(pattern);
        return at == std::string::npos ? at : at + pattern.size();
    }
    std::string raw_;
};

class peer_process {
  public:
    // script: file name in tests/peers/; args: its command-line arguments (--log is added).
    peer_process(const std::string& script, const std::vector<std::string>& args) {
        char log_template[] = "/tmp/peer_log_XXXXXX";
        const int log_fd = mkstemp(log_template);
        if (log_fd < 0) throw std::runtime_error("no log file");
        ::close(log_fd);
        log_path_ = log_template;

        const char* root = std::getenv("RC_SOURCE_DIR");
        const std::string path =
            std::string(root ? root : RC_SOURCE_DIR) + "/tests/peers/" + script;
        std::vector<std::string> argv_text = {"python3", path, "--log", log_path_};
        argv_text.insert(argv_text.end(), args.begin(), args.end());

        int to_child[2], from_child[2];
        // Close-on-exec: a second peer must not inherit this one's pipes.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_fd_ = to_child[1];
        stdout_ = fdopen(from_child[0], "r");
        char line[128] = {};
        if (stdout_ == nullptr || std::fgets(line, sizeof line, stdout_) == nullptr ||
            std::sscanf(line, "PORT %d", &port_) != 1) {
            end();
            throw std::runtime_error("peer " + script + " did not start");
        }
    }
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;
    ~peer_process() {
        end();
        std::remove(log_path_.c_str());
    }

    int port() const { return port_; }

    // Sends one control line (a JSON object) to the peer's standard input.
    void control(const std::string& json) {
        const std::string line = json + "\n";
        if (stdin_fd_ >= 0 && ::write(stdin_fd_, line.data(), line.size()) < 0) {
            throw std::runtime_error("peer stdin closed");
        }
    }

    std::vector<log_line> log() const {
        std::vector<log_line> out;
        std::ifstream in(log_path_);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '}') out.emplace_back(line);
        }
        return out;
    }

    // The log lines whose "name" field is `name` (the recorder's requests by kind).
    std::vector<log_line> requests(const std::string& name) const {
        std::vector<log_line> out;
        for (const auto& l : log()) {
            if (l.text("name") == name) out.push_back(l);
        }
        return out;
    }

    // Polls the log until `count` lines match; false after `timeout`.
    bool wait_for_count(const std::function<bool(const log_line&)>& match, size_t count,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            size_t n = 0;
            for (const auto& l : log()) n += match(l) ? 1 : 0;
            if (n >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Polls the log until a line matches; false after `timeout`.
    bool wait_for(const std::function<bool(const log_line&)>& match,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        return wait_for_count(match, 1, timeout);
    }
    bool wait_for_request(
        const std::string& name, size_t count = 1,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        return wait_for_count([&](const log_line& l) { return l.text("name") == name; }, count,
                              timeout);
    }
    // Ends the peer at once, as a recorder whose process dies: the system closes its sockets.
    void kill_now() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Sends a mark and waits until the peer has written everything queued before it.
    bool sync(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const int id = ++marks_;
        control("{\"op\": \"mark\", \"id\": " + std::to_string(id) + "}");
        return wait_for([id](const log_line& l) { return l.number("mark") == id; }, timeout);
    }

    // What the peer has sent its newest client so far, as it says: the bytes (-1 when it does
    // not answer within `timeout`), when (its monotonic clock, seconds), and how long in all it
    // waited for the client to take bytes.
    struct sent_so_far {
        long long bytes = -1;
        double seconds = 0;
        double waited = 0;
    };
    sent_so_far sent(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const int id = ++marks_;
        control("{\"op\": \"sent\", \"id\": " + std::to_string(id) + "}");
        sent_so_far out;
        wait_for(
            [&](const log_line& l) {
                if (l.number("sent") != id) return false;
                out = {l.number("bytes"), l.real("seconds"), l.real("waited")};
                return true;
            },
            timeout);
        return out;
    }
    long long sent_bytes(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return sent(timeout).bytes;
    }

    // Asks the peer to say when it next queues an audio block of `channel` (from 0) for its
    // newest client; the id its answer comes under.
    int mark_audio(int channel) {
        const int id = ++marks_;
        control("{\"op\": \"audio_mark\", \"id\": " + std::to_string(id) +
                ", \"channel\": " + std::to_string(channel) + "}");
        return id;
    }
    // The answer to that mark once the peer has given it: when it queued the block and when
    // that channel's audio was last asked for (nullopt: never), by its monotonic clock, which
    // on Linux is steady_clock's.
    struct audio_queued {
        std::chrono::steady_clock::time_point at;
        std::optional<std::chrono::steady_clock::time_point> opened;
    };
    std::optional<audio_queued> audio_marked(int id) const {
        for (const auto& l : log()) {
            if (l.number("audio_mark") != id) continue;
            const double opened = l.real("opened");
            audio_queued out{monotonic(l.real("seconds")), std::nullopt};
            if (opened >= 0) out.opened = monotonic(opened);
            return out;
        }
        return std::nullopt;
    }

  private:
    static std::chrono::steady_clock::time_point monotonic(double seconds) {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds)));
    }
    void end() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (stdout_ != nullptr) std::fclose(stdout_);
        stdout_ = nullptr;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    FILE* stdout_ = nullptr;
    int port_ = 0;
    int marks_ = 0;
    std::string log_path_;
};

// How long a fake recorder lives by default: the tests' own time limit, which a loaded
// sanitizer run of a long end-to-end test comes near (a recorder that ended first would
// leave the test without pictures or sound).
constexpr double kRecorderLifetimeSeconds = 120;

// The fake talvex recorder; config: a JSON object of tests/peers/talvex_recorder.py's DEFAULTS.
inline std::vector<std::string> talvex_recorder_args(
    const std::string& config = "{}", double lifetime_seconds = kRecorderLifetimeSeconds) {
    return {"--config", config, "--lifetime", std::to_string(lifetime_seconds)};
}

// The fake qev recorder; config: a JSON object of tests/peers/qev_recorder.py's DEFAULTS.
inline std::vector<std::string> qev_recorder_args(
    const std::string& config = "{}", double lifetime_seconds = kRecorderLifetimeSeconds) {
    return {"--config", config, "--lifetime", std::to_string(lifetime_seconds)};
}

// The fake relay: mode answer, silent, junk or no_end; the address it returns.
inline std::vector<std::string> relay_args(const std::string& mode,
                                           const std::string& address = "127.0.0.1") {
    return {"--mode", mode, "--address", address, "--lifetime", "20"};
}

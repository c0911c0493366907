// Endurance: the record layer the application uses (SiteInfo) over real talvex sites and
// the fake talvex recorder on loopback, in cycles that each connect, stream and then close
// while streaming, inject a fault (a cut mid-message, silence until the keep-alive loss,
// a hostile body length), churn channels or churn playback. After every cycle, at an idle
// point (no site open), it samples resident memory, open descriptors, threads and the
// heap in use, and judges them against the first idle point.
//   soak [seconds, default 600] [--channels 16] [--seed 1]
// Threads: main runs the cycles; the sites' decode workers call the counting target and
// their I/O threads the watched source's status wrapper, so both count in atomics.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/record/site_info.h"
#include "core/factories.h"
#include "media/video_stream.h"
#include "support/peer_process.h"
#include "support/thread_count.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"
#include "talvex/talvex_network_source.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RC_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RC_SOAK_SANITIZED 1
#endif
#endif
#ifdef RC_SOAK_SANITIZED
// The sanitizers' allocator statistics (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kChannelLimit = 16;
// The fake recorder is asked to serve this many connections (its log, read whole at every
// wait, stays short) and lives at most this long; a cycle makes at most two connections,
// and a fresh recorder is started before either runs out.
constexpr int kRecorderConnections = 100;
constexpr int kConnectionsPerCycle = 2;
constexpr double kRecorderLifetimeS = 600;
constexpr double kRecorderMarginS = 60;
constexpr char kRecorderConfig[] = R"({"rate": 25})";
// Its recordings run from 5 to 20 January 2024.
constexpr int kFirstRecordedDay = 6;
constexpr int kLastRecordedDay = 19;
// Pictures per channel that show a channel delivers again; waited for this long at most
// (a loaded CI machine under ASan).
constexpr int kPicturesShown = 3;
constexpr auto kPictureWait = std::chrono::seconds(30);
constexpr auto kStatusWait = std::chrono::seconds(10);
// Joined threads may linger briefly in /proc before the count settles.
constexpr auto kSettleWait = std::chrono::seconds(3);
// Pass limits, per 100 cycles, judged from the samples after the first tenth of the run,
// in runs of at least kJudgedRunS (a minute holds too few cycles for a slope).
constexpr double kHeapSlopeLimitKb = 64;
constexpr double kResidentSlopeLimitKb = 1024;
constexpr double kJudgedRunS = 600;

#ifdef RC_SOAK_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

enum cycle_kind { RECONNECT, CUT, SILENT, HOSTILE, CHANNELS, PLAYBACK, kKinds };
const char* const kKindNames[kKinds] = {"reconnect", "cut",      "silent",
                                        "hostile",   "channels", "playback"};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Pictures per channel, counted on the decode workers.
class counting_target : public SiteRenderTarget {
  public:
    void setSignalType(int64_t) override {}
    void drawFrame(const _S_VIDEO_STREAM* picture) override {
        if (picture == nullptr || picture->channel < 0 || picture->channel >= kChannelLimit) return;
        pictures_[static_cast<size_t>(picture->channel)].fetch_add(1);
        total_.fetch_add(1);
    }
    void setStatusStringWithObj(const SiteInfo*, uint64_t, const std::string&, bool) override {}
    void clearScreenSite(const SiteInfo*, int64_t) override {}

    std::array<long, kChannelLimit> counts() const {
        std::array<long, kChannelLimit> out{};
        for (size_t i = 0; i < out.size(); ++i) out[i] = pictures_[i].load();
        return out;
    }
    long total() const { return total_.load(); }

  private:
    std::array<std::atomic<long>, kChannelLimit> pictures_{};
    std::atomic<long> total_{0};
};

// The network source with its status reports counted on the way to the site: the soak's
// evidence that a cut or a hostile length reached the client.
class watched_source : public c_talvex_network_source {
  public:
    explicit watched_source(std::atomic<long>& failures) : failures_(failures) {}
    void set_status_callback(result_callback callback) override {
        c_talvex_network_source::set_status_callback([this, callback](_S_RESULT* result) {
            if (result != nullptr && result->type == STATUS_FAILURE) failures_.fetch_add(1);
            if (callback) callback(result);
        });
    }

  private:
    std::atomic<long>& failures_;
};

struct sample {
    int cycle = 0;
    double seconds = 0;
    long resident_kb = 0;
    long heap_bytes = 0;
    int descriptors = 0;
    int threads = 0;
};

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long heap_in_use_bytes() {
#ifdef RC_SOAK_SANITIZED
    // mallinfo2 reads 0 under the sanitizers' allocators.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

// Least squares slope of y against the cycle number, per 100 cycles.
double slope_per_100(const std::vector<sample>& s, size_t from, long sample::*field) {
    const size_t n = s.size() - from;
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = from; i < s.size(); ++i) {
        mx += s[i].cycle;
        my += static_cast<double>(s[i].*field);
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0;
    for (size_t i = from; i < s.size(); ++i) {
        sxy += (s[i].cycle - mx) * (static_cast<double>(s[i].*field) - my);
        sxx += (s[i].cycle - mx) * (s[i].cycle - mx);
    }
    return sxx > 0 ? sxy / sxx * 100 : 0;
}

class soak_run {
  public:
    soak_run(double seconds, int channels, unsigned seed)
        : seconds_(seconds), channels_(channels), random_(seed) {
        all_ = channels_ >= 32 ? 0xffffffffu : (1u << channels_) - 1;
        // Sized for the longest run at the fastest cycle: the samples must not show as heap growth.
        samples_.reserve(static_cast<size_t>(seconds_ * 4) + 64);
        register_talvex_kinds();
        SiteInfo::setSiteFactory({[this](int kind) -> i_site* {
                                      if (kind != SITE_TALVEX_NETWORK) return nullptr;
                                      c_talvex_network_site::seams s;
                                      s.make_source = [this]() -> i_source* {
                                          auto* source = new watched_source(failures_);
                                          std::lock_guard<std::mutex> guard(source_lock_);
                                          source_ = source;
                                          return source;
                                      };
                                      return new c_talvex_network_site(s);
                                  },
                                  [](i_site* site) { release_site(&site); }});
        entry_ = SiteInfo::create();
        entry_->setSiteName("soak");
        entry_->setSiteIP("127.0.0.1");
        entry_->setChString("1-" + std::to_string(channels_));
        entry_->setModel("Varlo480/960");
        entry_->getModelNumber();
    }
    ~soak_run() {
        record_.reset();
        entry_.reset();
        SiteInfo::setSiteFactory({});
    }

    int run() {
        start_ = clock_type::now();
        std::printf("soak: %.0f s on %d channels\n", seconds_, channels_);
        int cycle = 0;
        while (seconds_since(start_) < seconds_ && problem_.empty()) {
            const auto kind = static_cast<cycle_kind>(cycle % kKinds);
            ensure_recorder();
            run_cycle(kind);
            record_.reset();
            if (!problem_.empty()) break;
            ++cycle;
            ++by_kind_[kind];
            take_sample(cycle, kind);
        }
        return summary(cycle);
    }

  private:
    // ---- the recorder ----
    void ensure_recorder() {
        if (recorder_ && served_ + kConnectionsPerCycle <= kRecorderConnections &&
            seconds_since(recorder_started_) < kRecorderLifetimeS - kRecorderMarginS)
            return;
        recorder_.reset();
        auto args = talvex_recorder_args(kRecorderConfig, kRecorderLifetimeS);
        args.insert(args.end(), {"--connections", std::to_string(kRecorderConnections)});
        recorder_ = std::make_unique<peer_process>("talvex_recorder.py", args);
        recorder_started_ = clock_type::now();
        served_ = 0;
        ++recorders_;
        entry_->setSitePort(recorder_->port());
    }

    // ---- connecting as the document does ----
    int random_in(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    milliseconds random_ms(int low, int high) { return milliseconds(random_in(low, high)); }

    void connect(bool search) {
        record_ = SiteInfo::create();
        record_->copyWith(*entry_);
        record_->setMode(search ? 1 : 0);
        record_->setRenderFrame(&target_);
        int64_t date = 0, time = 0;
        if (search) {
            date = 20240100 + random_in(kFirstRecordedDay, kLastRecordedDay);
            time = random_in(8, 17) * 10000 + random_in(0, 59) * 100;
        }
        record_->openSiteWithUserData(nullptr, all_, date, time, true);
        record_->openChannel(all_, true);
        ++served_;
    }

    // The one-second check's reaction to a lost record: close it, then let it go.
    void close_lost() {
        record_->closeSite();
        record_.reset();
    }

    // As the document empties the slots: each channel closed, then the record dropped.
    void close_by_channels() {
        for (int n = 0; n < channels_; ++n)
            if (record_->openVideoChannels() & (1u << n)) record_->closeSiteWithChannel(n);
        record_.reset();
    }

    void fail(const std::string& what) {
        if (problem_.empty())
            problem_ = what + " in cycle " + std::to_string(cycle_number()) + " (" +
                       kKindNames[current_] + ")";
    }
    int cycle_number() const { return by_kind_total() + 1; }
    int by_kind_total() const {
        int n = 0;
        for (int k : by_kind_) n += k;
        return n;
    }

    // Waits until every channel of `mask` has shown kPicturesShown more pictures.
    bool pictures_again(uint32_t mask, const char* when) {
        const auto before = target_.counts();
        const auto end = clock_type::now() + kPictureWait;
        while (clock_type::now() < end) {
            const auto now = target_.counts();
            bool all = true;
            for (int n = 0; n < channels_; ++n)
                if (mask & (1u << n)) all = all && now[n] >= before[n] + kPicturesShown;
            if (all) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        fail(std::string("no pictures ") + when);
        return false;
    }

    watched_source* current_source() {
        std::lock_guard<std::mutex> guard(source_lock_);
        return source_;
    }

    // ---- the cycles ----
    void run_cycle(cycle_kind kind) {
        current_ = kind;
        const bool search = kind == PLAYBACK;
        connect(search);
        if (!pictures_again(all_, "after connecting")) return;
        std::this_thread::sleep_for(random_ms(100, 1500));
        switch (kind) {
            case RECONNECT:
                close_by_channels();
                connect(false);
                pictures_again(all_, "after reconnecting");
                break;
            case CUT:
            case SILENT:
            case HOSTILE:
                inject(kind);
                break;
            case CHANNELS:
                churn_channels();
                break;
            case PLAYBACK:
                churn_playback();
                break;
            case kKinds:
                break;
        }
        if (record_) close_by_channels();
    }

    void inject(cycle_kind kind) {
        static const char* const kModes[] = {"", "cut", "silent", "hostile_length"};
        const long failures = failures_.load();
        recorder_->control(std::string(R"({"op": "fault", "mode": ")") + kModes[kind] + "\"}");
        ++faults_[kind];
        if (kind == SILENT) {
            if (!recorder_->sync()) return fail("the recorder did not go silent");
        } else {
            // The read loop ends on the cut or on the length past the bound.
            const auto end = clock_type::now() + kStatusWait;
            while (failures_.load() == failures && clock_type::now() < end)
                std::this_thread::sleep_for(milliseconds(5));
            if (failures_.load() == failures) return fail("no failure reported");
        }
        // The keep-alive ticks the housekeeping timer would give over half a minute.
        watched_source* source = current_source();
        if (source == nullptr) return fail("no source");
        for (int i = 0; i <= kKeepAliveMissLimit + 1 && !record_->needClose(); ++i)
            source->keep_alive();
        if (!record_->needClose()) return fail("no keep-alive loss reported");
        close_lost();
        connect(false);
        pictures_again(all_, "after the loss");
    }

    void churn_channels() {
        const auto end = clock_type::now() + random_ms(1500, 3000);
        while (clock_type::now() < end) {
            const int n = random_in(0, channels_ - 1);
            if (record_->openVideoChannels() & (1u << n))
                record_->closeSiteWithChannel(n);
            else
                record_->openChannel(1u << n, true);
            ++channel_steps_;
            std::this_thread::sleep_for(random_ms(20, 200));
        }
        const uint32_t reopened = all_ & ~record_->openVideoChannels();
        record_->openChannel(all_, true);
        pictures_again(reopened ? reopened : all_, "after the channel churn");
    }

    void churn_playback() {
        static const int kSpeeds[] = {1, 2, 4, 8, 16, -2, -4, 0};
        constexpr int kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];
        constexpr int kTypes = 6;  // forward, backward, first, last, pause, step
        const auto end = clock_type::now() + random_ms(1500, 3000);
        int step = 0;
        while (clock_type::now() < end) {
            const int64_t date = 20240100 + random_in(kFirstRecordedDay, kLastRecordedDay);
            const int64_t time = random_in(0, 23) * 10000 + random_in(0, 59) * 100;
            switch (step++ % 4) {
                case 0: {
                    // Every type at every speed in turn, across the run's playback cycles.
                    const long k = play_requests_++;
                    record_->requesPlayMode(static_cast<int32_t>(k % kTypes),
                                            kSpeeds[k / kTypes % kSpeedCount], date, time, true);
                    break;
                }
                case 1:
                    record_->requestRandomSeekWithDate(date, time, true);
                    break;
                case 2:
                    record_->pauseDisplay();
                    break;
                case 3:
                    record_->iSite()->clear_buffer(random_in(-1, channels_ - 1));
                    break;
            }
            ++playback_steps_;
            std::this_thread::sleep_for(random_ms(20, 300));
        }
        record_->requesPlayMode(0, 1, 20240100 + kFirstRecordedDay, 120000, true);
        pictures_again(all_, "after the playback churn");
    }

    // ---- idle points ----
    void take_sample(int cycle, cycle_kind kind) {
        {
            std::lock_guard<std::mutex> guard(source_lock_);
            source_ = nullptr;  // released with its site
        }
        sample s;
        s.cycle = cycle;
        s.seconds = seconds_since(start_);
        // The first idle point settles for itself; later ones settle towards it.
        const int want = samples_.empty() ? -1 : samples_.front().threads;
        const auto end = clock_type::now() + kSettleWait;
        int threads = thread_count();
        while (clock_type::now() < end) {
            std::this_thread::sleep_for(milliseconds(20));
            const int again = thread_count();
            if (again == threads && (want < 0 || again == want)) break;
            threads = again;
        }
        s.threads = thread_count();
        s.descriptors = descriptor_count();
        s.resident_kb = resident_kb();
        s.heap_bytes = heap_in_use_bytes();
        samples_.push_back(s);
        std::printf(
            "sample %4d %7.1f s %-9s resident %7ld KB heap %9.1f KB descriptors %3d threads %3d "
            "pictures %ld\n",
            cycle, s.seconds, kKindNames[kind], s.resident_kb, s.heap_bytes / 1024.0, s.descriptors,
            s.threads, target_.total());
        std::fflush(stdout);
    }

    int summary(int cycles) {
        std::vector<std::string> drift;
        if (!problem_.empty()) drift.push_back(problem_);
        const double elapsed = seconds_since(start_);
        std::printf("cycles: %d in %.1f s (", cycles, elapsed);
        for (int k = 0; k < kKinds; ++k)
            std::printf("%s%s %d", k ? ", " : "", kKindNames[k], by_kind_[k]);
        std::printf("), %d recorders\n", recorders_);
        std::printf("faults injected: %d (cut %d, silent %d, hostile length %d)\n",
                    faults_[CUT] + faults_[SILENT] + faults_[HOSTILE], faults_[CUT],
                    faults_[SILENT], faults_[HOSTILE]);
        std::printf("churn: %ld channel opens and closes, %ld playback requests (%ld plays)\n",
                    channel_steps_, playback_steps_, play_requests_);
        std::printf("pictures delivered: %ld\n", target_.total());
        if (samples_.empty()) {
            drift.push_back("no idle point");
        } else {
            const sample& first = samples_.front();
            int max_fd = first.descriptors, min_fd = first.descriptors;
            int max_th = first.threads, min_th = first.threads;
            for (const sample& s : samples_) {
                max_fd = std::max(max_fd, s.descriptors);
                min_fd = std::min(min_fd, s.descriptors);
                max_th = std::max(max_th, s.threads);
                min_th = std::min(min_th, s.threads);
            }
            std::printf("descriptors: first idle point %d, every idle point %d..%d\n",
                        first.descriptors, min_fd, max_fd);
            std::printf("threads: first idle point %d, every idle point %d..%d\n", first.threads,
                        min_th, max_th);
            if (min_fd != first.descriptors || max_fd != first.descriptors)
                drift.push_back("descriptors " + std::to_string(first.descriptors) + " -> " +
                                std::to_string(min_fd) + ".." + std::to_string(max_fd));
            if (min_th != first.threads || max_th != first.threads)
                drift.push_back("threads " + std::to_string(first.threads) + " -> " +
                                std::to_string(min_th) + ".." + std::to_string(max_th));

            size_t from = 0;
            while (from < samples_.size() && samples_[from].seconds < elapsed / 10) ++from;
            const double heap = slope_per_100(samples_, from, &sample::heap_bytes) / 1024;
            const double resident = slope_per_100(samples_, from, &sample::resident_kb);
            const bool judged = seconds_ >= kJudgedRunS;
            std::printf(
                "over %zu samples after the first tenth: heap %+.1f KB per 100 cycles "
                "(limit %.0f%s), resident %+.1f KB per 100 cycles (limit %.0f%s)\n",
                samples_.size() - from, heap, kHeapSlopeLimitKb,
                judged ? "" : ", not judged in a short run", resident, kResidentSlopeLimitKb,
                !judged      ? ", not judged in a short run"
                : kSanitized ? ", not judged under a sanitizer"
                             : "");
            std::printf("heap %.1f -> %.1f KB, resident %ld -> %ld KB\n", first.heap_bytes / 1024.0,
                        samples_.back().heap_bytes / 1024.0, first.resident_kb,
                        samples_.back().resident_kb);
            if (judged && heap >= kHeapSlopeLimitKb) drift.push_back("heap in use");
            if (judged && !kSanitized && resident >= kResidentSlopeLimitKb)
                drift.push_back("resident memory");
        }
        if (drift.empty()) {
            std::printf("soak: ok\n");
            return 0;
        }
        std::printf("soak: drift:");
        for (size_t i = 0; i < drift.size(); ++i)
            std::printf("%s %s", i ? "," : "", drift[i].c_str());
        std::printf("\n");
        return 1;
    }

    const double seconds_;
    const int channels_;
    std::mt19937 random_;
    uint32_t all_ = 0;
    clock_type::time_point start_;

    counting_target target_;
    std::atomic<long> failures_{0};
    std::mutex source_lock_;
    watched_source* source_ = nullptr;  // source_lock_: the newest, alive while its site is

    std::unique_ptr<peer_process> recorder_;
    clock_type::time_point recorder_started_;
    int served_ = 0;
    int recorders_ = 0;

    SiteInfoPtr entry_;
    SiteInfoPtr record_;
    cycle_kind current_ = RECONNECT;
    int by_kind_[kKinds] = {};
    int faults_[kKinds] = {};
    long channel_steps_ = 0;   // channel opens and closes
    long playback_steps_ = 0;  // play, seek, pause and clear requests
    long play_requests_ = 0;
    std::string problem_;
    std::vector<sample> samples_;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    int channels = kChannelLimit;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--channels" && i + 1 < argc) {
            channels = std::atoi(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!arg.empty() && arg[0] != '-') {
            seconds = std::atof(arg.c_str());
        } else {
            std::fprintf(stderr, "usage: soak [seconds] [--channels 1-16] [--seed N]\n");
            return 2;
        }
    }
    if (channels < 1 || channels > kChannelLimit || seconds <= 0) {
        std::fprintf(stderr, "soak: seconds above 0 and 1 to 16 channels\n");
        return 2;
    }
    soak_run run(seconds, channels, seed);
    return run.run();
}

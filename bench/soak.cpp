// Endurance: the record layer the application uses (SiteInfo) over every kind of site, in
// cycles that each open one site, use it and close it. The talvex and qev sites run against
// their fake recorders on loopback: close while streaming and reconnect; a recorder that
// cuts a message and closes, goes silent, sends a hostile body length, closes or resets its
// connection; channel churn; playback churn. The file site plays a written recording (every
// direction at every speed, seeks, close, reopen) or is given a file with no valid header.
// After every cycle, at an idle point (no site open), it samples resident memory, open
// descriptors, threads and the heap in use, and judges them against the first idle point;
// its summary gives these figures per site as well, and the errors FFmpeg reported per site
// (counted through its log callback, whatever its log level; judged on the file site).
//   soak [seconds, default 600] [--channels 16] [--seed 1] [--sites talvex,qev,file]
// The run goes on past its seconds until every kind of cycle of every chosen site has run
// once (the test command's short runs rely on it), at most kCoverFactor times as long.
// Threads: main runs the cycles; the sites' decode workers call the counting target and
// their I/O threads the watched sources' status wrappers, so both count in atomics.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/record/site_info.h"
#include "core/factories.h"
#include "measures.h"
#include "media/video_stream.h"
#include "qev/c_qev_network_site.h"
#include "qev/qev_kinds.h"
#include "qev/qev_network_source.h"
#include "recordings/recordings_kinds.h"
#include "support/ffmpeg_errors.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/thread_count.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"
#include "talvex/talvex_network_source.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kChannelLimit = 16;
// A fake recorder is asked to serve this many connections (its log, read whole at every
// wait, stays short) and lives at most this long; a cycle makes at most two connections,
// and a fresh recorder is started before either runs out.
constexpr int kRecorderConnections = 100;
constexpr int kConnectionsPerCycle = 2;
constexpr double kRecorderLifetimeS = 600;
constexpr double kRecorderMarginS = 60;
// Recordings of both fake recorders run from 5 to 20 January 2024, 08:00 to 18:00.
constexpr int kFirstRecordedDay = 6;
constexpr int kLastRecordedDay = 19;
constexpr char kTalvexConfig[] = R"({"rate": 25})";
constexpr char kQevConfig[] = R"({"rate": 25, "record_from": [8, 0, 0], "record_seconds": 36000})";
// The written recording: two segments of 30 s at 10 pictures a second from 10:00:00 on
// 29 February 2024, a key frame a second, on the run's channels.
constexpr int kFileDate = 20240229;
constexpr int kFileStart = 100000;
constexpr int kFileSeconds = 60;
// Pictures per channel that show a channel delivers again; waited for this long at most
// (a loaded CI machine under ASan).
constexpr int kPicturesShown = 3;
constexpr auto kPictureWait = std::chrono::seconds(30);
// A recorder's end reaches the record at once; a file that cannot open fails in its open.
constexpr auto kStatusWait = std::chrono::seconds(10);
// Pass limits, per 100 cycles, judged from the samples after the first tenth of the run,
// in runs of at least kJudgedRunS (a minute holds too few cycles for a slope).
constexpr double kHeapSlopeLimitKb = 64;
constexpr double kResidentSlopeLimitKb = 1024;
constexpr double kJudgedRunS = 600;
// A short run waits for its last kinds of cycle at most this many times its seconds.
constexpr double kCoverFactor = 4;

enum soak_site { TALVEX, QEV, FILES, kSites };
const char* const kSiteNames[kSites] = {"talvex", "qev", "file"};

enum cycle_kind {
    RECONNECT,
    CUT,
    SILENT,
    HOSTILE,
    CLOSE,
    RESET,
    CHANNELS,
    PLAYBACK,
    FILE_PLAY,
    DAMAGED,
    kKinds
};
const char* const kKindNames[kKinds] = {"reconnect", "cut",    "silent",   "hostile",
                                        "close",     "reset",  "channels", "playback",
                                        "file play", "damaged"};
// The fault modes of the fake recorders (tests/peers/loopback.py), by kind.
const char* fault_mode(cycle_kind kind) {
    switch (kind) {
        case CUT:
            return "cut";
        case SILENT:
            return "silent";
        case HOSTILE:
            return "hostile_length";
        case CLOSE:
            return "close";
        case RESET:
            return "reset";
        default:
            return nullptr;
    }
}

const std::vector<cycle_kind>& kinds_of(soak_site site) {
    static const std::vector<cycle_kind> network = {RECONNECT, CUT,   SILENT,   HOSTILE,
                                                    CLOSE,     RESET, CHANNELS, PLAYBACK};
    static const std::vector<cycle_kind> files = {FILE_PLAY, DAMAGED};
    return site == FILES ? files : network;
}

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

// A network source with its failure reports counted on the way to the site: the soak's
// evidence that a recorder's fault reached the client.
template <class Source>
class watched_source : public Source {
  public:
    explicit watched_source(std::atomic<long>& failures) : failures_(failures) {}
    void set_status_callback(result_callback callback) override {
        Source::set_status_callback([this, callback](_S_RESULT* result) {
            if (result != nullptr && result->type == STATUS_FAILURE) failures_.fetch_add(1);
            if (callback) callback(result);
        });
    }

  private:
    std::atomic<long>& failures_;
};

struct sample {
    int cycle = 0;
    soak_site site = TALVEX;
    double seconds = 0;
    long resident_kb = 0;
    long heap_bytes = 0;
    int descriptors = 0;
    int threads = 0;
};

long resident_kb() {
#ifndef RC_SANITIZED_BUILD
    // Return the pages the allocator holds free first: what is judged is memory the client
    // still holds.
    malloc_trim(0);
#endif
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Least squares slope of y against the cycle number, per 100 cycles.
double slope_per_100(const std::vector<const sample*>& s, long sample::*field) {
    const size_t n = s.size();
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (const sample* p : s) {
        mx += p->cycle;
        my += static_cast<double>(p->*field);
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0;
    for (const sample* p : s) {
        sxy += (p->cycle - mx) * (static_cast<double>(p->*field) - my);
        sxx += (p->cycle - mx) * (p->cycle - mx);
    }
    return sxx > 0 ? sxy / sxx * 100 : 0;
}

// A fake recorder of one protocol, replaced at an idle point before its bounds are near.
struct recorder_slot {
    const char* script;
    const char* config;
    std::unique_ptr<peer_process> peer;
    clock_type::time_point started;
    int served = 0;
    int started_count = 0;
};

class soak_run {
  public:
    soak_run(double seconds, int channels, unsigned seed, std::vector<soak_site> sites)
        : seconds_(seconds), channels_(channels), random_(seed), sites_(std::move(sites)) {
        all_ = channels_ >= 32 ? 0xffffffffu : (1u << channels_) - 1;
        // Sized for the longest run at the fastest cycle: the samples must not show as heap growth.
        samples_.reserve(static_cast<size_t>(seconds_ * kCoverFactor * 4) + 64);
        register_talvex_kinds();
        register_qev_kinds();
        register_recordings_kinds();
        SiteInfo::setSiteFactory({[this](int kind) { return make_site(kind); },
                                  [](i_site* site) { release_site(&site); }});
        entries_[TALVEX] = network_entry("Varlo480/960");
        entries_[QEV] = network_entry("Varlo");
        if (std::find(sites_.begin(), sites_.end(), FILES) != sites_.end()) write_recording();
    }
    ~soak_run() {
        record_.reset();
        for (auto& e : entries_) e.reset();
        SiteInfo::setSiteFactory({});
    }

    int run() {
        start_ = clock_type::now();
        std::printf("soak: %.0f s on %d channels, sites", seconds_, channels_);
        for (soak_site s : sites_) std::printf(" %s", kSiteNames[s]);
        std::printf("\n");
        // Every recorder from the start: their pipes are part of the first idle point.
        for (soak_site s : sites_)
            if (s != FILES) ensure_recorder(s);
        int cycle = 0;
        while (problem_.empty() && !done()) {
            const soak_site site = sites_[static_cast<size_t>(cycle) % sites_.size()];
            const std::vector<cycle_kind>& kinds = kinds_of(site);
            const cycle_kind kind = kinds[static_cast<size_t>(cycles_of_[site]) % kinds.size()];
            const int errors_before = ffmpeg_errors_.count();
            run_cycle(site, kind);
            record_.reset();
            // The site is gone with its record: its decoders have said all they will.
            ffmpeg_errors_of_[site] += ffmpeg_errors_.count() - errors_before;
            if (!problem_.empty()) break;
            ++cycle;
            ++cycles_of_[site];
            ++by_kind_[site][kind];
            take_sample(cycle, site, kind);
        }
        return summary(cycle);
    }

  private:
    // ---- sites ----
    i_site* make_site(int kind) {
        if (kind == SITE_TALVEX_NETWORK) {
            c_talvex_network_site::seams s;
            s.make_source = [this] {
                return keep(new watched_source<c_talvex_network_source>(failures_));
            };
            return new c_talvex_network_site(s);
        }
        if (kind == SITE_QEV_NETWORK) {
            c_qev_network_site::seams s;
            s.make_source = [this] {
                return keep(new watched_source<c_qev_network_source>(failures_));
            };
            return new c_qev_network_site(s);
        }
        i_site* site = nullptr;
        create_site(&site, kind);
        return site;
    }
    i_source* keep(i_source* source) {
        std::lock_guard<std::mutex> guard(source_lock_);
        source_ = source;
        return source;
    }
    i_source* current_source() {
        std::lock_guard<std::mutex> guard(source_lock_);
        return source_;
    }

    SiteInfoPtr network_entry(const char* model) {
        SiteInfoPtr entry = SiteInfo::create();
        entry->setSiteName("soak");
        entry->setSiteIP("127.0.0.1");
        entry->setChString("1-" + std::to_string(channels_));
        entry->setModel(model);
        entry->getModelNumber();
        return entry;
    }

    void write_recording() {
        std::ostringstream spec;
        spec << R"({"gop": 10, "clip_frames": 20, "channels": [)";
        for (int c = 0; c < channels_; ++c)
            spec << (c ? ", " : "") << R"({"channel": )" << c << "}";
        spec << R"(], "segments": [)";
        const int per_segment = kFileSeconds / 2;
        for (int n = 0; n < 2; ++n) {
            spec << (n ? ", " : "") << R"({"name": "soak_0)" << n << R"(.TXF", "frames": )"
                 << per_segment * 10 << R"(, "interval_ms": 100, "start": [2024, 2, 29, 10, 0, )"
                 << n * per_segment << ", 0]}";
        }
        spec << "]}";
        const char* root = std::getenv("RC_SOURCE_DIR");
        const std::string command = "python3 '" + std::string(root ? root : RC_SOURCE_DIR) +
                                    "/tests/peers/txf_writer.py' --out '" + folder_.path() +
                                    "' --spec '" + spec.str() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            problem_ = "the recording could not be written";
            return;
        }
        recording_ = folder_.path() + "/soak_00.TXF";
        // Not one valid packet header: a file that cannot open.
        damaged_ = folder_.write("damaged_00.TXF", std::vector<uint8_t>(8192, 'x'));
    }

    // ---- the recorders ----
    recorder_slot& recorder_of(soak_site site) { return site == QEV ? qev_ : talvex_; }

    void ensure_recorder(soak_site site) {
        recorder_slot& r = recorder_of(site);
        if (r.peer && r.served + kConnectionsPerCycle <= kRecorderConnections &&
            seconds_since(r.started) < kRecorderLifetimeS - kRecorderMarginS)
            return;
        r.peer.reset();
        auto args = site == QEV ? qev_recorder_args(r.config, kRecorderLifetimeS)
                                : talvex_recorder_args(r.config, kRecorderLifetimeS);
        args.insert(args.end(), {"--connections", std::to_string(kRecorderConnections)});
        r.peer = std::make_unique<peer_process>(r.script, args);
        r.started = clock_type::now();
        r.served = 0;
        ++r.started_count;
        entries_[site]->setSitePort(r.peer->port());
    }

    // ---- connecting as the document does ----
    int random_in(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    milliseconds random_ms(int low, int high) { return milliseconds(random_in(low, high)); }
    int64_t recorded_date() { return 20240100 + random_in(kFirstRecordedDay, kLastRecordedDay); }

    void connect(soak_site site, bool search) {
        record_ = SiteInfo::create();
        record_->copyWith(*entries_[site]);
        record_->setMode(search ? 1 : 0);
        record_->setRenderFrame(&target_);
        int64_t date = 0, time = 0;
        if (search) {
            date = recorded_date();
            time = random_in(8, 17) * 10000 + random_in(0, 59) * 100;
        }
        record_->openSiteWithUserData(nullptr, all_, date, time, true);
        record_->openChannel(all_, true);
        ++recorder_of(site).served;
    }

    // As the document opens a recorded file: search mode, date 0, all sixteen channels.
    void open_file(const std::string& path) {
        record_ = SiteInfo::initWithFile();
        record_->setSiteName(path);
        record_->setSiteIP(path);
        record_->setMode(1);
        record_->setRenderFrame(&target_);
        record_->openSiteWithUserData(nullptr, 0, 0, 0, true);
        record_->openChannel(0xFFFF, true);
    }

    // The one-second check's reaction to a lost record: close it, then let it go.
    void close_lost() {
        record_->closeSite();
        record_.reset();
    }

    // As the document empties the slots: each channel closed, then the record dropped.
    void close_by_channels() {
        for (int n = 0; n < kChannelLimit; ++n)
            if (record_->openVideoChannels() & (1u << n)) record_->closeSiteWithChannel(n);
        record_.reset();
    }

    void fail(const std::string& what) {
        if (problem_.empty())
            problem_ = what + " in cycle " + std::to_string(cycle_number()) + " (" +
                       kSiteNames[current_site_] + " " + kKindNames[current_] + ")";
    }
    int cycle_number() const {
        int n = 1;
        for (int c : cycles_of_) n += c;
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

    // Waits for what the record learns from its site's status records.
    bool record_becomes(const std::function<bool()>& done) {
        const auto end = clock_type::now() + kStatusWait;
        while (!done() && clock_type::now() < end) std::this_thread::sleep_for(milliseconds(5));
        return done();
    }

    // ---- the cycles ----
    void run_cycle(soak_site site, cycle_kind kind) {
        current_site_ = site;
        current_ = kind;
        if (site == FILES) {
            if (kind == FILE_PLAY) play_file();
            if (kind == DAMAGED) open_damaged();
            if (record_) close_by_channels();
            return;
        }
        ensure_recorder(site);
        const bool search = kind == PLAYBACK;
        connect(site, search);
        if (!pictures_again(all_, "after connecting")) return;
        std::this_thread::sleep_for(random_ms(100, 1500));
        switch (kind) {
            case RECONNECT:
                close_by_channels();
                connect(site, false);
                pictures_again(all_, "after reconnecting");
                break;
            case CHANNELS:
                churn_channels();
                break;
            case PLAYBACK:
                churn_playback();
                break;
            default:
                inject(site, kind);
                break;
        }
        if (record_) close_by_channels();
    }

    void inject(soak_site site, cycle_kind kind) {
        const long failures = failures_.load();
        recorder_of(site).peer->control(std::string(R"({"op": "fault", "mode": ")") +
                                        fault_mode(kind) + "\"}");
        ++faults_[site][kind];
        if (kind == SILENT) {
            if (!recorder_of(site).peer->sync()) return fail("the recorder did not go silent");
            // The keep-alive ticks the housekeeping timer would give over half a minute.
            i_source* source = current_source();
            if (source == nullptr) return fail("no source");
            const int calls = site == QEV ? kQevKeepAliveMisses + 1 : kKeepAliveMissLimit + 1;
            for (int i = 0; i <= calls && !record_->needClose(); ++i) source->keep_alive();
            if (!record_->needClose()) return fail("no keep-alive loss reported");
        } else {
            // The receive loop ends on the cut, the length past the bound, the close or the
            // reset, and its end is the loss itself: nothing forces it here.
            if (!record_becomes([&] { return record_->needClose(); }))
                return fail("no loss reported");
            if (failures_.load() == failures) return fail("no failure reported before the loss");
        }
        close_lost();
        connect(site, false);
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
            const int64_t date = recorded_date();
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

    // A time of the written recording, away from its end.
    int64_t file_time() {
        const int s = random_in(0, kFileSeconds - 10);
        return kFileStart + s / 60 * 100 + s % 60;
    }

    void play_file() {
        static const int kSpeeds[] = {1, 2, 4, 8, 16, -2, -4};
        for (int round = 0; round < 2; ++round) {
            open_file(recording_);
            if (!pictures_again(all_, round == 0 ? "from the recording" : "after reopening"))
                return;
            if (round == 1) break;
            // Forward and backward at every speed, with a seek between, then a pause.
            for (int direction : {0, 1}) {
                for (int speed : kSpeeds) {
                    record_->requesPlayMode(direction, speed, kFileDate, file_time(), true);
                    ++playback_steps_;
                    std::this_thread::sleep_for(random_ms(20, 200));
                    record_->requestRandomSeekWithDate(kFileDate, file_time(), true);
                    ++playback_steps_;
                    std::this_thread::sleep_for(random_ms(20, 200));
                }
            }
            record_->requesPlayMode(4, 1, kFileDate, file_time(), true);
            record_->requesPlayMode(0, 1, kFileDate, kFileStart, true);
            if (!pictures_again(all_, "after playing the recording")) return;
            close_by_channels();
        }
    }

    void open_damaged() {
        open_file(damaged_);
        // The file site fails in its open: what the one-second check takes for a file that
        // never opened.
        if (!record_becomes([&] {
                return record_->reportedFailure() && record_->getNetworkStatus() == 1 &&
                       !record_->loggedIn();
            }))
            return fail("the damaged file did not fail");
        ++faults_[FILES][DAMAGED];
        close_lost();
    }

    bool done() const {
        const double elapsed = seconds_since(start_);
        if (elapsed < seconds_) return false;
        if (elapsed >= seconds_ * kCoverFactor) return true;
        return every_kind_ran();
    }
    bool every_kind_ran() const {
        for (soak_site s : sites_)
            for (cycle_kind k : kinds_of(s))
                if (by_kind_[s][k] == 0) return false;
        return true;
    }

    // ---- idle points ----
    void take_sample(int cycle, soak_site site, cycle_kind kind) {
        {
            std::lock_guard<std::mutex> guard(source_lock_);
            source_ = nullptr;  // released with its site
        }
        sample s;
        s.cycle = cycle;
        s.site = site;
        s.seconds = seconds_since(start_);
        // The site's threads were joined with its record: the count does not see them.
        s.threads = thread_count();
        s.descriptors = descriptor_count();
        s.resident_kb = resident_kb();
        s.heap_bytes = heap_in_use_bytes();
        samples_.push_back(s);
        std::printf(
            "sample %4d %7.1f s %-6s %-9s resident %7ld KB heap %9.1f KB descriptors %3d "
            "threads %3d pictures %ld\n",
            cycle, s.seconds, kSiteNames[site], kKindNames[kind], s.resident_kb,
            s.heap_bytes / 1024.0, s.descriptors, s.threads, target_.total());
        std::fflush(stdout);
    }

    // The idle points after `site`'s cycles (every site's for kSites) from the first tenth of
    // the run on, and their ranges and slopes.
    struct figures {
        size_t samples = 0;
        int min_fd = 0, max_fd = 0, min_th = 0, max_th = 0;
        double heap = 0, resident = 0;  // KB per 100 cycles
    };
    figures figures_of(int site, double elapsed) const {
        figures f;
        std::vector<const sample*> judged;
        bool first = true;
        for (const sample& s : samples_) {
            if (site != kSites && s.site != site) continue;
            f.min_fd = first ? s.descriptors : std::min(f.min_fd, s.descriptors);
            f.max_fd = first ? s.descriptors : std::max(f.max_fd, s.descriptors);
            f.min_th = first ? s.threads : std::min(f.min_th, s.threads);
            f.max_th = first ? s.threads : std::max(f.max_th, s.threads);
            first = false;
            ++f.samples;
            if (s.seconds >= elapsed / 10) judged.push_back(&s);
        }
        f.heap = slope_per_100(judged, &sample::heap_bytes) / 1024;
        f.resident = slope_per_100(judged, &sample::resident_kb);
        return f;
    }

    int summary(int cycles) {
        std::vector<std::string> drift;
        if (!problem_.empty()) drift.push_back(problem_);
        const double elapsed = seconds_since(start_);
        std::printf("cycles: %d in %.1f s, %d talvex and %d qev recorders\n", cycles, elapsed,
                    talvex_.started_count, qev_.started_count);
        for (soak_site s : sites_) {
            std::printf("  %s: %d cycles (", kSiteNames[s], cycles_of_[s]);
            bool comma = false;
            for (cycle_kind k : kinds_of(s)) {
                std::printf("%s%s %d", comma ? ", " : "", kKindNames[k], by_kind_[s][k]);
                comma = true;
            }
            std::printf("); faults:");
            comma = false;
            for (cycle_kind k : kinds_of(s)) {
                if (k != DAMAGED && fault_mode(k) == nullptr) continue;
                std::printf("%s %s %d", comma ? "," : "", kKindNames[k], faults_[s][k]);
                comma = true;
            }
            std::printf("\n");
        }
        std::printf("churn: %ld channel opens and closes, %ld playback requests (%ld plays)\n",
                    channel_steps_, playback_steps_, play_requests_);
        std::printf("pictures delivered: %ld\n", target_.total());
        std::printf("FFmpeg errors: %d (", ffmpeg_errors_.count());
        for (size_t i = 0; i < sites_.size(); ++i)
            std::printf("%s%s %ld", i ? ", " : "", kSiteNames[sites_[i]],
                        ffmpeg_errors_of_[sites_[i]]);
        std::printf(")\n");
        if (!every_kind_ran()) drift.push_back("not every kind of cycle ran");
        // A clean recording decodes without a complaint however it is played; the recorders'
        // faults cut frames on purpose, so theirs are only reported.
        if (ffmpeg_errors_of_[FILES] != 0) drift.push_back("FFmpeg errors on the file site");
        if (samples_.empty()) {
            drift.push_back("no idle point");
        } else {
            const sample& first = samples_.front();
            const bool judged = seconds_ >= kJudgedRunS;
            const char* heap_note = judged ? "" : ", not judged in a short run";
            const char* resident_note = !judged           ? ", not judged in a short run"
                                        : kSanitizedBuild ? ", not judged under a sanitizer"
                                                          : "";
            std::printf("first idle point: descriptors %d, threads %d\n", first.descriptors,
                        first.threads);
            for (int s = 0; s <= kSites; ++s) {
                if (s != kSites && std::find(sites_.begin(), sites_.end(), s) == sites_.end())
                    continue;
                const figures f = figures_of(s, elapsed);
                std::printf(
                    "%-7s idle points %3zu: descriptors %d..%d, threads %d..%d; after the first "
                    "tenth heap %+.1f KB and resident %+.1f KB per 100 cycles\n",
                    s == kSites ? "all" : kSiteNames[s], f.samples, f.min_fd, f.max_fd, f.min_th,
                    f.max_th, f.heap, f.resident);
            }
            const figures all = figures_of(kSites, elapsed);
            std::printf("limits per 100 cycles: heap %.0f KB%s, resident %.0f KB%s\n",
                        kHeapSlopeLimitKb, heap_note, kResidentSlopeLimitKb, resident_note);
            std::printf("heap %.1f -> %.1f KB, resident %ld -> %ld KB\n", first.heap_bytes / 1024.0,
                        samples_.back().heap_bytes / 1024.0, first.resident_kb,
                        samples_.back().resident_kb);
            if (all.min_fd != first.descriptors || all.max_fd != first.descriptors)
                drift.push_back("descriptors " + std::to_string(first.descriptors) + " -> " +
                                std::to_string(all.min_fd) + ".." + std::to_string(all.max_fd));
            if (all.min_th != first.threads || all.max_th != first.threads)
                drift.push_back("threads " + std::to_string(first.threads) + " -> " +
                                std::to_string(all.min_th) + ".." + std::to_string(all.max_th));
            if (judged && all.heap >= kHeapSlopeLimitKb) drift.push_back("heap in use");
            if (judged && !kSanitizedBuild && all.resident >= kResidentSlopeLimitKb)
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
    const std::vector<soak_site> sites_;
    uint32_t all_ = 0;
    clock_type::time_point start_;

    counting_target target_;
    std::atomic<long> failures_{0};
    std::mutex source_lock_;
    i_source* source_ = nullptr;  // source_lock_: the newest, alive while its site is

    recorder_slot talvex_{"talvex_recorder.py", kTalvexConfig, nullptr, {}, 0, 0};
    recorder_slot qev_{"qev_recorder.py", kQevConfig, nullptr, {}, 0, 0};
    temp_folder folder_;
    std::string recording_;
    std::string damaged_;

    std::array<SiteInfoPtr, 2> entries_;  // talvex, qev
    SiteInfoPtr record_;
    soak_site current_site_ = TALVEX;
    cycle_kind current_ = RECONNECT;
    int cycles_of_[kSites] = {};
    int by_kind_[kSites][kKinds] = {};
    int faults_[kSites][kKinds] = {};
    ffmpeg_errors ffmpeg_errors_{false};
    long ffmpeg_errors_of_[kSites] = {};
    long channel_steps_ = 0;   // channel opens and closes
    long playback_steps_ = 0;  // play, seek, pause and clear requests
    long play_requests_ = 0;
    std::string problem_;
    std::vector<sample> samples_;
};

bool parse_sites(const std::string& list, std::vector<soak_site>& out) {
    out.clear();
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        bool known = false;
        for (int s = 0; s < kSites; ++s) {
            if (name != kSiteNames[s]) continue;
            if (std::find(out.begin(), out.end(), s) == out.end())
                out.push_back(static_cast<soak_site>(s));
            known = true;
        }
        if (!known) return false;
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
#ifndef RC_SANITIZED_BUILD
    // Decode workers come and go every cycle, and glibc spreads them over up to eight arenas
    // per core whose free pages lie scattered between the few chunks still in use, so trimmed
    // resident memory wanders by megabytes with the heap in use flat. One arena keeps resident
    // memory a measure of what the client holds; the heap count covers malloc itself.
    mallopt(M_ARENA_MAX, 1);
#endif
    double seconds = 600;
    int channels = kChannelLimit;
    unsigned seed = 1;
    std::vector<soak_site> sites = {TALVEX, QEV, FILES};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--channels" && i + 1 < argc) {
            channels = std::atoi(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--sites" && i + 1 < argc) {
            if (!parse_sites(argv[++i], sites)) {
                std::fprintf(stderr, "soak: sites are talvex, qev and file\n");
                return 2;
            }
        } else if (!arg.empty() && arg[0] != '-') {
            seconds = std::atof(arg.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: soak [seconds] [--channels 1-16] [--seed N] "
                         "[--sites talvex,qev,file]\n");
            return 2;
        }
    }
    if (channels < 1 || channels > kChannelLimit || seconds <= 0) {
        std::fprintf(stderr, "soak: seconds above 0 and 1 to 16 channels\n");
        return 2;
    }
    soak_run run(seconds, channels, seed, sites);
    return run.run();
}

// The GUI thread's cost of sixteen live tiles: the real main window's grid (offscreen
// platform) at the default window size and at 1920x1080, fed 704x480 pictures (H.264 of
// ffmpeg's moving testsrc, decoded once up front) for sixteen channels on a live stream's
// schedule (30 fps each, channel c's picture i at start + c x interval / 16 + i x interval)
// through the site record's video callback, as the decode workers call it, with the titles,
// status and seconds live video has. Beside it in the same run, in the same window and on
// the same schedule, the plain baseline: one opaque widget over the grid that converts each
// picture once with libswscale at the size the tiles convert at and draws the tiles marked
// since the last merge in one paint, each stretched over its rect; no texts, no per-tile
// widgets. Windows rotate between the sides; each side's figures are its medians, a ratio the
// median of the windows' ratios. Prints the GUI thread's CPU per painted picture, its share of
// one core and the pictures painted against those fed, for both sides; last both sides'
// figures and "ratio paint/plain: R" at the size where the ratio is the larger.
#include <pthread.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/document/main_document.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "app/record/site_info.h"
#include "measures.h"
#include "media/video_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kChannels = 16;
constexpr int kWidth = 704, kHeight = 480;
constexpr int kRate = 30;
// Two seconds of pictures, looped; each channel starts elsewhere in them.
constexpr int kClipFrames = 60;
constexpr int kChannelOffset = 7;
// After the last picture is fed, what is still queued is painted before the figures are taken.
constexpr auto kDrainTime = std::chrono::milliseconds(150);
constexpr double kGoalRatio = 1.5;
constexpr double kGoalShare = 25.0;  // per cent of one core, at the default window size

// One decoded picture, planes packed.
struct Decoded {
    std::array<std::vector<uint8_t>, 3> planes;
    std::array<int, 3> linesize{};
};

bool decodeTestsrc(const QString& dir, std::vector<Decoded>& out) {
    const std::string path = (dir + "/testsrc.h264").toStdString();
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kRate) +
        " -frames:v " + std::to_string(kClipFrames) +
        " -c:v libx264 -preset veryfast -bf 0 -g 30 -pix_fmt yuv420p -f h264 '" + path + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const size_t coded = bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!ctx || !parser || !packet || !frame || avcodec_open2(ctx, codec, nullptr) < 0)
        return false;
    auto receive = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (frame->width != kWidth || frame->height != kHeight ||
                frame->format != AV_PIX_FMT_YUV420P)
                continue;
            Decoded d;
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? kWidth : kWidth / 2;
                const int h = p == 0 ? kHeight : kHeight / 2;
                d.linesize[size_t(p)] = w;
                d.planes[size_t(p)].resize(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    std::memcpy(d.planes[size_t(p)].data() + size_t(y) * w,
                                frame->data[p] + size_t(y) * frame->linesize[p], size_t(w));
            }
            out.push_back(std::move(d));
        }
    };
    size_t at = 0;
    while (at < coded) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used = av_parser_parse2(parser, ctx, &data, &size, bytes.data() + at,
                                          int(coded - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        at += size_t(used);
        if (size > 0) {
            packet->data = data;
            packet->size = size;
            if (avcodec_send_packet(ctx, packet) == 0) receive();
        }
    }
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return !out.empty();
}

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Pictures fed and painted, per channel (fed on the feeders, painted on the GUI thread).
struct Counts {
    std::array<std::atomic<long>, kChannels> fed{};
    std::array<long, kChannels> seen{};
    long painted = 0;
    void reset() {
        for (auto& f : fed) f = 0;
        seen = {};
        painted = 0;
    }
    // At a paint of channel c's tile: whether it shows a picture not painted before.
    void atPaint(int c) {
        const long f = fed[size_t(c)].load();
        if (f != seen[size_t(c)]) {
            seen[size_t(c)] = f;
            ++painted;
        }
    }
    long fedTotal() const {
        long n = 0;
        for (const auto& f : fed) n += f.load();
        return n;
    }
};

// Counts the real tiles' paints of new pictures; the tiles draw as they always do.
class TilePaints : public QObject {
  public:
    TilePaints(RenderFrameView& grid, Counts& counts) : counts_(counts) {
        for (int i = 0; i < kScreenSlots; ++i) grid.tile(i)->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            counts_.atPaint(int(static_cast<RenderView*>(watched)->m_id()));
        return false;
    }

  private:
    Counts& counts_;
};

// The plain baseline: one opaque widget over the grid, drawing the same pictures in one
// paint, with nothing else of the tiles (no per-tile widgets, no texts). A picture marks its
// channel; the first mark since the last merge asks for a paint kMergeMs after it arrived,
// as the tiles merge. The paint converts each channel's picture once, at its tile's size
// rounded down to a multiple of four as the tiles do (libswscale's fast path), and draws
// every tile in the region stretched over its rect.
class PlainGrid : public QWidget {
  public:
    static constexpr int kMergeMs = RenderFrameView::kPictureMergeMs;  // the tiles' merge
    static constexpr int kSizeStep = 4;

    PlainGrid(Counts& counts, std::vector<QRect> rects, QWidget* parent)
        : QWidget(parent), counts_(counts), rects_(std::move(rects)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        merge_.setSingleShot(true);
        merge_.setTimerType(Qt::PreciseTimer);
        connect(&merge_, &QTimer::timeout, this, [this] {
            QRegion region;
            const uint32_t marked = marked_.exchange(0);
            for (int c = 0; c < kChannels; ++c)
                if (marked & (1u << c)) region += rects_[size_t(c)];
            update(region);
        });
    }
    ~PlainGrid() override {
        for (SwsContext* s : sws_) sws_freeContext(s);
    }
    // Feeder threads.
    void deliver(int channel, const Decoded* picture) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            pictures_[size_t(channel)] = picture;
        }
        if (marked_.fetch_or(1u << channel) == 0) {
            firstAt_.store(clock_type::now().time_since_epoch().count());
            QMetaObject::invokeMethod(
                this, [this] { startMerge(); }, Qt::QueuedConnection);
        }
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        QRegion rest = event->region();
        for (int c = 0; c < kChannels; ++c) {
            const QRect& r = rects_[size_t(c)];
            if (!event->region().intersects(r)) continue;
            rest -= r;
            const Decoded* picture;
            {
                std::lock_guard<std::mutex> guard(lock_);
                picture = pictures_[size_t(c)];
            }
            const QSize at(r.width() / kSizeStep * kSizeStep, r.height() / kSizeStep * kSizeStep);
            if (!picture || at.isEmpty()) {
                painter.fillRect(r, Qt::black);
                continue;
            }
            counts_.atPaint(c);
            QImage& image = images_[size_t(c)];
            if (shown_[size_t(c)] != picture || image.size() != at) {
                convert(c, *picture, at);
                shown_[size_t(c)] = picture;
            }
            painter.drawImage(QRectF(r), image);
        }
        for (const QRect& r : rest) painter.fillRect(r, Qt::black);  // between the tiles
    }

  private:
    void startMerge() {
        if (merge_.isActive()) return;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            clock_type::now() - clock_type::time_point(clock_type::duration(firstAt_.load())));
        merge_.start(int(std::max<long long>(0, kMergeMs - waited.count())));
    }
    void convert(int c, const Decoded& picture, QSize at) {
        QImage& image = images_[size_t(c)];
        if (image.size() != at) image = QImage(at, QImage::Format_RGB32);
        SwsContext*& sws = sws_[size_t(c)];
        sws =
            sws_getCachedContext(sws, kWidth, kHeight, AV_PIX_FMT_YUV420P, at.width(), at.height(),
                                 AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        const uint8_t* src[4] = {picture.planes[0].data(), picture.planes[1].data(),
                                 picture.planes[2].data(), nullptr};
        const int srcStride[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2], 0};
        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws) sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    }

    Counts& counts_;
    const std::vector<QRect> rects_;
    std::mutex lock_;
    std::array<const Decoded*, kChannels> pictures_{};  // under lock_
    std::atomic<uint32_t> marked_{0};
    std::atomic<clock_type::rep> firstAt_{0};
    QTimer merge_;
    // GUI thread.
    std::array<const Decoded*, kChannels> shown_{};
    std::array<QImage, kChannels> images_;
    std::array<SwsContext*, kChannels> sws_{};
};

// GUI-thread CPU milliseconds libswscale alone takes per picture at one size, for context:
// its fast path wants an even width, so a tile of odd width converts slower than its
// size suggests.
double conversionMs(const Decoded& picture, QSize size) {
    constexpr int kConversions = 200;
    SwsContext* sws =
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, size.width(), size.height(),
                       AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return 0;
    QImage image(size, QImage::Format_RGB32);
    const uint8_t* src[4] = {picture.planes[0].data(), picture.planes[1].data(),
                             picture.planes[2].data(), nullptr};
    const int srcStride[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2], 0};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    const double t0 = threadCpuSeconds();
    for (int i = 0; i < kConversions; ++i)
        sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    const double ms = 1000.0 * (threadCpuSeconds() - t0) / kConversions;
    sws_freeContext(sws);
    return ms;
}

struct Figures {
    double msPerPicture = 0;  // GUI-thread CPU per painted picture
    double share = 0;         // GUI-thread CPU over wall time, per cent of one core
    double processShare = 0;  // the whole process, feeders included
    long painted = 0, fed = 0;
};

// Feeds `pictures` per channel on the live schedule through `deliver` while the GUI thread
// runs its event loop; the figures cover feeding and the drain after it.
template <class Deliver>
Figures feed(int pictures, Counts& counts, Deliver deliver) {
    counts.reset();
    const auto interval = std::chrono::nanoseconds(1000000000 / kRate);
    const auto start = clock_type::now() + std::chrono::milliseconds(20);
    const double gui0 = threadCpuSeconds(), process0 = cpu_seconds();
    const auto wall0 = clock_type::now();
    std::atomic<int> running{kChannels};
    std::vector<std::thread> feeders;
    for (int c = 0; c < kChannels; ++c)
        feeders.emplace_back([&, c] {
            for (int i = 0; i < pictures; ++i) {
                std::this_thread::sleep_until(start + c * interval / kChannels + i * interval);
                deliver(c, i);
                ++counts.fed[size_t(c)];
            }
            --running;
        });
    QEventLoop loop;
    QTimer poll;
    clock_type::time_point doneAt{};
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (running.load() > 0) return;
        if (doneAt == clock_type::time_point{}) doneAt = clock_type::now();
        if (clock_type::now() - doneAt >= kDrainTime) loop.quit();
    });
    poll.start(10);
    loop.exec();
    for (auto& t : feeders) t.join();
    const double wall = std::chrono::duration<double>(clock_type::now() - wall0).count();
    Figures f;
    const double gui = threadCpuSeconds() - gui0;
    f.painted = counts.painted;
    f.fed = counts.fedTotal();
    f.msPerPicture = f.painted > 0 ? 1000.0 * gui / double(f.painted) : 0;
    f.share = 100.0 * gui / wall;
    f.processShare = 100.0 * (cpu_seconds() - process0) / wall;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct SideSummary {
    double msPerPicture, share, processShare;
    long painted, fed;
};

SideSummary summarise(const std::vector<Figures>& runs) {
    std::vector<double> ms, share, process;
    SideSummary s{0, 0, 0, 0, 0};
    for (const Figures& f : runs) {
        ms.push_back(f.msPerPicture);
        share.push_back(f.share);
        process.push_back(f.processShare);
        s.painted += f.painted;
        s.fed += f.fed;
    }
    s.msPerPicture = median(ms);
    s.share = median(share);
    s.processShare = median(process);
    return s;
}

void printSide(const char* name, const SideSummary& s) {
    std::printf(
        "  %s: %.3f ms GUI-thread CPU per painted picture, %.1f %% of one core; painted %ld of "
        "%ld fed (%ld dropped); process %.1f %% of one core\n",
        name, s.msPerPicture, s.share, s.painted, s.fed, s.fed - s.painted, s.processShare);
}

struct SizeResult {
    double ratio;
    double paintShare;
    long dropped;
    double paintMs = 0, plainMs = 0;  // GUI-thread CPU per painted picture, each side
    QSize window;
};

SizeResult runSize(MainDocument& doc, QSize window, const std::vector<Decoded>& clip,
                   SiteInfo* site, int pictures, int windows, bool verbose, bool paintOnly) {
    doc.resize(window);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    RenderFrameView& grid = *doc.renderFrame();
    const QSize tileSize = grid.tile(0)->size();
    std::printf("%dx%d window (grid %dx%d, tiles %dx%d):\n", window.width(), window.height(),
                grid.width(), grid.height(), tileSize.width(), tileSize.height());
    std::fflush(stdout);

    Counts counts;
    TilePaints tilePaints(grid, counts);
    std::vector<QRect> rects;
    for (int c = 0; c < kChannels; ++c) rects.push_back(grid.tile(c)->geometry());
    PlainGrid plain(counts, rects, &grid);
    plain.setGeometry(grid.rect());

    // Channel c's picture i, as its decode worker hands it on.
    const int32_t date = 20261204;
    const int startSecond = 17 * 3600 + 7 * 60;
    auto gridDeliver = [&](int c, int i) {
        const Decoded& d = clip[size_t(i + c * kChannelOffset) % clip.size()];
        _S_VIDEO_STREAM picture;
        for (int p = 0; p < 3; ++p) {
            picture.planes[p] = const_cast<uint8_t*>(d.planes[size_t(p)].data());
            picture.linesize[p] = uint32_t(d.linesize[size_t(p)]);
        }
        picture.width = kWidth;
        picture.height = kHeight;
        picture.pixel_format = AV_PIX_FMT_YUV420P;
        picture.got_picture = 1;
        picture.user = site;
        picture.channel = c;
        picture.mode = 0;
        picture.interval_ms = 1000 / kRate;
        picture.date = date;
        const int second = startSecond + i / kRate;
        picture.time = (second / 3600) * 10000 + (second / 60 % 60) * 100 + second % 60;
        std::snprintf(picture.title, sizeof picture.title, "CAM %d", c + 1);
        SiteInfo::videoStreamCallback(&picture);
    };
    auto plainDeliver = [&](int c, int i) {
        plain.deliver(c, &clip[size_t(i + c * kChannelOffset) % clip.size()]);
    };
    // One side shows at a time: nothing of the other is painted under it.
    auto runGrid = [&](int n) {
        plain.hide();
        grid.changeScreenModeWithMode(16, 0, 0);
        return feed(n, counts, gridDeliver);
    };
    auto runPlain = [&](int n) {
        for (int i = 0; i < kScreenSlots; ++i) grid.tile(i)->hide();
        plain.show();
        plain.raise();
        return feed(n, counts, plainDeliver);
    };
    enum { kPaint, kPlain, kSides };
    auto runSide = [&](int side, int n) { return side == kPaint ? runGrid(n) : runPlain(n); };

    // Warm-up: scalers made, caches filled, the window's buffers at size.
    for (int side = 0; side < kSides; ++side)
        if (!paintOnly || side == kPaint) runSide(side, kRate);
    std::array<std::vector<Figures>, kSides> runs;
    std::vector<double> ratios;
    for (int w = 0; w < windows; ++w) {
        // The order rotates, so no side always follows the same other.
        std::array<Figures, kSides> f;
        for (int k = 0; k < kSides; ++k) {
            const int side = (w + k) % kSides;
            if (paintOnly && side != kPaint) continue;
            f[size_t(side)] = runSide(side, pictures);
            runs[size_t(side)].push_back(f[size_t(side)]);
        }
        if (verbose)
            std::printf("    window %d: paint %.3f ms, %ld of %ld; plain %.3f ms, %ld of %ld\n", w,
                        f[kPaint].msPerPicture, f[kPaint].painted, f[kPaint].fed,
                        f[kPlain].msPerPicture, f[kPlain].painted, f[kPlain].fed);
        if (f[kPlain].msPerPicture > 0)
            ratios.push_back(f[kPaint].msPerPicture / f[kPlain].msPerPicture);
    }
    plain.hide();
    grid.changeScreenModeWithMode(16, 0, 0);
    const SideSummary paint = summarise(runs[kPaint]);
    printSide("paint", paint);
    if (paintOnly)
        return {0, paint.share, paint.fed - paint.painted, paint.msPerPicture, 0, window};
    const SideSummary plainSide = summarise(runs[kPlain]);
    printSide("plain", plainSide);
    const double ratio = median(ratios);
    const QSize converted(tileSize.width() / PlainGrid::kSizeStep * PlainGrid::kSizeStep,
                          tileSize.height() / PlainGrid::kSizeStep * PlainGrid::kSizeStep);
    std::printf("  libswscale alone per picture: %.3f ms at the tile's %dx%d, %.3f ms at %dx%d\n",
                conversionMs(clip[0], tileSize), tileSize.width(), tileSize.height(),
                conversionMs(clip[0], converted), converted.width(), converted.height());
    std::printf(
        "  %dx%d paint %.3f ms, plain %.3f ms per painted picture; ratio paint/plain: %.2f\n",
        window.width(), window.height(), paint.msPerPicture, plainSide.msPerPicture, ratio);
    std::fflush(stdout);
    return {
        ratio, paint.share, paint.fed - paint.painted, paint.msPerPicture, plainSide.msPerPicture,
        window};
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home(QDir::tempPath() + "/grid_paint_XXXXXX");
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);

    double seconds = 5;
    int windows = 3;
    bool verbose = false;
    // The tiles alone, for a profiler: no plain side, so no ratio.
    bool paintOnly = false;
    std::vector<QSize> sizes = {QSize(1280, 800), QSize(1920, 1080)};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--paint-only") {
            paintOnly = true;
        } else if (arg == "--windows" && i + 1 < argc) {
            windows = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--size" && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
                sizes = {QSize(w, h)};
        } else if (std::atof(arg.c_str()) > 0) {
            seconds = std::atof(arg.c_str());
        } else {
            std::fprintf(stderr,
                         "usage: grid_paint [seconds per window] [--windows K] "
                         "[--size WxH] [--verbose] [--paint-only]\n");
            return 2;
        }
    }
    const int pictures = std::max(1, int(seconds * kRate));

    std::vector<Decoded> clip;
    if (!decodeTestsrc(home.path(), clip)) {
        std::fprintf(stderr, "grid_paint: no H.264 testsrc clip from ffmpeg\n");
        return 1;
    }

    auto site = SiteInfo::create();
    site->setSiteName("bench");
    site->setSiteIP("127.0.0.1");
    SlotMap map;
    for (int i = 0; i < kScreenSlots; ++i) map[size_t(i)] = MapInfo{site, i};

    MainDocument::Options options;
    options.startTimer = false;
    auto doc = std::make_unique<MainDocument>(std::move(options));
    RenderFrameView& grid = *doc->renderFrame();
    site->setRenderFrame(&grid);
    doc->show();
    grid.changeScreenModeWithMode(16, 0, 0);
    SlotMap* documentMap = grid.mapArray();
    grid.setMapArray(&map);

    std::printf(
        "grid_paint: %d tiles fed %dx%d H.264 testsrc pictures at %d fps each "
        "(offscreen); %d windows of %d pictures per channel per side and size\n",
        kChannels, kWidth, kHeight, kRate, windows, pictures);
    std::vector<SizeResult> results;
    for (const QSize& size : sizes)
        results.push_back(
            runSize(*doc, size, clip, site.get(), pictures, windows, verbose, paintOnly));

    grid.setMapArray(documentMap);
    site->setRenderFrame(nullptr);
    double worst = 0;
    const SizeResult* worstSize = nullptr;
    for (const SizeResult& r : results) {
        if (!worstSize || r.ratio > worst) worstSize = &r;
        worst = std::max(worst, r.ratio);
    }
    if (!paintOnly && sizes.size() == 2)
        std::printf(
            "goals: ratio <= %.1f at both sizes: %s; GUI thread <= %.0f %% of one core "
            "at %dx%d: %s; no picture dropped at %dx%d: %s\n",
            kGoalRatio, worst <= kGoalRatio ? "met" : "not met", kGoalShare, sizes[0].width(),
            sizes[0].height(), results[0].paintShare <= kGoalShare ? "met" : "not met",
            sizes[1].width(), sizes[1].height(), results[1].dropped == 0 ? "met" : "not met");
    if (!paintOnly && worstSize) {
        std::printf("at %dx%d: paint %.3f ms, plain %.3f ms GUI-thread CPU per painted picture\n",
                    worstSize->window.width(), worstSize->window.height(), worstSize->paintMs,
                    worstSize->plainMs);
        std::printf("ratio paint/plain: %.2f\n", worst);
    }
    doc.reset();
    return 0;
}

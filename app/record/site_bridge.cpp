// The site record's side of its site: opening, channels, playback forwarding and the
// reactions to the site's callbacks.
#include <cstring>
#include <ctime>

#include "app/document/localizable.h"
#include "app/record/site_info.h"
#include "core/factories.h"
#include "core/i_site.h"
#include "core/i_source.h"
#include "core/records.h"
#include "core/site_defaults.h"
#include "core/wide_text.h"
#include "media/audio_stream.h"
#include "media/video_stream.h"

namespace {

// Status texts from failure records are shown as at most this many bytes.
constexpr size_t kStatusTextBytes = 199;
constexpr int kPtzRepeatMs = 300;
constexpr int kOwnSourceType = 0;  // the site picks its own source
constexpr int kFileSiteKind = SITE_FILE;
// Bits above channel 15 are dropped before a mask reaches openVideoChannels_, in line with the
// loops over kMaxChannels.
constexpr uint32_t kChannelsMask = 0xffff;

// Guards both factories below. It is held just long enough to copy or replace one, so a factory
// runs without it and may itself set a factory without deadlock.
std::mutex factory_lock;

SiteInfo::SiteFactory& siteFactory() {
    static SiteInfo::SiteFactory factory;
    return factory;
}

RepeatTimerFactory& repeatTimerFactory() {
    static RepeatTimerFactory factory;
    return factory;
}

// A channel from a status record is trusted as an index only in 0..15.
int32_t checkedChannel(int32_t channel) {
    // Both 16 and -3 come out as -1. What that means is up to the caller: a failure then applies
    // to every tile, while a closed channel is ignored.
    return channel >= 0 && channel < kMaxChannels ? channel : -1;
}

int64_t todayYmd() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Packs the local date as yyyymmdd: tm_year 126, tm_mon 11 and tm_mday 4 give 20260000 + 1200
    // + 4 = 20261204.
    return (local.tm_year + 1900) * 10000LL + (local.tm_mon + 1) * 100LL + local.tm_mday;
}

// Judges by the lead byte alone; 0 means a continuation byte or a value from 0xF8 up. Leads such
// as 0xC0, which can only begin an overlong form, pass here and are caught by the minimum check in
// utf8ToWide.
size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

// Never fails: a byte that starts no valid character becomes one U+FFFD and decoding resumes at
// the next byte. The result is cut at maxChars characters, not bytes.
std::wstring utf8ToWide(std::string_view text, size_t maxChars) {
    constexpr wchar_t kReplacement = 0xFFFD;
    std::wstring out;
    size_t i = 0;
    while (i < text.size() && out.size() < maxChars) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t n = utf8SequenceLength(lead);
        // A character cut off by the end of the text is replaced byte by byte: a trailing E2 82
        // gives two U+FFFD. The length test also keeps the inner loop from reading past the end.
        if (n == 0 || i + n > text.size()) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
        uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (b & 0x3F);
        }
        // The smallest code point each length may carry, indexed by length. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong; surrogates and values past 0x10FFFF are refused
        // with it.
        static constexpr uint32_t kMinOfLength[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < kMinOfLength[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += kReplacement;
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += n;
    }
    return out;
}

// Cuts between characters, never inside one: with room for 4 bytes, two 3-byte characters yield
// the first alone. Nothing after the first character that does not fit is tried, even if shorter.
// A character that cannot be converted counts as the three bytes of U+FFFD.
std::string wideToUtf8Bounded(const std::wstring& text, size_t maxBytes) {
    std::string out;
    std::string one;
    for (wchar_t c : text) {
        if (!wide_to_utf8(std::wstring(1, c), one)) one = "\xEF\xBF\xBD";
        if (out.size() + one.size() > maxBytes) break;
        out += one;
    }
    return out;
}

// The result points into the caller's bytes and must not outlive them. For 61 C3 A9 with maxBytes
// 2, the byte at 2 is a continuation, so the end moves back to 1 and just the 61 remains.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Release looks up the factory current at that moment, not the one that made the site, so swap
// factories while no record holds a site.
void SiteInfo::setSiteFactory(SiteFactory factory) {
    std::lock_guard<std::mutex> guard(factory_lock);
    siteFactory() = std::move(factory);
}

void SiteInfo::setRepeatTimerFactory(RepeatTimerFactory factory) {
    std::lock_guard<std::mutex> guard(factory_lock);
    repeatTimerFactory() = std::move(factory);
}

// The old site goes first, so a record never owns two. If creation stores nothing, iSite_ stays
// null, a state the other methods test for.
void SiteInfo::makeSite(int kind) {
    releaseSite();
    SiteFactory factory;
    {
        std::lock_guard<std::mutex> guard(factory_lock);
        factory = siteFactory();
    }
    i_site* site = nullptr;
    if (factory.create)
        site = factory.create(kind);
    else
        create_site(&site, kind);
    iSite_ = site;
}

void SiteInfo::releaseSite() {
    if (!iSite_) return;
    SiteFactory factory;
    {
        std::lock_guard<std::mutex> guard(factory_lock);
        factory = siteFactory();
    }
    i_site* site = iSite_;
    // Cleared before the object is given back, so anything that reaches this record during the
    // release finds no site. Closing is not done here; the destructor does it beforehand.
    iSite_ = nullptr;
    if (factory.release)
        factory.release(site);
    else
        release_site(&site);
}

SiteInfo::~SiteInfo() {
    // The timer goes first, because its tick captures this record and sends through iSite_.
    ptzTimer_.reset();
    if (iSite_) {
        iSite_->close();
        iSite_->release();
    }
    releaseSite();
}

std::shared_ptr<SiteInfo> SiteInfo::initWithFile() {
    auto record = create();
    // Makes openSiteWithUserData skip the port check, which has no meaning for a file.
    record->fromFile_ = true;
    // Files hold talvex recording kinds and audio: their tables and controls follow group 1.
    record->setModelNumber(1);
    record->makeSite(kFileSiteKind);
    return record;
}

bool SiteInfo::loggedIn() const {
    std::lock_guard<std::mutex> guard(channelLock_);
    return loggedIn_;
}

// The extra bit goes into the mask handed to open_video alone; the open and asked masks of this
// record stay free of it.
uint32_t SiteInfo::videoMaskForSite(uint32_t mask) const {
    const bool ipModel = modelNumber_ == 2 || model_ == "VarloIP" || model_ == "NVR";
    return ipModel ? mask | kIpModelBit : mask;
}

void SiteInfo::setStatusOnTiles(uint64_t mask, const std::string& text) {
    if (SiteRenderTarget* grid = renderFrame())
        grid->setStatusStringWithObj(this, mask, text, true);
}

std::string SiteInfo::getStatusString(std::string_view key) const {
    return (mode() == 0 ? "LIVE : " : "Search : ") + localizedString(key);
}

void SiteInfo::openSiteWithUserData(void* user, uint32_t mask, int64_t date, int64_t time,
                                    bool notDST) {
    const std::string connecting = getStatusString("STATUS_NETWORK_TRYCONNECTING");
    receivedRecDateTime_ = false;
    // A record with channels marked open is not opened again. Callers therefore open the site
    // first and add channels with openChannel; those added before the login wait for
    // STATUS_LOGGED_IN.
    if (openVideoChannels_ != 0) return;
    needClose_ = false;
    reportedFailure_ = false;
    portRefused_ = false;
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        loggedIn_ = false;
        // Forgets what an earlier connection was asked for, so the next login asks for every open
        // channel again.
        askedVideoChannels_ = 0;
    }

    _S_CONNECT_INFO info;
    info.address = utf8ToWide(siteIP(), kConnectTextChars);
    info.user = utf8ToWide(userID(), kConnectTextChars);
    info.password = utf8ToWide(userPassword(), kConnectTextChars);
    info.port = static_cast<int32_t>(static_cast<uint32_t>(sitePort()));
    info.video_channels = mask;
    info.user_data = user;
    info.date = static_cast<int32_t>(date);
    info.time = static_cast<int32_t>(time);
    info.dst = notDST ? 0 : 1;
    // A nonzero date makes this a search connection; zero means live. The same test sets
    // isSearchConnect_, which startPlayback reads later.
    info.search = date != 0 ? 1 : 0;

    isSearchConnect_ = date != 0;
    searchConnectDate_ = date != 0 ? date : searchConnectDate_;

    if (!fromFile_ && !is_tcp_port(sitePort())) {
        // Nothing opens: the one-second check closes the record as a failed connect and
        // leaves this text on its tiles.
        portRefused_ = true;
        setStatusOnTiles(mask, getStatusString("STATUS_NETWORK_BADPORT"));
        return;
    }
    setStatusOnTiles(mask, connecting);
    if (!iSite_) return;
    // The callbacks are in place before open, so an early status finds its receiver. Video and
    // status carry this record as their user pointer, audio carries audioStreamer_; the static
    // callbacks at the end of the file cast back to match.
    iSite_->initialize(this, kOwnSourceType);
    iSite_->set_video_callback(&SiteInfo::videoStreamCallback, this);
    iSite_->set_audio_callback(&SiteInfo::audioStreamCallback, audioStreamer_);
    iSite_->set_status_callback(&SiteInfo::resultStreamCallback, this);
    iSite_->open(&info);
}

// Before the login a channel is just marked. After it, the site is asked for the new ones alone:
// with channels 0 and 1 already asked, a mask of 0b0110 sends 0b0100.
void SiteInfo::openChannel(uint64_t mask, bool /*multi*/) {
    uint32_t ask = 0;
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        openVideoChannels_ |= static_cast<uint32_t>(mask) & kChannelsMask;
        if (!loggedIn_) return;
        ask = openVideoChannels_ & ~askedVideoChannels_;
        askedVideoChannels_ |= ask;
    }
    // Called with channelLock_ released, so a status callback that needs the lock is not held up
    // by this call.
    if (ask != 0 && iSite_) iSite_->open_video(videoMaskForSite(ask));
}

void SiteInfo::closeSiteWithChannel(int64_t channel) {
    if (channel < 0 || channel >= kMaxChannels) return;
    const uint32_t bit = 1u << channel;
    {
        // Cleared before the site hears of it: a login landing in between must not
        // open the channel again. Also without a site: a record must not count
        // channels it cannot have open.
        std::lock_guard<std::mutex> guard(channelLock_);
        openVideoChannels_ &= ~bit;
        askedVideoChannels_ &= ~bit;
    }
    if (iSite_) iSite_->close_video(bit);
    setStatusOnTiles(bit, "");
}

// Channels are closed one by one while the site is still open, then the login state is dropped,
// then the site is closed. iSite_ is kept, so openSiteWithUserData can initialize it again.
void SiteInfo::closeSite() {
    for (int n = 0; n < kMaxChannels; ++n)
        if (openVideoChannels_ & (1u << n)) closeSiteWithChannel(n);
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        loggedIn_ = false;
        askedVideoChannels_ = 0;
    }
    if (!iSite_) return;
    iSite_->close();
    iSite_->release();
}

int32_t SiteInfo::getNetworkStatus() const {
    // With a refused port the site was not opened in this attempt, so its own state would tell
    // nothing about it.
    if (portRefused_ || !iSite_) return site_defaults::state;
    return iSite_->get_state();
}

bool SiteInfo::isSiteClosed() const {
    return iSite_ ? iSite_->is_closed() : true;
}

// needClose_ counts because a keep-alive with code 0 sets the flag without closing anything: the
// site may still report itself logged in.
bool SiteInfo::takesCommands() const {
    return getNetworkStatus() == SOURCE_LOGGED_IN && !needClose_ && !isSiteClosed();
}

void SiteInfo::openAChannel(int64_t channel) {
    if (channel < 0 || channel >= kMaxChannels) return;
    const uint32_t bit = 1u << channel;
    {
        // Tested and kept under the lock the login takes: either the login sees the
        // channel or this call sees the login.
        std::lock_guard<std::mutex> guard(channelLock_);
        if (!loggedIn_ || !iSite_) {
            // Assigned, not added: one audio channel is remembered, and a later choice before the
            // login replaces it. STATUS_LOGGED_IN opens it.
            openAudioChannels_ = bit;
            return;
        }
    }
    iSite_->open_audio(bit);
    iSite_->set_audio_channel(static_cast<int>(channel));
    iSite_->clear_buffer(-1);
}

void SiteInfo::closeAChannel(int64_t channel) {
    if (channel < 0 || channel >= kMaxChannels) return;
    const uint32_t bit = 1u << channel;
    {
        // Switched off before the login: the login must not open it after all.
        std::lock_guard<std::mutex> guard(channelLock_);
        openAudioChannels_ &= ~bit;
    }
    if (!iSite_) return;
    iSite_->close_audio(bit);
    iSite_->set_audio_channel(-1);
}

// The caller must have checked iSite_; it is used here without a test. The pause ends in
// receive_result_stream, when the site reports the play accepted, the seek done or the playback
// confirmed.
void SiteInfo::pauseOpenChannels() {
    const uint32_t open = openVideoChannels_;
    for (int n = 0; n < kMaxChannels; ++n)
        if (open & (1u << n)) iSite_->pause_display(true, n, true);
}

// Pauses the open channels before asking, so the pause is in force when the reply that lifts it
// arrives. The site takes the daylight saving flag the other way round, hence the negation.
void SiteInfo::requesPlayMode(int32_t mode, int32_t speed, int64_t date, int64_t time,
                              bool notDST) {
    if (!iSite_) return;
    pauseOpenChannels();
    iSite_->search_play(mode, speed, static_cast<int>(date), static_cast<int>(time), !notDST);
}

void SiteInfo::requestRandomSeekWithDate(int64_t date, int64_t time, bool notDst) {
    if (!iSite_) return;
    pauseOpenChannels();
    iSite_->seek(static_cast<int>(date), static_cast<int>(time), !notDst);
}

void SiteInfo::pauseDisplay() {
    if (iSite_) pauseOpenChannels();
}

int32_t SiteInfo::getPlayMode() const {
    return iSite_ ? iSite_->get_play_mode() : -1;
}

int64_t SiteInfo::getSpeed() const {
    return iSite_ ? iSite_->get_speed() : 255;
}

bool SiteInfo::isSearch() const {
    return iSite_ ? iSite_->is_search() : false;
}

// The time is both input and output: the caller's value goes to the site as the starting value,
// and is replaced only if a nonzero date comes back. The date is written even when it is 0.
// Without a site both stay as they were.
void SiteInfo::getCurPlayDate(int64_t* date, int64_t* time) const {
    if (!iSite_) return;
    int d = 0;
    int t = time ? static_cast<int>(*time) : 0;
    iSite_->get_play_date_time(&d, &t);
    if (date) *date = d;
    if (d != 0 && time) *time = t;
}

bool SiteInfo::isWaitingPacket() const {
    if (!iSite_ || !iSite_->is_search()) return true;
    return iSite_->is_waiting_packet();
}

void SiteInfo::requestRecordedInfoCalendar(int64_t date) {
    if (iSite_) iSite_->request_month_records(static_cast<int>(date));
}

int64_t SiteInfo::getRecordedInfoCalendar(int64_t date) const {
    return iSite_ ? iSite_->get_month_records(static_cast<int>(date)) : 0;
}

void SiteInfo::requestRecordedinfoDay(int64_t date) {
    if (iSite_) iSite_->request_day_timetable(static_cast<int>(date));
}

// True means a search site that has closed, with the buffer untouched. False covers two cases: the
// buffer was handed to the site to fill, or there is no search site and it was left alone.
bool SiteInfo::getTimeTable(uint8_t* buffer) const {
    if (!iSite_ || !iSite_->is_search()) return false;
    if (iSite_->is_closed()) return true;
    iSite_->get_current_day_timetable(buffer);
    return false;
}

// The last argument of ptz_command is 1 for start, 0 for stop and 2 for a repeat. A movement held
// for one second sends 1 at once, then 2 at about 300, 600 and 900 ms, then 0.
void SiteInfo::requestPTZonCh(int64_t channel, int64_t operation, bool isStart) {
    if (!iSite_) return;
    iSite_->ptz_command(static_cast<int>(channel), static_cast<int>(operation), isStart ? 1 : 0);
    // Dropped on a start as well as on a stop, so two movements never repeat side by side and no
    // tick pairs the old channel with the new operation.
    ptzTimer_.reset();
    if (!isStart) return;
    ptzChannelNum_ = channel;
    ptzOperationNum_ = operation;
    RepeatTimerFactory factory;
    {
        std::lock_guard<std::mutex> guard(factory_lock);
        factory = repeatTimerFactory();
    }
    if (factory) ptzTimer_ = factory(kPtzRepeatMs, [this] { continuePTZ(); });
}

void SiteInfo::continuePTZ() {
    if (iSite_)
        iSite_->ptz_command(static_cast<int>(ptzChannelNum_), static_cast<int>(ptzOperationNum_),
                            2);
}

void SiteInfo::requestPresetonCh(int64_t channel, int64_t preset) {
    if (iSite_) iSite_->ptz_preset(static_cast<int>(channel), 0, static_cast<int>(preset));
}

bool SiteInfo::isEnabledPTZWithCh(int64_t channel) const {
    if (!iSite_ || iSite_->is_search()) return true;
    return iSite_->is_ptz_enabled(static_cast<int>(channel));
}

void SiteInfo::receive_v_stream(_S_VIDEO_STREAM* picture) {
    SiteRenderTarget* grid = renderFrame();
    if (!grid || !picture) return;
    if (iSite_) {
        // Zeroed first, so a site that fills in nothing gives signal type 0. The type is passed on
        // ahead of the picture, so the grid has it by the time it draws.
        _S_DVR_INFO info{};
        iSite_->get_dvr_info(&info);
        grid->setSignalType(info.signal_type);
    }
    grid->drawFrame(picture);
}

// Picks the starting point from what is known. With a record range and a search connection for
// 20261204, play starts at that day, time 0; with a range but no search date, mode 2 is sent
// without a date; with no range yet, play starts at today's date.
void SiteInfo::startPlayback() {
    constexpr int32_t kForward = 0;
    constexpr int32_t kFromFirstRecording = 2;
    constexpr int32_t kNormalSpeed = 1;
    if (receivedRecDateTime_ && isSearchConnect_)
        requesPlayMode(kForward, kNormalSpeed, searchConnectDate_, 0, true);
    else if (receivedRecDateTime_)
        requesPlayMode(kFromFirstRecording, kNormalSpeed, 0, 0, true);
    else
        requesPlayMode(kForward, kNormalSpeed, todayYmd(), 0, true);
}

void SiteInfo::receive_result_stream(_S_RESULT* result) {
    if (!result) return;
    // May be null. The cases that cannot work without it return early; play and seek replies fall
    // back to channel -1.
    const auto* detail = static_cast<const _S_RESULT_VALUE*>(result->value);
    switch (result->type) {
        case STATUS_LOGGED_IN: {
            if (result->code != 1) return;
            setStatusOnTiles(openVideoChannels_, getStatusString("STATUS_NETWORK_CONNECTED"));
            if (!iSite_) return;
            // Asked for before the channels are opened, so that the range can be in when
            // STATUS_VIDEO_OPENED lets startPlayback choose.
            if (iSite_->is_search()) iSite_->request_record_range();
            uint32_t ask = 0, audio = 0;
            {
                std::lock_guard<std::mutex> guard(channelLock_);
                // The flag and both masks change in one locked step. A channel opened at the same
                // moment is either in this mask or sees loggedIn_ and asks for itself, so it is
                // neither lost nor asked for twice.
                loggedIn_ = true;
                ask = openVideoChannels_ & ~askedVideoChannels_;
                askedVideoChannels_ |= ask;
                audio = openAudioChannels_;
            }
            if (ask != 0) iSite_->open_video(videoMaskForSite(ask));
            if (audio != 0) {
                iSite_->open_audio(audio);
                for (int n = 0; n < kMaxChannels; ++n)
                    if (audio & (1u << n)) iSite_->set_audio_channel(n);
            }
            return;
        }
        case STATUS_FAILURE: {
            if (!detail) return;
            // The text of the failure serves as the key for the localized message, so it is cut on
            // a character boundary.
            const std::string key = wideToUtf8Bounded(detail->text, kStatusTextBytes);
            const std::string text = getStatusString(key);
            const int32_t channel = checkedChannel(detail->channel);
            SiteRenderTarget* grid = renderFrame();
            for (int n = 0; n < kMaxChannels; ++n) {
                // Channel 3 touches tile 3 alone; -1, which also stands for an index out of range,
                // touches all of them.
                if (channel != -1 && n != channel) continue;
                // Clearing comes before the text, since a tile that clears its screen drops its
                // texts too and would lose the message.
                if (iSite_ && grid) grid->clearScreenSite(this, n);
                setStatusOnTiles(1ull << n, text);
            }
            // After the text: the one-second check that sees the flag finds it on the tiles.
            reportedFailure_ = true;
            return;
        }
        case STATUS_CHANNEL_CLOSED: {
            if (!detail) return;
            const int32_t channel = checkedChannel(detail->channel);
            // Unlike a failure, a channel out of range clears nothing here: one closed channel
            // must not blank the whole site.
            if (channel == -1) return;
            if (SiteRenderTarget* grid = renderFrame()) grid->clearScreenSite(this, channel);
            return;
        }
        case STATUS_PLAY_ACCEPTED:
        case STATUS_SEEK_DONE: {
            if (!iSite_) return;
            const int32_t channel = detail ? checkedChannel(detail->channel) : -1;
            iSite_->clear_buffer(channel);
            // Lifts the pause that pauseOpenChannels set before the request, after the buffer has
            // been cleared.
            iSite_->pause_display(false, channel, true);
            return;
        }
        case STATUS_KEEP_ALIVE:
            // Just a flag: nothing is closed from inside the callback, but takesCommands refuses
            // from now on.
            if (result->code == 0) needClose_ = true;
            return;
        case STATUS_PLAYBACK_CONFIRMED:
            if (!iSite_) return;
            iSite_->clear_buffer(-1);
            iSite_->pause_display(false, -1, true);
            return;
        case STATUS_RECORD_RANGE:
            receivedRecDateTime_ = true;
            return;
        case STATUS_VIDEO_OPENED:
            // Live channels need no play request. In search, each such status starts playback from
            // the point startPlayback picks.
            if (isSearch()) startPlayback();
            return;
        default:
            return;
    }
}

// The user pointer is the record registered in openSiteWithUserData. It is not counted as an
// owner, so the record has to outlive the callbacks; its destructor closes the site for that
// reason.
void SiteInfo::videoStreamCallback(_S_VIDEO_STREAM* picture) {
    if (picture && picture->user) static_cast<SiteInfo*>(picture->user)->receive_v_stream(picture);
}

void SiteInfo::resultStreamCallback(_S_RESULT* result) {
    if (result && result->user) static_cast<SiteInfo*>(result->user)->receive_result_stream(result);
}

// The pointer comes back untyped, so the cast holds only while audioStreamer_ is registered as a
// SiteAudioSink pointer. Change the two together.
void SiteInfo::audioStreamCallback(_S_AUDIO_STREAM* block) {
    if (block && block->user) static_cast<SiteAudioSink*>(block->user)->receiveData(block);
}

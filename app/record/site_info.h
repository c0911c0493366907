// The site record and its channel items: the fields the user edits in the site list,
// the channel items built from the channel text, the model group, copying and the
// archive form. Records are shared (std::shared_ptr) by the document, the outline and
// the editor; everything here runs on the main thread.
//
// The bridge to the recorder site: each record owns one i_site (made with the record,
// idle until opened). Threads: the main thread makes, opens, closes and destroys records;
// the site's decode workers call receive_v_stream, its I/O and timer threads
// receive_result_stream. channelLock_ guards the channel masks and the logged-in flag;
// it is never held while the site is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record/site_targets.h"
#include "app/sitelist/keyed_archive.h"

class i_site;
struct _S_RESULT;
struct _S_DVR_INFO;

class SiteInfo;

class CameraInfo {
  public:
    CameraInfo(SiteInfo* parent, int64_t ch);

    // The record owns its items, so the reference is plain.
    SiteInfo* parent() const { return parent_; }
    const std::string& title() const { return title_; }
    int64_t ch() const { return ch_; }

  private:
    SiteInfo* parent_;
    std::string title_;
    int64_t ch_;
};

// Told about changes of a record so item models can keep their rows right. The channel
// calls come in pairs around the rebuild of the items: the old items live until
// channelsRemoved returns, the new ones exist from channelsInserted on.
class SiteInfoObserver {
  public:
    virtual ~SiteInfoObserver() = default;
    virtual void fieldsChanged(SiteInfo&) {}
    virtual void channelsAboutToBeRemoved(SiteInfo&, int /*count*/) {}
    virtual void channelsRemoved(SiteInfo&) {}
    virtual void channelsAboutToBeInserted(SiteInfo&, int /*count*/) {}
    virtual void channelsInserted(SiteInfo&) {}
};

// The one class of archived site records.
inline constexpr char kSiteInfoClassName[] = "SiteInfo";

class SiteInfo {
  public:
    using ChannelList = std::vector<std::unique_ptr<CameraInfo>>;

    // A new record with the defaults of the site list.
    SiteInfo();
    // Closes, releases and frees the site.
    ~SiteInfo();
    SiteInfo(const SiteInfo&) = delete;
    SiteInfo& operator=(const SiteInfo&) = delete;

    // Addresses (a file record's path), users and passwords reach the site as at most
    // this many characters.
    static constexpr size_t kConnectTextChars = 511;

    static std::shared_ptr<SiteInfo> create() { return std::make_shared<SiteInfo>(); }
    // A record of the file kind (its site is the file site).
    static std::shared_ptr<SiteInfo> initWithFile();
    bool isFileRecord() const { return fromFile_; }

    // How records make and free their sites: create_site / release_site unless a test
    // or the application installs another. Kinds as create_site's.
    struct SiteFactory {
        std::function<i_site*(int kind)> create;
        std::function<void(i_site*)> release;
    };
    // An empty factory restores the default.
    static void setSiteFactory(SiteFactory factory);
    // The PTZ repeat timer; without one a held PTZ button sends no repeats.
    static void setRepeatTimerFactory(RepeatTimerFactory factory);

    const std::string& siteName() const { return siteName_; }
    const std::string& siteIP() const { return siteIP_; }
    const std::string& userID() const { return userID_; }
    // Empty means no password.
    const std::string& userPassword() const { return userPassword_; }
    int64_t sitePort() const { return sitePort_; }
    const std::string& chString() const { return chString_; }
    const std::string& model() const { return model_; }
    int64_t modelNumber() const { return modelNumber_; }
    const ChannelList& chArray() const { return chArray_; }

    void setSiteName(std::string text);
    void setSiteIP(std::string text);
    void setUserID(std::string text);
    void setUserPassword(std::string text);
    void setSitePort(int64_t port);
    // Stores the text and rebuilds the channel items.
    void setChString(std::string text);
    // Does not recompute the group; that happens when read back or copied.
    void setModel(std::string text);
    void setModelNumber(int64_t group);

    // A field cleared in the editor takes its default; unknown keys clear the field
    // ("userPassword", "model") or are ignored.
    void setNilValueForKey(std::string_view key);

    // Recomputes modelNumber from model; a name outside the model table keeps it.
    void getModelNumber();

    int64_t get_channel_cnt() const { return static_cast<int64_t>(chArray_.size()); }
    // The channel of the item at `index`; -1 when there is no such item.
    int64_t getChannelAtIndex(int32_t index) const;

    // Copies the edited fields of `other` and recomputes group and channel items; the
    // record then gets a new site of its group's kind and no grid.
    void copyWith(const SiteInfo& other);

    // ---- The bridge to the site ----
    i_site* iSite() const { return iSite_; }
    uint32_t openVideoChannels() const { return openVideoChannels_.load(); }
    uint32_t openAudioChannels() const { return openAudioChannels_.load(); }
    SiteRenderTarget* renderFrame() const { return renderFrame_.load(); }
    void setRenderFrame(SiteRenderTarget* grid) { renderFrame_.store(grid); }
    SiteAudioSink* audioStreamer() const { return audioStreamer_; }
    void setAudioStreamer(SiteAudioSink* player) { audioStreamer_ = player; }
    // 0 live, 1 search: the document's mode when the record was connected.
    int64_t mode() const { return mode_.load(); }
    void setMode(int64_t mode) { mode_.store(mode); }
    bool needClose() const { return needClose_.load(); }
    bool receivedRecDateTime() const { return receivedRecDateTime_.load(); }
    bool isSearchConnect() const { return isSearchConnect_; }
    int64_t searchConnectDate() const { return searchConnectDate_; }
    // Set by the login status, cleared by each open and close.
    bool loggedIn() const;
    // A failure status (its text already on the tiles) since the last open.
    bool reportedFailure() const { return reportedFailure_.load(); }

    // date yyyymmdd (0 for live), time hhmmss. Does nothing while channels are open.
    void openSiteWithUserData(void* user, uint32_t mask, int64_t date, int64_t time, bool notDST);
    // Channels already asked of the site are not asked again.
    void openChannel(uint64_t mask, bool multi);
    void closeSiteWithChannel(int64_t channel);
    void closeSite();
    bool allDisconnected() const { return openVideoChannels() == 0; }
    // 0 idle, 1 closed or failed, 2 connecting, 3 logged in; 1 without a site, and after an
    // open that its port outside 1–65535 refused.
    int32_t getNetworkStatus() const;
    // Without a site, or while the site says so: the site is closed.
    bool isSiteClosed() const;
    // Logged in, open, and no loss reported: a command may go to the site. A lost record
    // keeps its slots until the one-second check; nothing is sent to it meanwhile.
    bool takesCommands() const;

    void openAChannel(int64_t channel);
    void closeAChannel(int64_t channel);

    void requesPlayMode(int32_t mode, int32_t speed, int64_t date, int64_t time, bool notDST);
    void requestRandomSeekWithDate(int64_t date, int64_t time, bool notDst);
    void pauseDisplay();
    int32_t getPlayMode() const;
    int64_t getSpeed() const;
    bool isSearch() const;
    void getCurPlayDate(int64_t* date, int64_t* time) const;
    bool isWaitingPacket() const;
    void requestRecordedInfoCalendar(int64_t date);
    int64_t getRecordedInfoCalendar(int64_t date) const;
    void requestRecordedinfoDay(int64_t date);
    // buffer: 16 x 1500 bytes. True only for a closed search site.
    bool getTimeTable(uint8_t* buffer) const;

    void requestPTZonCh(int64_t channel, int64_t operation, bool isStart);
    void continuePTZ();
    void requestPresetonCh(int64_t channel, int64_t preset);
    bool isEnabledPTZWithCh(int64_t channel) const;

    // The strings-table text of `key` with the "LIVE : " or "Search : " prefix.
    std::string getStatusString(std::string_view key) const;

    void receive_v_stream(_S_VIDEO_STREAM* picture);
    void receive_result_stream(_S_RESULT* result);
    // The callbacks handed to the site; each finds its receiver in the record's user.
    static void videoStreamCallback(_S_VIDEO_STREAM* picture);
    static void resultStreamCallback(_S_RESULT* result);
    static void audioStreamCallback(_S_AUDIO_STREAM* block);

    // Password bookkeeping of the site list file. archivePassword: the password found
    // under "UserPassword" in the file the record was read from, kept until the
    // credential store has confirmed it. passwordKnown is false when the store could
    // not be asked when the record was read, so its entry must be left alone.
    const std::optional<std::string>& archivePassword() const { return archivePassword_; }
    void setArchivePassword(std::optional<std::string> password) {
        archivePassword_ = std::move(password);
    }
    bool passwordKnown() const { return passwordKnown_; }
    void setPasswordKnown(bool known) { passwordKnown_ = known; }

    // Archive form. `password` goes under "UserPassword" when given.
    keyed_archive::Value encodeWithCoder(const std::string* password) const;
    // Reads a record; nothing when a known key holds the wrong type. The password is
    // taken from "UserPassword" when present (and remembered as archivePassword).
    static std::shared_ptr<SiteInfo> initWithCoder(const keyed_archive::Object& archive,
                                                   std::string* error);

    void addObserver(std::weak_ptr<SiteInfoObserver> observer);

  private:
    void prepareChArray();
    void makeSite(int kind);
    void releaseSite();
    uint32_t videoMaskForSite(uint32_t mask) const;
    void setStatusOnTiles(uint64_t mask, const std::string& text);
    void pauseOpenChannels();
    void startPlayback();
    template <typename F>
    void notify(F&& call);
    void changed();

    std::string siteName_;
    std::string siteIP_;
    std::string userID_;
    std::string userPassword_;
    int64_t sitePort_;
    std::string chString_;
    ChannelList chArray_;
    std::string model_;
    int64_t modelNumber_ = 0;

    i_site* iSite_ = nullptr;
    bool fromFile_ = false;
    mutable std::mutex channelLock_;
    std::atomic<uint32_t> openVideoChannels_{0};
    std::atomic<uint32_t> openAudioChannels_{0};
    uint32_t askedVideoChannels_ = 0;  // channelLock_: open_video already sent for these
    bool loggedIn_ = false;            // channelLock_
    std::atomic<SiteRenderTarget*> renderFrame_{nullptr};
    SiteAudioSink* audioStreamer_ = nullptr;
    std::atomic<int64_t> mode_{0};
    std::atomic<bool> needClose_{false};
    std::atomic<bool> reportedFailure_{false};
    std::atomic<bool> portRefused_{false};  // by the last open
    std::atomic<bool> receivedRecDateTime_{false};
    bool isSearchConnect_ = false;
    int64_t searchConnectDate_ = 0;
    std::unique_ptr<RepeatTimer> ptzTimer_;
    int64_t ptzChannelNum_ = 0;
    int64_t ptzOperationNum_ = 0;

    std::optional<std::string> archivePassword_;
    bool passwordKnown_ = true;
    std::vector<std::weak_ptr<SiteInfoObserver>> observers_;
};

using SiteInfoPtr = std::shared_ptr<SiteInfo>;

// The channel numbers (1-based) named by a channel text, in text order.
std::vector<int64_t> parseChannelText(std::string_view text);

// UTF-8 to wide text of at most maxChars characters; a broken sequence becomes U+FFFD.
std::wstring utf8ToWide(std::string_view text, size_t maxChars);
// Wide text to UTF-8 of at most maxBytes bytes, cut only between characters.
std::string wideToUtf8Bounded(const std::wstring& text, size_t maxBytes);
// The leading bytes of UTF-8 text that fit in maxBytes, ending between characters.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// The model group of a model name, nothing for a name outside the table.
std::optional<int64_t> modelGroupOf(std::string_view model);

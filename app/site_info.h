// The site record and its channel items: the fields the user edits in the site list,
// the channel items built from the channel text, the model group, copying and the
// archive form. Records are shared (std::shared_ptr) by the document, the outline and
// the editor; everything here runs on the main thread.
//
// The bridge to the recorder site (the owned i_site, opening, closing, the status and
// picture callbacks) belongs to this class as well and is added with the application;
// nothing here depends on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/keyed_archive.h"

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
    SiteInfo(const SiteInfo&) = delete;
    SiteInfo& operator=(const SiteInfo&) = delete;

    static std::shared_ptr<SiteInfo> create() { return std::make_shared<SiteInfo>(); }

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

    // Copies the edited fields of `other` and recomputes group and channel items.
    void copyWith(const SiteInfo& other);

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

    std::optional<std::string> archivePassword_;
    bool passwordKnown_ = true;
    std::vector<std::weak_ptr<SiteInfoObserver>> observers_;
};

using SiteInfoPtr = std::shared_ptr<SiteInfo>;

// The channel numbers (1-based) named by a channel text, in text order.
std::vector<int64_t> parseChannelText(std::string_view text);

// The model group of a model name, nothing for a name outside the table.
std::optional<int64_t> modelGroupOf(std::string_view model);

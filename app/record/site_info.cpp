/*
 * Keeps a site record's editable fields in step with the channel items built from its channel
 * text, and turns the record into a keyed archive and back. Setters store one value and then tell
 * the observers, which are held weakly. A model name is looked up in a table to get a group, and
 * the group decides the kind of site that makeSite is asked for. Copying and reading an archive
 * write the fields directly and then derive the rest in a fixed order: group, channel items, site.
 */
#include "app/record/site_info.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "core/factories.h"

namespace {

constexpr char kDefaultName[] = "new site";
constexpr char kDefaultAddress[] = "192.168.0.1";
constexpr char kDefaultUser[] = "admin";
constexpr int64_t kDefaultPort = 80;
constexpr char kDefaultChannels[] = "1-16";
constexpr char kDefaultModel[] = "Varlo480/960";
// Channel numbers a channel text may name.
constexpr int64_t kFirstChannel = 1;
constexpr int64_t kLastChannel = 16;

struct ModelGroup {
    const char* name;
    int64_t group;
};

// Names are compared whole and with case, so "Varlo" gives group 0 while "Varlo480" gives 1. The
// array size must match the number of rows: a spare row would have a null name, which modelGroupOf
// would then compare.
constexpr std::array<ModelGroup, 21> kModelTable{{
    {"Zimmo", 0},
    {"Tufek3", 0},
    {"Varlo", 0},
    {"Quennet2", 0},
    {"Ombrel 240/200", 0},
    {"Saddix", 0},
    {"Aprenn", 1},
    {"Tufek4", 1},
    {"Varlo480", 1},
    {"Kolvo 480/400", 1},
    {"Saddix-P Orla", 1},
    {"DVR", 1},
    {"Halmis Series", 1},
    {"Drennic-Varlo480D", 1},
    {"Ustava Series", 1},
    {"Aprenn Series", 1},
    {"Quennet4", 1},
    {"Pelrow", 1},
    {"Varlo480/960", 1},
    {"VarloIP", 2},
    {"NVR", 2},
}};

constexpr int kTalvexSiteKind = SITE_TALVEX_NETWORK;
// Group 0 speaks the qev protocol, groups 1 and 2 talvex.
int siteKindOfGroup(int64_t group) {
    // Any group other than 0 counts as talvex, including an unlisted number read from an archive.
    return group != 0 ? SITE_TALVEX_NETWORK : SITE_QEV_NETWORK;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Leading blanks, an optional sign, the leading digits; 0 without digits. Saturates.
int64_t integer_value(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The limit is tested before multiplying, so the sum cannot overflow. Once at kMax the
        // value stays there through further digits, and its negation still fits in int64_t.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? -value : value;
}

// Returns at least one piece, so callers may use front() and back() without a check; "1,,3" gives
// "1", "" and "3". The pieces are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Text keys: absent or null reads as empty; another type is an error.
bool read_text(const keyed_archive::Object& archive, const char* key, std::string* out,
               std::string* error) {
    const keyed_archive::Value* value = archive.find(key);
    if (!value || value->is_null()) {
        out->clear();
        return true;
    }
    if (const std::string* text = value->as_string()) {
        *out = *text;
        return true;
    }
    if (error) *error = std::string(key) + " is not a text";
    return false;
}

// 32-bit integer keys: absent reads as 0; the low 32 bits of what is stored.
bool read_int32(const keyed_archive::Object& archive, const char* key, int64_t* out,
                std::string* error) {
    const keyed_archive::Value* value = archive.find(key);
    if (!value) {
        *out = 0;
        return true;
    }
    // A stored 4294967297 reads as 1, and 4294967295 as -1.
    if (auto number = value->as_integer()) {
        *out = static_cast<int32_t>(static_cast<uint32_t>(*number));
        return true;
    }
    if (error) *error = std::string(key) + " is not an integer";
    return false;
}

}  // namespace

std::vector<int64_t> parseChannelText(std::string_view text) {
    std::vector<int64_t> channels;
    // "3,1-2" gives 3, 1, 2, and repeated numbers are kept. "0-99" is cut to 1 to 16. A single
    // number is both ends of its own range. An empty piece reads as 0, which becomes the range 1
    // to 0 and adds nothing, as does a reversed range such as "5-2".
    for (std::string_view piece : split(text, ',')) {
        const std::vector<std::string_view> ends = split(piece, '-');
        // Cut the range to the channels that exist before walking it.
        const int64_t a = std::max(integer_value(ends.front()), kFirstChannel);
        const int64_t b = std::min(integer_value(ends.back()), kLastChannel);
        for (int64_t n = a; n <= b; ++n) channels.push_back(n);
    }
    return channels;
}

std::optional<int64_t> modelGroupOf(std::string_view model) {
    for (const ModelGroup& entry : kModelTable)
        if (model == entry.name) return entry.group;
    return std::nullopt;
}

CameraInfo::CameraInfo(SiteInfo* parent, int64_t ch) : parent_(parent), ch_(ch) {
    char title[32];
    // ch counts from 0 and the title from 1, so ch 0 shows as "CH. 01".
    std::snprintf(title, sizeof title, "CH. %02lld", static_cast<long long>(ch + 1));
    title_ = title;
}

SiteInfo::SiteInfo()
    : siteName_(kDefaultName),
      siteIP_(kDefaultAddress),
      userID_(kDefaultUser),
      sitePort_(kDefaultPort),
      chString_(kDefaultChannels),
      model_(kDefaultModel) {
    prepareChArray();
    // The kind is given outright because modelNumber_ is still 0 here, which siteKindOfGroup would
    // turn into the qev kind, although the default model belongs to group 1.
    makeSite(kTalvexSiteKind);
}

template <typename F>
void SiteInfo::notify(F&& call) {
    // Iterates over a copy, so an observer may call addObserver from its callback without
    // invalidating the loop. lock() keeps each observer alive during its call and skips those
    // already gone.
    const auto observers = observers_;
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) call(*observer);
}

void SiteInfo::changed() {
    notify([this](SiteInfoObserver& o) { o.fieldsChanged(*this); });
}

void SiteInfo::addObserver(std::weak_ptr<SiteInfoObserver> observer) {
    // Expired entries are dropped only here. Duplicates are not looked for: an observer added
    // twice is called twice.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [](const auto& w) { return w.expired(); }),
                     observers_.end());
    observers_.push_back(std::move(observer));
}

void SiteInfo::setSiteName(std::string text) {
    siteName_ = std::move(text);
    changed();
}

void SiteInfo::setSiteIP(std::string text) {
    siteIP_ = std::move(text);
    changed();
}

void SiteInfo::setUserID(std::string text) {
    userID_ = std::move(text);
    changed();
}

void SiteInfo::setUserPassword(std::string text) {
    userPassword_ = std::move(text);
    passwordKnown_ = true;
    changed();
}

void SiteInfo::setSitePort(int64_t port) {
    sitePort_ = port;
    changed();
}

void SiteInfo::setChString(std::string text) {
    chString_ = std::move(text);
    // Rebuilt before changed(), so fieldsChanged already sees items that match the new text.
    prepareChArray();
    changed();
}

void SiteInfo::setModel(std::string text) {
    model_ = std::move(text);
    changed();
}

void SiteInfo::setModelNumber(int64_t group) {
    modelNumber_ = group;
    changed();
}

// Goes through the setters, so observers are told, a cleared "chString" also rebuilds the items,
// and a cleared "userPassword" marks the password as known.
void SiteInfo::setNilValueForKey(std::string_view key) {
    if (key == "siteName") {
        setSiteName(kDefaultName);
    } else if (key == "siteIP") {
        setSiteIP(kDefaultAddress);
    } else if (key == "userID") {
        setUserID(kDefaultUser);
    } else if (key == "sitePort") {
        setSitePort(kDefaultPort);
    } else if (key == "chString") {
        setChString(kDefaultChannels);
    } else if (key == "userPassword") {
        setUserPassword({});
    } else if (key == "model") {
        setModel({});
    }
}

void SiteInfo::getModelNumber() {
    if (auto group = modelGroupOf(model_)) modelNumber_ = *group;
}

// The result counts from 0, unlike the channel text: with "3,5", index 1 gives 4.
int64_t SiteInfo::getChannelAtIndex(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= chArray_.size()) return -1;
    return chArray_[static_cast<size_t>(index)]->ch();
}

void SiteInfo::prepareChArray() {
    ChannelList fresh;
    for (int64_t n : parseChannelText(chString_))
        fresh.push_back(std::make_unique<CameraInfo>(this, n - 1));
    // Views drop their rows of the old items before those are freed.
    notify([this](SiteInfoObserver& o) {
        o.channelsAboutToBeRemoved(*this, static_cast<int>(chArray_.size()));
    });
    // The old items move to a local and live until this method returns, so pointers to them still
    // hold during channelsRemoved.
    ChannelList old = std::move(chArray_);
    // A moved-from vector has no promised content; clearing it makes sure observers see an empty
    // list in channelsRemoved.
    chArray_.clear();
    notify([this](SiteInfoObserver& o) { o.channelsRemoved(*this); });
    notify([this, &fresh](SiteInfoObserver& o) {
        o.channelsAboutToBeInserted(*this, static_cast<int>(fresh.size()));
    });
    chArray_ = std::move(fresh);
    notify([this](SiteInfoObserver& o) { o.channelsInserted(*this); });
}

void SiteInfo::copyWith(const SiteInfo& other) {
    // Assigned directly instead of through the setters, so fieldsChanged is sent once, at the end,
    // when all fields agree. Channel observers are called earlier, from prepareChArray, before
    // makeSite has run.
    siteName_ = other.siteName_;
    siteIP_ = other.siteIP_;
    sitePort_ = other.sitePort_;
    userID_ = other.userID_;
    userPassword_ = other.userPassword_;
    passwordKnown_ = other.passwordKnown_;
    chString_ = other.chString_;
    model_ = other.model_;
    getModelNumber();
    prepareChArray();
    // Must follow getModelNumber, since the group picks the kind.
    makeSite(siteKindOfGroup(modelNumber_));
    setRenderFrame(nullptr);
    changed();
}

keyed_archive::Value SiteInfo::encodeWithCoder(const std::string* password) const {
    using keyed_archive::Value;
    keyed_archive::Object archive;
    archive.class_name = kSiteInfoClassName;
    archive.classes = {kSiteInfoClassName, "NSObject"};
    archive.set("SiteName", Value::string(siteName_));
    archive.set("SiteIP", Value::string(siteIP_));
    archive.set("SitePort", Value::integer(static_cast<int32_t>(sitePort_)));
    archive.set("UserID", Value::string(userID_));
    // The record's own userPassword_ is never written here; the caller decides. Null leaves the
    // key out, while an empty string still writes it.
    if (password) archive.set("UserPassword", Value::string(*password));
    archive.set("ChString", Value::string(chString_));
    archive.set("model", Value::string(model_));
    archive.set("modelNumber", Value::integer(static_cast<int32_t>(modelNumber_)));
    return Value::object(std::move(archive));
}

std::shared_ptr<SiteInfo> SiteInfo::initWithCoder(const keyed_archive::Object& archive,
                                                  std::string* error) {
    if (archive.class_name != kSiteInfoClassName) {
        if (error) *error = "object of class " + archive.class_name + " in place of a site";
        return nullptr;
    }
    auto record = create();
    // The first key of a wrong type stops the chain with its error text, and the half-read record
    // is dropped. An absent text key overwrites the default from create() with an empty string.
    if (!read_text(archive, "SiteName", &record->siteName_, error) ||
        !read_text(archive, "SiteIP", &record->siteIP_, error) ||
        !read_int32(archive, "SitePort", &record->sitePort_, error) ||
        !read_text(archive, "UserID", &record->userID_, error) ||
        !read_text(archive, "ChString", &record->chString_, error) ||
        !read_text(archive, "model", &record->model_, error) ||
        !read_int32(archive, "modelNumber", &record->modelNumber_, error))
        return nullptr;
    // Not read through read_text, because an absent key must stay distinct from an empty password:
    // archivePassword_ is set only when the key holds a text, even an empty one.
    const keyed_archive::Value* password = archive.find("UserPassword");
    if (password && !password->is_null()) {
        const std::string* text = password->as_string();
        if (!text) {
            if (error) *error = "UserPassword is not a text";
            return nullptr;
        }
        record->userPassword_ = *text;
        record->archivePassword_ = *text;
    }
    // The table wins over the archived number: "Varlo480" stored with 0 becomes 1. The stored
    // number counts only for a name outside the table.
    record->getModelNumber();
    // Only an empty text gets the default. One that names no existing channel, such as "20", stays
    // and gives no items.
    if (record->chString_.empty()) record->chString_ = kDefaultChannels;
    record->prepareChArray();
    record->makeSite(siteKindOfGroup(record->modelNumber_));
    return record;
}

/*
 * Translates between keyed-archive bytes and site lists or drag data, and reads a font
 * description. The decoders let keyed_archive::decode parse the bytes, check the shape of the root
 * and give up the whole result at the first element that does not fit. The encoders wrap records
 * in the root array their decoders expect. A decoded drag record is a new object, so matchDrop()
 * finds its list entry by comparing fields, not pointers.
 */
#include "app/sitelist/site_archive.h"

namespace {

using keyed_archive::Value;

constexpr char kFontClassName[] = "NSFont";

SiteInfoPtr record_of(const Value& value, std::string* error) {
    const keyed_archive::Object* object = value.as_object();
    if (!object) {
        if (error) *error = "list element is not a site record";
        return nullptr;
    }
    return SiteInfo::initWithCoder(*object, error);
}

}  // namespace

// An empty root array gives an empty vector, a valid list; nullopt is kept for damage, and
// SiteListFile::load() sets the file aside only for the latter.
std::optional<std::vector<SiteInfoPtr>> decodeSiteList(const std::vector<uint8_t>& bytes,
                                                       std::string* error) {
    const std::optional<Value> root = keyed_archive::decode(bytes, error);
    if (!root) return std::nullopt;
    const std::vector<Value>* items = root->as_array();
    if (!items) {
        if (error) *error = "root is not a list";
        return std::nullopt;
    }
    std::vector<SiteInfoPtr> records;
    for (const Value& item : *items) {
        SiteInfoPtr record = record_of(item, error);
        if (!record) return std::nullopt;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<uint8_t> encodeSiteList(
    const std::vector<SiteInfoPtr>& records,
    const std::function<const std::string*(const SiteInfo&)>& passwordFor) {
    std::vector<Value> items;
    // The function itself may be empty, and calling it then would throw; that case means no
    // password for each record.
    for (const SiteInfoPtr& record : records)
        items.push_back(record->encodeWithCoder(passwordFor ? passwordFor(*record) : nullptr));
    return keyed_archive::encode(Value::array(std::move(items)));
}

std::vector<uint8_t> encodeDragData(const SiteInfo& record, std::optional<int64_t> channel) {
    std::vector<Value> items{record.encodeWithCoder(nullptr)};
    if (channel) items.push_back(Value::integer(*channel));
    return keyed_archive::encode(Value::array(std::move(items)));
}

std::optional<DragData> decodeDragData(const std::vector<uint8_t>& bytes, std::string* error) {
    const std::optional<Value> root = keyed_archive::decode(bytes, error);
    if (!root) return std::nullopt;
    const std::vector<Value>* items = root->as_array();
    if (!items || items->empty() || items->size() > 2) {
        if (error) *error = "drag data is not [site] or [site, channel]";
        return std::nullopt;
    }
    DragData drag;
    drag.record = record_of(items->front(), error);
    if (!drag.record) return std::nullopt;
    if (items->size() == 2) {
        // A second element that is no integer fails the decode. Ignoring it would turn a channel
        // drag into a drag of the whole site, which is how matchDrop() reads an absent channel.
        drag.channel = (*items)[1].as_integer();
        if (!drag.channel) {
            if (error) *error = "channel of the drag data is not an integer";
            return std::nullopt;
        }
    }
    return drag;
}

bool sameSite(const SiteInfo& a, const SiteInfo& b) {
    return a.siteName() == b.siteName() && a.siteIP() == b.siteIP() &&
           a.sitePort() == b.sitePort() && a.userID() == b.userID() && a.chString() == b.chString();
}

std::optional<DropTarget> matchDrop(const std::vector<SiteInfoPtr>& list, const DragData& drag) {
    if (!drag.record) return std::nullopt;
    for (const SiteInfoPtr& entry : list) {
        if (!sameSite(*entry, *drag.record)) continue;
        if (!drag.channel) return DropTarget{entry, nullptr};
        // For channel 3, an equal entry with only items 1 and 2 does not end the search; a later
        // equal entry with item 3 is still found. The item returned is a bare pointer into
        // chArray(), usable only while that item exists.
        for (const auto& item : entry->chArray())
            if (item->ch() == *drag.channel) return DropTarget{entry, item.get()};
    }
    return std::nullopt;
}

std::optional<FontSpec> decodeFontArchive(const std::vector<uint8_t>& bytes) {
    const std::optional<Value> root = keyed_archive::decode(bytes);
    if (!root) return std::nullopt;
    const keyed_archive::Object* font = root->as_object();
    if (!font || font->class_name != kFontClassName) return std::nullopt;
    const Value* name = font->find("NSName");
    const Value* size = font->find("NSSize");
    // Each pointer is tested before its value is read, so a missing field and one of the wrong
    // type both end in nullopt.
    if (!name || !name->as_string() || !size || !size->as_real()) return std::nullopt;
    return FontSpec{*name->as_string(), *size->as_real()};
}

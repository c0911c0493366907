// The archived forms built on the site record: the site list file's content, the drag
// data between the outline and the tiles, and the font default. All of it is outside
// input and goes through the strict keyed-archive reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/record/site_info.h"

// Reads the root list of site records; nothing when the archive or a record is damaged.
std::optional<std::vector<SiteInfoPtr>> decodeSiteList(const std::vector<uint8_t>& bytes,
                                                       std::string* error = nullptr);
// `passwordFor` names the password to keep under "UserPassword", or null for none.
std::vector<uint8_t> encodeSiteList(
    const std::vector<SiteInfoPtr>& records,
    const std::function<const std::string*(const SiteInfo&)>& passwordFor);

// The pasteboard type of dragged sites and channels.
inline constexpr char kDragType[] = "Corvanta";

// [record] for a dragged site, [record, channel] for a dragged channel item. The
// record carries no password: drops are matched on the other fields.
struct DragData {
    SiteInfoPtr record;
    std::optional<int64_t> channel;
};
std::vector<uint8_t> encodeDragData(const SiteInfo& record, std::optional<int64_t> channel);
std::optional<DragData> decodeDragData(const std::vector<uint8_t>& bytes,
                                       std::string* error = nullptr);

// Equal name, address, port, user and channel text.
bool sameSite(const SiteInfo& a, const SiteInfo& b);

// What a drop connects: a whole list entry (item null) or one channel item of it.
struct DropTarget {
    SiteInfoPtr entry;
    const CameraInfo* item = nullptr;
};
// The first matching entry; for a channel, the first matching entry that has an item
// of that channel, and its first such item.
std::optional<DropTarget> matchDrop(const std::vector<SiteInfoPtr>& list, const DragData& drag);

// The font default: a keyed archive of a font object (family name and point size).
struct FontSpec {
    std::string name;
    double size = 0;
};
std::optional<FontSpec> decodeFontArchive(const std::vector<uint8_t>& bytes);

/*
 * Presents shared site records to Qt views, as a two-level tree of sites and channels that can be
 * dragged from, and as a flat table. Each model registers a relay with its records; a change
 * notice comes back through the relay, is matched to a row by searching the list, and leaves as a
 * Qt model signal. In the tree the internal pointer of an index tells the levels apart: null for a
 * site, the owning record for a channel. A new list also gets a new relay, inside the same model
 * reset.
 */
#include "app/sitelist/site_list_model.h"

#include <QMimeData>

#include "app/sitelist/site_archive.h"

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Matches by address, not by content: two records with equal fields stay apart, and -1 means the
// record is not in the list.
int row_in(const std::vector<SiteInfoPtr>& sites, const SiteInfo& record) {
    for (size_t i = 0; i < sites.size(); ++i)
        if (sites[i].get() == &record) return static_cast<int>(i);
    return -1;
}

}  // namespace

SiteListModel::SiteListModel(QObject* parent) : QAbstractItemModel(parent) {}

void SiteListModel::setSites(std::vector<SiteInfoPtr> sites) {
    beginResetModel();
    sites_ = std::move(sites);
    // sites_ must hold the new list by now, since listen registers the relay with the records
    // found there.
    listen();
    endResetModel();
}

void SiteListModel::listen() {
    // A fresh relay: the records forget the old one when it goes.
    relay_ = std::make_shared<SiteInfoRelay>();
    relay_->onFields = [this](SiteInfo& record) {
        const int row = rowOf(record);
        if (row >= 0) emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    };
    relay_->onAboutToRemove = [this](SiteInfo& record, int count) {
        const int row = rowOf(record);
        // Qt needs a range whose last row is not before its first: 4 channels give rows 0 to 3,
        // while a count of 0 would give 0 to -1.
        if (row < 0 || count <= 0) return;
        beginRemoveRows(index(row, 0), 0, count - 1);
        removing_ = true;
    };
    relay_->onRemoved = [this](SiteInfo&) {
        // An end call must pair with a begin call, so this does nothing when the notice before it
        // was skipped for an unlisted record or a zero count.
        if (!removing_) return;
        removing_ = false;
        endRemoveRows();
    };
    relay_->onAboutToInsert = [this](SiteInfo& record, int count) {
        const int row = rowOf(record);
        if (row < 0 || count <= 0) return;
        beginInsertRows(index(row, 0), 0, count - 1);
        inserting_ = true;
    };
    relay_->onInserted = [this](SiteInfo&) {
        if (!inserting_) return;
        inserting_ = false;
        endInsertRows();
    };
    for (const SiteInfoPtr& record : sites_) record->addObserver(relay_);
}

int SiteListModel::rowOf(const SiteInfo& record) const {
    return row_in(sites_, record);
}

SiteInfoPtr SiteListModel::recordAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // The stored pointer is only compared with the addresses in the list, so an index whose record
    // has been dropped gives null.
    if (auto* owner = static_cast<SiteInfo*>(index.internalPointer())) {
        const int row = rowOf(*owner);
        return row < 0 ? nullptr : sites_[static_cast<size_t>(row)];
    }
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= sites_.size()) return nullptr;
    return sites_[static_cast<size_t>(index.row())];
}

// The result points at an item held by the record's channel array; use it at once and do not keep
// it past a change of the channels.
const CameraInfo* SiteListModel::channelAt(const QModelIndex& index) const {
    if (!index.isValid() || !index.internalPointer()) return nullptr;
    const SiteInfoPtr record = recordAt(index);
    if (!record || index.row() < 0 || index.row() >= record->get_channel_cnt()) return nullptr;
    return record->chArray()[static_cast<size_t>(index.row())].get();
}

QModelIndex SiteListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid()) {
        if (static_cast<size_t>(row) >= sites_.size()) return {};
        return createIndex(row, column, nullptr);
    }
    if (parent.internalPointer()) return {};
    const SiteInfoPtr record = recordAt(parent);
    if (!record || row >= record->get_channel_cnt()) return {};
    // A channel row carries its record; the item is looked up by row when used.
    return createIndex(row, column, record.get());
}

QModelIndex SiteListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer()) return {};
    const int row = rowOf(*static_cast<SiteInfo*>(child.internalPointer()));
    // Qt expects a parent in column 0, whichever column the child is in; rowCount gives children
    // to that column alone.
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int SiteListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(sites_.size());
    if (parent.internalPointer() || parent.column() != 0) return 0;
    const SiteInfoPtr record = recordAt(parent);
    return record ? static_cast<int>(record->get_channel_cnt()) : 0;
}

int SiteListModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole) return {};
    const SiteInfoPtr record = recordAt(index);
    if (!record) return {};
    const CameraInfo* item = channelAt(index);
    // A channel row past the record's current count has no item; without this check it would be
    // shown as a site, with the site's name.
    if (index.internalPointer() && !item) return {};
    if (index.column() == DescColumn) return item ? QString() : qs(record->siteIP());
    return item ? qs(item->title()) : qs(record->siteName());
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == NameColumn) return QStringLiteral("Site");
    if (section == DescColumn) return QStringLiteral("Address");
    return {};
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList SiteListModel::mimeTypes() const {
    return {QString::fromLatin1(kDragType)};
}

QMimeData* SiteListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    const QModelIndex first = indexes.first();
    const SiteInfoPtr record = recordAt(first);
    if (!record) return nullptr;
    // Stays empty when a site row is dragged; for a channel row it takes the item's ch() and not
    // the row number.
    std::optional<int64_t> channel;
    if (first.internalPointer()) {
        const CameraInfo* item = channelAt(first);
        if (!item) return nullptr;
        channel = item->ch();
    }
    const std::vector<uint8_t> bytes = encodeDragData(*record, channel);
    auto* data = new QMimeData;
    // QByteArray copies the bytes here, so the vector may end with this method. The caller owns
    // the returned object.
    data->setData(QString::fromLatin1(kDragType),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size())));
    return data;
}

SiteTableModel::SiteTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void SiteTableModel::follow(SiteInfo& record) {
    if (!relay_) {
        relay_ = std::make_shared<SiteInfoRelay>();
        // Field changes are enough here: the table has no channel rows, and one relay serves all
        // its records.
        relay_->onFields = [this](SiteInfo& changed) {
            const int row = row_in(sites_, changed);
            if (row >= 0) emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        };
    }
    record.addObserver(relay_);
}

void SiteTableModel::setSites(std::vector<SiteInfoPtr> sites) {
    beginResetModel();
    sites_ = std::move(sites);
    // Dropped first so that follow builds a new relay; records left out of the new list then no
    // longer reach this model.
    relay_.reset();
    for (const SiteInfoPtr& record : sites_) follow(*record);
    endResetModel();
}

void SiteTableModel::append(SiteInfoPtr record) {
    const int row = static_cast<int>(sites_.size());
    beginInsertRows({}, row, row);
    // Must come before the push, since the move leaves record empty.
    follow(*record);
    sites_.push_back(std::move(record));
    endInsertRows();
}

void SiteTableModel::removeAt(int row) {
    if (row < 0 || static_cast<size_t>(row) >= sites_.size()) return;
    beginRemoveRows({}, row, row);
    // The removed record may still report to the relay, but row_in gives -1 for a record not in
    // the list and nothing is emitted.
    sites_.erase(sites_.begin() + row);
    endRemoveRows();
}

int SiteTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(sites_.size());
}

int SiteTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SiteTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const SiteInfo& r = *sites_[static_cast<size_t>(index.row())];
    switch (index.column()) {
        case Name:
            return qs(r.siteName());
        case Address:
            return qs(r.siteIP());
        case Port:
            return QString::number(r.sitePort());
        case User:
            return qs(r.userID());
        case Channels:
            return qs(r.chString());
        case Model:
            return qs(r.model());
        default:
            return {};
    }
}

QVariant SiteTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Indexed by Column, so the order must follow that enum.
    static const char* const kTitles[ColumnCount] = {"Name", "Address",  "Port",
                                                     "User", "Channels", "Model"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(kTitles[section]);
}

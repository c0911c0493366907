// Item models over shared site records: the outline's tree of sites and their channel
// items (with its drag source), and the editor's flat table of sites. Both follow the
// records they show, so a field or channel text edited anywhere updates them at once
// and no view keeps rows of freed channel items. Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <vector>

#include "app/record/site_info.h"

// Forwards a record's changes to callbacks; a model keeps one alive while it listens
// and drops it to stop listening.
class SiteInfoRelay : public SiteInfoObserver {
  public:
    std::function<void(SiteInfo&)> onFields;
    std::function<void(SiteInfo&, int)> onAboutToRemove;
    std::function<void(SiteInfo&)> onRemoved;
    std::function<void(SiteInfo&, int)> onAboutToInsert;
    std::function<void(SiteInfo&)> onInserted;

    void fieldsChanged(SiteInfo& s) override {
        if (onFields) onFields(s);
    }
    void channelsAboutToBeRemoved(SiteInfo& s, int n) override {
        if (onAboutToRemove) onAboutToRemove(s, n);
    }
    void channelsRemoved(SiteInfo& s) override {
        if (onRemoved) onRemoved(s);
    }
    void channelsAboutToBeInserted(SiteInfo& s, int n) override {
        if (onAboutToInsert) onAboutToInsert(s, n);
    }
    void channelsInserted(SiteInfo& s) override {
        if (onInserted) onInserted(s);
    }
};

// The outline's data: sites at the top level, their channel items below.
class SiteListModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Column { NameColumn = 0, DescColumn = 1, ColumnCount = 2 };
    // Column identifiers; the second is the address column.
    static constexpr const char* kColumnIds[ColumnCount] = {"siteName", "siteInfoDesc"};

    explicit SiteListModel(QObject* parent = nullptr);

    // Shows a new list (the outline reloads with all its children).
    void setSites(std::vector<SiteInfoPtr> sites);
    const std::vector<SiteInfoPtr>& sites() const { return sites_; }

    // The record a row stands for (its own or its channel item's parent), and the channel
    // item of a channel row.
    SiteInfoPtr recordAt(const QModelIndex& index) const;
    const CameraInfo* channelAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drag source: the drag data of the first index, under the type "Corvanta".
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }

  private:
    int rowOf(const SiteInfo& record) const;
    void listen();

    std::vector<SiteInfoPtr> sites_;
    std::shared_ptr<SiteInfoRelay> relay_;
    bool removing_ = false;
    bool inserting_ = false;
};

// The editor's table: one row per site of the editor's own list.
class SiteTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Name, Address, Port, User, Channels, Model, ColumnCount };

    explicit SiteTableModel(QObject* parent = nullptr);

    void setSites(std::vector<SiteInfoPtr> sites);
    const std::vector<SiteInfoPtr>& sites() const { return sites_; }
    void append(SiteInfoPtr record);
    void removeAt(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    void follow(SiteInfo& record);

    std::vector<SiteInfoPtr> sites_;
    std::shared_ptr<SiteInfoRelay> relay_;
};

// The drag data between the outline and the tiles, and matching a drop back to the list.
// (Dropping on a tile and seeing it connect needs the video grid; here the drag data the
// outline produces and its decoding stand for it.)
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>

#include "app/sitelist/site_archive.h"
#include "app/sitelist/site_list_model.h"
#include "app/sitelist/site_list_outline_view.h"
#include "support/qt_app.h"
#include "support/site_list_fixtures.h"

namespace {

// Only these four fields are set, so a record from here keeps the password and model that create()
// gives it unless a test changes them.
SiteInfoPtr site(const char* name, const char* ip, int64_t port, const char* ch) {
    auto s = SiteInfo::create();
    s->setSiteName(name);
    s->setSiteIP(ip);
    s->setSitePort(port);
    s->setChString(ch);
    return s;
}

// QMimeData::data() gives an empty array for a format it does not hold, so missing drag data
// arrives here as an empty vector, not as an error.
std::vector<uint8_t> bytesOf(const QMimeData* data) {
    const QByteArray b = data->data(kDragType);
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace

TEST(SiteDrag, OutlineDragDataForASiteAndAChannel) {
    ensureQtApp();
    SiteListFixtures fx;
    SiteListModel model;
    auto home = site("home", "10.0.0.5", 8000, "1-4");
    // Gives the UserPassword check below something to catch: a record that never had a password
    // would pass it for nothing.
    home->setUserPassword("secret");
    model.setSites({home});
    EXPECT_EQ(model.mimeTypes(), QStringList{"Corvanta"});

    const QModelIndex siteRow = model.index(0, 0);
    // The caller owns what mimeData() returns, so each result goes straight into a unique_ptr.
    std::unique_ptr<QMimeData> siteData(model.mimeData({siteRow}));
    ASSERT_TRUE(siteData);
    ASSERT_TRUE(siteData->hasFormat("Corvanta"));
    // Read through the fixture's dump instead of decodeDragData, so the layout itself is checked
    // and a mistake shared by writer and decoder would still show.
    QJsonArray list = SiteListFixtures::dumpBytes(bytesOf(siteData.get()), fx.dir()).array();
    ASSERT_EQ(list.size(), 1);
    QJsonObject r = list[0].toObject();
    EXPECT_EQ(r["$class"].toString(), "SiteInfo");
    EXPECT_EQ(r["SiteName"].toString(), "home");
    EXPECT_EQ(r["SitePort"].toInt(), 8000);
    EXPECT_FALSE(r.contains("UserPassword"));

    // CH. 03 of the site: [the site record, 2].
    const QModelIndex ch3 = model.index(2, 0, siteRow);
    // The label counts from one and the dragged number from zero: row 2 reads CH. 03 and travels
    // as 2.
    EXPECT_EQ(model.data(ch3).toString(), "CH. 03");
    std::unique_ptr<QMimeData> chData(model.mimeData({ch3}));
    ASSERT_TRUE(chData);
    list = SiteListFixtures::dumpBytes(bytesOf(chData.get()), fx.dir()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject()["SiteName"].toString(), "home");
    EXPECT_EQ(list[1].toInt(), 2);

    // The same bytes through the real decoder. The password comes out empty because the data never
    // carried it.
    const auto drag = decodeDragData(bytesOf(chData.get()));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->channel, std::optional<int64_t>(2));
    EXPECT_EQ(drag->record->siteName(), "home");
    EXPECT_EQ(drag->record->userPassword(), "");

    // With nothing usable to drag the result is null, both for no indexes and for a single invalid
    // one.
    EXPECT_EQ(model.mimeData({}), nullptr);
    EXPECT_EQ(model.mimeData({QModelIndex()}), nullptr);
}

TEST(SiteDrag, DragDataFromAnIndependentWriter) {
    SiteListFixtures fx;
    auto d = decodeDragData(fx.bytes("drag_site.bin"));
    ASSERT_TRUE(d);
    // A whole site is told by an empty optional. No number could stand for it as plainly, since 0
    // is already the first channel.
    EXPECT_FALSE(d->channel);
    EXPECT_EQ(d->record->siteIP(), "10.0.0.5");
    d = decodeDragData(fx.bytes("drag_channel.bin"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channel, std::optional<int64_t>(2));
    for (const char* bad : {"drag_bad_channel.bin", "drag_too_long.bin", "empty_list.lst",
                            "bad_truncated.lst", "bad_element.lst"})
        EXPECT_FALSE(decodeDragData(fx.bytes(bad))) << bad;
}

TEST(SiteDrag, DropMatchesOnTheNonSecretFields) {
    auto a = site("home", "10.0.0.5", 8000, "1-4");
    // Differs from the next record only in its port and stands before it in the list, so a match
    // that ignored the port would return this one for both.
    auto portOnly = site("home", "10.0.0.5", 8001, "1-4");
    auto fewer = site("twin", "10.0.0.6", 80, "1,2");
    auto more = site("twin", "10.0.0.6", 80, "1,2");
    more->setUserPassword("differs");  // passwords take no part
    const std::vector<SiteInfoPtr> list{portOnly, a, fewer, more};

    struct Case {
        SiteInfoPtr dragged;
        std::optional<int64_t> channel;
        SiteInfoPtr entry;
        int64_t ch;  // -1: the whole site
    };
    // The copy is a new object, so a match has to come from the field values and cannot come from
    // comparing pointers. Its password is blanked because drag data has none.
    auto copyOf = [](const SiteInfoPtr& s) {
        auto c = SiteInfo::create();
        c->copyWith(*s);
        c->setUserPassword("");
        return c;
    };
    // Channels count from zero, so "1-4" holds 0 to 3: a drag of 3 finds the last one, while 7
    // fails outright and does not fall back to the whole site. The records named "twin" agree in
    // all four fields, so the earlier one wins. Port 8002 and the name "HOME" each miss by one
    // field, which shows that names are compared with their case.
    const Case cases[] = {
        {copyOf(a), std::nullopt, a, -1},
        {copyOf(a), 3, a, 3},
        {copyOf(portOnly), std::nullopt, portOnly, -1},
        {copyOf(fewer), std::nullopt, fewer, -1},  // first match
        {copyOf(fewer), 1, fewer, 1},
        {site("home", "10.0.0.5", 8002, "1-4"), std::nullopt, nullptr, -1},
        {copyOf(a), 7, nullptr, -1},  // no entry has channel 7
        {site("HOME", "10.0.0.5", 8000, "1-4"), std::nullopt, nullptr, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto target = matchDrop(list, DragData{c.dragged, c.channel});
        // A null entry means no match is expected, and the loop moves on before anything reads the
        // empty target.
        if (!c.entry) {
            EXPECT_FALSE(target) << i;
            continue;
        }
        ASSERT_TRUE(target) << i;
        EXPECT_EQ(target->entry, c.entry) << i;
        if (c.ch < 0) {
            // A null item marks a drop of the whole site; a channel drop points to the channel's
            // own item.
            EXPECT_EQ(target->item, nullptr) << i;
        } else {
            ASSERT_NE(target->item, nullptr) << i;
            EXPECT_EQ(target->item->ch(), c.ch) << i;
        }
    }
}

TEST(SiteDrag, OutlineSelectsTheDraggedRowAloneAndRefusesNoRow) {
    ensureQtApp();
    SiteListModel model;
    model.setSites({site("a", "h1", 1, "1-2"), site("b", "h2", 2, "1-2")});
    SiteListOutlineView view;
    view.setModel(&model);
    view.expandAll();
    EXPECT_EQ(view.prepareDrag(), nullptr);  // no current item

    // Extended selection lets selectAll() mark many rows, so prepareDrag() has something to cut
    // down to one.
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.selectAll();
    const QModelIndex channel = model.index(1, 0, model.index(1, 0));
    // NoUpdate moves the current index and leaves the selection as it is, so at the start of the
    // drag the channel is just one selected row among several.
    view.selectionModel()->setCurrentIndex(channel, QItemSelectionModel::NoUpdate);
    std::unique_ptr<QMimeData> data(view.prepareDrag());
    ASSERT_TRUE(data);
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], channel);
    const auto drag = decodeDragData(bytesOf(data.get()));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->record->siteName(), "b");
    EXPECT_EQ(drag->channel, std::optional<int64_t>(1));
    // The outline is only a source of drags: the view takes no drops and the model offers no drop
    // action.
    EXPECT_FALSE(view.acceptDrops());
    EXPECT_EQ(model.supportedDropActions(), Qt::IgnoreAction);
}

/*
 * Checks how a site record turns its channel text into child items, which values a new or cleared
 * record holds, how the model name picks a group number, and what copying and archiving carry
 * over. The parser yields channel numbers, the record builds one item per number, and the count,
 * titles and index lookups follow from those items. Setting new text rebuilds the list, and
 * observers hear of the removal and the insertion separately. The group number is stored beside
 * the model name, so the two can disagree until the group is computed.
 */
#include "app/record/site_info.h"

#include <gtest/gtest.h>

#include "app/sitelist/site_archive.h"

namespace {

std::vector<std::string> titles(const SiteInfo& r) {
    std::vector<std::string> out;
    for (const auto& item : r.chArray()) out.push_back(item->title());
    return out;
}

}  // namespace

TEST(SiteInfoChannels, ChannelTextGivesItemsInTextOrder) {
    struct Case {
        const char* text;
        std::vector<int64_t> numbers;
    };
    const std::vector<int64_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Ranges are cut to 1..16, so "0-20" gives all sixteen, while single numbers outside, as in
    // "17,0", give nothing. A falling range such as "8-5" is empty, "3,3" keeps its repeat, and
    // "1-3-5" runs from 1 to 5 without doubling the 3.
    const Case cases[] = {
        {"1-16", all},
        {"1,3,5-8", {1, 3, 5, 6, 7, 8}},
        {"8-5", {}},
        {"1-3-5", {1, 2, 3, 4, 5}},
        {"1,,3", {1, 3}},
        {"0-20", all},
        {"3,3", {3, 3}},
        {"1-99999999999", all},
        {"-99999999999-99999999999", all},
        {"99999999999999999999999-1", {}},
        {" 2, +4 ,x,5x", {2, 4, 5}},
        {"17,0", {}},
        {"-3", {1, 2, 3}},  // the first part is empty: 0, cut to 1
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseChannelText(c.text), c.numbers) << c.text;
}

TEST(SiteInfoChannels, ItemsCarryTitleChannelAndParent) {
    SiteInfo r;
    r.setChString("1,3,5-8");
    EXPECT_EQ(titles(r), (std::vector<std::string>{"CH. 01", "CH. 03", "CH. 05", "CH. 06", "CH. 07",
                                                   "CH. 08"}));
    EXPECT_EQ(r.get_channel_cnt(), 6);
    // The lookup gives a zero-based channel, one less than the number in the title: index 1 holds
    // "CH. 03" and returns 2. An index off either end returns -1.
    EXPECT_EQ(r.getChannelAtIndex(1), 2);
    EXPECT_EQ(r.chArray()[0]->parent(), &r);
    EXPECT_EQ(r.getChannelAtIndex(6), -1);
    EXPECT_EQ(r.getChannelAtIndex(-1), -1);
    r.setChString("16");
    EXPECT_EQ(titles(r), std::vector<std::string>{"CH. 16"});
    EXPECT_EQ(r.getChannelAtIndex(0), 15);
}

TEST(SiteInfoDefaults, NewRecordAndClearedFields) {
    SiteInfo r;
    EXPECT_EQ(r.siteName(), "new site");
    EXPECT_EQ(r.siteIP(), "192.168.0.1");
    EXPECT_EQ(r.userID(), "admin");
    EXPECT_EQ(r.userPassword(), "");
    EXPECT_EQ(r.sitePort(), 80);
    EXPECT_EQ(r.chString(), "1-16");
    EXPECT_EQ(r.get_channel_cnt(), 16);
    EXPECT_EQ(r.model(), "Varlo480/960");
    // The default model name belongs to group 1 in the model table, yet a fresh record holds 0,
    // because construction does not compute the group.
    EXPECT_EQ(r.modelNumber(), 0);

    r.setSiteName("x");
    r.setSiteIP("x");
    r.setUserID("x");
    r.setSitePort(1);
    r.setChString("2");
    r.setUserPassword("pw");
    r.setModel("VarloIP");
    // The fields were all changed above so that a reset shows. Clearing restores the defaults
    // except for the model, which becomes empty instead of "Varlo480/960"; an unknown key is
    // passed over.
    for (const char* key : {"siteName", "siteIP", "userID", "sitePort", "chString", "userPassword",
                            "model", "unknown"})
        r.setNilValueForKey(key);
    EXPECT_EQ(r.siteName(), "new site");
    EXPECT_EQ(r.siteIP(), "192.168.0.1");
    EXPECT_EQ(r.userID(), "admin");
    EXPECT_EQ(r.sitePort(), 80);
    EXPECT_EQ(r.chString(), "1-16");
    EXPECT_EQ(r.get_channel_cnt(), 16);
    EXPECT_EQ(r.userPassword(), "");
    EXPECT_EQ(r.model(), "");
}

TEST(SiteInfoModel, GroupFromTheModelTable) {
    struct Case {
        const char* model;
        int64_t stored;
        int64_t group;
    };
    // Where the name is in the table, the stored number differs from the expected group, so a pass
    // proves it was overwritten. Where the name is not found, the two are equal: the old number
    // must survive. Case matters, so "varlo" keeps its 2.
    const Case cases[] = {
        {"Varlo", 2, 0},
        {"Varlo480", 0, 1},
        {"VarloIP", 0, 2},
        {"NVR", 1, 2},
        {"Varlo480/960", 0, 1},
        {"Ombrel 240/200", 1, 0},
        {"Drennic-Varlo480D", 0, 1},
        {"varlo", 2, 2},
        {"VARLOIP", 1, 1},
        {"Unknown", 2, 2},
        {"", 1, 1},
    };
    for (const Case& c : cases) {
        SiteInfo r;
        r.setModel(c.model);
        r.setModelNumber(c.stored);
        // Called for its side effect: it writes the group into the field that modelNumber() reads.
        r.getModelNumber();
        EXPECT_EQ(r.modelNumber(), c.group) << c.model;
    }
}

TEST(SiteInfoCopy, CopiesEditedFieldsAndRecomputes) {
    SiteInfo from;
    from.setSiteName("a");
    from.setSiteIP("10.1.1.1");
    from.setSitePort(9000);
    from.setUserID("u");
    from.setUserPassword("p");
    from.setChString("2-3");
    from.setModel("VarloIP");
    SiteInfo to;
    to.copyWith(from);
    EXPECT_EQ(to.siteName(), "a");
    EXPECT_EQ(to.siteIP(), "10.1.1.1");
    EXPECT_EQ(to.sitePort(), 9000);
    EXPECT_EQ(to.userID(), "u");
    EXPECT_EQ(to.userPassword(), "p");
    EXPECT_EQ(to.chString(), "2-3");
    EXPECT_EQ(to.modelNumber(), 2);
    ASSERT_EQ(to.get_channel_cnt(), 2);
    // Copied items must belong to the target; a parent still pointing at the source would dangle
    // once that record is gone.
    EXPECT_EQ(to.chArray()[0]->parent(), &to);
}

TEST(SiteInfoArchive, KeysTypesAndReadBack) {
    SiteInfo r;
    r.setSiteName("n");
    // The archive keeps the low 32 bits of the port: 7 * 2^32 + 554 is written as 554.
    r.setSitePort((int64_t{7} << 32) + 554);
    const std::string password = "pw";
    const keyed_archive::Value v = r.encodeWithCoder(&password);
    const keyed_archive::Object* o = v.as_object();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->class_name, "SiteInfo");
    std::vector<std::string> keys;
    for (const auto& [k, value] : o->fields) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"SiteName", "SiteIP", "SitePort", "UserID",
                                              "UserPassword", "ChString", "model", "modelNumber"}));
    EXPECT_EQ(o->find("SitePort")->as_integer(), 554);
    // A null password leaves the key out altogether, which differs from storing an empty string.
    EXPECT_EQ(r.encodeWithCoder(nullptr).as_object()->find("UserPassword"), nullptr);

    // A new record stores group 0 and reads back with the group of its name.
    const auto back = SiteInfo::initWithCoder(*o, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(o->find("modelNumber")->as_integer(), 0);
    EXPECT_EQ(back->modelNumber(), 1);
    EXPECT_EQ(back->userPassword(), "pw");
    EXPECT_EQ(back->archivePassword(), std::optional<std::string>("pw"));
    EXPECT_EQ(back->sitePort(), 554);
}

TEST(SiteInfoObservers, ChannelRebuildIsAnnouncedAroundTheChange) {
    // Logs the channel count seen inside each callback, which shows whether the list had already
    // changed when the observer was told.
    struct Log : SiteInfoObserver {
        std::vector<std::string> events;
        void fieldsChanged(SiteInfo&) override { events.push_back("fields"); }
        void channelsAboutToBeRemoved(SiteInfo& r, int n) override {
            events.push_back("-" + std::to_string(n) + "/" + std::to_string(r.get_channel_cnt()));
        }
        void channelsRemoved(SiteInfo& r) override {
            events.push_back("removed/" + std::to_string(r.get_channel_cnt()));
        }
        void channelsAboutToBeInserted(SiteInfo& r, int n) override {
            events.push_back("+" + std::to_string(n) + "/" + std::to_string(r.get_channel_cnt()));
        }
        void channelsInserted(SiteInfo& r) override {
            events.push_back("inserted/" + std::to_string(r.get_channel_cnt()));
        }
    };
    SiteInfo r;
    auto log = std::make_shared<Log>();
    r.addObserver(log);
    r.setChString("1-3");
    // The record starts with 16 channels: they are announced while still present, gone at
    // "removed/0", then three are announced at count 0 and present at "inserted/3". The general
    // field notice comes last.
    EXPECT_EQ(log->events,
              (std::vector<std::string>{"-16/16", "removed/0", "+3/0", "inserted/3", "fields"}));
    log->events.clear();
    // The record must not keep its observers alive: dropping the test's own pointer has to destroy
    // the log.
    std::weak_ptr<Log> gone = log;
    log.reset();
    r.setSiteName("x");  // an observer that went is skipped
    EXPECT_TRUE(gone.expired());
}

#include "app/sitelist/keyed_archive.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "app/sitelist/site_archive.h"
#include "support/site_list_fixtures.h"

using keyed_archive::Value;

namespace {

const SiteListFixtures& fixtures() {
    static SiteListFixtures f;
    return f;
}

}  // namespace

TEST(KeyedArchiveRead, SiteListsFromAnIndependentWriter) {
    struct Case {
        const char* file;
        size_t sites;
    };
    for (const Case& c :
         {Case{"plain.lst", 2}, Case{"passwords.lst", 2}, Case{"unknown_keys.lst", 1},
          Case{"string_forms.lst", 3}, Case{"empty_ch.lst", 2}, Case{"models.lst", 3},
          Case{"null_fields.lst", 1}, Case{"huge_range.lst", 1}, Case{"empty_list.lst", 0}}) {
        std::string error;
        const auto sites = decodeSiteList(fixtures().bytes(c.file), &error);
        ASSERT_TRUE(sites) << c.file << ": " << error;
        EXPECT_EQ(sites->size(), c.sites) << c.file;
    }
}

TEST(KeyedArchiveRead, DamagedArchivesAreErrors) {
    for (const char* file :
         {"bad_truncated.lst", "bad_garbage.lst", "bad_xml.lst", "bad_root_uid.lst",
          "bad_field_uid.lst", "bad_cycle.lst", "bad_self_field.lst", "bad_wrong_type.lst",
          "bad_port_type.lst", "bad_root_not_list.lst", "bad_element.lst", "bad_other_class.lst",
          "bad_class_ref.lst", "bad_no_objects.lst", "bad_array_items.lst", "bad_deep.lst"}) {
        std::string error;
        EXPECT_FALSE(decodeSiteList(fixtures().bytes(file), &error)) << file;
        EXPECT_FALSE(error.empty()) << file;
    }
}

TEST(KeyedArchiveRead, EveryTruncationIsAnErrorNotACrash) {
    const std::vector<uint8_t> whole = fixtures().bytes("string_forms.lst");
    ASSERT_FALSE(whole.empty());
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
        EXPECT_FALSE(decodeSiteList(part)) << n;
    }
    EXPECT_TRUE(decodeSiteList(whole));
}

TEST(KeyedArchiveRead, BothStringFormsAndWideTexts) {
    const auto sites = decodeSiteList(fixtures().bytes("string_forms.lst"));
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 3u);
    EXPECT_EQ((*sites)[0]->siteName(), "B\xc3\xbcro \xe6\x9d\xb1\xe4\xba\xac");
    EXPECT_EQ((*sites)[0]->siteIP(), "10.0.0.5");
    EXPECT_EQ((*sites)[1]->siteName(), "mut");
    EXPECT_EQ((*sites)[1]->userPassword(), "pw");
    EXPECT_EQ((*sites)[2]->siteName(), "\xc3\x9cn\xc3\xaf");
}

TEST(KeyedArchiveRead, UnknownKeysAndClassesAreKeptOutOfTheWay) {
    const auto root = keyed_archive::decode(fixtures().bytes("unknown_keys.lst"));
    ASSERT_TRUE(root && root->as_array());
    const keyed_archive::Object* site = (*root->as_array())[0].as_object();
    ASSERT_TRUE(site);
    EXPECT_EQ(site->class_name, "SiteInfo");
    EXPECT_EQ(*site->find("Colour")->as_string(), "red");
    EXPECT_EQ(site->find("Rank")->as_integer(), 7);
    EXPECT_EQ(site->find("Ratio")->as_real(), 0.5);
    EXPECT_EQ(site->find("Flag")->as_boolean(), true);
    const keyed_archive::Object* thing = site->find("Thing")->as_object();
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->class_name, "Gadget");
    EXPECT_EQ(thing->classes, (std::vector<std::string>{"Gadget", "Widget", "NSObject"}));
    ASSERT_TRUE(site->find("Things")->as_array());
    EXPECT_EQ(site->find("Things")->as_array()->size(), 2u);

    const auto sites = decodeSiteList(fixtures().bytes("unknown_keys.lst"));
    ASSERT_TRUE(sites);
    EXPECT_EQ((*sites)[0]->siteName(), "home");
    EXPECT_EQ((*sites)[0]->sitePort(), 8000);
}

TEST(KeyedArchiveWrite, ReadsBackThroughPlistlib) {
    keyed_archive::Object gadget;
    gadget.class_name = "Gadget";
    gadget.set("name", Value::string(""));
    gadget.set("count", Value::integer(-5));
    gadget.set("big", Value::integer(int64_t{1} << 40));
    gadget.set("ratio", Value::real(2.25));
    gadget.set("on", Value::boolean(true));
    gadget.set("nothing", Value());
    gadget.set("wide", Value::string("\xe6\x9d\xb1"));
    const Value root = Value::array(
        {Value::object(gadget), Value::integer(3), Value::string("x"), Value::array({})});
    const std::vector<uint8_t> bytes = keyed_archive::encode(root);

    const QJsonDocument doc = SiteListFixtures::dumpBytes(bytes, fixtures().dir());
    ASSERT_TRUE(doc.isArray());
    const QJsonArray items = doc.array();
    ASSERT_EQ(items.size(), 4);
    const QJsonObject g = items[0].toObject();
    EXPECT_EQ(g["$class"].toString(), "Gadget");
    EXPECT_EQ(g["name"].toString(), "");
    EXPECT_EQ(g["count"].toInt(), -5);
    EXPECT_EQ(g["big"].toDouble(), double(int64_t{1} << 40));
    EXPECT_EQ(g["ratio"].toDouble(), 2.25);
    EXPECT_EQ(g["on"].toBool(), true);
    EXPECT_TRUE(g["nothing"].isNull());
    EXPECT_EQ(g["wide"].toString(), QString::fromUtf8("\xe6\x9d\xb1"));
    EXPECT_EQ(items[1].toInt(), 3);
    EXPECT_EQ(items[2].toString(), "x");
    EXPECT_TRUE(items[3].toArray().isEmpty());

    // And our own reader takes it back unchanged.
    const auto again = keyed_archive::decode(bytes);
    ASSERT_TRUE(again && again->as_array());
    const keyed_archive::Object* back = (*again->as_array())[0].as_object();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("count")->as_integer(), -5);
    EXPECT_TRUE(back->find("nothing")->is_null());
}

TEST(KeyedArchiveRead, SharedObjectsAreDecodedOnce) {
    // Each level names the level below twice: 2^40 paths, 41 objects.
    // Our writer does not share objects; plistlib builds the shared chain.
    const QString path = fixtures().dir().filePath("shared.lst");
    const QString code =
        "import plistlib,sys\n"
        "from plistlib import UID\n"
        "objs=['$null',{'$classname':'Node','$classes':['Node','NSObject']},'leaf']\n"
        "prev=2\n"
        "for i in range(40):\n"
        "  objs.append({'$class':UID(1),'a':UID(prev),'b':UID(prev)}); prev=len(objs)-1\n"
        "a={'$archiver':'NSKeyedArchiver','$version':100000,'$top':{'root':UID(prev)},"
        "'$objects':objs}\n"
        "open(sys.argv[1],'wb').write(plistlib.dumps(a,fmt=plistlib.FMT_BINARY))\n";
    ASSERT_EQ(QProcess::execute("python3", {"-c", code, path}), 0);
    const auto root = keyed_archive::decode(SiteListFixtures::readFile(path));
    ASSERT_TRUE(root && root->as_object());
    EXPECT_EQ(root->as_object()->class_name, "Node");
}

TEST(KeyedArchiveRead, TextsTheListLibraryCannotTakeAreErrors) {
    // A NUL in a key, an 8-bit byte in an ASCII text: each patched into a sound file.
    const std::vector<uint8_t> whole = fixtures().bytes("plain.lst");
    const std::string key = "SiteName";
    const auto at = std::search(whole.begin(), whole.end(), key.begin(), key.end());
    ASSERT_NE(at, whole.end());
    for (uint8_t patch : {uint8_t{0x00}, uint8_t{0x91}}) {
        std::vector<uint8_t> bad = whole;
        bad[static_cast<size_t>(at - whole.begin())] = patch;
        std::string error;
        EXPECT_FALSE(decodeSiteList(bad, &error)) << int(patch);
    }
    // A lone surrogate in a UTF-16 text.
    const std::vector<uint8_t> wide = fixtures().bytes("string_forms.lst");
    const std::vector<uint8_t> cjk{0x67, 0x71};  // U+6771 in UTF-16BE
    const auto w = std::search(wide.begin(), wide.end(), cjk.begin(), cjk.end());
    ASSERT_NE(w, wide.end());
    std::vector<uint8_t> bad = wide;
    bad[static_cast<size_t>(w - wide.begin())] = 0xd8;
    EXPECT_FALSE(decodeSiteList(bad));
}

/*
 * Decodes keyed archives from fixture files, in the binary and the XML encoding, and compares the
 * sites, fonts and generic values that come out. Most tests go through decodeSiteList, which
 * yields site records, while keyed_archive::decode gives the bare value tree where unknown keys,
 * sharing or depth matter. Refused input must give an empty result, in most tests with a message
 * as well. The writer is checked by an outside reader first and by our own decoder after it. Some
 * tests patch a sound file or build an archive with Python, which must be installed.
 */
#include "app/sitelist/keyed_archive.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "app/sitelist/site_archive.h"
#include "support/site_list_fixtures.h"

using keyed_archive::Value;

namespace {

// Built on first use and shared by the tests of one process; its directory also receives the files
// that tests write.
const SiteListFixtures& fixtures() {
    static SiteListFixtures f;
    return f;
}

// Every field a record reads, as text, to compare two readings of one archive.
std::vector<std::string> fieldsOf(const SiteInfo& r) {
    // The prefix keeps a known password that happens to read "unknown" apart from one that is not
    // known.
    return {r.siteName(),
            r.siteIP(),
            std::to_string(r.sitePort()),
            r.userID(),
            r.passwordKnown() ? "known:" + r.userPassword() : "unknown",
            r.chString(),
            std::to_string(r.get_channel_cnt()),
            r.model(),
            std::to_string(r.modelNumber())};
}

// plain.xml.lst with one text changed.
std::vector<uint8_t> plainXmlWith(const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. If the text is not there, the test is marked as
    // failed and the file comes back unchanged; ASSERT cannot be used in a function that returns a
    // value.
    const std::vector<uint8_t> whole = fixtures().bytes("plain.xml.lst");
    std::string text(whole.begin(), whole.end());
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

TEST(KeyedArchiveRead, SiteListsFromAnIndependentWriter) {
    struct Case {
        const char* file;
        size_t sites;
    };
    // An empty list is a success with 0 sites, which the ASSERT on the result tells apart from a
    // refusal.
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

TEST(KeyedArchiveRead, TheXmlEncodingReadsAsTheBinaryOne) {
    for (const char* name : {"plain", "passwords", "unknown_keys", "string_forms", "empty_ch",
                             "models", "null_fields"}) {
        const std::string binary = std::string(name) + ".lst", xml = std::string(name) + ".xml.lst";
        std::string error;
        // The binary reading is the reference, so a field that both encodings misread alike passes
        // here; the tests with literal values cover that.
        const auto expected = decodeSiteList(fixtures().bytes(binary.c_str()));
        const auto sites = decodeSiteList(fixtures().bytes(xml.c_str()), &error);
        ASSERT_TRUE(expected) << binary;
        ASSERT_TRUE(sites) << xml << ": " << error;
        ASSERT_EQ(sites->size(), expected->size()) << xml;
        for (size_t i = 0; i < sites->size(); ++i)
            EXPECT_EQ(fieldsOf(*(*sites)[i]), fieldsOf(*(*expected)[i])) << xml << " " << i;
    }
    const auto wide = decodeSiteList(fixtures().bytes("string_forms.xml.lst"));
    ASSERT_TRUE(wide);
    EXPECT_EQ((*wide)[0]->siteName(), "B\u00fcro \u6771\u4eac");
    // Entities and a character reference past U+FFFF come out as their characters.
    const auto entities = decodeSiteList(plainXmlWith(">home<", ">h&amp;&lt;&#x1F600;&#233;<"));
    ASSERT_TRUE(entities);
    // The reference &#x1F600; is hexadecimal and &#233; decimal for U+00E9, so both notations are
    // exercised, and the first needs four bytes in UTF-8.
    EXPECT_EQ((*entities)[0]->siteName(), "h&<\U0001F600\u00e9");
    // The font default is read by the same decoder.
    const auto font = decodeFontArchive(fixtures().bytes("font.xml.bin"));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->name, "Courier");
    EXPECT_EQ(font->size, 14.5);
}

TEST(KeyedArchiveRead, XmlTheListLibraryMustNotSeeIsRefused) {
    for (const char* file : {"bad_nul_key.xml.lst", "bad_nul_text.xml.lst", "bad_surrogate.xml.lst",
                             "bad_raw_surrogate.xml.lst", "bad_deep.xml.lst"}) {
        std::string error;
        EXPECT_FALSE(decodeSiteList(fixtures().bytes(file), &error)) << file;
        EXPECT_FALSE(error.empty()) << file;
    }
    // The file with nothing changed must read, or the refusals below could have a cause other than
    // the one edit each case makes.
    ASSERT_TRUE(decodeSiteList(plainXmlWith(">home<", ">home<")));
    // In these cases 55296 is 0xD800, the first surrogate, and DFFF the last. The bytes f4 90 80
    // 80 spell U+110000, one past the highest code point. Each "from" text has to occur in
    // plain.xml.lst.
    const struct {
        const char* from;
        std::string to;
    } cases[] = {
        {">home<", std::string(">ho\0me<", 8)},  // a NUL byte
        {">home<", ">ho&#55296;me<"},            // a surrogate, in decimal
        {">home<", ">ho&#xDFFF;me<"},            // a low surrogate
        {">home<", ">ho&#x110000;me<"},          // past U+10FFFF
        {">home<", ">ho&#x;me<"},                // no digits
        {">home<", ">ho&nbsp;me<"},              // an entity of a DTD
        {">home<", ">ho\xc0\xafme<"},            // an overlong form
        {">home<", ">ho\xe6\x9dme<"},            // a cut character
        {">home<", ">ho\xf4\x90\x80\x80me<"},    // UTF-8 past U+10FFFF
        {"<string>home</string>", "<string><![CDATA[home]]></string>"},
        {"<string>home</string>", "<string>home</strin>"},
        {"<string>home</string>", "<blob>home</blob>"},
        {"<string>home</string>", "<string>home<string/></string>"},
        {"<key>SiteName</key>", "<key>SiteName</key>text"},  // text in a dictionary
        {"<!DOCTYPE plist", "<!DOCTYPE plist [<!ENTITY a \"b\">]"},
        {"</plist>", "</plist><plist></plist>"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so that a message left by the case before cannot satisfy
        // the check.
        std::string error;
        EXPECT_FALSE(decodeSiteList(plainXmlWith(c.from, c.to), &error)) << c.to;
        EXPECT_FALSE(error.empty()) << c.to;
    }
}

// The files range from broken bytes to well-formed archives with a wrong reference, type or class;
// all of them must end in an error with a message, not in a partial list.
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
    // The XML one ends in a line feed, which may go.
    for (const auto& [file, spare] :
         {std::pair{"string_forms.lst", 0}, {"string_forms.xml.lst", 1}}) {
        const std::vector<uint8_t> whole = fixtures().bytes(file);
        // An empty fixture would let the loop below run zero times and prove nothing.
        ASSERT_FALSE(whole.empty());
        // Lengths run from 0 to one byte short of the whole, or two short for the XML file, as
        // losing only its line feed does no harm. Adding spare on the left avoids an unsigned
        // subtraction that could wrap.
        for (size_t n = 0; n + spare < whole.size(); ++n) {
            std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
            EXPECT_FALSE(decodeSiteList(part)) << file << " " << n;
        }
        EXPECT_TRUE(decodeSiteList(whole)) << file;
    }
}

TEST(KeyedArchiveRead, BothStringFormsAndWideTexts) {
    const auto sites = decodeSiteList(fixtures().bytes("string_forms.lst"));
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 3u);
    // A hex escape swallows every hex digit that follows it. These names work because r and n are
    // not hex digits; a letter from a to f after an escape would need the literal split in two.
    EXPECT_EQ((*sites)[0]->siteName(), "B\xc3\xbcro \xe6\x9d\xb1\xe4\xba\xac");
    EXPECT_EQ((*sites)[0]->siteIP(), "10.0.0.5");
    EXPECT_EQ((*sites)[1]->siteName(), "mut");
    EXPECT_EQ((*sites)[1]->userPassword(), "pw");
    EXPECT_EQ((*sites)[2]->siteName(), "\xc3\x9cn\xc3\xaf");
}

TEST(KeyedArchiveRead, UnknownKeysAndClassesAreKeptOutOfTheWay) {
    // The generic decoder keeps what the site list does not know, with its type: text, integer,
    // real, boolean, object and array. The same bytes go through decodeSiteList at the end, where
    // the extra keys must not disturb the known fields.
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
    // The chain runs from the object's own class up to its root class.
    EXPECT_EQ(thing->classes, (std::vector<std::string>{"Gadget", "Widget", "NSObject"}));
    ASSERT_TRUE(site->find("Things")->as_array());
    EXPECT_EQ(site->find("Things")->as_array()->size(), 2u);

    const auto sites = decodeSiteList(fixtures().bytes("unknown_keys.lst"));
    ASSERT_TRUE(sites);
    EXPECT_EQ((*sites)[0]->siteName(), "home");
    EXPECT_EQ((*sites)[0]->sitePort(), 8000);
}

// Covers the value kinds at their edges: an empty text beside a null, a negative number, 2^40
// which does not fit in 32 bits, a character outside ASCII and an empty array.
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

    // Reading the bytes with another implementation first matters, since a mistake made alike in
    // our encoder and decoder would cancel out in a round trip.
    const QJsonDocument doc = SiteListFixtures::dumpBytes(bytes, fixtures().dir());
    ASSERT_TRUE(doc.isArray());
    const QJsonArray items = doc.array();
    ASSERT_EQ(items.size(), 4);
    const QJsonObject g = items[0].toObject();
    EXPECT_EQ(g["$class"].toString(), "Gadget");
    EXPECT_EQ(g["name"].toString(), "");
    EXPECT_EQ(g["count"].toInt(), -5);
    // JSON numbers are read as doubles, which hold 2^40 exactly.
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
    // Entry 0 is $null, 1 the class and 2 the leaf. The 40 nodes take entries 3 to 42, each naming
    // the one before it as both a and b, and the root refers to entry 42.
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
    // A Python that cannot be started gives a negative code, so the test stops here instead of
    // reading a file that was never written.
    ASSERT_EQ(QProcess::execute("python3", {"-c", code, path}), 0);
    // Finishing at all is the main check: a decoder that followed each reference anew would walk
    // 2^40 paths.
    const auto root = keyed_archive::decode(SiteListFixtures::readFile(path));
    ASSERT_TRUE(root && root->as_object());
    EXPECT_EQ(root->as_object()->class_name, "Node");

    // A list naming one 200 KB text 20,000 times holds the text once.
    std::string error;
    // This file is bad only as a site list. The generic decoder accepts it, while decodeSiteList
    // has to refuse it in the bounds test below.
    const auto texts = keyed_archive::decode(fixtures().bytes("bad_many_refs.lst"), &error);
    ASSERT_TRUE(texts && texts->as_array()) << error;
    ASSERT_EQ(texts->as_array()->size(), 20000u);
    const std::string* first = texts->as_array()->front().as_string();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 200000u);
    // Pointers are compared, not texts: equal addresses prove one shared string, where copies
    // would take 20,000 * 200,000 bytes, or 4 GB. ASSERT stops at the first mismatch instead of
    // reporting thousands.
    for (const Value& item : *texts->as_array()) ASSERT_EQ(item.as_string(), first);
}

// Run again by CTest with a 512 MB resident-memory limit.
TEST(KeyedArchiveBounds, DeepAndManyReferenceArchivesAreErrorsInBoundedMemory) {
    // Nesting the list library would recurse through, a text the library would copy
    // 20,000 times, and sites copying one long name past 64 MiB.
    for (const char* file : {"bad_nested_plist.lst", "bad_many_inline_refs.lst",
                             "bad_many_refs.lst", "bad_many_sites.lst", "bad_nested_plist.xml.lst",
                             "bad_many_refs.xml.lst", "bad_many_sites.xml.lst"}) {
        std::string error;
        EXPECT_FALSE(decodeSiteList(fixtures().bytes(file), &error)) << file;
        EXPECT_FALSE(error.empty()) << file;
    }
    // Five million elements in 35 MB of XML: the tree the list library would build is past
    // the bound, and the resident-memory limit of this test's second run.
    std::string big = "<?xml version=\"1.0\"?><plist><array>";
    for (int i = 0; i < 5'000'000; ++i) big += "<true/>";
    big += "</array></plist>";
    std::string error;
    // The overload with pointer and length reads the text in place, which spares a second 35 MB
    // buffer under the memory limit.
    EXPECT_FALSE(
        keyed_archive::decode(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &error));
}

// One file on each side of the nesting limit, in both encodings: the first must read in full, the
// second be refused.
TEST(KeyedArchiveBounds, NestingJustWithinTheLimitReads) {
    std::string error;
    const auto root = keyed_archive::decode(fixtures().bytes("nested_within.bin"), &error);
    ASSERT_TRUE(root && root->as_object()) << error;
    const Value* level = root->as_object()->find("deep");
    int lists = 0;
    // Steps into the first item of each list until something that is not a list is reached, here
    // the integer 1. front() needs an element, so no list on the way may be empty. A missing
    // "deep" key leaves the count at 0.
    for (; level && level->as_array(); ++lists) level = &level->as_array()->front();
    EXPECT_EQ(lists, 60);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->as_integer(), 1);
    EXPECT_FALSE(keyed_archive::decode(fixtures().bytes("bad_nested_beyond.bin"), &error));
    // The same in XML.
    const auto xml = keyed_archive::decode(fixtures().bytes("nested_within.xml.bin"), &error);
    ASSERT_TRUE(xml && xml->as_object()) << error;
    EXPECT_FALSE(keyed_archive::decode(fixtures().bytes("bad_nested_beyond.xml.bin"), &error));
}

TEST(KeyedArchiveRead, TextsTheListLibraryCannotTakeAreErrors) {
    // A NUL in a key, an 8-bit byte in an ASCII text: each patched into a sound file.
    const std::vector<uint8_t> whole = fixtures().bytes("plain.lst");
    const std::string key = "SiteName";
    const auto at = std::search(whole.begin(), whole.end(), key.begin(), key.end());
    ASSERT_NE(at, whole.end());
    // Overwriting the S of the key in place keeps the file's length and offsets valid, so it is
    // the text that gets refused and not the structure. 0x91 has the top bit set, which ASCII does
    // not allow.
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
    // Turns the unit 0x6771 into 0xD871, a high surrogate. The next character of the name is
    // U+4EAC, which is no low surrogate, so the pair stays incomplete.
    bad[static_cast<size_t>(w - wide.begin())] = 0xd8;
    EXPECT_FALSE(decodeSiteList(bad));
}

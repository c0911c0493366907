/*
 * Checks that a site list survives being loaded, written and loaded again while its passwords live
 * in a credential store and stay out of the file. The fixture joins a SiteListFile to an in-memory
 * store, which can be switched off, and to a notifier that records warnings. Results are read back
 * both by plistlib and by a second load. A SiteListFile remembers things between calls, such as
 * where it set a damaged file aside and whether it has warned already, so a restart is played by
 * making a new one on the same path and store.
 */
#include "app/sitelist/site_list_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "support/memory_credential_store.h"
#include "support/recording_notifier.h"
#include "support/site_list_fixtures.h"

namespace {

// The key of the first record in plain.lst and passwords.lst. A fresh record set to this address
// and port has it too, since its user is "admin" by default.
const CredentialKey kHome{"10.0.0.5", 8000, "admin"};

struct SiteListFileTest : ::testing::Test {
    SiteListFixtures fx;
    MemoryCredentialStore store;
    RecordingNotifier notifier;

    // Each call gives a new object over the same store and notifier, so calling it again for a
    // path behaves like a restart of the program.
    SiteListFile file(const QString& path) { return SiteListFile(path, store, notifier); }

    // The records as plistlib reads the file.
    QJsonArray onDisk(const QString& path) { return SiteListFixtures::dump(path).array(); }
};

}  // namespace

TEST_F(SiteListFileTest, MissingFileGivesAnEmptyListQuietly) {
    auto f = file(fx.dir().filePath("none.lst"));
    EXPECT_TRUE(f.load().empty());
    // A missing file is an ordinary first start and not damage, so nobody is warned.
    EXPECT_TRUE(notifier.warnings.empty());
}

TEST_F(SiteListFileTest, ReadsSitesAndChannels) {
    auto f = file(fx.path("plain.lst"));
    const auto sites = f.load();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0]->siteName(), "home");
    EXPECT_EQ(sites[0]->get_channel_cnt(), 4);
    EXPECT_EQ(sites[1]->siteIP(), "shop.example");
    EXPECT_EQ(sites[1]->sitePort(), 80);
    EXPECT_EQ(sites[1]->get_channel_cnt(), 6);
    EXPECT_EQ(sites[1]->modelNumber(), 2);
    EXPECT_TRUE(notifier.warnings.empty());
}

TEST_F(SiteListFileTest, EmptyOrAbsentChannelTextAndModelGroups) {
    auto sites = file(fx.path("empty_ch.lst")).load();
    ASSERT_EQ(sites.size(), 2u);
    for (const auto& s : sites) {
        // Absent and empty channel text both become the full "1-16", so later code never meets an
        // empty text from a loaded file.
        EXPECT_EQ(s->chString(), "1-16");
        EXPECT_EQ(s->get_channel_cnt(), 16);
    }
    sites = file(fx.path("models.lst")).load();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0]->modelNumber(), 2);  // "Foo": not in the table, keeps the stored group
    EXPECT_EQ(sites[1]->modelNumber(), 0);  // "Varlo"
    EXPECT_EQ(sites[2]->modelNumber(), 2);  // "varlo": other case, not in the table
}

TEST_F(SiteListFileTest, PasswordsComeFromTheFileElseFromTheStore) {
    store.entries[kHome] = "from-store";
    // Differs from kHome only in the user, so a lookup that ignored the user could return the
    // wrong password.
    store.entries[{"10.0.0.5", 8000, "other"}] = "unused";
    auto sites = file(fx.path("plain.lst")).load();
    EXPECT_EQ(sites[0]->userPassword(), "from-store");
    EXPECT_EQ(sites[1]->userPassword(), "");

    sites = file(fx.path("passwords.lst")).load();
    EXPECT_EQ(sites[0]->userPassword(), "s3cret");  // the file's own wins
    // What the file held is remembered apart from the current password, so a write without a store
    // can put the same text back.
    EXPECT_EQ(sites[0]->archivePassword(), std::optional<std::string>("s3cret"));
}

TEST_F(SiteListFileTest, OldPasswordsMoveToTheStoreAtTheNextWrite) {
    const QString path = fx.copy("passwords.lst", "moved.lst");
    auto f = file(path);
    auto sites = f.load();
    // A load alone changes neither the file nor the store's entries; the move happens in this
    // write.
    ASSERT_TRUE(f.write(sites));
    EXPECT_EQ(store.entries[kHome], "s3cret");
    for (const auto& site : onDisk(path)) EXPECT_FALSE(site.toObject().contains("UserPassword"));
    // Once the store has the password the copy kept for the file is dropped, so no later write can
    // bring it back there.
    EXPECT_FALSE(sites[0]->archivePassword());

    // After a restart the password comes from the store.
    auto again = file(path).load();
    EXPECT_EQ(again[0]->userPassword(), "s3cret");
    EXPECT_TRUE(notifier.warnings.empty());
}

TEST_F(SiteListFileTest, UnavailableStoreKeepsOldPasswordsAndNeverWritesNewOnes) {
    const QString path = fx.copy("passwords.lst", "kept.lst");
    // Switched off before the load, so the file is the only source of passwords.
    store.available = false;
    auto f = file(path);
    auto sites = f.load();
    sites[0]->setUserPassword("changed");
    auto added = SiteInfo::create();
    added->setUserPassword("brand-new");
    sites.push_back(added);
    ASSERT_TRUE(f.write(sites));
    // The second write fails to reach the store in the same way, to show that the warning is not
    // repeated.
    ASSERT_TRUE(f.write(sites));
    EXPECT_EQ(notifier.warnings.size(), 1u);  // told once

    const QJsonArray disk = onDisk(path);
    ASSERT_EQ(disk.size(), 3);
    // The file keeps "s3cret" and not the newer "changed": with no store, only text that was
    // already in the file may be written to it.
    EXPECT_EQ(disk[0].toObject()["UserPassword"].toString(), "s3cret");  // unchanged
    EXPECT_EQ(disk[1].toObject()["UserPassword"].toString(), "");        // was "" in the file
    // The added record never had a password in a file, so it gets no field at all, not even an
    // empty one.
    EXPECT_FALSE(disk[2].toObject().contains("UserPassword"));
    EXPECT_EQ(sites[0]->userPassword(), "changed");  // for this run

    // Once the store answers, the next write moves them and the file loses them.
    store.available = true;
    ASSERT_TRUE(f.write(sites));
    // The store receives the current password and not the older one that was kept for the file.
    EXPECT_EQ(store.entries[kHome], "changed");
    EXPECT_EQ(store.entries[credentialKeyOf(*added)], "brand-new");
    for (const auto& site : onDisk(path)) EXPECT_FALSE(site.toObject().contains("UserPassword"));
}

TEST_F(SiteListFileTest, StoreUnavailableAtLoadLeavesEntriesAlone) {
    const QString path = fx.copy("plain.lst", "later.lst");
    store.entries[kHome] = "keep-me";
    store.available = false;
    auto f = file(path);
    auto sites = f.load();
    // plain.lst has no password and the store did not answer, so the record is marked unknown
    // instead of being given an empty password.
    EXPECT_FALSE(sites[0]->passwordKnown());
    EXPECT_EQ(notifier.warnings.size(), 1u);
    // The store answers again before the write, so the entry could be erased now. Only the unknown
    // mark on the record protects it.
    store.available = true;
    ASSERT_TRUE(f.write(sites));
    EXPECT_EQ(store.entries[kHome], "keep-me");  // unknown is not "none"
    EXPECT_EQ(notifier.warnings.size(), 1u);
}

TEST_F(SiteListFileTest, NoPasswordClearsTheEntryAndUnnamedEntriesGo) {
    const QString path = fx.dir().filePath("clear.lst");
    store.entries[kHome] = "old";
    // No record in the list has this key, so the write below must remove it.
    store.entries[{"gone.example", 80, "admin"}] = "orphan";
    auto a = SiteInfo::create();
    a->setSiteIP("10.0.0.5");
    a->setSitePort(8000);  // kHome, written with no password
    auto b = SiteInfo::create();
    b->setUserPassword("pw-b");
    auto f = file(path);
    ASSERT_TRUE(f.write({a, b}));
    // Of three possible entries one is left: kHome is cleared because its record has a known empty
    // password, the orphan goes, and the one for b is added.
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(store.entries[credentialKeyOf(*b)], "pw-b");

    // Records sharing a key share its entry, whatever their order.
    auto c = SiteInfo::create();
    // Both records have default fields and so the same key, but only b has a password. Both orders
    // are tried because a write that went record by record could let the empty one erase the entry
    // when it came last.
    ASSERT_TRUE(f.write({b, c}));
    EXPECT_EQ(store.entries[credentialKeyOf(*b)], "pw-b");
    ASSERT_TRUE(f.write({c, b}));
    EXPECT_EQ(store.entries[credentialKeyOf(*b)], "pw-b");
}

TEST_F(SiteListFileTest, AnXmlListIsReadAndWrittenBackBinary) {
    const QString path = fx.copy("plain.xml.lst", "xml.lst");
    auto f = file(path);
    const auto sites = f.load();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0]->siteName(), "home");
    EXPECT_EQ(sites[1]->siteIP(), "shop.example");
    EXPECT_TRUE(notifier.warnings.empty());
    // Another format is not damage, so the file stays where it was.
    EXPECT_TRUE(f.setAsidePath().isEmpty());
    ASSERT_TRUE(f.write(sites));
    const auto written = SiteListFixtures::readFile(path);
    // Must hold before the first eight bytes are taken, or the iterators would run past the end.
    ASSERT_GE(written.size(), 8u);
    // These eight bytes open every binary property list of this version, so they tell it from XML
    // without parsing.
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "bplist00");
    EXPECT_EQ(onDisk(path).size(), 2);
}

TEST_F(SiteListFileTest, DamagedFileIsKeptAsideWithAWarning) {
    const QString path = fx.copy("bad_truncated.lst", "damaged.lst");
    // Read before the load, which moves the file away from this path.
    const auto original = SiteListFixtures::readFile(path);
    auto f = file(path);
    EXPECT_TRUE(f.load().empty());
    ASSERT_EQ(notifier.warnings.size(), 1u);
    ASSERT_FALSE(f.setAsidePath().isEmpty());
    EXPECT_EQ(SiteListFixtures::readFile(f.setAsidePath()), original);
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(f.write({SiteInfo::create()}));
    EXPECT_EQ(onDisk(path).size(), 1);
    // The fresh list takes the old path and leaves the file set aside untouched.
    EXPECT_EQ(SiteListFixtures::readFile(f.setAsidePath()), original);
}

// Run again by CTest with a 512 MB resident-memory limit.
TEST_F(SiteListFileTest, RefusedDeepOrManyReferenceFilesAreSetAside) {
    for (const char* name :
         {"bad_nested_plist.lst", "bad_many_inline_refs.lst", "bad_many_refs.lst",
          "bad_many_sites.lst", "bad_nested_plist.xml.lst", "bad_many_sites.xml.lst"}) {
        // Each pass copies to the same name, which works because the load before it moved the
        // refused file away.
        const QString path = fx.copy(name, "refused.lst");
        const auto original = SiteListFixtures::readFile(path);
        // The notifier lives through the whole loop, so old warnings must go before one is counted
        // again.
        notifier.warnings.clear();
        auto f = file(path);
        EXPECT_TRUE(f.load().empty()) << name;
        EXPECT_EQ(notifier.warnings.size(), 1u) << name;
        EXPECT_EQ(SiteListFixtures::readFile(f.setAsidePath()), original) << name;
        EXPECT_FALSE(QFile::exists(path)) << name;
        // Cleared so that the next pass does not meet a file set aside by this one.
        QFile::remove(f.setAsidePath());
    }
}

TEST_F(SiteListFileTest, FailedWriteIsReported) {
    // The folder is a plain file: nothing can be written below it.
    const QString blocker = fx.dir().filePath("blocker");
    QFile b(blocker);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.close();
    auto f = file(blocker + "/nolbesite.lst");
    // A path that leads through a plain file cannot be opened by any user, so this fails even for
    // root, whom a read-only folder would not stop.
    EXPECT_FALSE(f.write({SiteInfo::create()}));
    ASSERT_EQ(notifier.warnings.size(), 1u);
    EXPECT_NE(notifier.warnings[0].find("could not be saved"), std::string::npos);
}

TEST_F(SiteListFileTest, WrittenFileReadsBackThroughPlistlib) {
    const QString path = fx.dir().filePath("written.lst");
    auto site = SiteInfo::create();
    // The two escaped bytes are the UTF-8 form of one letter, so the name shows whether text
    // outside ASCII survives. The escape ends before the "r", which is no hex digit.
    site->setSiteName("B\xc3\xbcro");
    site->setUserPassword("never-in-file");
    auto f = file(path);
    ASSERT_TRUE(f.write({site}));
    const QJsonArray disk = onDisk(path);
    ASSERT_EQ(disk.size(), 1);
    const QJsonObject o = disk[0].toObject();
    EXPECT_EQ(o["$class"].toString(), "SiteInfo");
    EXPECT_EQ(o["SiteName"].toString(), QString::fromUtf8("B\xc3\xbcro"));
    EXPECT_EQ(o["SiteIP"].toString(), "192.168.0.1");
    EXPECT_EQ(o["SitePort"].toInt(), 80);
    EXPECT_EQ(o["UserID"].toString(), "admin");
    EXPECT_EQ(o["ChString"].toString(), "1-16");
    EXPECT_EQ(o["model"].toString(), "Varlo480/960");
    // The file carries the number the record held, 0. Loading takes the group from the model name
    // instead, which gives the 1 checked below.
    EXPECT_EQ(o["modelNumber"].toInt(), 0);
    EXPECT_FALSE(o.contains("UserPassword"));
    const auto back = file(path).load();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->modelNumber(), 1);
    // The file has no password field, as checked above, so this one came from the store.
    EXPECT_EQ(back[0]->userPassword(), "never-in-file");
}

TEST_F(SiteListFileTest, DefaultPathIsInTheDocumentsFolderWhichIsMade) {
    // A home of our own, so the user's folders are never touched.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    const QString fakeHome = fx.dir().filePath("home");
    qputenv("HOME", fakeHome.toUtf8());
    // The desktop's folder settings are kept below this one and may place Documents elsewhere, so
    // it has to point into the made-up home too.
    qputenv("XDG_CONFIG_HOME", (fakeHome + "/.config").toUtf8());
    const QString path = SiteListFile::defaultPath();
    // Put back before the checks, so a failing one cannot leave later tests with the made-up home.
    qputenv("HOME", home);
    // A null array means the variable was not set, which differs from set but empty, so it is
    // removed again instead of being set to nothing.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    EXPECT_EQ(path, fakeHome + "/Documents/nolbesite.lst");
    EXPECT_TRUE(QDir(fakeHome + "/Documents").exists());
}

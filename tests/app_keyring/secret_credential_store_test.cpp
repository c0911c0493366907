// Runs only inside run_with_keyring.sh, which gives it a D-Bus session with an unlocked
// keyring daemon.
#include "app/sitelist/secret_credential_store.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>

#include "app/sitelist/site_list_file.h"
#include "support/recording_notifier.h"
#include "support/site_list_fixtures.h"
#include "support/third_party_leaks.h"
#include "support/third_party_races.h"

namespace {

// Only the presence of the variable counts, not its value.
bool inKeyringSession() {
    return std::getenv("RC_KEYRING_SESSION") != nullptr;
}

}  // namespace

TEST(SecretCredentialStore, StoreUpdateLookupListRemove) {
    // The skip leaves the test at once, so no keyring is touched outside the script's session.
    if (!inKeyringSession()) GTEST_SKIP() << "run by run_with_keyring.sh";
    // The exact comparison of keys() below holds only if nothing else is stored under this name.
    SecretCredentialStore store("org.corvanta.test.RoundTrip");
    using R = CredentialStore::Result;
    const CredentialKey a{"10.0.0.5", 8000, "admin"};
    const CredentialKey b{"10.0.0.5", 8001, "admin"};
    std::string pw;
    EXPECT_EQ(store.lookup(a, &pw), R::NotFound);
    ASSERT_EQ(store.store(a, "first"), R::Ok);
    ASSERT_EQ(store.store(a, "second"), R::Ok);  // update, not a second entry
    ASSERT_EQ(store.store(b, "other"), R::Ok);
    ASSERT_EQ(store.lookup(a, &pw), R::Ok);
    EXPECT_EQ(pw, "second");
    std::vector<CredentialKey> keys;
    ASSERT_EQ(store.keys(&keys), R::Ok);
    // Sorted because the store is not expected to list its keys in any order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<CredentialKey>{a, b}));
    EXPECT_EQ(store.remove(a), R::Ok);
    // Removing an entry that is already gone also counts as success, so callers need not look
    // first.
    EXPECT_EQ(store.remove(a), R::Ok);
    EXPECT_EQ(store.lookup(a, &pw), R::NotFound);
    // This key differs from the removed one only in its port, so removal has to match the whole
    // key.
    ASSERT_EQ(store.lookup(b, &pw), R::Ok);
    EXPECT_EQ(pw, "other");
}

TEST(SecretCredentialStore, SiteListPasswordsEndUpInTheKeyring) {
    if (!inKeyringSession()) GTEST_SKIP() << "run by run_with_keyring.sh";
    SiteListFixtures fx;
    SecretCredentialStore store("org.corvanta.test.SiteList");
    RecordingNotifier notifier;
    const QString path = fx.copy("passwords.lst", "keyring.lst");
    SiteListFile file(path, store, notifier);
    auto sites = file.load();
    ASSERT_EQ(sites.size(), 2u);
    // The load takes the password from the file, and this write moves it to the keyring.
    ASSERT_TRUE(file.write(sites));
    for (const auto& site : SiteListFixtures::dump(path).array())
        EXPECT_FALSE(site.toObject().contains("UserPassword"));
    // The file has lost its passwords by now, so the one found below can only come from the
    // keyring.
    const auto again = SiteListFile(path, store, notifier).load();
    EXPECT_EQ(again[0]->userPassword(), "s3cret");
    EXPECT_TRUE(notifier.warnings.empty());
}

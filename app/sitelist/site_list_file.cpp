/*
 * Loads and saves the site list file while moving its passwords into the credential store. load()
 * decodes the records and looks up a password for each one that has none in the file; an
 * unreadable file is renamed by setAside(). write() updates the store first, then writes the file,
 * leaving out an archived password only where the store confirmed its key. keepOff_ carries a
 * failed rename from load() to write(), so that the unreadable file is not overwritten.
 */
#include "app/sitelist/site_list_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <map>
#include <set>

#include "app/sitelist/site_archive.h"

namespace {

std::string text(const QString& s) {
    return s.toStdString();
}

const char kStoreUnavailable[] =
    "The password store cannot be reached. Passwords entered now are kept until the "
    "program ends and are not saved; passwords already in the site list file stay there "
    "until the store can take them.";

}  // namespace

// Ports 80 and 4294967376 give the same key. SecretCredentialStore::keys() reports ports cut the
// same way; a wider port here would match none of them, and write() would remove the entry as
// unnamed.
CredentialKey credentialKeyOf(const SiteInfo& record) {
    // The low 32 bits, as the file keeps the port.
    return {record.siteIP(), static_cast<int32_t>(record.sitePort()), record.userID()};
}

QString SiteListFile::defaultPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(kFileName);
}

SiteListFile::SiteListFile(QString path, CredentialStore& store, UserNotifier& notifier)
    : path_(std::move(path)), store_(store), notifier_(notifier) {}

void SiteListFile::storeUnavailable() {
    // load() can get here once per record; the flag keeps that to a single warning.
    if (toldStoreUnavailable_) return;
    toldStoreUnavailable_ = true;
    notifier_.warn(kStoreUnavailable);
}

bool SiteListFile::setAside(const QString& why) {
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString target = path_ + ".damaged-" + stamp;
    // Two files set aside within the same second would share a name, so the second gets "-2", the
    // next "-3".
    for (int n = 2; QFile::exists(target); ++n)
        target = path_ + ".damaged-" + stamp + "-" + QString::number(n);
    if (QFile::rename(path_, target)) {
        keepOff_ = false;
        setAsidePath_ = target;
        notifier_.warn(text("The site list file " + path_ + " could not be read (" + why +
                            "). It was kept as " + target + "; the site list starts empty."));
        return true;
    }
    // Makes write() try the move again before it touches the path.
    keepOff_ = true;
    notifier_.warn(text("The site list file " + path_ + " could not be read (" + why +
                        ") and could not be moved aside. It will not be written over."));
    return false;
}

std::vector<SiteInfoPtr> SiteListFile::load() {
    QFile file(path_);
    // A missing file is an empty list, not damage, and gives no warning.
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) {
        setAside(file.errorString());
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    std::string error;
    auto records = decodeSiteList(std::vector<uint8_t>(bytes.begin(), bytes.end()), &error);
    if (!records) {
        setAside(QString::fromStdString(error));
        return {};
    }
    for (const SiteInfoPtr& record : *records) {
        // A password still in the file takes precedence over the store's until write() has moved
        // it.
        if (record->archivePassword()) continue;
        std::string password;
        switch (store_.lookup(credentialKeyOf(*record), &password)) {
            case CredentialStore::Result::Ok:
                record->setUserPassword(std::move(password));
                break;
            case CredentialStore::Result::NotFound:
                break;
            case CredentialStore::Result::Unavailable:
                // Marks the blank password as unread. write() would otherwise take it for a
                // cleared one and remove the stored entry.
                record->setPasswordKnown(false);
                storeUnavailable();
                break;
        }
    }
    return std::move(*records);
}

bool SiteListFile::write(const std::vector<SiteInfoPtr>& records) {
    // If the file has gone in the meantime there is nothing left to protect, and saving goes
    // ahead.
    if (keepOff_ && QFile::exists(path_) && !setAside("still unreadable")) return false;

    using Result = CredentialStore::Result;
    // One entry per key; when records share a key the last one with a password wins.
    std::map<CredentialKey, const std::string*> wanted;
    // Holds the unknown keys too, so that the clean-up below does not take their entries for
    // leftovers.
    std::set<CredentialKey> named;
    std::set<CredentialKey> unknown;
    for (const SiteInfoPtr& record : records) {
        const CredentialKey key = credentialKeyOf(*record);
        named.insert(key);
        if (!record->passwordKnown())
            unknown.insert(key);
        else if (!record->userPassword().empty())
            wanted[key] = &record->userPassword();
    }
    std::map<CredentialKey, Result> outcome;
    for (const auto& [key, password] : wanted) outcome[key] = store_.store(key, *password);
    // Known but blank means the password was cleared. A key shared with a record that has a
    // password, or whose password is unknown, is spared.
    for (const CredentialKey& key : named)
        if (!wanted.count(key) && !unknown.count(key)) outcome[key] = store_.remove(key);
    bool reachable = true;
    // Any result but Ok counts as unreachable, so a store has to answer Ok when asked to remove an
    // absent key.
    for (const auto& [key, result] : outcome) reachable = reachable && result == Result::Ok;
    if (reachable) {
        std::vector<CredentialKey> existing;
        reachable = store_.keys(&existing) == Result::Ok;
        // Drops entries of sites no longer in the list, and stops removing at the first failure.
        for (const CredentialKey& key : existing)
            if (reachable && !named.count(key)) reachable = store_.remove(key) == Result::Ok;
    }
    if (!reachable) storeUnavailable();

    // A key with no outcome, such as an unknown one, is not confirmed, so its archived password
    // stays in the file.
    auto confirmed = [&outcome](const SiteInfo& record) {
        auto it = outcome.find(credentialKeyOf(record));
        return it != outcome.end() && it->second == Result::Ok;
    };
    const std::vector<uint8_t> bytes =
        encodeSiteList(records, [&](const SiteInfo& record) -> const std::string* {
            const auto& kept = record.archivePassword();
            return kept && !confirmed(record) ? &*kept : nullptr;
        });

    // QSaveFile replaces the old file only on commit(), so a failed or short write leaves the
    // previous list intact.
    QSaveFile file(path_);
    const bool saved =
        file.open(QIODevice::WriteOnly) &&
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
        file.commit();
    if (!saved) {
        notifier_.warn(
            text("The site list could not be saved to " + path_ + ": " + file.errorString()));
        return false;
    }
    // Has to follow the commit: until then the file on disk may still hold these passwords, and
    // after a failed save the next write() needs them again.
    for (const SiteInfoPtr& record : records)
        if (record->archivePassword() && confirmed(*record))
            record->setArchivePassword(std::nullopt);
    return true;
}

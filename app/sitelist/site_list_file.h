// The site list file nolbesite.lst in the user's Documents folder, with the passwords
// of its records in the credential store. Main thread only.
#pragma once

#include <QString>
#include <vector>

#include "app/sitelist/credential_store.h"
#include "app/record/site_info.h"
#include "app/sitelist/user_notifier.h"

class SiteListFile {
  public:
    static constexpr char kFileName[] = "nolbesite.lst";

    // The file in the Documents folder, which is made when missing.
    static QString defaultPath();

    SiteListFile(QString path, CredentialStore& store, UserNotifier& notifier);

    // The records of the file, passwords from the file or else from the store. A missing
    // file gives an empty list; a file that cannot be read is renamed aside with a
    // warning and also gives an empty list.
    std::vector<SiteInfoPtr> load();

    // Replaces the file atomically. Passwords go to the store; one stays in the file
    // only when it came from the file and the store has not confirmed it yet. Entries
    // no record names any more are removed. A failure is reported; false then.
    bool write(const std::vector<SiteInfoPtr>& records);

    const QString& path() const { return path_; }
    // Where the last damaged file was moved; empty when none was.
    const QString& setAsidePath() const { return setAsidePath_; }

  private:
    bool setAside(const QString& why);
    void storeUnavailable();

    QString path_;
    CredentialStore& store_;
    UserNotifier& notifier_;
    QString setAsidePath_;
    // The damaged file could not be moved: it must not be written over.
    bool keepOff_ = false;
    bool toldStoreUnavailable_ = false;
};

CredentialKey credentialKeyOf(const SiteInfo& record);

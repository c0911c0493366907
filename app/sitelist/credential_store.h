// The user's credential store: one password entry per site, named by the site's
// address, port and user. Implementations: the Secret Service (secret_credential_store.h)
// and an in-memory one for tests. Called on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

struct CredentialKey {
    std::string address;
    int64_t port = 0;
    std::string user;

    bool operator<(const CredentialKey& o) const {
        return std::tie(address, port, user) < std::tie(o.address, o.port, o.user);
    }
    bool operator==(const CredentialKey& o) const {
        return std::tie(address, port, user) == std::tie(o.address, o.port, o.user);
    }
};

class CredentialStore {
  public:
    // Ok: the store confirmed. NotFound: no such entry (lookup only). Unavailable: the
    // store could not be reached or refused; nothing is known to have changed.
    enum class Result { Ok, NotFound, Unavailable };

    virtual ~CredentialStore() = default;
    virtual Result store(const CredentialKey& key, const std::string& password) = 0;
    virtual Result lookup(const CredentialKey& key, std::string* password) = 0;
    // Removing an entry that is not there is Ok.
    virtual Result remove(const CredentialKey& key) = 0;
    // The keys of every entry this program keeps in the store.
    virtual Result keys(std::vector<CredentialKey>* out) = 0;
};

// Credential store on the Secret Service (libsecret, synchronous calls on the calling
// thread; the main thread only).
#pragma once

#include <string>

#include "app/sitelist/credential_store.h"

class SecretCredentialStore : public CredentialStore {
  public:
    static constexpr char kDefaultSchema[] = "org.corvanta.RecorderSite";

    explicit SecretCredentialStore(std::string schemaName = kDefaultSchema);

    Result store(const CredentialKey& key, const std::string& password) override;
    Result lookup(const CredentialKey& key, std::string* password) override;
    Result remove(const CredentialKey& key) override;
    Result keys(std::vector<CredentialKey>* out) override;

  private:
    std::string schemaName_;
};
